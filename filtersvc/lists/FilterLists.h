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
  // allowed hosts keep their texts; the others answer by fingerprint.
  const FoldedTextTable& AllowedAddresses() const { return allowedAddresses_; }
  const FoldedTextTable& BlockedAddresses() const { return blockedAddresses_; }
  // The domains and the domain endings in one table, both reversed, so that one walk over a
  // reversed host finds either: BlockedDomains (AllowedDomains) held whole, BlockedDomainEndings
  // (AllowedDomainEndings) held as beginnings of the reversed hosts they end.
  const FoldedTextTable& BlockedHosts() const { return blockedHosts_; }
  const FoldedTextTable& AllowedHosts() const { return allowedHosts_; }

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

  FoldedTextTable allowedAddresses_, blockedAddresses_, blockedHosts_, allowedHosts_;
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
  // What the hashed lists will hold.
  struct Sizes {
    FoldedTextTable::Builder::Size allowedAddresses, blockedAddresses, blockedHosts, allowedHosts;
    Sizes& operator+=(const Sizes& other);
  };

  TFilterListsBuilder();
  // A builder that stores nothing and only counts what the entries given to it would hold, so
  // that a first pass over the files sizes the hashed lists of the one that files them.
  static TFilterListsBuilder Counter();
  bool Counting() const { return counting_; }
  const Sizes& Counted() const { return counted_; }
  // Builds the hashed lists at these sizes now; entries then go straight into them.
  void Reserve(const Sizes& sizes);

  // From now on every hashed list built keeps its entries' texts, so that Entries() can list
  // them; for tests and diagnostics, at the cost of the texts' memory.
  static void KeepEntryTextsForDiagnostics();

  void AddAllowedAddress(std::string_view value) {
    Add(allowedAddresses_, counted_.allowedAddresses, value);
  }
  void AddBlockedAddress(std::string_view value) {
    Add(blockedAddresses_, counted_.blockedAddresses, value);
  }
  void AddAllowedHostPattern(std::string_view value);
  void AddBlockedHostPattern(std::string_view value, std::string_view suffix);
  void AddURLPattern(std::string_view value, std::string_view suffix);
  // A word pattern is its whole entry, suffix and all, trimmed.
  void AddWordPattern(std::string_view value, std::string_view suffix);
  void AddNewsgroupPattern(std::string_view value);
  void AddBlockedDomain(std::string_view value, std::string_view suffix);
  void AddAllowedDomain(std::string_view value);
  void AddBlockedDomainEnding(std::string_view reversed, std::string_view suffix);
  void AddAllowedDomainEnding(std::string_view reversed) {
    Add(allowedHosts_, counted_.allowedHosts, reversed, TFilterLists::kNoCategory,
        FoldedTextTable::Match::kBeginning);
  }
  void AddBypassProgram(std::string_view value) {
    if (!counting_) bypassPrograms_.emplace_back(value);
  }
  void AddBlockedProgram(std::string_view value) {
    if (!counting_) blockedPrograms_.emplace_back(value);
  }
  void AddFlaggedProgram(std::string_view value) {
    if (!counting_) flaggedPrograms_.emplace_back(value);
  }
  void AddPageText(std::string_view text) {
    if (!counting_) pageTexts_.emplace_back(text);
  }
  void AddSearchRewrite(std::string_view value) {
    if (!counting_) searchRewrites_.emplace_back(value);
  }

  std::unique_ptr<const TFilterLists> Build() &&;

 private:
  struct Categorised {
    std::string_view text;  // before the separator
    uint32_t category;
  };
  // Splits value + suffix at its first separator; the text may point into `scratch_`.
  Categorised Split(std::string_view value, std::string_view suffix);
  void Add(FoldedTextTable::Builder& table, FoldedTextTable::Builder::Size& size,
           std::string_view text, uint32_t category = TFilterLists::kNoCategory,
           FoldedTextTable::Match match = FoldedTextTable::Match::kWhole);
  // A domain, held reversed beside the endings.
  void AddDomain(FoldedTextTable::Builder& table, FoldedTextTable::Builder::Size& size,
                 std::string_view text, uint32_t category);
  uint32_t CategoryNumber(std::string_view text);

  FoldedTextTable::Builder allowedAddresses_, blockedAddresses_, blockedHosts_, allowedHosts_;
  PatternList::Builder allowedHostPatterns_, blockedHostPatterns_, urlPatterns_, wordPatterns_,
      newsgroupPatterns_;
  std::vector<std::string> bypassPrograms_, blockedPrograms_, flaggedPrograms_, pageTexts_,
      searchRewrites_;
  std::vector<std::string> categoryTexts_;  // [kNoCategory] is unused
  std::unordered_map<std::string, uint32_t> categoryNumbers_;
  uint32_t lastCategory_ = TFilterLists::kNoCategory;
  std::string scratch_;
  std::string reversed_;
  bool counting_ = false;
  Sizes counted_;
};

}  // namespace morvane
