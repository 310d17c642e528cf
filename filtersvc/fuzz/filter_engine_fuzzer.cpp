// The filter engine against a plain walk of the lists. The input makes list files and the texts
// asked about; the files are filed and put in force as a reload does, and every list matcher
// and the page texts must answer, output for output, as the walk below: each pattern compiled
// with PCRE2 alone and run in list order, each domain, ending and address compared with every
// entry, each page text looked for at every position.
//
// Input: a settings byte; then list lines up to a zero byte, each a selector byte (file, kind,
// spelling) and its value; then up to four texts, split at zero bytes. In values and texts "@"
// and a byte stand for the value of an earlier entry (a letter after "@" sets its case), so that
// equal entries, endings of domains and hosts of the lists are frequent. Every byte is mapped
// onto a small alphabet so that hits are frequent; patterns are kept short and free of nested
// repeats and recursion, so that no input runs long.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filtersvc/lists/Categories.h"
#include "filtersvc/lists/FilterListFile.h"
#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/lists/FilterText.h"
#include "filtersvc/lists/ListControls.h"
#include "filtersvc/lists/ListMatching.h"
#include "filtersvc/web/FoldedPage.h"
#include "filtersvc/web/PageTextSet.h"
#include "platform/testing/Fuzzing.h"

namespace {

using namespace morvane;
using platform::testing::FuzzInput;
using platform::testing::FuzzRequire;

struct ListFile {
  const char* path;
  std::string_view categorySuffix;  // the separator and the number the name gives; or none
  const char* categoryName;         // of that number
  bool allowList;
};
// "\227" is the separator.
constexpr ListFile kFiles[] = {{"/Filt/QVAdult.dat", "\22732", "Adults Only", false},
                               {"/Filt/QVGambling.dat", "\227256", "Gambling", false},
                               {"/User/QVAllow.dat", "\22716", "Immediate", true},
                               {"/User/QVBlock.dat", "\22716", "Immediate", false},
                               {"/Custom/Custom.dat", "", "", false}};

enum class Kind { kM, kE, kWord, kNotM, kNotE, kR, kNotR, kU, kF, kN, kA, kNotA, kBrace, kBracket };
constexpr const char* kKindNames[] = {"M", "E", "",  "!M", "!E", "R", "!R",
                                      "U", "F", "N", "A",  "!A", "",  ""};
constexpr size_t kKinds = std::size(kKindNames);

constexpr char kSeparator = '\x97';
constexpr std::string_view kHostAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-/?=\x80\xC3\xE9\xFF\x97";
constexpr std::string_view kPatternPunctuation = "()[]{}|*+^$\\";
constexpr std::string_view kTextExtras = " ()[]{}|*+^$\\";

constexpr size_t kMaxEntries = 40;
constexpr size_t kMaxHostValue = 24;
constexpr size_t kMaxPattern = 20;
constexpr size_t kMaxPageText = 12;
constexpr size_t kMaxTexts = 4;
constexpr size_t kMaxText = 300;

char MapInto(char c, std::string_view alphabet, std::string_view extra = {}) {
  if (alphabet.find(c) != std::string_view::npos || extra.find(c) != std::string_view::npos) {
    return c;
  }
  return alphabet[static_cast<unsigned char>(c) % alphabet.size()];
}

std::string MapText(std::string_view raw, size_t limit, std::string_view extra = {}) {
  std::string text;
  for (char c : raw.substr(0, limit)) text += MapInto(c, kHostAlphabet, extra);
  return text;
}

// A pattern that PCRE2 answers at once on any short subject: no repeated group, one unbounded
// repeat, four optional atoms at most, no "(?" constructs and only plain escapes.
std::string MapPattern(std::string_view raw) {
  std::string pattern;
  int depth = 0;
  int repeats = 0;
  int optionals = 0;
  bool escaped = false;
  for (char c : raw.substr(0, kMaxPattern)) {
    c = MapInto(c, kHostAlphabet, kPatternPunctuation);
    const char before = pattern.empty() ? '\0' : pattern.back();
    if (escaped) {
      if (std::string_view("dwsDWSb.-/?*+()[]{}|^$\\1").find(c) == std::string_view::npos) c = 'd';
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '(') {
      if (depth > 0) {
        c = 'a';
      } else {
        ++depth;
      }
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (c == '*' || c == '+' || c == '{') {
      if (before == ')' || before == '(' || ++repeats > 1) c = 'a';
    } else if (c == '?') {
      if (before == ')' || before == '(' || ++optionals > 4) c = 'a';
    }
    pattern += c;
  }
  return pattern;
}

std::string CaseSwapped(std::string text) {
  for (char& c : text) {
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') c ^= 0x20;
  }
  return text;
}

std::string Reversed(std::string_view text) {
  return std::string(text.rbegin(), text.rend());
}

bool EndsWithFolded(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && EqualsFolded(text.substr(text.size() - end.size()), end);
}

bool ContainsWild(std::string_view page, std::string_view text) {
  if (text.empty() || text.size() > page.size()) return false;
  for (size_t at = 0; at + text.size() <= page.size(); ++at) {
    size_t i = 0;
    while (i < text.size() && (text[i] == '?' || FoldCase(page[at + i]) == FoldCase(text[i]))) ++i;
    if (i == text.size()) return true;
  }
  return false;
}

std::string_view HostOf(std::string_view text) {
  const size_t slash = text.find('/');
  return slash != std::string_view::npos && slash > 0 ? text.substr(0, slash) : text;
}

struct Pcre2CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct Pcre2DataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

struct WalkPattern {
  std::string text;
  std::string category;
  std::shared_ptr<pcre2_code> code;  // null: never hits
};

struct WalkEntry {
  std::string text;  // as filed; an ending the right way round
  std::string category;
};

// The lists as the walk keeps them: everything in file order.
struct WalkLists {
  std::vector<WalkPattern> allowedHostPatterns, blockedHostPatterns, urlPatterns, wordPatterns,
      newsgroupPatterns;
  std::vector<WalkEntry> blockedDomains, allowedDomains, blockedEndings, allowedEndings,
      blockedAddresses, allowedAddresses;
  std::vector<std::string> pageTexts;
  int textMatches = 0;
};

void AddPattern(std::vector<WalkPattern>& list, std::string text, std::string category) {
  std::shared_ptr<pcre2_code> code;
  if (!text.empty()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                             PCRE2_CASELESS | PCRE2_DOTALL, &error, &offset, nullptr),
               Pcre2CodeFree());
  }
  list.push_back({std::move(text), std::move(category), std::move(code)});
}

