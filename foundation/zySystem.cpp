/*
 * Fills the system globals during static initialization. A Startup object rebuilds the process's
 * arguments from /proc/self/cmdline, joins them into a Windows-style command line and takes its
 * tail, so CmdLineTail shows the arguments after the program name, quoted as needed. It then sets
 * the version globals from uname's release text. Static initializers in other translation units
 * may run before this one and see the initial values.
 */
#include "foundation/zySystem.h"

#include <sys/utsname.h>

#include <charconv>
#include <fstream>
#include <iterator>

namespace morvane {

int WinVersion = 0;
int WinPlatform = 0;
std::string CmdLineTail;

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The file holds each argument ended by a NUL. An unreadable file gives no arguments and so an
// empty tail.
std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    arguments.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

// Runs the start-up of the module before main.
struct Startup {
  Startup() {
    CmdLineTail = CommandLineTail(WindowsCommandLine(OwnArguments()));
    utsname name{};
    if (uname(&name) != 0) return;
    int version = VersionOfRelease(name.release);
    // An unreadable release leaves both globals at 0 rather than setting WinVersion to -1.
    if (version < 0) return;
    WinVersion = version;
    WinPlatform = VER_PLATFORM_WIN32_NT;
  }
};
const Startup startup;

}  // namespace

std::string WindowsCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += argument;
      continue;
    }
    // Backslashes are literal except before a quote, where each one doubles.
    line += '"';
    size_t backslashes = 0;
    for (char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // A quote gets twice the backslashes before it plus one to escape itself: a\"b is written
      // "a\\\"b".
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

std::string CommandLineTail(std::string_view commandLine) {
  size_t i = 0;
  if (!commandLine.empty() && commandLine[0] == '"') {
    size_t closing = commandLine.find('"', 1);
    i = closing == std::string_view::npos ? commandLine.size() : closing + 1;
  } else {
    while (i < commandLine.size() && !IsBlank(commandLine[i])) ++i;
  }
  while (i < commandLine.size() && IsBlank(commandLine[i])) ++i;
  return std::string(commandLine.substr(i));
}

int VersionOfRelease(std::string_view release) {
  int major = 0;
  int minor = 0;
  const char* end = release.data() + release.size();
  auto [afterMajor, majorError] = std::from_chars(release.data(), end, major);
  // A release that does not start with a number, or has no "." right after the major number, such
  // as "6", gives -1.
  if (majorError != std::errc() || afterMajor == end || *afterMajor != '.') return -1;
  auto [afterMinor, minorError] = std::from_chars(afterMajor + 1, end, minor);
  if (minorError != std::errc()) return -1;
  return (major & 0xFF) * 256 + (minor & 0xFF);
}

}  // namespace morvane
