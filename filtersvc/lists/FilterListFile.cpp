/*
 * Files each line of a filter list file into a TFilterListsBuilder, choosing the list by the kind
 * word at the line's start and by the file's name. FromPath turns the path into a
 * FilterListFileKind. LineFiler trims each line, cuts comments, and sends addresses, page texts,
 * kind-prefixed entries and bare domain endings to the builder; control lines carrying this
 * machine's id go into TListControls. All three entry points drive a LineFiler. OpenFilterListFile
 * runs it over a counting builder while the file is being checked, so that pass gathers sizes
 * only.
 */
#include "filtersvc/lists/FilterListFile.h"

#include <locale.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>

#include "filtersvc/lists/Categories.h"
#include "filtersvc/lists/FilterText.h"
#include "foundation/CompressStuff.h"
#include "foundation/DateTimeText.h"
#include "foundation/IPStuff.h"
#include "foundation/LoggerUDP.h"
#include "foundation/SettingsKey.h"
#include "foundation/StringList.h"
#include "foundation/zyString.h"
#include "platform/Clock.h"

namespace morvane {
namespace {

// Lines as the system's string lists split a text: a zero byte ends the text, and CR LF, LF
// or CR ends a line.
template <class Visit>
void ForEachLine(std::string_view text, Visit visit) {
  LineSplitter lines;
  lines.Feed(text, visit);
  lines.Finish(visit);
}

// Uses the same splitting as the filer, so the count an "X" line reports matches the lines
// ForEachLine visits.
size_t CountLines(std::string_view text) {
  size_t count = 0;
  ForEachLine(text, [&count](std::string_view) { ++count; });
  return count;
}

// The system's short date form, as the account's locale writes it.
std::string DateToStr(const std::tm& date) {
  // Built once, on the first call: the time locale of the environment (asked for by ""), or "C"
  // when that cannot be created.
  static const locale_t locale = [] {
    locale_t chosen = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    return chosen != static_cast<locale_t>(0)
               ? chosen
               : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }();
  char text[64];
  // strftime_l returns the number of bytes written, and 0 when the date does not fit in 64 bytes,
  // which gives an empty string.
  return std::string(text, strftime_l(text, sizeof text, "%x", &date, locale));
}

// The validity date of an "X" line as the console shows it: the date for "yyyymmdd", or the
// moment ten days from now, with its time of day, for anything else.
std::string ValidUntilText(std::string_view value) {
  // Only a value of exactly eight decimal digits is taken as a date; a seven-digit or dashed value
  // goes to the ten-day moment.
  bool digits = value.size() == 8;
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    std::tm date{};
    date.tm_year = std::stoi(std::string(value.substr(0, 4))) - 1900;
    date.tm_mon = std::stoi(std::string(value.substr(4, 2))) - 1;
    date.tm_mday = std::stoi(std::string(value.substr(6, 2)));
    // year_month_day checks the calendar: month 13, or day 31 in a thirty-day month, is not ok().
    // The year must also be at least 1, so "00000101" falls back as well.
    const std::chrono::year_month_day valid{
        std::chrono::year{date.tm_year + 1900},
        std::chrono::month{static_cast<unsigned>(date.tm_mon + 1)},
        std::chrono::day{static_cast<unsigned>(date.tm_mday)}};
    if (valid.ok() && date.tm_year + 1900 >= 1) return DateToStr(date);
  }
  return DateTimeToStr(platform::Clock::Now() + std::chrono::hours(24 * 10));
}

// The control kinds of this machine: the letters, "20" and the machine id, as one word. With
// no machine id known no line is meant for this machine.
struct ControlKinds {
  // With an empty machine id every control word stays empty, and Is never matches an empty word,
  // so no control line is recorded.
  explicit ControlKinds(std::string machineID) : machine(std::move(machineID)) {
    if (machine.empty()) return;
    processReport = "FCP20" + machine;
    dnsReport = "FSD20" + machine;
    userReport = "FCU20" + machine;
    searchReport = "FSS20" + machine;
    reportHost = "FLH20" + machine;
    reportPort = "FLP20" + machine;
    reportMinutes = "FTM20" + machine;
  }
  bool Is(std::string_view kind, const std::string& control) const {
    return !control.empty() && EqualsFolded(kind, control);
  }

