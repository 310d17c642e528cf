/*
 * Builds the time picker dialog. It has a week-hour grid whose selected cells mark the hours when
 * the filter is inactive, a colour legend and three buttons. Every grid click and both fill
 * buttons set changed_, and showEvent clears it through FormShow, so Changed reports only the
 * edits made during the latest showing. The fill buttons rewrite the grid's whole text form at
 * once: '0' for every hour makes all hours active and '1' makes all of them inactive.
 */
#include "controlpanel/dialogs/DatePicker.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <string>

#include "controlpanel/widgets/MessageDlgCentered.h"
#include "controlpanel/widgets/PageWidgets.h"
#include "controlpanel/widgets/ZqZYRTimeMgmtGrid.h"

namespace morvane {
// A tool window, so it stays above its owner.
TTimePicker::TTimePicker(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setObjectName("TimePicker");
  setWindowTitle("Filter Inactive Time Selection");
  setFixedSize(490, 363);

  auto* line1 = new QLabel(
      "By default, filters are always active. You can change this to suit your needs. ", this);
  line1->setGeometry(8, 6, 474, 16);
  auto* line2 = new QLabel("Select the times below when this filter should be inactive. ", this);
  line2->setGeometry(8, 22, 474, 16);

  TimeGrid = new TZqZYRTimeMgmtGrid(this);
  TimeGrid->setObjectName("TimeGrid");
  TimeGrid->setGeometry(8, 44, 474, 220);
  // Selected cells, the inactive hours, are green. Unselected cells, where the filter is active,
  // are light red before noon and dark red after, which matches the legend swatches drawn below.
  TimeGrid->Colors().SetSelectedCell(QColor(0, 255, 0));
  TimeGrid->Colors().SetUnselectedAMCell(QColor(255, 91, 91));
  TimeGrid->Colors().SetUnselectedPMCell(QColor(198, 0, 0));
  connect(TimeGrid, &TZqZYRTimeMgmtGrid::OnClick, this, &TTimePicker::TimeGridClick);

  Swatch(this, QColor(255, 91, 91), QRect(12, 276, 12, 12));
  Swatch(this, QColor(198, 0, 0), QRect(26, 276, 12, 12));
  (new QLabel("Filter is active.", this))->setGeometry(44, 274, 150, 16);
  Swatch(this, QColor(0, 255, 0), QRect(212, 276, 12, 12));
  (new QLabel("Filter is inactive.", this))->setGeometry(230, 274, 150, 16);

  auto* panel = new QFrame(this);
  panel->setObjectName("Panel1");
  panel->setGeometry(0, 305, 490, 58);
  panel->setFrameShape(QFrame::StyledPanel);
  // Autodefault is off on all three buttons, so pressing Enter while one has focus does not click
  // it.
  auto button = [&](const char* name, const char* caption, int left) {
    auto* made = new QPushButton(caption, panel);
    made->setObjectName(name);
    made->setGeometry(left, 14, 150, 30);
    made->setAutoDefault(false);
    return made;
  };
  AdvToolButton3 = button("AdvToolButton3", "All Times Active", 8);
  AdvToolButton2 = button("AdvToolButton2", "All Times Inactive", 170);
  AdvToolButton1 = button("AdvToolButton1", "Done", 332);
  connect(AdvToolButton3, &QPushButton::clicked, this, &TTimePicker::AdvToolButton3Click);
  connect(AdvToolButton2, &QPushButton::clicked, this, &TTimePicker::AdvToolButton2Click);
  connect(AdvToolButton1, &QPushButton::clicked, this, &TTimePicker::AdvToolButton1Click);
}

void TTimePicker::showEvent(QShowEvent* event) {
  CenterOnMainWindow(this);
  // Runs before the base handler, so the flag is already clear when the dialog appears.
  FormShow();
  QDialog::showEvent(event);
}

void TTimePicker::AdvToolButton3Click() {
  // A string of TextLength zeros marks every hour active; the next handler uses ones to mark every
  // hour inactive.
  TimeGrid->Data().SetAsString(std::string(TZqZYRTimeMgmtData::TextLength, '0'));
  changed_ = true;
}

void TTimePicker::AdvToolButton2Click() {
  TimeGrid->Data().SetAsString(std::string(TZqZYRTimeMgmtData::TextLength, '1'));
  changed_ = true;
}

}  // namespace morvane