// An entry's text before the separator, and its category. The number after an entry's own
// separator runs on into the file's suffix, which then names nothing; without either the entry
// is filed with an empty text.
WalkEntry Split(std::string_view value, const ListFile& file) {
  const size_t separator = value.find(kSeparator);
  if (separator != std::string_view::npos) {
    return {std::string(value.substr(0, separator)),
            file.categorySuffix.empty() ? GetCategoryName(value.substr(separator + 1)) : ""};
  }
  if (file.categorySuffix.empty()) return {"", ""};
  return {std::string(value), file.categoryName};
}

// Files the entry of one generated line as the list file grammar does.
void FileLine(const ListFile& file, Kind kind, std::string_view value, WalkLists& walk) {
  switch (kind) {
    case Kind::kBrace:
    case Kind::kBracket:
      walk.pageTexts.emplace_back(value);
      break;
    case Kind::kR:
      if (file.allowList) {
        AddPattern(walk.allowedHostPatterns, std::string(value), "");
      } else if (value.size() > 3) {
        WalkEntry entry = Split(value, file);
        AddPattern(walk.blockedHostPatterns, entry.text, entry.category);
      }
      break;
    case Kind::kNotR:
      if (value.size() > 3) AddPattern(walk.allowedHostPatterns, std::string(value), "");
      break;
    case Kind::kU: {
      WalkEntry entry = Split(value, file);
      AddPattern(walk.urlPatterns, entry.text, entry.category);
      break;
    }
    case Kind::kF:
      // The whole entry with the file's category suffix.
      AddPattern(walk.wordPatterns, std::string(value).append(file.categorySuffix), "");
      break;
    case Kind::kN:
      AddPattern(walk.newsgroupPatterns, std::string(value), "");
      break;
    case Kind::kWord:
    case Kind::kE:
      if (kind == Kind::kWord && file.allowList) {
        walk.allowedEndings.push_back({std::string(value), ""});
      } else if (value.size() > 3) {
        WalkEntry entry = Split(Reversed(value), file);
        entry.text = Reversed(entry.text);
        if (!entry.text.empty()) walk.blockedEndings.push_back(std::move(entry));
      }
      break;
    case Kind::kM: {
      WalkEntry entry = Split(value, file);
      if (!entry.text.empty()) walk.blockedDomains.push_back(std::move(entry));
      break;
    }
    case Kind::kNotE:
      walk.allowedEndings.push_back({std::string(value), ""});
      break;
    case Kind::kNotM:
      walk.allowedDomains.push_back({std::string(value), ""});
      break;
    case Kind::kA:
      walk.blockedAddresses.push_back({std::string(value), ""});
      break;
    case Kind::kNotA:
      walk.allowedAddresses.push_back({std::string(value), ""});
      break;
  }
}