  std::string machine, processReport, dnsReport, userReport, searchReport, reportHost, reportPort,
      reportMinutes;
};

// Files the lines of one list file. lines_ holds the line count once the first "X" line has asked
// lineCount_ for it. reversed_ is the buffer the view from Reversed points into, valid until the
// next call.
class LineFiler {
 public:
  // `lineCount` gives the number of lines of the file, which only an "X" line asks for.
  LineFiler(const FilterListFileKind& file, std::function<size_t()> lineCount,
            TFilterListsBuilder& lists, TListControls& controls)
      : file_(file),
        lineCount_(std::move(lineCount)),
        lists_(lists),
        controls_(controls),
        control_(MachineID.Get()) {}

  void File(std::string_view line) {
    line = TrimView(line);
    const bool hasBlank = line.find(' ') != std::string_view::npos;
    // A line with no blank and fewer than five characters is dropped, e.g. "a.io". The empty line
    // is dropped here too, before front() is read. A line with a blank goes on at any length.
    if (!hasBlank && line.size() < 5) return;
    if (line.front() == '#') return;
    // The comment starts at index 1 or later, and the trimmed line begins with a non-space, so the
    // line is never empty after the cut.
    if (size_t comment = line.find('#'); comment != std::string_view::npos) {
      line = TrimView(line.substr(0, comment));
    }
    // A bare address goes to the allowed or blocked address table according to the file's name; in
    // any other file it is dropped.
    if (IsValidIP(std::string(line))) {
      if (file_.allowList) {
        lists_.AddAllowedAddress(line);
      } else if (file_.blockList) {
        lists_.AddBlockedAddress(line);
      }
      return;
    }
    // A page text is what lies between the opening brace or bracket and the first matching closer;
    // with no closer an empty text is added.
    if (line.front() == '{' || line.front() == '[') {
      const size_t close = line.find(line.front() == '{' ? '}' : ']');
      lists_.AddPageText(close == std::string_view::npos ? std::string_view()
                                                         : line.substr(1, close - 1));
      return;
    }

    std::string_view kind;
    std::string_view value;
    // The kind is the first word and the value the last; words between them are ignored, so "R
    // extra foo.com" files "foo.com" as an R entry.
    const size_t firstBlank = line.find(' ');
    if (firstBlank != std::string_view::npos) {
      kind = line.substr(0, firstBlank);
      value = line.substr(line.rfind(' ') + 1);
      // "<machine id> <kind> ... <value>" is meant for that machine alone.
      if (control_.Is(kind, control_.machine)) {
        std::string_view rest = TrimView(line.substr(firstBlank + 1));
        if (size_t blank = rest.find(' '); blank != std::string_view::npos) {
          kind = rest.substr(0, blank);
        }
      }
    } else {
      // A line with no blank is a bare domain ending: "!E" in the allow file, "E" in any other.
      kind = file_.allowList ? "!E" : "E";
      value = line;
    }
    value = TrimView(value);
    // Values shorter than three characters are dropped; several kinds below require more than
    // three.
    if (value.size() < 3) return;
    FileEntry(kind, value);
  }

 private:
  void FileEntry(std::string_view kind, std::string_view value) {
    const std::string& suffix = file_.categorySuffix;
    const auto is = [kind](std::string_view name) { return EqualsFolded(kind, name); };
    if (is("X")) {
      // The counting pass returns before lineCount_ is called, which lets OpenFilterListFile pass
      // no line counter.
      if (lists_.Counting()) return;
      if (!lines_) lines_ = lineCount_();
      SendConsoleLog("Filter (" + file_.name + ") contains " + std::to_string(*lines_) +
                     " pattern definitions and is valid until " + ValidUntilText(value));
    } else if (is("R")) {
      // In the allow file an R value of any length is allowed. Elsewhere the value needs at least
      // four characters and is blocked under the file's category.
      if (file_.allowList) {
        lists_.AddAllowedHostPattern(value);
      } else if (value.size() > 3) {
        lists_.AddBlockedHostPattern(value, suffix);
      }
    } else if (is("P")) {
      if (file_.allowList) {
        lists_.AddBypassProgram(value);
      } else {
        lists_.AddBlockedProgram(value);
      }
    } else if (is("!P")) {
      lists_.AddBypassProgram(value);
    } else if (is("!A")) {
      lists_.AddAllowedAddress(value);
    } else if (is("A")) {
      lists_.AddBlockedAddress(value);
    } else if (is("H")) {
      lists_.AddFlaggedProgram(value);
    } else if (is("N")) {
      lists_.AddNewsgroupPattern(value);
    } else if (is("U")) {
      lists_.AddURLPattern(value, suffix);
    } else if (is("F")) {
      lists_.AddWordPattern(value, suffix);
    } else if (is("!R")) {
      if (value.size() > 3) lists_.AddAllowedHostPattern(value);
    } else if (is("E")) {
      // Endings are stored reversed so that an ending becomes a beginning: "example.com" is kept
      // as "moc.elpmaxe" and matched at its start.
      if (value.size() > 3) lists_.AddBlockedDomainEnding(Reversed(value), suffix);
    } else if (is("M")) {
      lists_.AddBlockedDomain(value, suffix);
    } else if (is("!E")) {
      lists_.AddAllowedDomainEnding(Reversed(value));
    } else if (is("!M")) {
      lists_.AddAllowedDomain(value);
    } else if (is("BU")) {
      lists_.AddSearchRewrite(value);
    } else {
      // Any other kind can only be a control line.
      FileControl(kind, value);
    }
  }

