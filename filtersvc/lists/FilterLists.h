// One complete content of the filter store: every list that the list files fill. Built on
// one thread by TFilterListsBuilder, then never changed, so any number of threads read it.
//
// Entries of the lists that carry a category hold their text before the separator (0x97) and,
// as a number into the content's category table, the text after it; an entry filed without a
// separator has an empty text and no category.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "filtersvc/lists/FoldedTextTable.h"
#include "filtersvc/lists/PatternList.h"

namespace morvane {

class TFilterLists {
 public:
  // The category number of entries filed without a separator.
  static constexpr uint32_t kNoCategory = 0;

  // Hashed: an entry is looked up by its whole text, or, in the blocked lists, by its text
  // before the separator. Entries without a separator cannot be hit and are not held. Only the
  // allowed domains and endings keep their texts; the others answer by fingerprint.
  const FoldedTextTable& AllowedAddresses() const { return allowedAddresses_; }
  const FoldedTextTable& BlockedAddresses() const { return blockedAddresses_; }
  const FoldedTextTable& BlockedDomains() const { return blockedDomains_; }
  const FoldedTextTable& AllowedDomains() const { return allowedDomains_; }
  const FoldedTextTable& BlockedDomainEndings() const { return blockedDomainEndings_; }  // reversed
  const FoldedTextTable& AllowedDomainEndings() const { return allowedDomainEndings_; }  // reversed

  // Walked in file order.
  const PatternList& AllowedHostPatterns() const { return allowedHostPatterns_; }
  const PatternList& BlockedHostPatterns() const { return blockedHostPatterns_; }
  const PatternList& URLPatterns() const { return urlPatterns_; }
  const PatternList& WordPatterns() const { return wordPatterns_; }
  const PatternList& NewsgroupPatterns() const { return newsgroupPatterns_; }

  const std::vector<std::string>& BypassPrograms() const { return bypassPrograms_; }
  const std::vector<std::string>& BlockedPrograms() const { return blockedPrograms_; }
  const std::vector<std::string>& FlaggedPrograms() const { return flaggedPrograms_; }
  const std::vector<std::string>& PageTexts() const { return pageTexts_; }
  // Sorted with letters folded; of texts equal but for case only the first filed is held.
  const std::vector<std::string>& SearchRewrites() const { return searchRewrites_; }

  // The display name of an entry's category number; empty for kNoCategory and for a text that
  // names no category.
  const std::string& CategoryName(uint32_t category) const { return categoryNames_[category]; }

  // Memory held by the lists, compiled patterns aside.
  size_t ByteSize() const;

 private:
  friend class TFilterListsBuilder;
  TFilterLists() = default;

  FoldedTextTable allowedAddresses_, blockedAddresses_, blockedDomains_, allowedDomains_,
      blockedDomainEndings_, allowedDomainEndings_;
  PatternList allowedHostPatterns_, blockedHostPatterns_, urlPatterns_, wordPatterns_,
      newsgroupPatterns_;
  std::vector<std::string> bypassPrograms_, blockedPrograms_, flaggedPrograms_, pageTexts_,
      searchRewrites_;
  std::vector<std::string> categoryNames_;
};

// Gathers the entries of one reload in file order. A categorised entry is given as the value
// and the file's category suffix (the separator and the number, or empty).
class TFilterListsBuilder {
 public:
  TFilterListsBuilder();

  // From now on every hashed list built keeps its entries' texts, so that Entries() can list
  // them; for tests and diagnostics, at the cost of the texts' memory.
  static void KeepEntryTextsForDiagnostics();

  void AddAllowedAddress(std::string_view value) { allowedAddresses_.Add(value, 0); }
  void AddBlockedAddress(std::string_view value) { blockedAddresses_.Add(value, 0); }
  void AddAllowedHostPattern(std::string_view value);
  void AddBlockedHostPattern(std::string_view value, std::string_view suffix);
  void AddURLPattern(std::string_view value, std::string_view suffix);
  // A word pattern is its whole entry, suffix and all, trimmed.
  void AddWordPattern(std::string_view value, std::string_view suffix);
  void AddNewsgroupPattern(std::string_view value);
  void AddBlockedDomain(std::string_view value, std::string_view suffix);
  void AddAllowedDomain(std::string_view value) { allowedDomains_.Add(value, 0); }
  void AddBlockedDomainEnding(std::string_view reversed, std::string_view suffix);
  void AddAllowedDomainEnding(std::string_view reversed) { allowedDomainEndings_.Add(reversed, 0); }
  void AddBypassProgram(std::string_view value) { bypassPrograms_.emplace_back(value); }
  void AddBlockedProgram(std::string_view value) { blockedPrograms_.emplace_back(value); }
  void AddFlaggedProgram(std::string_view value) { flaggedPrograms_.emplace_back(value); }
  void AddPageText(std::string_view text) { pageTexts_.emplace_back(text); }
  void AddSearchRewrite(std::string_view value) { searchRewrites_.emplace_back(value); }

  std::unique_ptr<const TFilterLists> Build() &&;

 private:
  struct Categorised {
    std::string_view text;  // before the separator
    uint32_t category;
  };
  // Splits value + suffix at its first separator; the text may point into `scratch_`.
  Categorised Split(std::string_view value, std::string_view suffix);
  uint32_t CategoryNumber(std::string_view text);

  FoldedTextTable::Builder allowedAddresses_, blockedAddresses_, blockedDomains_, allowedDomains_,
      blockedDomainEndings_, allowedDomainEndings_;
  PatternList::Builder allowedHostPatterns_, blockedHostPatterns_, urlPatterns_, wordPatterns_,
      newsgroupPatterns_;
  std::vector<std::string> bypassPrograms_, blockedPrograms_, flaggedPrograms_, pageTexts_,
      searchRewrites_;
  std::vector<std::string> categoryTexts_;  // [kNoCategory] is unused
  std::unordered_map<std::string, uint32_t> categoryNumbers_;
  uint32_t lastCategory_ = TFilterLists::kNoCategory;
  std::string scratch_;
};

}  // namespace morvane
