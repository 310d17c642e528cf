/*
 * Builds the support report by appending titled sections, in a fixed order, to one CR LF string.
 * The helpers read files with a size limit, sort folder entries by case-folded name, and summarise
 * settings files, processes, services and logs. BuildSupportReport catches any std::exception,
 * logs it and returns the text built so far. It records the debug log it included and that log's
 * size before reading, so DeleteReportedDebugLog, called once the report is kept, removes the log
 * only if nothing was added to it. GetFileAssociation searches the desktop's MIME lists to find
 * the program that opens text files.
 */
#include "supporthelper/SupportReport.h"

#include <unistd.h>

#include <QLocale>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "foundation/CompressStuff.h"
#include "foundation/DataList.h"
#include "foundation/DateTimeText.h"
#include "foundation/LogText.h"
#include "foundation/LoggerUDP.h"
#include "foundation/OsDetect.h"
#include "foundation/PasswordStore.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "foundation/SystemFacts.h"
#include "platform/Clock.h"
#include "platform/DesktopUser.h"
#include "platform/FoldedText.h"
#include "platform/Processes.h"
#include "platform/SystemPaths.h"
#include "supporthelper/SupportUtils.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// Every section ends with kTwoBreaks, so a blank line separates one section from the next.
constexpr const char* kBreak = "\r\n";
constexpr const char* kTwoBreaks = "\r\n\r\n";
// The most of a log the report carries: the end of a longer one.
constexpr std::uintmax_t kMaxLogText = std::uintmax_t{32} << 20;
// The most of a small configuration file (os-release, MIME lists, desktop entries) read.
constexpr std::uintmax_t kMaxConfigText = 1 << 20;

// Returns at most the last `limit` bytes of the file. For a 40 MiB log and the 32 MiB limit, start
// is 8 MiB and the last 32 MiB come back. Throws runtime_error when the file cannot be opened or
// positioned.
std::string ReadText(const std::string& path, std::uintmax_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff start =
      size > static_cast<std::streamoff>(limit) ? size - static_cast<std::streamoff>(limit) : 0;
  in.seekg(start);
  if (size < 0 || !in) throw std::runtime_error("cannot read " + path);
  // A log that its writer shortens meanwhile gives what is there.
  std::string text(static_cast<size_t>(size - start), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // gcount trims the buffer to what was really read, so a file that shrank after tellg gives a
  // shorter text instead of trailing zeros.
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// The text of a small file, empty when it is missing or unreadable.
std::string ReadConfig(const std::string& path) {
  try {
    return ReadText(path, kMaxConfigText);
  } catch (const std::runtime_error&) {
    return {};
  }
}

// Strips blanks, tabs, CR and LF from both ends; an empty or all-whitespace text gives an empty
// string.
std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

std::string Setting(const char* name, const Variant& fallback) {
  return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, fallback).AsString();
}

// The distribution's name and version, as the system calls itself.
std::string SystemName() {
  std::string text = ReadConfig(platform::SystemPaths::SystemEtcDir() + "os-release");
  TStringList lines;
  SetListText(lines, text);
  for (const std::string& line : lines) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    // Drops the first and last characters when the value starts with a quote, so
    // PRETTY_NAME="Example 1" gives Example 1. Only the opening character is checked.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  // Reached when os-release is missing, unreadable or has no PRETTY_NAME line.
  return "Linux";
}

std::string CurrentFolder() {
  std::error_code error;
  const fs::path folder = fs::current_path(error);
  // Uses the error_code overload so that an unreadable working folder gives an empty line instead
  // of ending the report.
  return error ? std::string() : folder.string();
}

std::string CurrentUser() {
  try {
    // A failure to find the interactive user leaves the line empty instead of cutting the report
    // short.
    return GetInteractiveUser();
  } catch (const std::runtime_error&) {
    return {};
  }
}

// The title is always written, even for an empty list; lines that are blank after trimming are
// dropped, and the rest are kept as they are.
void AppendList(std::string& report, const char* title, const std::string& file) {
  TStringList lines;
  DecodeDataList(file, lines);
  report += std::string(title) + kBreak;
  for (const std::string& line : lines) {
    if (!Trimmed(line).empty()) report += line + kBreak;
  }
  report += kTwoBreaks;
}

// Case-insensitive ordering by FoldCase of each character, where a prefix sorts first; for example
// "a.cfg" < "B.cfg" < "b.cfgx".
bool LessFolded(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return platform::FoldCase(x) < platform::FoldCase(y);
  });
}