  // Only the filing pass records controls. A kind equal to one of this machine's control words is
  // recorded with its value, the first match winning; unknown kinds are ignored.
  void FileControl(std::string_view kind, std::string_view value) {
    if (lists_.Counting()) return;
    using Kind = TListControl::Kind;
    for (const auto& [name, control] : {std::pair{&control_.processReport, Kind::kProcessReport},
                                        {&control_.dnsReport, Kind::kDNSReport},
                                        {&control_.userReport, Kind::kUserReport},
                                        {&control_.searchReport, Kind::kSearchReport},
                                        {&control_.reportHost, Kind::kReportHostSetting},
                                        {&control_.reportPort, Kind::kReportPortSetting},
                                        {&control_.reportMinutes, Kind::kReportPeriod}}) {
      if (control_.Is(kind, *name)) {
        controls_.push_back({control, std::string(value)});
        return;
      }
    }
  }

  std::string_view Reversed(std::string_view value) {
    reversed_.assign(value);
    ReverseString(reversed_);
    return reversed_;
  }

  const FilterListFileKind& file_;
  const std::function<size_t()> lineCount_;
  TFilterListsBuilder& lists_;
  TListControls& controls_;
  const ControlKinds control_;
  std::optional<size_t> lines_;
  std::string reversed_;
};

}  // namespace

FilterListFileKind FilterListFileKind::FromPath(std::string_view path) {
  FilterListFileKind kind;
  // With no '/', find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  // "/x/QVAdult.dat" gives "QVAdult", whose suffix is the separator and "32".
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  kind.name = std::string(name);
  kind.categorySuffix = GetCategorySuffix(name);
  // The two flags look for the file names anywhere in the lower-cased path, not only in its last
  // part.
  const std::string lower = Lowered(std::string(path));
  kind.allowList = lower.find("qvallow.dat") != std::string::npos;
  kind.blockList = lower.find("qvblock.dat") != std::string::npos;
  return kind;
}

void FileFilterListText(std::string_view path, std::string_view text, TFilterListsBuilder& lists,
                        TListControls& controls) {
  const FilterListFileKind file = FilterListFileKind::FromPath(path);
  // The text is split a second time only when an "X" line asks for the count.
  const auto lineCount = [text] { return CountLines(text); };
  LineFiler filer(file, lineCount, lists, controls);
  ForEachLine(text, [&filer](std::string_view line) { filer.File(line); });
}

void FileFilterListFile(std::string_view path, const DataFileLines& file,
                        TFilterListsBuilder& lists, TListControls& controls) {
  const FilterListFileKind kind = FilterListFileKind::FromPath(path);
  const auto lineCount = [&file] { return file.Count(); };
  LineFiler filer(kind, lineCount, lists, controls);
  file.ForEachLine([&filer](std::string_view line) { filer.File(line); });
}

std::unique_ptr<DataFileLines> OpenFilterListFile(const std::string& path,
                                                  TFilterListsBuilder& counter) {
  const FilterListFileKind kind = FilterListFileKind::FromPath(path);
  TListControls controls;
  // No line counter is given, because the counting builder returns before an "X" line would use
  // it. The controls filled here are thrown away.
  LineFiler filer(kind, nullptr, counter, controls);
  return std::make_unique<DataFileLines>(path,
                                         [&filer](std::string_view line) { filer.File(line); });
}

}  // namespace morvane
