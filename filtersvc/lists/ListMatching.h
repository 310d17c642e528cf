// The filter's questions to the filter store: is this host allowed, is it blocked and in which
// category, do these words occur, is this address listed. Called on the packet-filter threads,
// many at once; each routine reads one content of the store, the caller's when it holds a view.
//
// Results are given back through the reference arguments, which a routine sets only as its
// table says; a match list gets "[" + pattern + "]" appended per pattern hit. A blank or empty
// subject gives false. A pattern that is empty or does not compile never hits, and the walk of
// its list goes on past it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filtersvc/lists/PatternPrefilter.h"

namespace morvane {

class TFilterLists;

// The host part of a web address without its scheme: the text before its first "/" when that
// "/" is not the first character; else the whole text.
std::string_view ExtractHost(std::string_view Text);

// BlockedHostPatterns against the host part; the first hit: its category name, kind "R".
bool MatchBlockedHostRegex(std::string_view Text, std::string& Category, std::string& Kind,
                           std::string& MatchList);
// Counts BlockedHostPatterns hits on the host part, in list order, until Threshold: the
// category of the entry that reached it, kind "R" + count + "x"; every hit counted is listed.
bool CountHostRegex(std::string_view Text, int Threshold, std::string& Category,
                    std::string& MatchList, std::string& Kind);
// The same with URLPatterns on the whole text; kind "U" + count + "x".
bool CountURLRegex(std::string_view Text, int Threshold, std::string& Category,
                   std::string& MatchList, std::string& Kind);
// URLPatterns against the host part; the first hit: category, kind "U".
bool MatchURLRegex(std::string_view Text, std::string& Category, std::string& Kind,
                   std::string& MatchList);
// Counts WordPatterns hits on the whole text until Threshold: the pattern that reached it,
// kind "F" + count + "x".
bool CountWordRegex(std::string_view Text, int Threshold, std::string& Pattern, std::string& Kind);
// The word patterns and the page texts looked for in a page by one scan of it, under the view
// of the store that gave `lists`, which outlives the scan.
class PageScan {
 public:
  PageScan(const TFilterLists& lists, std::string_view page);

  // As CountWordRegex(page, 1, Pattern, Kind).
  bool FirstWord(std::string& Pattern, std::string& Kind) const;
  // The number of the first page text, in list order, that the page holds (letters A-Z folded,
  // "?" any one character), or none; nothing when the scan could not look for the texts.
  std::optional<std::optional<size_t>> FirstPageText() const;

 private:
  const TFilterLists& lists_;
  PatternSubject subject_;
  std::vector<uint32_t> words_;
  std::vector<uint32_t> texts_;
  bool textsScanned_ = false;
};

// AllowedHostPatterns against the whole text; the first hit: the part that matched, kind "!R".
bool MatchAllowedHostRegex(std::string_view Text, std::string& MatchedText, std::string& Kind);
// NewsgroupPatterns against the whole text; the first hit: the part that matched, kind "R".
bool MatchNewsgroupRegex(std::string_view Text, std::string& MatchedText, std::string& Kind);
// While ProxiesOn: "((web|free).*(proxy|proxies))|unblocker" against the whole text; the part
// that matched, kind "P".
bool MatchProxyPattern(std::string_view Text, std::string& MatchedText, std::string& Kind);
// The blocked domain equal to the host part: category, kind "M".
bool MatchBlockedDomain(std::string_view Text, std::string& Category, std::string& Kind);
// The allowed domain equal to the host part: the entry, kind "!M".
bool MatchAllowedDomain(std::string_view Text, std::string& Entry, std::string& Kind);
// The shortest blocked ending of the host part: its category. The
// caller's kind is left as it is.
bool MatchBlockedDomainSuffix(std::string_view Text, std::string& Category);
// The shortest allowed ending of the host part: the entry turned back
// the right way round, kind "!E".
bool MatchAllowedDomainSuffix(std::string_view Text, std::string& Entry, std::string& Kind);
bool IsBlockedAddress(std::string_view Address);
bool IsAllowedAddress(std::string_view Address);

// The combined checks. Each first waits while ListsLoading is set, so that during a reload it
// answers by the lists the reload puts in force; a caller holding a view of the store
// (TFilterStore::View) is not made to wait.
//
// MatchAllowedHostRegex, else MatchAllowedDomain, else MatchAllowedDomainSuffix.
bool IsAllowedHost(std::string_view Text, std::string& MatchedText, std::string& Kind);
// MatchBlockedHostRegex, else MatchBlockedDomain, else MatchBlockedDomainSuffix.
bool IsBlockedHost(std::string_view Text, std::string& Category, std::string& Kind,
                   std::string& MatchList);
// A text with a "/" whose host (the text before it) is not allowed: CountHostRegex with the
// threshold TextMatches - 1, at least 1; the match list is given back only on a hit.
bool CheckSearchURL(std::string_view Text, std::string& Category, std::string& Kind,
                    std::string& MatchList);

}  // namespace morvane
