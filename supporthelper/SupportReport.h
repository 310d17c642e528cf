// The support report: one text of CR LF lines that gathers what support needs to understand an
// installation, in a fixed order of sections. No stored secret is ever in it: the password and
// the recovery answers appear only as "(set)" or "(not set)".
//
// Linux stands in for the Windows sources: the distribution's name (os-release) for the Windows
// version, the passwd file's accounts for the computer's users, the settings store's keys for
// the registry, /proc for the processes, the service manager's registrations (and systemd's
// units) for the services, and the desktop user's MIME defaults for the program that opens text
// files.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Accounts.h"

namespace morvane {

// What the user typed into the form, and the install folder read when "Create" was pressed
// (ending in "/").
struct SupportRequest {
  std::string UserName;
  std::string UserEmail;
  std::string AntiVirus;
  std::string Firewall;
  std::string Body;
  std::string InstallFolder;
};

// The report's text, and the debug log whose text is in it with its size when read: the log is
// deleted only once the report is kept, so a report that cannot be saved loses nothing.
struct SupportReport {
  std::string Text;
  std::string DebugLog;  // empty when the report holds none
  std::uintmax_t DebugLogSize = 0;
};

// The whole report. An error on the way (a settings file that cannot be decoded, a log that
// cannot be read) ends the building there; the text built so far is the result. DesktopUser
// names whose MIME defaults count.
SupportReport BuildSupportReport(const SupportRequest& Request,
                                 const platform::Account& DesktopUser);

// Deletes the debug log the kept report holds, unless lines were added to it since it was read:
// those stay for the next report, with the old ones.
void DeleteReportedDebugLog(const SupportReport& Report);

// One line a file of the folder, folders left out, in name order: the name padded to 32, a
// blank, the size in 1000s of bytes with one decimal in the locale's number format padded to
// 12, "kb    ", the last-write date and time. An unreadable folder ends the listing quietly.
std::string GetFileList(const std::string& Folder);

// "Filters: " and the categories on in the settings file CfgDir + FileName, then the
// allow-good-sites-only state and the strictness. Raises EDataFileError for a file that cannot
// be decoded.
std::string ReportFiltersettings(const std::string& FileName);

// Today's daily log name without its "QV": "yyyymmdd.txt", by the settable clock.
std::string GetCurrentSysFile();

// The full path of the program the user's desktop opens files of the extension (".txt") with;
// empty when none is registered.
std::string GetFileAssociation(const std::string& Extension, const platform::Account& User);

// The computer's accounts, one per line with CR LF, then LF CR, then the domain's (none).
std::string GetUsers();

}  // namespace morvane