std::vector<fs::directory_entry> SortedEntries(const std::string& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  // Any error while opening or stepping through the folder ends the loop, leaving the entries
  // gathered so far, so an unreadable folder gives an empty list.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return LessFolded(a.path().filename().string(), b.path().filename().string());
  });
  return entries;
}

void AppendCfgSummaries(std::string& report) {
  // Each non-folder entry of CfgDir whose extension folds to ".cfg" gets one section, in name
  // order. ReportFiltersettings receives only the file name because it prepends CfgDir itself.
  for (const fs::directory_entry& entry : SortedEntries(CfgDir.Get())) {
    const fs::path name = entry.path().filename();
    std::error_code error;
    // An entry whose type cannot be read counts as a file here, since is_directory returns false
    // on error.
    if (entry.is_directory(error) || !platform::EqualsFolded(name.extension().string(), ".cfg")) {
      continue;
    }
    // "nffcfg.cfg" in any case is titled Default; any other file is titled by its stem, so
    // "alice.cfg" gives user alice.
    const std::string user = platform::EqualsFolded(name.stem().string(), "nffcfg")
                                 ? std::string("Default")
                                 : name.stem().string();
    report += "*** Settings for user " + user + " ***" + kBreak;
    report += ReportFiltersettings(name.string()) + kTwoBreaks;
  }
}

// Lists the program paths of the machine's processes, sorted case-insensitively and with
// duplicates kept. Processes without a path, and any path containing svchost.exe in any case, are
// left out.
void AppendProcesses(std::string& report) {
  std::vector<std::string> paths;
  for (const platform::ProcessInfo& process : platform::ListMachineProcesses()) {
    if (process.programPath.empty()) continue;
    std::string folded = process.programPath;
    for (char& c : folded) c = platform::FoldCase(c);
    if (folded.find("svchost.exe") != std::string::npos) continue;
    paths.push_back(process.programPath);
  }
  std::sort(paths.begin(), paths.end(), LessFolded);
  report += std::string("*** Running Processes ***") + kBreak;
  for (const std::string& path : paths) report += path + kBreak;
  report += kTwoBreaks;
}

void AppendServices(std::string& report, const char* title, ServiceStateFilter filter) {
  // An exception leaves out the whole section, title included, and is only logged, so the sections
  // after it are still built. A false return from GetServiceList still writes the title, with no
  // names under it.
  try {
    TStringList names;
    GetServiceList("", filter, names);
    // Sorted by plain byte order, unlike the processes' case-folded order.
    std::sort(names.begin(), names.end());
    report += std::string(title) + kBreak;
    for (const std::string& name : names) report += name + kBreak;
    report += kTwoBreaks;
  } catch (const std::exception& error) {
    WriteDebugLog(std::string("Support report: ") + title + " left out: " + error.what());
  }
}

// The log's section; true when its text is in it.
bool AppendLog(std::string& report, const char* name, const std::string& file) {
  // A missing or non-regular file gives only the "Not Found" line, and false, so the caller does
  // not mark it for deletion.
  if (!fs::is_regular_file(file)) {
    report += std::string("*** Current ") + name + " Log File Not Found ***" + kTwoBreaks;
    return false;
  }
  report += std::string("*** Current ") + name + " Log File ***" + kBreak;
  // The log's path and then at most its last 32 MiB. A read failure throws out of here to
  // BuildSupportReport's catch.
  report += "*** " + file + kBreak + ReadText(file, kMaxLogText) + kTwoBreaks;
  return true;
}

