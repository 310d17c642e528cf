// The message box most control-panel messages go through, centred on the main window, and the
// centring itself for the control panel's other dialogs.
#pragma once

#include <QString>
#include <cstdint>

class QWidget;

namespace morvane {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };

// Buttons as a set of flags; the modal results as the system numbers them.
enum TMsgDlgBtn : uint32_t {
  mbYes = 1 << 0,
  mbNo = 1 << 1,
  mbOK = 1 << 2,
  mbCancel = 1 << 3,
  mbAbort = 1 << 4,
  mbRetry = 1 << 5,
  mbIgnore = 1 << 6,
};
enum TModalResult {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
};

// The window the control panel's boxes centre on: the main window once it exists.
void SetMainWindow(QWidget* window);
QWidget* MainWindow();
// Centres a window on the main window, or on the screen while there is none.
void CenterOnMainWindow(QWidget* window);

// Shows a message box of the type with the buttons (named "Yes", "No", "OK", ... as their
// captions) modally and returns the result of the button chosen; closing the box otherwise gives
// mrCancel. The default button is OK when offered, else Yes, else none. HelpContext is not used.
TModalResult MessageDlgCentered(const QString& Msg, TMsgDlgType DlgType, uint32_t Buttons,
                                int HelpContext = 0);

}  // namespace morvane
