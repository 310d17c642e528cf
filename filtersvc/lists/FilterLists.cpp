/*
 * Builds the TFilterLists the filters read, and estimates its memory. A builder made by Counter()
 * only tallies the four address and host tables into Sizes. A filing builder, reserved with those
 * sizes, adds every entry and numbers categories by their text as it goes. Build moves each table
 * and list into a new TFilterLists and compiles patterns ahead within a budget. It then indexes
 * them, with the word patterns on a second thread, sorts and deduplicates the search rewrites, and
 * turns each category text into its display name.
 */
#include "filtersvc/lists/FilterLists.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_map>

#include "filtersvc/lists/Categories.h"
#include "filtersvc/lists/FilterText.h"
#include "foundation/zyString.h"

namespace morvane {
namespace {

// Counts the vector's reserved slots plus each string's own buffer; a capacity of 15 or less is
// counted as needing no separate buffer.
size_t TextsByteSize(const std::vector<std::string>& texts) {
  size_t size = texts.capacity() * sizeof(std::string);
  for (const std::string& text : texts) {
    if (text.capacity() > 15) size += text.capacity() + 1;
  }
  return size;
}

// Read by each builder's constructor, so only builders made after KeepEntryTextsForDiagnostics
// keep entry texts in their three tables.
std::atomic<bool> entryTextsKept{false};

// About a quarter of a second of compiling at most.
constexpr size_t kPatternsCompiledAhead = 20'000;

}  // namespace

// sizeof covers the members themselves; each table, pattern list and string vector then adds what
// it reports.
size_t TFilterLists::ByteSize() const {
  size_t size = sizeof(*this);
  for (const FoldedTextTable* table :
       {&allowedAddresses_, &blockedAddresses_, &blockedHosts_, &allowedHosts_}) {
    size += table->ByteSize();
  }
  for (const PatternList* list : {&allowedHostPatterns_, &blockedHostPatterns_, &urlPatterns_,
                                  &wordPatterns_, &newsgroupPatterns_}) {
    size += list->ByteSize();
  }
  for (const std::vector<std::string>* texts :
       {&bypassPrograms_, &blockedPrograms_, &flaggedPrograms_, &pageTexts_, &searchRewrites_,
        &categoryNames_}) {
    size += TextsByteSize(*texts);
  }
  return size;
}

// The allowed hosts report the entry hit, so they keep their texts.
TFilterListsBuilder::TFilterListsBuilder()
    : allowedAddresses_(entryTextsKept),
      blockedAddresses_(entryTextsKept),
      blockedHosts_(entryTextsKept),
      allowedHosts_(true),
      categoryTexts_(1) {}

// Only the four table counts are summed, since they are the only counts a counter gathers.
TFilterListsBuilder::Sizes& TFilterListsBuilder::Sizes::operator+=(const Sizes& other) {
  allowedAddresses += other.allowedAddresses;
  blockedAddresses += other.blockedAddresses;
  blockedHosts += other.blockedHosts;
  allowedHosts += other.allowedHosts;
  return *this;
}

TFilterListsBuilder TFilterListsBuilder::Counter() {
  TFilterListsBuilder counter;
  counter.counting_ = true;
  return counter;
}

// Called with the summed Sizes from counting passes before filing, so each table is sized once.
void TFilterListsBuilder::Reserve(const Sizes& sizes) {
  allowedAddresses_.Reserve(sizes.allowedAddresses);
  blockedAddresses_.Reserve(sizes.blockedAddresses);
  blockedHosts_.Reserve(sizes.blockedHosts);
  allowedHosts_.Reserve(sizes.allowedHosts);
}

void TFilterListsBuilder::Add(FoldedTextTable::Builder& table, FoldedTextTable::Builder::Size& size,
                              std::string_view text, uint32_t category,
                              FoldedTextTable::Match match) {
  if (counting_) {
    size.Count(text, match);
  } else {
    table.Add(text, category, match);
  }
}

void TFilterListsBuilder::AddDomain(FoldedTextTable::Builder& table,
                                    FoldedTextTable::Builder::Size& size, std::string_view text,
                                    uint32_t category) {
  // Domains are stored reversed, e.g. "a.example" as "elpmaxe.a", the same form as the reversed
  // endings that share blockedHosts_. The count uses the unreversed text, which has the same
  // length.
  if (counting_) return size.Count(text, FoldedTextTable::Match::kWhole);
  reversed_.assign(text.rbegin(), text.rend());
  table.Add(reversed_, category);
}

void TFilterListsBuilder::KeepEntryTextsForDiagnostics() {
  entryTextsKept = true;
}

// With a separator, the text is what precedes it, and the category is the text after it followed
// by the whole suffix. With no separator, the whole value takes the file's category. With neither,
// the text is empty, and AddBlockedDomain and AddBlockedDomainEnding then add nothing.
TFilterListsBuilder::Categorised TFilterListsBuilder::Split(std::string_view value,
                                                            std::string_view suffix) {
  const size_t separator = value.find(kCategorySeparator);
  if (separator != std::string_view::npos) {
    scratch_.assign(value.substr(separator + 1));
    scratch_.append(suffix);
    return Categorised{value.substr(0, separator), CategoryNumber(scratch_)};
  }
  if (!suffix.empty() && suffix.front() == kCategorySeparator) {
    return Categorised{value, CategoryNumber(suffix.substr(1))};
  }
  return Categorised{{}, TFilterLists::kNoCategory};
}

// categoryTexts_ starts with one text, so numbers handed out here begin at 1. Filing "32" and then
// "64" gives 1 and 2, and "32" again returns 1 from the map.
uint32_t TFilterListsBuilder::CategoryNumber(std::string_view text) {
  // Categories are numbered by the pass that files.
  if (counting_) return TFilterLists::kNoCategory;
  // A file's entries share one suffix: the last number answers nearly every call.
  if (lastCategory_ != TFilterLists::kNoCategory && categoryTexts_[lastCategory_] == text) {
    return lastCategory_;
  }
  auto [found, added] =
      categoryNumbers_.try_emplace(std::string(text), static_cast<uint32_t>(categoryTexts_.size()));
  if (added) categoryTexts_.emplace_back(text);
  lastCategory_ = found->second;
  return lastCategory_;
}

void TFilterListsBuilder::AddAllowedHostPattern(std::string_view value) {
  if (counting_) return;
  allowedHostPatterns_.Add(std::string(value), TFilterLists::kNoCategory);
}

void TFilterListsBuilder::AddBlockedHostPattern(std::string_view value, std::string_view suffix) {
  if (counting_) return;
  Categorised entry = Split(value, suffix);
  blockedHostPatterns_.Add(std::string(entry.text), entry.category);
}

void TFilterListsBuilder::AddURLPattern(std::string_view value, std::string_view suffix) {
  if (counting_) return;
  Categorised entry = Split(value, suffix);
  urlPatterns_.Add(std::string(entry.text), entry.category);
}

// The file's suffix becomes part of the word pattern's text, which is trimmed; the pattern gets no
// category number.
void TFilterListsBuilder::AddWordPattern(std::string_view value, std::string_view suffix) {
  if (counting_) return;
  std::string whole(value);
  whole.append(suffix);
  wordPatterns_.Add(std::string(TrimView(whole)), TFilterLists::kNoCategory);
}

void TFilterListsBuilder::AddNewsgroupPattern(std::string_view value) {
  if (counting_) return;
  newsgroupPatterns_.Add(std::string(value), TFilterLists::kNoCategory);
}

void TFilterListsBuilder::AddBlockedDomain(std::string_view value, std::string_view suffix) {
  Categorised entry = Split(value, suffix);
  if (!entry.text.empty()) {
    AddDomain(blockedHosts_, counted_.blockedHosts, entry.text, entry.category);
  }
}

void TFilterListsBuilder::AddAllowedDomain(std::string_view value) {
  AddDomain(allowedHosts_, counted_.allowedHosts, value, TFilterLists::kNoCategory);
}

void TFilterListsBuilder::AddBlockedDomainEnding(std::string_view reversed,
                                                 std::string_view suffix) {
  Categorised entry = Split(reversed, suffix);
  if (!entry.text.empty()) {
    Add(blockedHosts_, counted_.blockedHosts, entry.text, entry.category,
        FoldedTextTable::Match::kBeginning);
  }
}

// Consumes the builder, since it can only be called on an rvalue. The tables' own Build calls come
// first, so every list is in place before compiling.
std::unique_ptr<const TFilterLists> TFilterListsBuilder::Build() && {
  std::unique_ptr<TFilterLists> lists(new TFilterLists);
  lists->allowedAddresses_ = std::move(allowedAddresses_).Build();
  lists->blockedAddresses_ = std::move(blockedAddresses_).Build();
  lists->blockedHosts_ = std::move(blockedHosts_).Build();
  lists->allowedHosts_ = std::move(allowedHosts_).Build();
  lists->allowedHostPatterns_ = std::move(allowedHostPatterns_).Build();
  lists->blockedHostPatterns_ = std::move(blockedHostPatterns_).Build();
  lists->urlPatterns_ = std::move(urlPatterns_).Build();
  lists->wordPatterns_ = std::move(wordPatterns_).Build();
  lists->newsgroupPatterns_ = std::move(newsgroupPatterns_).Build();
  // Patterns are compiled here, on the reloading thread, rather than by the first requests after
  // the swap; past a budget (a list of patterns by the million) they are compiled at first use.
  size_t budget = kPatternsCompiledAhead;
  for (PatternList* patterns :
       {&lists->allowedHostPatterns_, &lists->blockedHostPatterns_, &lists->urlPatterns_,
        &lists->wordPatterns_, &lists->newsgroupPatterns_}) {
    // The budget is shared in list order: 15,000 allowed host patterns leave 5,000 for the blocked
    // ones and none for the rest.
    const size_t count = std::min(budget, patterns->size());
    patterns->CompileAhead(count);
    budget -= count;
  }
  lists->bypassPrograms_ = std::move(bypassPrograms_);
  lists->blockedPrograms_ = std::move(blockedPrograms_);
  lists->flaggedPrograms_ = std::move(flaggedPrograms_);
  lists->pageTexts_ = std::move(pageTexts_);
  // Word patterns are tested on pages, which are scanned once for them and the page texts; the
  // slowest database to compile, it is compiled beside the others.
  std::thread words(
      [&] { lists->wordPatterns_.Index(PatternScanner::Subjects::kPages, lists->pageTexts_); });
  // The thread reads only the word patterns and the page texts, which this loop does not touch.
  for (PatternList* patterns : {&lists->allowedHostPatterns_, &lists->blockedHostPatterns_,
                                &lists->urlPatterns_, &lists->newsgroupPatterns_}) {
    patterns->Index(PatternScanner::Subjects::kShort);
  }
  // Must join before returning: lists is captured by reference, and a std::thread still joinable
  // when destroyed calls std::terminate.
  words.join();

  // The stable sort followed by unique with case-folded comparison keeps the first of each
  // case-folded duplicate, in filing order.
  std::stable_sort(searchRewrites_.begin(), searchRewrites_.end(), LessFolded);
  searchRewrites_.erase(
      std::unique(searchRewrites_.begin(), searchRewrites_.end(),
                  [](const std::string& a, const std::string& b) { return EqualsFolded(a, b); }),
      searchRewrites_.end());
  lists->searchRewrites_ = std::move(searchRewrites_);

  // categoryNames_ is indexed by category number. Texts that name no table row, including the
  // first text at 0, get an empty name.
  lists->categoryNames_.reserve(categoryTexts_.size());
  for (const std::string& text : categoryTexts_) {
    lists->categoryNames_.push_back(GetCategoryName(text));
  }
  return lists;
}

}  // namespace morvane