// The desktop entry's program: the first word of its Exec line, found on the path when it is
// not a full path.
std::string EntryProgram(const std::string& entryText) {
  // Only the first Exec= line counts, and the program is the command up to the first blank. For
  // "Exec=gedit %U", Root()+"usr/local/bin/gedit", then usr/bin, then bin are tried, and the first
  // executable one is returned.
  TStringList lines;
  SetListText(lines, entryText);
  for (const std::string& line : lines) {
    if (line.rfind("Exec=", 0) != 0) continue;
    const std::string command = Trimmed(line.substr(5));
    const std::string program = command.substr(0, command.find(' '));
    // An absolute program path is returned without checking that it exists; an empty command gives
    // an empty result.
    if (program.empty() || program.front() == '/') return program;
    for (const char* folder : {"usr/local/bin/", "usr/bin/", "bin/"}) {
      const std::string path = platform::SystemPaths::Root() + folder + program;
      if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
  }
  return {};
}

// The first desktop entry a MIME list names for the type in its default section.
std::string DefaultEntry(const std::string& listText, const std::string& mimeType) {
  // Section headers switch the search on only inside [Default Applications], and the first line
  // there for the type decides. "text/plain=a.desktop;b.desktop;" gives "a.desktop".
  TStringList lines;
  SetListText(lines, listText);
  bool inDefaults = false;
  for (const std::string& raw : lines) {
    const std::string line = Trimmed(raw);
    if (!line.empty() && line.front() == '[') {
      inDefaults = line == "[Default Applications]";
    } else if (inDefaults && line.rfind(mimeType + "=", 0) == 0) {
      const std::string entries = line.substr(mimeType.size() + 1);
      return Trimmed(entries.substr(0, entries.find(';')));
    }
  }
  return {};
}

}  // namespace

std::string GetFileList(const std::string& Folder) {
  std::string out;
  const QLocale locale = QLocale::system();
  for (const fs::directory_entry& entry : SortedEntries(Folder)) {
    std::error_code error;
    if (entry.is_directory(error)) continue;
    const std::uintmax_t size = entry.file_size(error);
    // An entry whose size or time cannot be read ends the listing instead of being skipped.
    if (error) break;
    const auto written = entry.last_write_time(error);
    if (error) break;
    std::string name = entry.path().filename().string();
    // Padding only widens short names; a name of 32 or more characters is kept whole, which shifts
    // that line's columns.
    if (name.size() < 32) name.resize(32, ' ');
    // The size is divided by 1000, not 1024: 2048 bytes gives "2.0", or "2,0" in a locale with a
    // decimal comma.
    std::string kb = locale.toString(static_cast<double>(size) / 1000.0, 'f', 1).toStdString();
    if (kb.size() < 12) kb.insert(0, 12 - kb.size(), ' ');
    // Converts the file clock's time to the system clock and then to the settable clock's
    // duration, which DateTimeToStr expects.
    const auto when = std::chrono::file_clock::to_sys(written);
    out += name + " " + kb + "kb    " +
           DateTimeToStr(std::chrono::time_point_cast<platform::Clock::TimePoint::duration>(when)) +
           kBreak;
  }
  return out;
}

