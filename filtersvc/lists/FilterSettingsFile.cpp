/*
 * Reads the current user's filter settings and puts them in force. LoadFilters picks the user's
 * encoded settings file, or the default one (created first when missing), and decodes it into
 * lines. ReadFilterSettingsLines reads option lines by their prefix and treats every other line as
 * a category line: on-flag, code, resting-hours mask. AddCategoryFile names each category file so
 * it stays inside the filter folder, takes its on-disk spelling and is held once. LoadFilters then
 * compares the category files with those in force, and either swaps in only the settings or
 * reloads every list.
 */
#include "filtersvc/lists/FilterSettingsFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/lists/FilterText.h"
#include "filtersvc/state/FilterServiceSettings.h"
#include "filtersvc/state/FilterServiceState.h"
#include "foundation/CompressStuff.h"
#include "foundation/LoggerUDP.h"
#include "foundation/OsDetect.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/StringList.h"
#include "foundation/ZqZYRTimeMgmtData.h"
#include "foundation/zyString.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace morvane {

// Read once per LoadFilters; a name that fails StaysInFolder, or has no file, falls back to the
// default settings.
platform::Guarded<std::string> CurrentUser;

namespace {

constexpr std::string_view kTextMatchesPrefix = "TEXTMATCHES=";
constexpr std::string_view kAllowGoodOnlyPrefix = "ALLOWGOODONLY=";
constexpr std::string_view kUserGenderPrefix = "USERGENDER=";
constexpr std::string_view kUserYobPrefix = "USERYOB=";

constexpr const char* kDefaultSettingsName = "nffcfg.cfg";
constexpr const char* kDefaultSettingsText = "nffcfg.txt";
constexpr int kDefaultTextMatches = 3;

// Loaded after every category line: the configuration list always, the others when present.
constexpr const char* kConfigFile = "QVCfgs.dat";
// Looked up once per ReadFilterSettingsLines, then added after every category line;
// AddCategoryFile drops the repeats.
constexpr const char* kOptionalFiles[] = {"QVDeltas.dat", "QVSearchWords.dat", "QVBodyWords.dat"};

struct DefaultCategory {
  const char* flag;
  const char* code;
};
// Each written as flag, code and a mask of all '0', so that no hour rests.
constexpr DefaultCategory kDefaultCategories[] = {
    {"1", "qvadult"},   {"0", "qvmaluri"}, {"0", "qvk12fun"}, {"0", "qvgambling"},
    {"0", "qvjobs"},    {"0", "qvk12"},    {"0", "qvdating"}, {"0", "qvfreeemail"},
    {"1", "qvproxies"}, {"0", "qvsclnet"}, {"0", "qvchat"},   {"0", "qvauctions"},
    {"1", "ogo"},  // names no list: keeps a category on at all hours
};

// A name from a settings file or a login becomes part of a path inside one folder; nothing in
// it may lead out of that folder.
bool StaysInFolder(std::string_view name) {
  if (name == "." || name == "..") return false;
  // The view has length 3 so that the NUL is searched for too; a plain literal would end before
  // it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Windows finds a file whatever the case of its name, and settings files name the lists as
// they please ("qvadult" for "QVAdult.dat"): a name takes the spelling of the file it means.
std::optional<std::string> FindInFiltDir(const std::string& name) {
  // The exact spelling is tried first, so the common case skips the folder walk; an iteration
  // error ends the walk with nullopt.
  if (platform::FileExists(FiltDir.Get() + name)) return name;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(FiltDir.Get(), error), end; !error && entry != end;
       entry.increment(error)) {
    std::string found = entry->path().filename().string();
    if (EqualsFolded(found, name) && platform::FileExists(FiltDir.Get() + found)) return found;
  }
  return std::nullopt;
}

// The digit at a 0-based position of the line, or -1 when there is none.
int DigitAt(std::string_view line, size_t position) {
  if (position >= line.size()) return -1;
  const char c = line[position];
  return c >= '0' && c <= '9' ? c - '0' : -1;
}

void ReadCategoryLine(std::string_view line, platform::Clock::TimePoint now,
                      const std::vector<std::string>& presentOptionalFiles,
                      TSettingsFileContent& content) {
  TFilterSettings& settings = content.Settings;
  // Any flag text but "1" is off; CategoryDigits gains one digit per category line, in line order.
  const bool on = FieldOfLine(line, 0) == "1";
  const std::string_view code = FieldOfLine(line, 1);
  settings.CategoryDigits += on ? '1' : '0';
  if (on) settings.AnyCategoryEnabled = true;

  // A "1" in the mask is an hour in which the category's filter rests.
  TZqZYRTimeMgmtData restingHours;
  restingHours.SetAsString(FieldOfLine(line, 2));
  // Only a category that is on and not resting at `now` adds its file. The configuration and
  // optional files are added for every line reaching here, blank ones included.
  if (on && !restingHours.IsAllowed(now)) {
    if (FindFolded(code, "qvproxies") != std::string_view::npos) settings.ProxiesOn = true;
    AddCategoryFile(settings.CategoryFiles, std::string(code));
    ++content.ActiveCount;
  }
  AddCategoryFile(settings.CategoryFiles, kConfigFile);
  for (const std::string& file : presentOptionalFiles) {
    AddCategoryFile(settings.CategoryFiles, file);
  }
}

std::string JoinedCategoryFiles(const std::vector<std::string>& files) {
  std::string text;
  // "\r\n" follows each name, so the comparison in LoadFilters also sees a change of order.
  for (const std::string& file : files) text += file + "\r\n";
  return text;
}

// The DNS client keeps answers a day however a settings load ends.
class MaxCacheTtlOnExit {
 public:
  MaxCacheTtlOnExit() = default;
  MaxCacheTtlOnExit(const MaxCacheTtlOnExit&) = delete;
  MaxCacheTtlOnExit& operator=(const MaxCacheTtlOnExit&) = delete;
  // Runs on a normal return and while LoadFilters rethrows.
  ~MaxCacheTtlOnExit() { TFilterServiceSettings::WriteMaxCacheTtl(); }
};

}  // namespace

