/*
 * Shows and edits the master schedule stored under MSTTM through a time grid. LoadSchedule copies
 * the setting into the grid. Each change, whether a mouse release on the grid, Allow All or Deny
 * All, writes the grid's whole text straight back with SaveSchedule, so the page has no Apply
 * step.
 */
#include "controlpanel/pages/AccessTimesPage.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "controlpanel/widgets/PageWidgets.h"
#include "controlpanel/widgets/ZqZYRTimeMgmtGrid.h"
#include "foundation/SharedSettings.h"
#include "foundation/ZqZYRTimeMgmtData.h"

namespace morvane {
TAccessTimesPage::TAccessTimesPage() {
  setObjectName("AdvOfficePage2");
  MakeHeading(this, "Master Internet Access Schedule  (Applies to all users of this computer)", 8,
              6, 600);
  TimeGrid = new TZqZYRTimeMgmtGrid(this);
  TimeGrid->setObjectName("TimeGrid");
  TimeGrid->setGeometry(8, 40, 633, 201);
  TimeGrid->Colors().SetSelectedCell(QColor(0, 198, 50));
  TimeGrid->Colors().SetUnselectedAMCell(QColor(255, 128, 128));
  TimeGrid->Colors().SetUnselectedPMCell(QColor(204, 0, 0));
  // The page watches the grid's events so that edits made with the mouse are saved; see
  // eventFilter.
  TimeGrid->installEventFilter(this);
  Swatch(this, QColor(255, 91, 91), QRect(12, 254, 12, 12));
  Swatch(this, QColor(198, 0, 0), QRect(26, 254, 12, 12));
  MakeLabel(this, nullptr, "Internet access denied", 44, 251, 180);
  Swatch(this, QColor(0, 170, 0), QRect(232, 254, 12, 12));
  MakeLabel(this, nullptr, "Internet access allowed", 250, 251, 180);
  AdvToolButton1 = MakeButton(this, "AdvToolButton1", "Allow All", QRect(8, 284, 110, 30));
  AdvToolButton2 = MakeButton(this, "AdvToolButton2", "Deny All", QRect(126, 284, 110, 30));
  connect(AdvToolButton1, &QPushButton::clicked, this, [this] { Fill('1'); });
  connect(AdvToolButton2, &QPushButton::clicked, this, [this] { Fill('0'); });
}

void TAccessTimesPage::LoadSchedule() {
  TimeGrid->Data().SetAsString(ReadSetting(shared::MSTTM));
}

void TAccessTimesPage::SaveSchedule() {
  WriteSetting(shared::MSTTM, TimeGrid->Data().GetAsString());
}

// Sets every hour to one character, TextLength copies of it: '1' from Allow All, '0' from Deny
// All. It then saves at once.
void TAccessTimesPage::Fill(char Hour) {
  TimeGrid->Data().SetAsString(std::string(TZqZYRTimeMgmtData::TextLength, Hour));
  SaveSchedule();
}

bool TAccessTimesPage::eventFilter(QObject* watched, QEvent* event) {
  // Any button released on the grid, its headers too; saved once the grid has taken the release.
  if (watched == TimeGrid && event->type() == QEvent::MouseButtonRelease) {
    QTimer::singleShot(0, this, [this] { SaveSchedule(); });
  }
  // Returns what the base filter returns, so the release still reaches the grid and is not
  // swallowed here.
  return QWidget::eventFilter(watched, event);
}

}  // namespace morvane
