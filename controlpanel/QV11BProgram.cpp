/*
 * Runs the control panel from start to exit. Foundation start-up and the instance guard come
 * before QApplication, then the start checks, whose value ends the program early, then the login,
 * whose failure returns 1. The dialogs and the diagnostic window are declared before the main
 * window, so they are destroyed after it. Started runs after show and before the event loop.
 */
#include "controlpanel/QV11BProgram.h"

#include <QApplication>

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

namespace morvane {

int RunQV11B(int argc, char** argv, const std::function<void(TForm1&)>& Started) {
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
  if (Started) Started(mainWindow);
  return application.exec();
}

}  // namespace morvane