std::string ReportFiltersettings(const std::string& FileName) {
  std::string result = "Filters: ";
  const std::string file = CfgDir.Get() + FileName;
  // A missing file gives only "Filters: ", without the allow-good-sites-only and strictness lines.
  if (!fs::exists(file)) return result;
  TStringList lines;
  DecodeDataFile(file, lines);
  int strictness = 2;
  bool allowGoodOnly = false;
  for (const std::string& line : lines) {
    if (line.rfind("TEXTMATCHES=", 0) == 0) {
      const char level = line.size() > 12 ? line[12] : '\0';
      // The character after "TEXTMATCHES=" is the level; anything other than 1 to 9 gives 2, and a
      // later line overrides an earlier one.
      strictness = level >= '1' && level <= '9' ? level - '0' : 2;
    } else if (line.rfind("ALLOWGOODONLY=", 0) == 0) {
      allowGoodOnly = line.size() > 14 && line[14] == '1';
    } else {
      // Any other line counts only when its first ;-separated field is exactly "1". Then its
      // second field is added: "1;Gambling;x" appends "Gambling ", and "1;Gambling" with no second
      // ";" appends the rest of the line.
      const size_t first = line.find(';');
      if (first == std::string::npos || line.compare(0, first, "1") != 0) continue;
      const size_t second = line.find(';', first + 1);
      result +=
          line.substr(first + 1, second == std::string::npos ? second : second - first - 1) + " ";
    }
  }
  result += std::string(kBreak) + (allowGoodOnly ? "Allow good sites only CHECKED "
                                                 : "Allow good sites only NOT checked ");
  result += std::string(kBreak) + "Strictness set to (lower number is more strict) " +
            std::to_string(strictness) + " ";
  return result;
}

std::string GetCurrentSysFile() {
  return FormatLogStamp("yyyymmdd", platform::Clock::Now()) + ".txt";
}

std::string GetFileAssociation(const std::string& Extension, const platform::Account& User) {
  // Only ".txt", compared case-insensitively, is looked up; any other extension gives an empty
  // string.
  if (!platform::EqualsFolded(Extension, ".txt")) return {};
  const std::string mimeType = "text/plain";
  const std::string root = platform::SystemPaths::Root();
  const std::string userApps = User.home + "/.local/share/applications/";
  const std::string systemApps = root + "usr/share/applications/";
  // The user's own files are read with their rights and only when they are plain files.
  const auto userFile = [&User](const std::string& path) {
    return platform::ReadUserFile(User, path, kMaxConfigText).value_or("");
  };
  // All five lists are read before the loop starts. Lists are then checked in this order, user
  // config first, and the first whose default entry leads to a program wins.
  for (const std::string& list :
       {userFile(User.home + "/.config/mimeapps.list"), ReadConfig(root + "etc/xdg/mimeapps.list"),
        userFile(userApps + "mimeapps.list"), ReadConfig(systemApps + "mimeapps.list"),
        ReadConfig(systemApps + "defaults.list")}) {
    const std::string entry = DefaultEntry(list, mimeType);
    // The entry must be a bare file name, so it is looked up only inside the two applications
    // folders; an entry naming a path is skipped.
    if (entry.empty() || entry.find('/') != std::string::npos) continue;
    for (const std::string& entryText :
         {userFile(userApps + entry), ReadConfig(systemApps + entry)}) {
      if (std::string program = EntryProgram(entryText); !program.empty()) return program;
    }
  }
  return {};
}

std::string GetUsers() {
  std::string local;
  for (const platform::Account& account : platform::LocalAccounts()) {
    local += account.name + kBreak;
  }
  return local + "\n\r";
}

