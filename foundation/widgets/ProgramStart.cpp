/*
 * Runs the start-up checks shared by the windowed programs. It routes message boxes to Qt dialogs
 * unless the platform is offscreen or minimal, stops without an effective user id of 0, and then
 * either hands over to an instance already running or starts listening for later ones. The box
 * handler is installed first so that the refusal shows as a dialog.
 */
#include "foundation/widgets/ProgramStart.h"

#include <unistd.h>

#include <QGuiApplication>
#include <QMessageBox>

#include "foundation/widgets/zyPrevInst.h"
#include "platform/MessageBox.h"

namespace morvane {
namespace {

void InstallMessageBox() {
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal") return;
  platform::SetMessageBoxHandler(
      [](std::string_view text, std::string_view caption, uint32_t flags) {
        const QString title = QString::fromUtf8(caption.data(), caption.size());
        const QString message = QString::fromUtf8(text.data(), text.size());
        // The icon bits of the flags pick the dialog: information for MB_ICONINFORMATION and
        // critical for every other icon. The answer is IDOK whatever the user does.
        if ((flags & 0xF0) == platform::MB_ICONINFORMATION) {
          QMessageBox::information(nullptr, title, message);
        } else {
          QMessageBox::critical(nullptr, title, message);
        }
        return platform::IDOK;
      });
}

bool CheckAdministrator() {
  if (geteuid() == 0) return true;
  platform::MessageBox(
      "You must have administrator level privileges to access this program.\r\n\r\nPlease "
      "log-in as a user with the proper privileges. You may also start Morvane from its menu "
      "entry, which asks for an administrator's password.",
      "Morvane", platform::MB_OK | platform::MB_ICONERROR);
  return false;
}

}  // namespace

std::optional<int> RunStartChecks() {
  InstallMessageBox();
  // Before the single-instance lock: root's lock is closed to an ordinary user, who would
  // otherwise be taken for a later instance and end without a word.
  if (!CheckAdministrator()) return 1;
  if (!IsFirstInstance()) {
    ActivatePrevInstance();
    return 0;
  }
  ListenForLaterInstances();
  return std::nullopt;
}

}  // namespace morvane
