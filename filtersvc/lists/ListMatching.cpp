/*
 * Answers the filter questions on the lists in force: each call takes a read view from
 * FilterStore, keeps it while it looks, and reports a category, pattern or matched text together
 * with a short kind code. Pattern lists yield candidate entries first and test those in list
 * order, stopping at the first hit or, for the counting forms, at a threshold of hits. Host tables
 * hold names reversed, so the host part is turned round and looked up whole, by its shortest held
 * beginning, or both.
 */
#include "filtersvc/lists/ListMatching.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/lists/FilterText.h"
#include "filtersvc/lists/ReadMostly.h"
#include "foundation/zyString.h"

namespace morvane {
namespace {

using Lists = TFilterLists;

// Each pattern is enclosed in brackets, so two hits read as "[a][b]".
void AppendMatch(std::string& matchList, const std::string& pattern) {
  matchList += '[';
  matchList += pattern;
  matchList += ']';
}

struct Hit {
  size_t index;
  MatchSpan span;
};

// The entry numbers a subject may hit; FirstHit and CountHits never run inside one another.
std::vector<uint32_t>& CandidateBuffer() {
  // Reused across calls on a thread, so its capacity is kept; its contents last until the next
  // Candidates call on that thread.
  thread_local std::vector<uint32_t> candidates;
  return candidates;
}

// The first entry that hits, in list order; an entry whose match fails does not hit.
std::optional<Hit> FirstHitOf(const PatternList& patterns, const PatternSubject& subject,
                              const std::vector<uint32_t>& candidates) {
  for (uint32_t index : candidates) {
    MatchSpan span;
    // kError counts as no match, and the search goes on to the next entry.
    switch (patterns.Test(index, subject, &span)) {
      case PatternOutcome::kMatch:
        return Hit{index, span};
      case PatternOutcome::kError:
      case PatternOutcome::kNoMatch:
        break;
    }
  }
  return std::nullopt;
}

std::optional<Hit> FirstHit(const PatternList& patterns, std::string_view text) {
  const PatternSubject subject(text);
  std::vector<uint32_t>& candidates = CandidateBuffer();
  patterns.Candidates(subject, candidates);
  return FirstHitOf(patterns, subject, candidates);
}

// Counts hits in list order until the threshold; the entry that reaches it is returned.
std::optional<size_t> CountHits(const PatternList& patterns, std::string_view text, int threshold,
                                int* count, std::string* matchList) {
  const PatternSubject subject(text);
  std::vector<uint32_t>& candidates = CandidateBuffer();
  patterns.Candidates(subject, candidates);
  for (uint32_t index : candidates) {
    switch (patterns.Test(index, subject)) {
      case PatternOutcome::kError:
      case PatternOutcome::kNoMatch:
        continue;
      case PatternOutcome::kMatch:
        break;
    }
    // The hit is counted and listed before the threshold check: a threshold of 3 returns the third
    // hit's index with count 3 and three bracketed patterns; a threshold of 1 or less stops at the
    // first hit.
    ++*count;
    if (matchList != nullptr) AppendMatch(*matchList, patterns.Pattern(index));
    if (*count >= threshold) return index;
  }
  // Short of the threshold, count and matchList still hold the hits found.
  return std::nullopt;
}

std::string CountKind(char letter, int count) {
  // 'R' and 3 give "R3x".
  return letter + std::to_string(count) + "x";
}

// A host turned round for the ending tables, on the stack for any usual host name.
class ReversedText {
 public:
  explicit ReversedText(std::string_view text) {
    // Hosts up to 256 bytes are reversed into local_, longer ones into heap_.
    char* out = text.size() <= sizeof local_ ? local_ : (heap_.resize(text.size()), heap_.data());
    std::reverse_copy(text.begin(), text.end(), out);
    view_ = std::string_view(out, text.size());
  }
  // Copying is deleted because view_ may point into local_, and a copy would keep pointing at the
  // source's buffer.
  ReversedText(const ReversedText&) = delete;
  ReversedText& operator=(const ReversedText&) = delete;
  std::string_view view() const { return view_; }