// ---- The walk: the matchers' rules, list by list, entry by entry.

struct WalkHit {
  size_t index;
  size_t begin, end;
};

bool Hits(const WalkPattern& pattern, std::string_view subject, WalkHit* hit, size_t index) {
  if (!pattern.code) return false;
  static const char kEmpty[1] = "";
  std::unique_ptr<pcre2_match_data, Pcre2DataFree> data(
      pcre2_match_data_create_from_pattern(pattern.code.get(), nullptr));
  const int rc = pcre2_match(
      pattern.code.get(), reinterpret_cast<PCRE2_SPTR>(subject.empty() ? kEmpty : subject.data()),
      subject.size(), 0, 0, data.get(), nullptr);
  if (rc < 0) return false;  // no match, or a match error: no hit either way
  if (hit != nullptr) {
    const PCRE2_SIZE* pairs = pcre2_get_ovector_pointer(data.get());
    *hit = {index, pairs[0], pairs[1]};
  }
  return true;
}

std::optional<WalkHit> FirstHit(const std::vector<WalkPattern>& list, std::string_view subject) {
  for (size_t index = 0; index < list.size(); ++index) {
    WalkHit hit;
    if (Hits(list[index], subject, &hit, index)) return hit;
  }
  return std::nullopt;
}

// Counts hits in list order, each listed, until the threshold: the entry that reaches it.
std::optional<size_t> CountHits(const std::vector<WalkPattern>& list, std::string_view subject,
                                int threshold, int& count, std::string& matchList) {
  for (size_t index = 0; index < list.size(); ++index) {
    if (!Hits(list[index], subject, nullptr, 0)) continue;
    ++count;
    matchList += "[" + list[index].text + "]";
    if (count >= threshold) return index;
  }
  return std::nullopt;
}

bool Count(const std::vector<WalkPattern>& list, std::string_view subject, int threshold,
           char letter, std::string& category, std::string& matchList, std::string& kind) {
  if (IsEmptyStr(subject)) return false;
  int count = 0;
  const auto reached = CountHits(list, subject, threshold, count, matchList);
  if (!reached) return false;
  category = list[*reached].category;
  kind = letter + std::to_string(count) + "x";
  return true;
}

const WalkEntry* EqualEntry(const std::vector<WalkEntry>& list, std::string_view text) {
  for (const WalkEntry& entry : list) {
    if (EqualsFolded(entry.text, text)) return &entry;
  }
  return nullptr;
}

