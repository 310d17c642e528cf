/*
 * Message boxes and other control-panel dialogs centre on one main window, held in a guarded
 * pointer that SetMainWindow fills. CenterOnMainWindow sizes the window first, then centres it on
 * the main window's frame, or on the primary screen's free area when there is no visible main
 * window. MessageDlgCentered builds a QMessageBox parented to that window. It takes the icon and
 * title from the type and adds one button per set flag, in the table's order. It shows the box,
 * centres it, runs it modally and maps the clicked button back to its modal result.
 */
#include "controlpanel/widgets/MessageDlgCentered.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <vector>

namespace morvane {
namespace {

// A QPointer turns null when the window it points to is destroyed, so boxes made afterwards get no
// parent and centre on the screen.
QPointer<QWidget> mainWindow;

struct ButtonKind {
  TMsgDlgBtn button;
  const char* caption;
  TModalResult result;
  QMessageBox::ButtonRole role;
};
// Buttons are added in this order; each row ties a flag to the caption (also used as the object
// name), the result returned and the role given to Qt.
constexpr ButtonKind kButtons[] = {
    {mbYes, "Yes", mrYes, QMessageBox::YesRole},
    {mbNo, "No", mrNo, QMessageBox::NoRole},
    {mbOK, "OK", mrOk, QMessageBox::AcceptRole},
    {mbCancel, "Cancel", mrCancel, QMessageBox::RejectRole},
    {mbAbort, "Abort", mrAbort, QMessageBox::RejectRole},
    {mbRetry, "Retry", mrRetry, QMessageBox::ActionRole},
    {mbIgnore, "Ignore", mrIgnore, QMessageBox::ActionRole},
};

}  // namespace

void SetMainWindow(QWidget* window) {
  mainWindow = window;
}

QWidget* MainWindow() {
  return mainWindow;
}

void CenterOnMainWindow(QWidget* window) {
  window->adjustSize();
  QRect area;
  // The main window is never centred on itself, and a hidden one gives way to the screen.
  if (mainWindow && mainWindow != window && mainWindow->isVisible()) {
    area = mainWindow->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  } else {
    // With neither a main window nor a screen the window keeps its position, though it has still
    // been resized.
    return;
  }
  // Moving the frame rather than the client area keeps the title bar inside the centring.
  QRect frame = window->frameGeometry();
  frame.moveCenter(area.center());
  window->move(frame.topLeft());
}

TModalResult MessageDlgCentered(const QString& Msg, TMsgDlgType DlgType, uint32_t Buttons,
                                int /*HelpContext*/) {
  QMessageBox box(mainWindow);
  box.setObjectName("MessageDlg");
  // "\r\n" and "\n\r" alike end one line.
  QString text = Msg;
  // "\r\n" is replaced before a lone '\r', so a CRLF becomes one break and not two; any '\r' left
  // over then ends a line too.
  box.setText(text.replace("\r\n", "\n").replace("\n\r", "\n").replace('\r', '\n'));
  switch (DlgType) {
    case TMsgDlgType::mtWarning:
      box.setIcon(QMessageBox::Warning);
      box.setWindowTitle("Warning");
      break;
    case TMsgDlgType::mtError:
      box.setIcon(QMessageBox::Critical);
      box.setWindowTitle("Error");
      break;
    case TMsgDlgType::mtInformation:
      box.setIcon(QMessageBox::Information);
      box.setWindowTitle("Information");
      break;
    case TMsgDlgType::mtConfirmation:
      box.setIcon(QMessageBox::Question);
      box.setWindowTitle("Confirm");
      break;
  }
  std::vector<std::pair<QPushButton*, TModalResult>> made;
  for (const ButtonKind& kind : kButtons) {
    if ((Buttons & kind.button) == 0) continue;
    QPushButton* button = box.addButton(kind.caption, kind.role);
    // Turning off autoDefault keeps a focused button from becoming the one Enter presses.
    button->setObjectName(kind.caption);
    button->setAutoDefault(false);
    made.emplace_back(button, kind.result);
  }
  // For example, mbYes | mbNo makes Yes the default; a kind is matched by object name, so one not
  // among the buttons made marks none.
  const TMsgDlgBtn defaultButton = (Buttons & mbOK) ? mbOK : (Buttons & mbYes) ? mbYes : mbRetry;
  for (auto& [button, result] : made) {
    const bool isDefault = button->objectName() == (defaultButton == mbOK    ? "OK"
                                                    : defaultButton == mbYes ? "Yes"
                                                                             : "Retry");
    button->setDefault(isDefault);
    if (isDefault) box.setDefaultButton(button);
  }
  box.setEscapeButton(nullptr);
  box.show();
  CenterOnMainWindow(&box);
  box.exec();
  // A box closed without a button leaves clickedButton outside this list and falls through to
  // mrCancel.
  for (auto& [button, result] : made) {
    if (box.clickedButton() == button) return result;
  }
  return mrCancel;
}

}  // namespace morvane
