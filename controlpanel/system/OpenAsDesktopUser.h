// What the control panel opens for the person at the desk (a web page, a folder, a mail link)
// runs as the desktop user who authenticated through pkexec, never as root: the control panel
// itself runs as root.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/DesktopUser.h"

class QObject;

namespace morvane {

// The desktop user (platform::DesktopUser) when it is not root: none when PKEXEC_UID is missing,
// malformed, root's or names no account of this machine.
std::optional<platform::Account> OrdinaryDesktopUser();

// Starts "xdg-open Target" as the desktop user without waiting for it. Ended gets, on Context's
// thread, whether xdg-open ended successfully: false at once when there is no desktop user or
// nothing can be started, and nothing when Context goes first. Target is one argument: no shell
// sees it.
void OpenAsDesktopUser(const std::string& Target, QObject* Context,
                       std::function<void(bool Opened)> Ended);

// What the control panel says when it has nobody to open a page for.
inline constexpr const char* kNoDesktopUser =
    "Morvane cannot open this for you: it was not started from a desktop session through the "
    "administrator's password prompt, so it does not know which desktop user to open it for.\r\n"
    "\r\nPlease open the following address yourself:\r\n\r\n";

}  // namespace morvane