const WalkEntry* ShortestEnding(const std::vector<WalkEntry>& list, std::string_view host) {
  const WalkEntry* shortest = nullptr;
  for (const WalkEntry& entry : list) {
    if (EndsWithFolded(host, entry.text) &&
        (shortest == nullptr || entry.text.size() < shortest->text.size())) {
      shortest = &entry;
    }
  }
  return shortest;
}

struct Walk {
  const WalkLists& lists;

  // The first hit of the list on the host part: its category, the kind, the pattern listed.
  static bool FirstOnHost(const std::vector<WalkPattern>& list, std::string_view text,
                          const char* hitKind, std::string& category, std::string& kind,
                          std::string& matchList) {
    const std::string_view host = HostOf(text);
    if (IsEmptyStr(host)) return false;
    const auto hit = FirstHit(list, host);
    if (!hit) return false;
    category = list[hit->index].category;
    kind = hitKind;
    matchList += "[" + list[hit->index].text + "]";
    return true;
  }
  bool BlockedHostRegex(std::string_view text, std::string& category, std::string& kind,
                        std::string& matchList) const {
    return FirstOnHost(lists.blockedHostPatterns, text, "R", category, kind, matchList);
  }
  bool CountHostRegex(std::string_view text, int threshold, std::string& category,
                      std::string& matchList, std::string& kind) const {
    return Count(lists.blockedHostPatterns, HostOf(text), threshold, 'R', category, matchList,
                 kind);
  }
  bool CountURLRegex(std::string_view text, int threshold, std::string& category,
                     std::string& matchList, std::string& kind) const {
    return Count(lists.urlPatterns, text, threshold, 'U', category, matchList, kind);
  }
  bool URLRegex(std::string_view text, std::string& category, std::string& kind,
                std::string& matchList) const {
    return FirstOnHost(lists.urlPatterns, text, "U", category, kind, matchList);
  }
  bool CountWordRegex(std::string_view text, int threshold, std::string& pattern,
                      std::string& kind) const {
    if (IsEmptyStr(text)) return false;
    int count = 0;
    std::string matchList;
    const auto reached = CountHits(lists.wordPatterns, text, threshold, count, matchList);
    if (!reached) return false;
    pattern = lists.wordPatterns[*reached].text;
    kind = "F" + std::to_string(count) + "x";
    return true;
  }
  bool MatchedBy(const std::vector<WalkPattern>& list, std::string_view text, std::string& matched,
                 std::string& kind, const char* hitKind) const {
    if (IsEmptyStr(text)) return false;
    const auto hit = FirstHit(list, text);
    if (!hit) return false;
    matched = text.substr(hit->begin, hit->end - hit->begin);
    kind = hitKind;
    return true;
  }
  bool BlockedDomain(std::string_view text, std::string& category, std::string& kind) const {
    const std::string_view host = HostOf(text);
    if (IsEmptyStr(host)) return false;
    const WalkEntry* entry = EqualEntry(lists.blockedDomains, host);
    if (entry == nullptr) return false;
    category = entry->category;
    kind = "M";
    return true;
  }
  bool AllowedDomain(std::string_view text, std::string& found, std::string& kind) const {
    const std::string_view host = HostOf(text);
    if (IsEmptyStr(host)) return false;
    const WalkEntry* entry = EqualEntry(lists.allowedDomains, host);
    if (entry == nullptr) return false;
    found = entry->text;
    kind = "!M";
    return true;
  }
  bool BlockedEnding(std::string_view text, std::string& category) const {
    const std::string_view host = HostOf(text);
    if (IsEmptyStr(host)) return false;
    const WalkEntry* entry = ShortestEnding(lists.blockedEndings, host);
    if (entry == nullptr) return false;
    category = entry->category;
    return true;
  }
  bool AllowedEnding(std::string_view text, std::string& found, std::string& kind) const {
    const std::string_view host = HostOf(text);
    if (IsEmptyStr(host)) return false;
    const WalkEntry* entry = ShortestEnding(lists.allowedEndings, host);
    if (entry == nullptr) return false;
    found = entry->text;
    kind = "!E";
    return true;
  }
  bool Address(const std::vector<WalkEntry>& list, std::string_view text) const {
    return !IsEmptyStr(text) && EqualEntry(list, text) != nullptr;
  }
  bool AllowedHost(std::string_view text, std::string& matched, std::string& kind) const {
    return MatchedBy(lists.allowedHostPatterns, text, matched, kind, "!R") ||
           AllowedDomain(text, matched, kind) || AllowedEnding(text, matched, kind);
  }
  bool BlockedHost(std::string_view text, std::string& category, std::string& kind,
                   std::string& matchList) const {
    return BlockedHostRegex(text, category, kind, matchList) ||
           BlockedDomain(text, category, kind) || BlockedEnding(text, category);
  }
  bool SearchURL(std::string_view text, std::string& category, std::string& kind,
                 std::string& matchList) const {
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) return false;
    std::string matched, allowedKind;
    if (AllowedHost(text.substr(0, slash), matched, allowedKind)) return false;
    std::string hits;
    if (!CountHostRegex(text, std::max(lists.textMatches - 1, 1), category, hits, kind)) {
      return false;
    }
    matchList += hits;
    return true;
  }
  std::optional<size_t> FirstPageText(std::string_view page) const {
    for (size_t index = 0; index < lists.pageTexts.size(); ++index) {
      if (ContainsWild(page, lists.pageTexts[index])) return index;
    }
    return std::nullopt;
  }
};

