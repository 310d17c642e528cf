// A message box. Programs without a desktop (the services) write it to standard output: the
// caption on a line of its own, then the text. A windowed program installs its own handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace platform {

// The Windows MB_* style flags and ID* answers that the programs use.
inline constexpr uint32_t MB_OK = 0x00;
inline constexpr uint32_t MB_OKCANCEL = 0x01;
inline constexpr uint32_t MB_YESNOCANCEL = 0x03;
inline constexpr uint32_t MB_YESNO = 0x04;
inline constexpr uint32_t MB_ICONERROR = 0x10;
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONWARNING = 0x30;
inline constexpr uint32_t MB_ICONINFORMATION = 0x40;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

using MessageBoxHandler =
    std::function<int(std::string_view text, std::string_view caption, uint32_t flags)>;

// Shows the box and returns the button chosen. On standard output nobody can answer, so a box
// that asks gets its declining answer (Cancel, or No without Cancel).
int MessageBox(std::string_view text, std::string_view caption, uint32_t flags = MB_OK);

// Replaces how boxes are shown, for the whole process; an empty handler restores the default.
void SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace platform