void AddCategoryFile(std::vector<std::string>& Files, const std::string& Name) {
  // "qvadult" becomes "qvadult.dat"; a name with a dot is kept, and the folder check applies to
  // the final name.
  std::string file = Name.find('.') == std::string::npos ? Name + ".dat" : Name;
  if (!StaysInFolder(file)) return;
  // Not found in the folder: the name is kept as given.
  file = FindInFiltDir(file).value_or(std::move(file));
  for (const std::string& known : Files) {
    if (EqualsFolded(known, file)) return;
  }
  Files.push_back(std::move(file));
}

TSettingsFileContent ReadFilterSettingsLines(const TStringList& Lines,
                                             platform::Clock::TimePoint Now) {
  std::vector<std::string> presentOptionalFiles;
  for (const char* file : kOptionalFiles) {
    if (std::optional<std::string> found = FindInFiltDir(file)) {
      presentOptionalFiles.push_back(std::move(*found));
    }
  }

  TSettingsFileContent content;
  TFilterSettings& settings = content.Settings;
  for (const std::string& line : Lines) {
    if (line.starts_with(kTextMatchesPrefix)) {
      const int digit = DigitAt(line, kTextMatchesPrefix.size());
      // "TEXTMATCHES=5" gives 5, "TEXTMATCHES=0" gives 2, and "TEXTMATCHES=" or "TEXTMATCHES=x"
      // gives 3. Only the first digit is read, so "TEXTMATCHES=12" gives 1; the last such line
      // wins.
      settings.TextMatches = digit < 0 ? kDefaultTextMatches : digit == 0 ? 2 : digit;
    } else if (line.starts_with(kAllowGoodOnlyPrefix)) {
      // Only a '1' turns it on; the last such line wins.
      settings.AllowGoodOnly = DigitAt(line, kAllowGoodOnlyPrefix.size()) == 1;
    } else if (line.starts_with(kUserGenderPrefix) || line.starts_with(kUserYobPrefix)) {
      // Kept in the file for the control panel; nothing here depends on it.
    } else {
      ReadCategoryLine(line, Now, presentOptionalFiles, content);
    }
  }
  return content;
}