// The outputs of one call, engine and walk starting alike, so that an output set where it
// should be left shows too.
struct Outputs {
  bool hit = false;
  std::string a = "(a)", b = "(b)", c = "[c]";
  bool operator==(const Outputs&) const = default;
};

void Compare(const Outputs& engine, const Outputs& walk, const char* property) {
  if (engine == walk) return;
  std::fprintf(stderr, "engine: %d \"%s\" \"%s\" \"%s\"\nwalk:   %d \"%s\" \"%s\" \"%s\"\n",
               engine.hit, engine.a.c_str(), engine.b.c_str(), engine.c.c_str(), walk.hit,
               walk.a.c_str(), walk.b.c_str(), walk.c.c_str());
  FuzzRequire(false, property);
}

template <class Engine, class Plain>
void Check(const char* property, Engine engine, Plain plain) {
  Outputs fromEngine, fromWalk;
  fromEngine.hit = engine(fromEngine);
  fromWalk.hit = plain(fromWalk);
  Compare(fromEngine, fromWalk, property);
}

void AskAll(const Walk& walk, std::string_view text, int threshold) {
  using O = Outputs;
  Check(
      "IsBlockedHost", [&](O& o) { return IsBlockedHost(text, o.a, o.b, o.c); },
      [&](O& o) { return walk.BlockedHost(text, o.a, o.b, o.c); });
  Check(
      "IsAllowedHost", [&](O& o) { return IsAllowedHost(text, o.a, o.b); },
      [&](O& o) { return walk.AllowedHost(text, o.a, o.b); });
  Check(
      "MatchBlockedHostRegex", [&](O& o) { return MatchBlockedHostRegex(text, o.a, o.b, o.c); },
      [&](O& o) { return walk.BlockedHostRegex(text, o.a, o.b, o.c); });
  Check(
      "CountHostRegex", [&](O& o) { return CountHostRegex(text, threshold, o.a, o.c, o.b); },
      [&](O& o) { return walk.CountHostRegex(text, threshold, o.a, o.c, o.b); });
  Check(
      "CountURLRegex", [&](O& o) { return CountURLRegex(text, threshold, o.a, o.c, o.b); },
      [&](O& o) { return walk.CountURLRegex(text, threshold, o.a, o.c, o.b); });
  Check(
      "MatchURLRegex", [&](O& o) { return MatchURLRegex(text, o.a, o.b, o.c); },
      [&](O& o) { return walk.URLRegex(text, o.a, o.b, o.c); });
  Check(
      "CountWordRegex", [&](O& o) { return CountWordRegex(text, threshold, o.a, o.b); },
      [&](O& o) { return walk.CountWordRegex(text, threshold, o.a, o.b); });
  Check(
      "MatchAllowedHostRegex", [&](O& o) { return MatchAllowedHostRegex(text, o.a, o.b); },
      [&](O& o) { return walk.MatchedBy(walk.lists.allowedHostPatterns, text, o.a, o.b, "!R"); });
  Check(
      "MatchNewsgroupRegex", [&](O& o) { return MatchNewsgroupRegex(text, o.a, o.b); },
      [&](O& o) { return walk.MatchedBy(walk.lists.newsgroupPatterns, text, o.a, o.b, "R"); });
  Check(
      "MatchBlockedDomain", [&](O& o) { return MatchBlockedDomain(text, o.a, o.b); },
      [&](O& o) { return walk.BlockedDomain(text, o.a, o.b); });
  Check(
      "MatchAllowedDomain", [&](O& o) { return MatchAllowedDomain(text, o.a, o.b); },
      [&](O& o) { return walk.AllowedDomain(text, o.a, o.b); });
  Check(
      "MatchBlockedDomainSuffix", [&](O& o) { return MatchBlockedDomainSuffix(text, o.a); },
      [&](O& o) { return walk.BlockedEnding(text, o.a); });
  Check(
      "MatchAllowedDomainSuffix", [&](O& o) { return MatchAllowedDomainSuffix(text, o.a, o.b); },
      [&](O& o) { return walk.AllowedEnding(text, o.a, o.b); });
  Check(
      "IsBlockedAddress", [&](O&) { return IsBlockedAddress(text); },
      [&](O&) { return walk.Address(walk.lists.blockedAddresses, text); });
  Check(
      "IsAllowedAddress", [&](O&) { return IsAllowedAddress(text); },
      [&](O&) { return walk.Address(walk.lists.allowedAddresses, text); });
  Check(
      "CheckSearchURL", [&](O& o) { return CheckSearchURL(text, o.a, o.b, o.c); },
      [&](O& o) { return walk.SearchURL(text, o.a, o.b, o.c); });
}