SupportReport BuildSupportReport(const SupportRequest& Request,
                                 const platform::Account& DesktopUser) {
  SupportReport built;
  std::string& report = built.Text;
  // Any std::exception inside ends the building at that point; the sections already appended stay,
  // and DebugLog stays empty unless its step was reached.
  try {
    report += std::string("*** User Message ***") + kBreak + Request.Body + kTwoBreaks;
    report += std::string("*** User Details ***") + kBreak;
    report += "User name: " + Request.UserName + kBreak;
    report += "User email: " + Request.UserEmail + kBreak;
    // Only whether the password and answers exist is reported, never their text.
    report +=
        std::string("User Password: ") + (HasPassword() ? kSecretSet : kSecretNotSet) + kBreak;
    report += "Question 1: " + GetQuestion1() + kBreak;
    report += std::string("Answer 1: ") + (HasAnswer1() ? kSecretSet : kSecretNotSet) + kBreak;
    report += "Question 2: " + GetQuestion2() + kBreak;
    report += std::string("Answer 2: ") + (HasAnswer2() ? kSecretSet : kSecretNotSet) + kBreak;
    report += kBreak;

    report += std::string("*** System Details ***") + kBreak;
    report += "Windows version: " + SystemName() +
              (TOSInfo::Is64BitSystem() ? " (64-bit)" : " (32-bit)") + kBreak;
    report += "Anti-virus: " + Request.AntiVirus + kBreak;
    report += "Firewall: " + Request.Firewall + kBreak;
    report += "Current folder: " + CurrentFolder() + kBreak;
    report += "Current user: " + CurrentUser() + kTwoBreaks;
    report += "Computer Users: " + GetUsers() + kTwoBreaks;

    // The redirection flag defaults to false when unset; the server setting is stored in base64
    // and decoded for the report.
    if (ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "RDDNS", Variant(false))
            .AsBoolean()) {
      report += "DNS Redirection is ACTIVE to: " + DecodeBase64(Setting("RDDNSSVR", Variant(""))) +
                kTwoBreaks;
    } else {
      report += std::string("DNS Redirection is NOT active") + kTwoBreaks;
    }

    AppendList(report, "*** Allowable Sites ***", UserDir.Get() + "QVAllow.dat");
    AppendList(report, "*** Blocked Sites ***", UserDir.Get() + "QVBlock.dat");
    AppendCfgSummaries(report);
    report += "*** Last ilter update: " + Setting("LastUpdate", Variant("Never")) + kTwoBreaks;

    // The install folder is listed as the request gives it, then the filter and hosts folders,
    // each with its own section.
    for (const std::string& folder : {Request.InstallFolder, FiltDir.Get(), HostsDir.Get()}) {
      report +=
          "*** Folder contents for " + folder + ": " + kBreak + GetFileList(folder) + kTwoBreaks;
    }
    report += std::string("*** Registry Info (Settings) ***") + kBreak +
              DumpRegistryKey(HKEY_LOCAL_MACHINE, SettingsKeyPath()) + kTwoBreaks;
    report += std::string("*** Registry Info (Global) ***") + kBreak +
              DumpRegistryKey(HKEY_LOCAL_MACHINE, InstallIDKey) + kTwoBreaks;
    report += std::string("*** File Association for TXT ***") + kBreak +
              GetFileAssociation(".txt", DesktopUser) + kTwoBreaks;
    AppendProcesses(report);
    AppendServices(report, "*** Running Services ***", ServiceStateFilter::Running);
    AppendServices(report, "*** Active Services ***", ServiceStateFilter::Active);
    AppendServices(report, "*** Inactive Services ***", ServiceStateFilter::Inactive);

    const std::string debugLog = DebugLogDir.Get() + "QVDebug.txt";
    // The size first: lines added while the text is read are kept for the next report.
    std::error_code error;
    const std::uintmax_t debugSize = fs::file_size(debugLog, error);
    // The log is marked for later deletion only when its text was appended and its size was known
    // before the read.
    if (AppendLog(report, "Debug", debugLog) && !error) {
      built.DebugLog = debugLog;
      built.DebugLogSize = debugSize;
    }
    // The activity and update logs share today's name "QV"+yyyymmdd.txt but live in different
    // folders.
    const std::string today = "QV" + GetCurrentSysFile();
    AppendLog(report, "Activity", ActivityLogDir.Get() + today);
    AppendLog(report, "Update", UpdateLogDir.Get() + today);
    report += kTwoBreaks;
  } catch (const std::exception& error) {
    WriteDebugLog(std::string("Support report cut short: ") + error.what());
  }
  return built;
}

void DeleteReportedDebugLog(const SupportReport& Report) {
  if (Report.DebugLog.empty()) return;
  std::error_code error;
  // The log is deleted only when its size still equals the size recorded before it was read. A
  // grown log, or one whose size cannot be read, is kept.
  if (fs::file_size(Report.DebugLog, error) == Report.DebugLogSize && !error) {
    unlink(Report.DebugLog.c_str());
  }
}

}  // namespace morvane
