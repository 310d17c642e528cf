// Which entries of a pattern list a subject may hit, found in one scan of the subject rather
// than by asking every entry in turn. Where the build has Hyperscan, the list is one database;
// otherwise (and for a list too long to compile in good time) the grams of each entry's
// required literals index the entries. Either gives a superset of the hits: PCRE2 confirms each
// candidate. An entry neither can take (a back reference, say) is a candidate for every
// subject and meets the gram prefilter in PatternList::Test as before.
//
// Built once, before the list is shared; any number of threads scan at once, each with
// Hyperscan scratch space of its own that stays good across reloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filtersvc/lists/PatternPrefilter.h"

namespace morvane {

class PatternScanner {
 public:
  enum class Engine { kDatabase, kLiteralIndex };
  // What the list is tested against. Compiling a regular expression into a database costs far
  // more than a literal, while PCRE2 on a short text costs little: for short subjects (hosts,
  // addresses, titles) an entry goes in as its required literals where it has them, and PCRE2
  // confirms what they name. On a page a false candidate costs a run over the whole page, so
  // every entry goes in as itself.
  enum class Subjects { kShort, kPages };
  // Past this many entries a list gets the literal index: compiling would hold up the reload.
  static constexpr size_t kDatabaseLimit = 20'000;

  // `patterns` in list order. `texts` (letters folded, "?" any one character, an empty text
  // found nowhere) are looked for too, but only by a database, which finds them exactly.
  PatternScanner(const std::vector<std::string_view>& patterns,
                 const std::vector<std::string>& texts, Subjects subjects, Engine engine);
  ~PatternScanner();
  PatternScanner(const PatternScanner&) = delete;
  PatternScanner& operator=(const PatternScanner&) = delete;

  Engine engine() const { return database_ ? Engine::kDatabase : Engine::kLiteralIndex; }

  // Sets `candidates` to the entry numbers, ascending, that the subject may hit. When `texts`
  // is given and a database scanned (it holds the texts), sets it to the numbers, ascending, of
  // the texts the subject holds and gives true; false leaves the texts to the caller.
  bool Scan(const PatternSubject& subject, std::vector<uint32_t>& candidates,
            std::vector<uint32_t>* texts) const;
  // Whether a scan names the entry only when it may match.
  bool Scans(uint32_t index) const;

 private:
  void BuildIndex(const std::vector<std::string_view>& patterns);
  bool BuildDatabase(const std::vector<std::string_view>& patterns,
                     const std::vector<std::string>& texts, Subjects subjects);
  void IndexCandidates(const SubjectGrams& grams, std::vector<uint32_t>& candidates) const;
  void AddAlways(std::vector<uint32_t>& candidates) const;

  uint32_t patternCount_ = 0;
  // Entries that are candidates for every subject, ascending.
  std::vector<uint32_t> always_;
  // The literal index: per gram its stretch of `indexed_` (entries in list order), and which
  // grams have one.
  std::vector<uint32_t> bucketStarts_;
  std::vector<uint32_t> indexed_;
  uint64_t keyed_[SubjectGrams::kWords] = {};
  // hs_database_t when in use.
  struct Database;
  std::unique_ptr<Database> database_;
};

}  // namespace morvane