// An entry's value or a text asked about, before its bytes are mapped: "@" and a byte give the
// value of an earlier entry, in lower case after a lower-case letter, in upper case after an
// upper-case one, as filed after anything else.
std::string Expand(std::string_view raw, const std::vector<std::string>& values, size_t limit) {
  std::string text;
  for (size_t i = 0; i < raw.size() && text.size() < limit; ++i) {
    if (raw[i] != '@' || i + 1 == raw.size()) {
      text += raw[i];
      continue;
    }
    const char pick = raw[++i];
    if (values.empty()) continue;
    std::string value = values[static_cast<unsigned char>(pick) % values.size()];
    for (char& c : value) {
      if (pick >= 'a' && pick <= 'z') c = FoldCase(c);
      if (pick >= 'A' && pick <= 'Z' && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    text += value;
  }
  return text.substr(0, limit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t settings = input.TakeByte();
  WalkLists walk;
  walk.textMatches = settings % 5;
  const int threshold = (settings / 5) % 6 - 1;

  // Each file's lines, and the values the texts may copy.
  std::vector<std::string> fileTexts(std::size(kFiles));
  std::vector<std::vector<std::pair<Kind, std::string>>> fileEntries(std::size(kFiles));
  std::vector<std::string> values;
  std::string_view lines = input.TakeUntilZero();
  while (!lines.empty() && values.size() < kMaxEntries) {
    const size_t end = std::min(lines.find('\n'), lines.size());
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(std::min(end + 1, lines.size()));
    if (line.empty()) continue;
    const auto selector = static_cast<uint8_t>(line.front());
    const auto kind = static_cast<Kind>(selector % kKinds);
    const size_t fileIndex = selector / kKinds % std::size(kFiles);
    const bool lowerKind = selector / (kKinds * std::size(kFiles)) % 2 == 1;
    const bool middleWord = selector / (kKinds * std::size(kFiles) * 2) % 2 == 1;
    // A selector alone, or with one byte more, repeats the value before it, the case of its
    // letters swapped, without as many as three of its first bytes: equal entries and endings.
    std::string raw(line.substr(1));
    if (raw.size() <= 1 && !values.empty()) {
      const size_t drop = raw.empty() ? 0 : static_cast<uint8_t>(raw[0]) % 4;
      raw = CaseSwapped(values.back().substr(std::min(drop, values.back().size())));
    }

    std::string value, text;
    switch (kind) {
      case Kind::kBrace:
      case Kind::kBracket:
        value = MapText(Expand(raw, values, kMaxPageText), kMaxPageText, " ");
        text = (kind == Kind::kBrace ? "{" : "[") + value + (kind == Kind::kBrace ? "}" : "]");
        // A line without a blank needs five characters.
        if (value.find(' ') == std::string::npos && text.size() < 5) continue;
        break;
      case Kind::kWord:
        value = MapText(Expand(raw, values, kMaxHostValue), kMaxHostValue);
        // A bare word that could read as an address would be filed as one: a letter that is no
        // digit of a number, nor its hexadecimal mark, starts it.
        if (const char first = value.empty() ? '\0' : FoldCase(value[0]);
            first < 'g' || first > 'z' || first == 'x') {
          value.insert(0, "w");
        }
        if (value.size() < 5) continue;
        text = value;
        break;
      default: {
        const bool pattern = kind == Kind::kR || kind == Kind::kNotR || kind == Kind::kU ||
                             kind == Kind::kF || kind == Kind::kN;
        value = pattern ? MapPattern(Expand(raw, values, kMaxPattern))
                        : MapText(Expand(raw, values, kMaxHostValue), kMaxHostValue);
        if (value.size() < 3) continue;
        text = kKindNames[static_cast<size_t>(kind)];
        if (lowerKind) text = Lowered(text);
        text += middleWord ? " x " : " ";
        text += value;
      }
    }
    fileTexts[fileIndex] += text + "\n";
    values.push_back(value);
    fileEntries[fileIndex].emplace_back(kind, std::move(value));
  }
  // The files are filed one after the other.
  for (size_t index = 0; index < std::size(kFiles); ++index) {
    for (const auto& [kind, value] : fileEntries[index]) FileLine(kFiles[index], kind, value, walk);
  }

  TFilterListsBuilder builder;
  TListControls controls;
  for (size_t index = 0; index < std::size(kFiles); ++index) {
    FileFilterListText(kFiles[index].path, fileTexts[index], builder, controls);
  }
  std::shared_ptr<const TFilterLists> lists = std::move(builder).Build();
  FilterStore.Update([&](TFilterInForce& inForce) {
    inForce.Lists = lists;
    inForce.Settings.TextMatches = walk.textMatches;
  });
  FuzzRequire(lists->PageTexts() == walk.pageTexts, "the page texts are filed in file order");
  const PageTextSet pageTexts(lists->PageTexts());

  const Walk plain{walk};
  for (size_t count = 0; count < kMaxTexts && !input.Rest().empty(); ++count) {
    const std::string text =
        MapText(Expand(input.TakeUntilZero(), values, kMaxText), kMaxText, kTextExtras);
    AskAll(plain, text, threshold);
    FuzzRequire(pageTexts.FirstIn(FoldedPage(text)) == plain.FirstPageText(text),
                "the first page text the page holds");
    // The response filter's one pass over a page answers both questions at once.
    const PageScan scan(*lists, text);
    std::string pattern = "?", kind = "?", plainPattern = "?", plainKind = "?";
    FuzzRequire(
        scan.FirstWord(pattern, kind) == plain.CountWordRegex(text, 1, plainPattern, plainKind) &&
            pattern == plainPattern && kind == plainKind,
        "the page scan's first word pattern");
    if (const auto first = scan.FirstPageText()) {
      FuzzRequire(*first == plain.FirstPageText(text), "the page scan's first page text");
    }
  }
  return 0;
}
