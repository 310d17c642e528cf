/*
 * Builds the logging drop-down menu and runs its items. Two items open today's activity or search
 * log in one viewer, and one browses the logs folder and opens the picked file there. One toggles
 * the LOGALL setting, one runs the clean-up dialog, and a hidden one stores a remote log host. The
 * viewer is created on first use and reused after that, so a later file replaces the earlier one
 * in the same window. The remote-host item can only restart the filter through RestartFilter,
 * which the owner sets; while it is empty, no restart happens.
 */
#include "controlpanel/window/LogMenu.h"

#include <QFileInfo>

#include "controlpanel/dialogs/CleanupDialog.h"
#include "controlpanel/dialogs/IPDlg.h"
#include "controlpanel/dialogs/LogFolderDialog.h"
#include "controlpanel/dialogs/LogViewer.h"
#include "controlpanel/widgets/IPv4Edit.h"
#include "controlpanel/widgets/MessageDlgCentered.h"
#include "foundation/LogText.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "platform/Clock.h"

namespace morvane {

TLogMenu::TLogMenu(QWidget* parent) : QMenu(parent) {
  setObjectName("LogPopup");
  // Adds an item, names it and connects a handler only when one is given. It returns the action so
  // that the caller can keep it in a field.
  auto item = [&](const char* name, const char* text, void (TLogMenu::*handler)()) {
    QAction* action = addAction(text);
    action->setObjectName(name);
    if (handler) connect(action, &QAction::triggered, this, handler);
    return action;
  };
  ViewCurrentLogFile1 = item("ViewCurrentLogFile1", "View Current Activity Log",
                             &TLogMenu::ViewCurrentLogFile1Click);
  ViewCurrentSearchLogFile1 = item("ViewCurrentSearchLogFile1", "View Current Search History Log",
                                   &TLogMenu::ViewCurrentSearchLogFile1Click);
  BrowseLogFileFolder1 =
      item("BrowseLogFileFolder1", "Browse Log Folders", &TLogMenu::BrowseLogFileFolder1Click);
  LogtoRemoteComputer1 = item("LogtoRemoteComputer1", "Log to Network Computer",
                              &TLogMenu::LogtoRemoteComputer1Click);
  LogtoRemoteComputer1->setVisible(false);
  // A null handler leaves the item unconnected here, because the clean-up item needs a lambda that
  // passes the menu's parent widget to the dialog.
  AutoLogFileCleanup1 = item("AutoLogFileCleanup1", "Auto Log File Cleanup", nullptr);
  connect(AutoLogFileCleanup1, &QAction::triggered, this,
          [this] { TCleanupDlg::Run(parentWidget()); });
  LogOnlyBlocksandAlerts1 = item("LogOnlyBlocksandAlerts1", "Log Only Blocks and Alerts",
                                 &TLogMenu::LogOnlyBlocksandAlerts1Click);
  LogOnlyBlocksandAlerts1->setCheckable(true);
  // The check mark mirrors the stored LOGALL value and is unchecked when the value is absent.
  LogOnlyBlocksandAlerts1->setChecked(
      ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "LOGALL", Variant(false)).AsBoolean());
}

TLogMenu::~TLogMenu() = default;

// The folder is concatenated directly, so it must end with a path separator. For example, "D:\L\"
// gives "D:\L\QV" followed by eight date digits and ".txt".
QString TLogMenu::TodaysLog(const std::string& Folder) {
  return QString::fromStdString(Folder + "QV" +
                                FormatLogStamp("yyyymmdd", platform::Clock::Now()) + ".txt");
}

void TLogMenu::ShowFile(const QString& Path) {
  // The viewer is created lazily, parented to the menu's parent widget and owned by viewer_, so
  // every later file reuses this one window.
  if (!viewer_) viewer_ = std::make_unique<TLogViewer>(parentWidget());
  viewer_->LoadFile(Path);
  viewer_->show();
  viewer_->raise();
}

void TLogMenu::OpenTodaysLog(const std::string& Folder) {
  const QString path = TodaysLog(Folder);
  // A missing path or a directory is not a file, and both lead to the information box instead of
  // the viewer.
  if (QFileInfo(path).isFile()) {
    ShowFile(path);
  } else {
    MessageDlgCentered("There has been no activity recorded today.", TMsgDlgType::mtInformation,
                       mbOK);
  }
}

void TLogMenu::ViewCurrentLogFile1Click() {
  OpenTodaysLog(ActivityLogDir.Get());
}

void TLogMenu::ViewCurrentSearchLogFile1Click() {
  OpenTodaysLog(SearchLogDir.Get());
}

void TLogMenu::BrowseLogFileFolder1Click() {
  TLogFolderDialog dialog(QString::fromStdString(LogsDir.Get()), parentWidget());
  if (dialog.exec() != QDialog::Accepted) return;
  // With no selection, value(0) gives an empty string, which is not a file, so nothing is shown.
  const QString picked = dialog.selectedFiles().value(0);
  if (QFileInfo(picked).isFile()) ShowFile(picked);
}

void TLogMenu::LogOnlyBlocksandAlerts1Click() {
  // triggered fires after a checkable action has toggled, so isChecked already holds the new state
  // that is stored.
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "LOGALL",
                  Variant(LogOnlyBlocksandAlerts1->isChecked()));
}

void TLogMenu::LogtoRemoteComputer1Click() {
  const std::string key = SettingsKeyPath();
  TIPDlg dialog(parentWidget());
  // Read without writing back: only a changed address is stored.
  const std::string stored = ReadRegVariant(HKEY_LOCAL_MACHINE, key, "LHost", Variant("")).AsString();
  // The host is stored Base64-encoded; an empty stored value shows kDefaultLogHost instead.
  dialog.IPBox->SetAddress(QString::fromStdString(stored.empty() ? kDefaultLogHost : DecodeBase64(stored)));
  const QString old = dialog.IPBox->Address();
  if (dialog.exec() != QDialog::Accepted) return;
  const QString address = dialog.IPBox->Address();
  if (address == "0.0.0.0" || address.compare(old, Qt::CaseInsensitive) == 0) return;
  WriteRegVariant(HKEY_LOCAL_MACHINE, key, "LHost",
                  Variant(EncodeBase64(address.toStdString())));
  // The filter is restarted only when the user answers Yes and the owner has set RestartFilter.
  if (MessageDlgCentered(
          "Your log settings have been changed. In order for these settings to be recognized, "
          "the filter needs to be restarted. \r\n\r\nMorvane can do this automatically for "
          "you. \r\n\r\nWould you like to do this now?",
          TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes &&
      RestartFilter) {
    RestartFilter();
  }
}

}  // namespace morvane
