// QV11B: the control panel. Only a first instance, run by root, whose user knows the password
// (or answers both recovery questions) reaches the main window.
#include <QApplication>
#include <iostream>

#include "controlpanel/diagnostic/uTALVO.h"
#include "controlpanel/dialogs/FilterInfo.h"
#include "controlpanel/dialogs/InfoDialog.h"
#include "controlpanel/dialogs/Mologin.h"
#include "controlpanel/dialogs/PleaseWait.h"
#include "controlpanel/widgets/MessageDlgCentered.h"
#include "controlpanel/window/QV11U.h"
#include "foundation/Startup.h"
#include "foundation/widgets/ProgramStart.h"
#include "foundation/widgets/zyPrevInst.h"
#include "platform/MessageBox.h"

using namespace morvane;

int main(int argc, char** argv) {
  StartFoundation();
  StartPrevInst();
  QApplication application(argc, argv);
  if (const std::optional<int> end = RunStartChecks()) return *end;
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
  TDevForm devForm;
  TForm1 mainWindow(&filterInfo, &infoDialog, &pleaseWait);
  SetMainWindow(&mainWindow);
  mainWindow.DevForm = &devForm;
  mainWindow.show();
  return application.exec();
}
