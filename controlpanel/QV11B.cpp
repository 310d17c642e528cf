// QV11B: the control panel. Only a first instance, run by root, whose user knows the password
// (or answers both recovery questions) reaches the main window.
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <iostream>

#include "controlpanel/FilterInfo.h"
#include "controlpanel/InfoDialog.h"
#include "controlpanel/MessageDlgCentered.h"
#include "controlpanel/Mologin.h"
#include "controlpanel/PleaseWait.h"
#include "controlpanel/QV11U.h"
#include "controlpanel/zyPrevInst.h"
#include "foundation/Startup.h"
#include "platform/MessageBox.h"

namespace {

using namespace morvane;

// The refusals at start are plain message boxes. Where nobody can see a window (the offscreen
// and minimal platforms) they go to standard output, as a program without a desktop writes them.
void InstallMessageBox() {
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal") return;
  platform::SetMessageBoxHandler([](std::string_view text, std::string_view caption, uint32_t) {
    QMessageBox::critical(nullptr, QString::fromUtf8(caption.data(), caption.size()),
                          QString::fromUtf8(text.data(), text.size()));
    return platform::IDOK;
  });
}

}  // namespace

int main(int argc, char** argv) {
  StartFoundation();
  StartPrevInst();
  QApplication application(argc, argv);
  InstallMessageBox();
  // Before the single-instance lock: root's lock is closed to an ordinary user, who would
  // otherwise be taken for a later instance and end without a word.
  if (geteuid() != 0) {
    platform::MessageBox(
        "You must have administrator level privileges to access this program.\r\n\r\nPlease "
        "log-in as a user with the proper privileges. You may also start Morvane from its menu "
        "entry, which asks for an administrator's password.",
        "Morvane", platform::MB_OK | platform::MB_ICONERROR);
    return 1;
  }
  if (!IsFirstInstance()) {
    ActivatePrevInstance();
    return 0;
  }
  ListenForLaterInstances();
  bool terminated = false;
  if (!ShowLogin(&terminated)) {
    // Cancel has told the application to end: its refusal box closes at once.
    if (!terminated) {
      platform::MessageBox("Sorry, you are not able to access the application.", "Morvane",
                           platform::MB_OK | platform::MB_ICONERROR);
    }
    return 1;
  }
  QApplication::setApplicationDisplayName("Morvane 2020");

  TFilterInfoFrm filterInfo;
  TInfoDlg infoDialog;
  TPleaseWait pleaseWait;
  TForm1 mainWindow(&filterInfo, &infoDialog, &pleaseWait);
  SetMainWindow(&mainWindow);
  mainWindow.show();
  return application.exec();
}