int LoadFilters(bool OnlyWhenChanged) {
  // Declared first, so it is destroyed after everything else here, whether LoadFilters returns or
  // throws.
  const MaxCacheTtlOnExit maxCacheTtl;
  const std::string user = CurrentUser.Get();
  TSettingsFileContent content;
  try {
    const std::string defaultFile = CfgDir.Get() + kDefaultSettingsName;
    if (!platform::FileExists(defaultFile)) {
      CreateDefaultFilterSettings();
      SendConsoleLog("Previous filter config not found. Creating default configuration.");
    }

    const std::string userFile = CfgDir.Get() + user + ".cfg";
    TStringList lines;
    if (StaysInFolder(user) && platform::FileExists(userFile)) {
      DecodeDataFile(userFile, lines);
      SendConsoleLog("Loading filter config for user " + user + ".");
    } else {
      DecodeDataFile(defaultFile, lines);
      SendConsoleLog("Loading default filter config.");
    }
    content = ReadFilterSettingsLines(lines, platform::Clock::Now());
  } catch (...) {
    // Settings that cannot be read turn the categories off; the rest stays as it was.
    FilterStore.Update(
        [](TFilterInForce& inForce) { inForce.Settings.AnyCategoryEnabled = false; });
    throw;
  }
  SendConsoleLog("Filter config loaded for user " + user + ".");

  TFilterSettings& settings = content.Settings;
  // Example: digits "1001", 3 text matches and 2 cfg files give "100132".
  settings.SettingsToken = settings.CategoryDigits + std::to_string(settings.TextMatches) +
                           std::to_string(CountCfgFiles());
  settings.LanguageTag = GetLocaleString(LOCALE_SABBREVLANGNAME);

  const std::string previousFiles =
      JoinedCategoryFiles(FilterStore.Read().Settings().CategoryFiles);
  // The names are compared with letters folded. When they match, only the settings are swapped and
  // the lists stay as they are.
  if (OnlyWhenChanged && EqualsFolded(JoinedCategoryFiles(settings.CategoryFiles), previousFiles)) {
    SendConsoleLog("Filters did not change. Not reloading.");
    FilterStore.Update([&settings](TFilterInForce& inForce) { inForce.Settings = settings; });
  } else {
    LoadFilterLists(settings);
  }
  ListsInForce = true;
  FilterServiceSettings.WriteRLD(false);
  // Counted at the moment the lines were read, not at reload time.
  return content.ActiveCount;
}

void CreateDefaultFilterSettings() {
  TStringList lines;
  for (const DefaultCategory& category : kDefaultCategories) {
    lines.push_back(std::string(category.flag) + ";" + category.code + ";" +
                    std::string(TZqZYRTimeMgmtData::TextLength, '0'));
  }
  lines.push_back(std::string(kTextMatchesPrefix) + std::to_string(kDefaultTextMatches));

  const std::string plainFile = CfgDir.Get() + kDefaultSettingsText;
  // Declared after plainFile, so it is destroyed first while the reference is still valid. The
  // plain text file is removed on return or on a throw, so no unencoded copy stays behind.
  struct RemoveOnExit {
    const std::string& path;
    ~RemoveOnExit() { std::remove(path.c_str()); }
  } removePlainFile{plainFile};
  {
    std::ofstream plain(plainFile, std::ios::binary | std::ios::trunc);
    plain << ListText(lines);
    // Closed before the check, so a failure to flush shows in the stream state.
    plain.close();
    if (!plain) throw EDataFileError("Cannot write " + plainFile);
  }
  EncodeDataFile(plainFile, CfgDir.Get() + kDefaultSettingsName);
}

}  // namespace morvane
