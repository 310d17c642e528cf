/*
 * Flattens text taken from the network to a single line before it reaches the log, console or
 * report channel, so an embedded CR or LF cannot start a line of its own.
 */
#include "filtersvc/state/LogLineText.h"

#include "foundation/FlogFunctions.h"
#include "foundation/LoggerUDP.h"

namespace morvane {

std::string OneLine(std::string_view Text) {
  std::string line(Text);
  for (char& c : line) {
    // The cast matters where char is signed: otherwise bytes from 128 up would be negative, pass
    // the < 0x20 test and be blanked, breaking UTF-8 text.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return line;
}

void LogOneLine(std::string_view Text) {
  SendLog(OneLine(Text));
}

void ConsoleOneLine(std::string_view Text) {
  // The flag is tested first, so no copy is made while the console is off.
  if (ConsoleEnabled) SendConsoleLog(OneLine(Text));
}

void ReportOneLine(std::string_view Text) {
  SendReport(OneLine(Text));
}

}  // namespace morvane
