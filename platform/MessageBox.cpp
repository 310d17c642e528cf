/*
 * Shows a message box through an installed handler or, when none is installed, writes it to
 * standard output. The handler sits behind a mutex. MessageBox copies it under the lock and calls
 * the copy after releasing it, so a handler may itself replace the handler without deadlock.
 */
#include "platform/MessageBox.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace platform {
namespace {

std::mutex handlerMutex;
MessageBoxHandler installedHandler;  // guarded by handlerMutex

int WriteToStandardOutput(std::string_view text, std::string_view caption, uint32_t flags) {
  // The box shows lines; a terminal wants them ended by LF alone.
  std::string out(caption);
  out += '\n';
  // CR LF and a lone CR each become one LF.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += '\n';
    } else {
      out += text[i];
    }
  }
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  // Only the low four bits choose the buttons; icon flags do not change the answer, and any other
  // button style answers IDOK.
  switch (flags & 0x0F) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
      return IDCANCEL;
    case MB_YESNO:
      return IDNO;
    default:
      return IDOK;
  }
}

}  // namespace

int MessageBox(std::string_view text, std::string_view caption, uint32_t flags) {
  MessageBoxHandler handler;
  {
    std::lock_guard lock(handlerMutex);
    handler = installedHandler;
  }
  return handler ? handler(text, caption, flags) : WriteToStandardOutput(text, caption, flags);
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard lock(handlerMutex);
  installedHandler = std::move(handler);
}

}  // namespace platform