 private:
  char local_[256];
  std::string heap_;
  std::string_view view_;
};

bool BlockedHostRegexIn(const Lists& lists, std::string_view text, std::string& category,
                        std::string& kind, std::string& matchList) {
  const PatternList& patterns = lists.BlockedHostPatterns();
  if (patterns.size() == 0) return false;
  // Host patterns see only the part before the first '/'.
  std::string_view host = ExtractHost(text);
  if (IsEmptyStr(host)) return false;
  std::optional<Hit> hit = FirstHit(patterns, host);
  if (!hit) return false;
  category = lists.CategoryName(patterns.Category(hit->index));
  kind = "R";
  AppendMatch(matchList, patterns.Pattern(hit->index));
  return true;
}

bool CountIn(const Lists& lists, const PatternList& patterns, std::string_view subject,
             int threshold, char letter, std::string& category, std::string& matchList,
             std::string& kind) {
  if (IsEmptyStr(subject)) return false;
  int count = 0;
  std::optional<size_t> reached = CountHits(patterns, subject, threshold, &count, &matchList);
  if (!reached) return false;
  category = lists.CategoryName(patterns.Category(*reached));
  kind = CountKind(letter, count);
  return true;
}

bool AllowedHostRegexIn(const Lists& lists, std::string_view text, std::string& matchedText,
                        std::string& kind) {
  // The whole text is tested, not its host part; the reply is the span the pattern matched.
  if (IsEmptyStr(text)) return false;
  std::optional<Hit> hit = FirstHit(lists.AllowedHostPatterns(), text);
  if (!hit) return false;
  matchedText = text.substr(hit->span.begin, hit->span.end - hit->span.begin);
  kind = "!R";
  return true;
}

using HostLookUp =
    std::optional<FoldedTextTable::Entry> (FoldedTextTable::*)(std::string_view) const;

// What `lookUp` finds in a host table for the host part of text, turned round as the table
// holds it.
std::optional<FoldedTextTable::Entry> FindHost(const FoldedTextTable& hosts, std::string_view text,
                                               HostLookUp lookUp) {
  const std::string_view host = ExtractHost(text);
  if (IsEmptyStr(host)) return std::nullopt;
  const ReversedText reversed(host);
  // lookUp picks Find, FindShortestPrefix or FindWholeOrShortestPrefix; a held ending "b.org" is
  // filed as "gro.b", a beginning of the reversed host "gro.b.a".
  return (hosts.*lookUp)(reversed.view());
}

// A blocked domain (kind "M") or ending (kind left as it is): its category.
bool BlockedHostTableIn(const Lists& lists, std::string_view text, HostLookUp lookUp,
                        std::string& category, std::string& kind) {
  const auto entry = FindHost(lists.BlockedHosts(), text, lookUp);
  if (!entry) return false;
  category = lists.CategoryName(entry->value);
  // A held ending leaves kind as the caller had it.
  if (entry->match == FoldedTextTable::Match::kWhole) kind = "M";
  return true;
}

// An allowed domain (kind "!M") or ending ("!E"): the entry as filed.
bool AllowedHostTableIn(const Lists& lists, std::string_view text, HostLookUp lookUp,
                        std::string& found, std::string& kind) {
  const auto entry = FindHost(lists.AllowedHosts(), text, lookUp);
  if (!entry) return false;
  // Reversed back, so the entry reads in host order.
  found.assign(entry->text.rbegin(), entry->text.rend());
  kind = entry->match == FoldedTextTable::Match::kWhole ? "!M" : "!E";
  return true;
}

bool AllowedHostIn(const Lists& lists, std::string_view text, std::string& matchedText,
                   std::string& kind) {
  // Patterns are asked first; the table only when no pattern hits.
  return AllowedHostRegexIn(lists, text, matchedText, kind) ||
         AllowedHostTableIn(lists, text, &FoldedTextTable::FindWholeOrShortestPrefix, matchedText,
                            kind);
}

}  // namespace

std::string_view ExtractHost(std::string_view Text) {
  const size_t slash = Text.find('/');
  // A '/' at the start keeps the whole text: "a.org/x" gives "a.org", "/x" gives "/x".
  return slash != std::string_view::npos && slash > 0 ? Text.substr(0, slash) : Text;
}

bool MatchBlockedHostRegex(std::string_view Text, std::string& Category, std::string& Kind,
                           std::string& MatchList) {
  // The View from Read lives to the end of this full expression, so the lists stay in force
  // through the call.
  return BlockedHostRegexIn(FilterStore.Read().Lists(), Text, Category, Kind, MatchList);
}

bool CountHostRegex(std::string_view Text, int Threshold, std::string& Category,
                    std::string& MatchList, std::string& Kind) {
  TFilterStore::View inForce = FilterStore.Read();
  const Lists& lists = inForce.Lists();
  // Host patterns are counted over the host part only, with the letter 'R'.
  return CountIn(lists, lists.BlockedHostPatterns(), ExtractHost(Text), Threshold, 'R', Category,
                 MatchList, Kind);
}

bool CountURLRegex(std::string_view Text, int Threshold, std::string& Category,
                   std::string& MatchList, std::string& Kind) {
  TFilterStore::View inForce = FilterStore.Read();
  const Lists& lists = inForce.Lists();
  // Unlike MatchURLRegex, the URL patterns here see the whole text.
  return CountIn(lists, lists.URLPatterns(), Text, Threshold, 'U', Category, MatchList, Kind);
}

bool MatchURLRegex(std::string_view Text, std::string& Category, std::string& Kind,
                   std::string& MatchList) {
  std::string_view host = ExtractHost(Text);
  if (IsEmptyStr(host)) return false;
  TFilterStore::View inForce = FilterStore.Read();
  const Lists& lists = inForce.Lists();
  const PatternList& patterns = lists.URLPatterns();
  // Only the host part is tested against the URL patterns.
  std::optional<Hit> hit = FirstHit(patterns, host);
  if (!hit) return false;
  Category = lists.CategoryName(patterns.Category(hit->index));
  Kind = "U";
  AppendMatch(MatchList, patterns.Pattern(hit->index));
  return true;
}

PageScan::PageScan(const TFilterLists& lists, std::string_view page)
    : lists_(lists), subject_(page) {
  // Candidates runs once for the page: words_ serves FirstWord, and its return value is kept in
  // textsScanned_ for FirstPageText.
  textsScanned_ = lists.WordPatterns().Candidates(subject_, words_, &texts_);
}

bool PageScan::FirstWord(std::string& Pattern, std::string& Kind) const {
  if (IsEmptyStr(subject_.text())) return false;
  const PatternList& patterns = lists_.WordPatterns();
  std::optional<Hit> hit = FirstHitOf(patterns, subject_, words_);
  if (!hit) return false;
  Pattern = patterns.Pattern(hit->index);
  // A single hit reports as "F1x".
  Kind = CountKind('F', 1);
  return true;
}

std::optional<std::optional<size_t>> PageScan::FirstPageText() const {
  // Three answers: none when textsScanned_ is false, an empty inner value when texts_ is empty,
  // else its first entry.
  if (!textsScanned_) return std::nullopt;
  if (texts_.empty()) return std::optional<size_t>();
  return std::optional<size_t>(texts_.front());
}

bool CountWordRegex(std::string_view Text, int Threshold, std::string& Pattern, std::string& Kind) {
  if (IsEmptyStr(Text)) return false;
  TFilterStore::View inForce = FilterStore.Read();
  const Lists& lists = inForce.Lists();
  const PatternList& patterns = lists.WordPatterns();
  int count = 0;
  // No match list here: only the pattern that reaches the threshold is reported.
  std::optional<size_t> reached = CountHits(patterns, Text, Threshold, &count, nullptr);
  if (!reached) return false;
  Pattern = patterns.Pattern(*reached);
  Kind = CountKind('F', count);
  return true;
}

bool MatchAllowedHostRegex(std::string_view Text, std::string& MatchedText, std::string& Kind) {
  return AllowedHostRegexIn(FilterStore.Read().Lists(), Text, MatchedText, Kind);
}

bool MatchNewsgroupRegex(std::string_view Text, std::string& MatchedText, std::string& Kind) {
  if (IsEmptyStr(Text)) return false;
  // The view from Read lasts through this statement only; the span is read back from Text, not
  // from the lists.
  std::optional<Hit> hit = FirstHit(FilterStore.Read().Lists().NewsgroupPatterns(), Text);
  if (!hit) return false;
  MatchedText = Text.substr(hit->span.begin, hit->span.end - hit->span.begin);
  Kind = "R";
  return true;
}

bool MatchProxyPattern(std::string_view Text, std::string& MatchedText, std::string& Kind) {
  // Compiled on the first call and shared by every later call on any thread.
  static const std::unique_ptr<CompiledPattern> kProxyPattern =
      CompiledPattern::Compile("((web|free).*(proxy|proxies))|unblocker");
  // With ProxiesOn unset in the settings in force, nothing is reported.
  if (!FilterStore.Read().Settings().ProxiesOn || IsEmptyStr(Text)) return false;
  MatchSpan span;
  if (kProxyPattern->Match(Text, &span) != PatternOutcome::kMatch) return false;
  MatchedText = Text.substr(span.begin, span.end - span.begin);
  Kind = "P";
  return true;
}

bool MatchBlockedDomain(std::string_view Text, std::string& Category, std::string& Kind) {
  // Whole domains only, so a hit always sets kind "M".
  return BlockedHostTableIn(FilterStore.Read().Lists(), Text, &FoldedTextTable::Find, Category,
                            Kind);
}

bool MatchAllowedDomain(std::string_view Text, std::string& Entry, std::string& Kind) {
  return AllowedHostTableIn(FilterStore.Read().Lists(), Text, &FoldedTextTable::Find, Entry, Kind);
}

bool MatchBlockedDomainSuffix(std::string_view Text, std::string& Category) {
  std::string kind;  // an ending sets none
  return BlockedHostTableIn(FilterStore.Read().Lists(), Text, &FoldedTextTable::FindShortestPrefix,
                            Category, kind);
}

bool MatchAllowedDomainSuffix(std::string_view Text, std::string& Entry, std::string& Kind) {
  return AllowedHostTableIn(FilterStore.Read().Lists(), Text, &FoldedTextTable::FindShortestPrefix,
                            Entry, Kind);
}

bool IsBlockedAddress(std::string_view Address) {
  // Addresses are looked up whole, letters folded.
  return !IsEmptyStr(Address) &&
         FilterStore.Read().Lists().BlockedAddresses().Find(Address).has_value();
}

bool IsAllowedAddress(std::string_view Address) {
  return !IsEmptyStr(Address) &&
         FilterStore.Read().Lists().AllowedAddresses().Find(Address).has_value();
}

bool IsAllowedHost(std::string_view Text, std::string& MatchedText, std::string& Kind) {
  // Reads through ReadAfterReload, unlike the single-list checks above.
  return AllowedHostIn(FilterStore.ReadAfterReload().Lists(), Text, MatchedText, Kind);
}

bool IsBlockedHost(std::string_view Text, std::string& Category, std::string& Kind,
                   std::string& MatchList) {
  TFilterStore::View inForce = FilterStore.ReadAfterReload();
  const Lists& lists = inForce.Lists();
  // Patterns first: a pattern hit adds its pattern to MatchList, while a table hit leaves
  // MatchList as it was.
  return BlockedHostRegexIn(lists, Text, Category, Kind, MatchList) ||
         BlockedHostTableIn(lists, Text, &FoldedTextTable::FindWholeOrShortestPrefix, Category,
                            Kind);
}

bool CheckSearchURL(std::string_view Text, std::string& Category, std::string& Kind,
                    std::string& MatchList) {
  const size_t slash = Text.find('/');
  // A text without '/' is never checked.
  if (slash == std::string_view::npos) return false;
  TFilterStore::View inForce = FilterStore.ReadAfterReload();
  const Lists& lists = inForce.Lists();
  std::string allowedText;
  std::string allowedKind;
  // A host allowed by pattern or table exempts the URL.
  if (AllowedHostIn(lists, Text.substr(0, slash), allowedText, allowedKind)) return false;
  // One fewer than TextMatches, but at least 1: 3 gives 2, while 1 or 0 give 1.
  const int threshold = std::max(inForce.Settings().TextMatches - 1, 1);
  // Hits are collected apart, so MatchList gains them only when the threshold is reached.
  std::string hits;
  if (!CountIn(lists, lists.BlockedHostPatterns(), ExtractHost(Text), threshold, 'R', Category,
               hits, Kind)) {
    return false;
  }
  MatchList += hits;
  return true;
}

}  // namespace morvane
