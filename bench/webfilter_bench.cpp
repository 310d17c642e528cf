// The web filters' hot paths on generated lists of a realistic size, loaded from list files
// through LoadFilters: 100,000 blocked domains and 100,000 endings, 1,000 host patterns, 1,000
// address patterns, 500 word patterns, 100 page texts and a small allow list.
//
// - FilterHTTPRequest on typical GETs that no list names (every check runs), against the same
//   decision with every pattern compiled at every test, and with every pattern compiled once
//   but run on every subject (no literal prefilter);
// - FilterHTTPResponse on a 100 KB HTML page that nothing blocks (every check runs);
// - both again with every pattern list and page text left out: what the paths cost besides
//   the pattern walks.
#include <benchmark/benchmark.h>

// pcre2.h needs a code unit width before it is included; 8 selects the 8-bit functions used below.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filtersvc/lists/FilterSettingsFile.h"
#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/lists/FilterText.h"
#include "filtersvc/lists/ListMatching.h"
#include "filtersvc/web/HttpObjectText.h"
#include "filtersvc/web/RequestTags.h"
#include "filtersvc/web/WebRequestFilter.h"
#include "filtersvc/web/WebResponseFilter.h"
#include "foundation/CompressStuff.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/SettingsKey.h"
#include "netfilter/protocolfilter/ObjectRouting.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

// What the category lists are made of.
const char* const kListSyllables[] = {
    "ka",   "lo",  "mer",  "tin",  "best", "shop", "net",  "web",  "sex",    "cam",
    "girl", "hot", "play", "star", "city", "on",   "line", "news", "game",   "bet",
    "club", "pro", "my",   "the",  "free", "live", "tube", "porn", "casino", "chat"};
const char* const kTopLevel[] = {".com", ".net", ".org", ".example", ".info"};
// What ordinary pages and addresses are made of; some of it is shared with the lists.
const char* const kPageWords[] = {
    "the",     "news",    "weather", "city",    "council", "school", "report", "market",
    "sports",  "game",    "team",    "season",  "online",  "shop",   "best",   "price",
    "travel",  "photo",   "science", "health",  "music",   "live",   "video",  "review",
    "article", "comment", "share",   "mail",    "search",  "home",   "world",  "local",
    "policy",  "museum",  "garden",  "recipe",  "kitchen", "family", "summer", "winter",
    "bridge",  "station", "library", "student", "teacher", "park",   "river",  "mountain",
    "play",    "star",    "web",     "network", "service", "free",   "update", "history"};

// Writes digits least significant first and is not reversed: 36 gives "01" and 0 gives "0",
// because of the do-while.
std::string Base36(size_t value) {
  std::string text;
  do {
    text += "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
    value /= 36;
  } while (value != 0);
  return text;
}

// Wraps around the 30 syllables, so any index is valid.
std::string Syllable(size_t i) {
  return kListSyllables[i % std::size(kListSyllables)];
}

// For example, number 0 with salt 'd' gives "ka"+"ka", then "ka" again since 0%3==0, then 'd', "0"
// and ".com": "kakakad0.com". Number 31 gives "lolodv.net". The salt keeps the blocked ('d', 'e')
// and allowed ('a', 'b') name sets apart.
std::string HostName(size_t number, char salt) {
  const size_t n = std::size(kListSyllables);
  std::string name = Syllable(number) + Syllable(number / n);
  if (number % 3 == 0) name += Syllable(number / 7);
  name += salt;
  name += Base36(number);
  return name + kTopLevel[number % std::size(kTopLevel)];
}

// Five shapes chosen by i%5. For example, i=1 gives a="loka", b="girl1", so the pattern is
// "loka.*girl1".
std::string HostPattern(size_t i) {
  const std::string a = Syllable(i) + Syllable(i / std::size(kListSyllables));
  const std::string b = Syllable(i * 7 + 3) + Base36(i);
  switch (i % 5) {
    case 0:
      return a + Base36(i);
    case 1:
      return a + ".*" + b;
    case 2:
      return "(" + a + "|" + b + ")z";
    case 3:
      return a + "[0-9]+x";
    default:
      return a + "s?-" + b;
  }
}

// Five address shapes by i%5. For example, i=0 gives a="kalo", b="mer0", so the pattern is
// "/kalo/mer0".
std::string URLPattern(size_t i) {
  const std::string a = Syllable(i * 3) + Syllable(i / 5 + 1);
  const std::string b = Syllable(i * 11 + 2) + Base36(i);
  switch (i % 5) {
    case 0:
      return "/" + a + "/" + b;
    case 1:
      return a + "\\.(php|html)\\?id=[0-9]+" + Base36(i);
    case 2:
      return "/(gallery|videos)/" + b;
    case 3:
      return "[?&]" + a + "=" + b;
    default:
      return a + "-" + b + "\\.html";
  }
}

// Four shapes by i%4. For example, i=0 gives a="lomer", b="best0", so the pattern is "lomerbest0".
std::string WordPattern(size_t i) {
  const std::string a = Syllable(i * 5 + 1) + Syllable(i / 3 + 2);
  const std::string b = Syllable(i * 13 + 4) + Base36(i);
  switch (i % 4) {
    case 0:
      return a + b;
    case 1:
      return a + "\\s+" + b;
    case 2:
      return a + "(s|z|ing)" + Base36(i);
    default:
      return "x" + a + "x" + b;
  }
}

// For example, i=0 builds "lo shop0 ka", and because 0%4==0 its second character becomes '?',
// giving "l? shop0 ka".
std::string PageText(size_t i) {
  std::string text =
      Syllable(i * 3 + 1) + " " + Syllable(i + 5) + Base36(i) + " " + Syllable(i / 2);
  if (i % 4 == 0) text[1] = '?';
  return text;
}

std::string Word(std::mt19937& random) {
  return kPageWords[random() % std::size(kPageWords)];
}

// A page of about `size` bytes: a head with title, keywords, description, styles and scripts,
// then paragraphs, links and lists of ordinary words.
std::string GeneratedPage(size_t size, std::mt19937& random) {
  // Joins `count` random page words with single spaces.
  auto words = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " " : "") + Word(random);
    return text;
  };
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + words(6) +
      " - Daily " + words(1) + "</title>\n<meta name=\"keywords\" content=\"" + words(8) +
      "\">\n<meta name=\"description\" content=\"" + words(20) + "\">\n";
  // Twelve stylesheet links and twelve scripts in the head.
  for (int i = 0; i < 12; ++i) {
    page += "<link rel=\"stylesheet\" href=\"/static/css/" + Word(random) + "-" +
            std::to_string(random() % 1000) + ".css\">\n";
    page += "<script src=\"/static/js/" + Word(random) +
            ".min.js?v=" + std::to_string(random() % 100000) + "\"></script>\n";
  }
  page += "</head>\n<body class=\"page\">\n";
  // Stops only once the size is reached, so the page ends up to one block past it. Cases 2 and 3
  // both add a paragraph, so half the blocks are 60-word paragraphs.
  while (page.size() < size) {
    switch (random() % 4) {
      case 0:
        page += "<h2>" + words(5) + "</h2>\n";
        break;
      case 1:
        page += "<ul><li><a href=\"/" + Word(random) + "/" + Word(random) + "-" +
                std::to_string(random() % 10000) + ".html\">" + words(4) + "</a></li><li>" +
                words(6) + "</li></ul>\n";
        break;
      default:
        page += "<p>" + words(60) + ".</p>\n";
        break;
    }
  }
  return page + "</body>\n</html>\n";
}

// The pattern texts, kept so the comparison benchmarks can compile them with their own code.
struct Lists {
  std::vector<std::string> hostPatterns, urlPatterns, wordPatterns, allowedHostPatterns;
};

// A private machine with the lists in force, made once for the whole run.
class WebMachine {
 public:
  WebMachine() {
    StartSettingsKey();
    InitFolders();
    Files& all = files_[kAllLists];
    Files& bare = files_[kWithoutPatterns];
    // Reserves 6 MiB for the 200,000 domain and ending lines.
    all.adult.reserve(6 << 20);
    // 100,000 'd' names as M lines. Among the 'e' names, even ones are written with the "E ."
    // prefix and odd ones as the name alone.
    for (size_t i = 0; i < 100'000; ++i) all.adult += "M " + HostName(i, 'd') + "\r\n";
    for (size_t i = 0; i < 100'000; ++i) {
      all.adult += (i % 2 == 0 ? "E ." : "") + HostName(i, 'e') + "\r\n";
    }
    // Copied before any R or U line is added, so the bare set has the same domains and endings but
    // no patterns.
    bare.adult = all.adult;
    for (size_t i = 0; i < 1'000; ++i) {
      lists_.hostPatterns.push_back(HostPattern(i));
      all.adult += "R " + lists_.hostPatterns.back() + "\r\n";
      lists_.urlPatterns.push_back(URLPattern(i));
      all.adult += "U " + lists_.urlPatterns.back() + "\r\n";
    }
    for (size_t i = 0; i < 500; ++i) {
      lists_.wordPatterns.push_back(WordPattern(i));
      all.words += "F " + lists_.wordPatterns.back() + "\r\n";
    }
    // The page texts go in braces into the config; the bare config keeps only the BU line.
    for (size_t i = 0; i < 100; ++i) all.config += "{" + PageText(i) + "}\r\n";
    all.config += "BU /search?=/search?safe=active&\r\n";
    bare.config = "BU /search?=/search?safe=active&\r\n";
    for (size_t i = 0; i < 200; ++i) all.allow += "!M " + HostName(i, 'a') + "\r\n";
    for (size_t i = 0; i < 50; ++i) all.allow += "!E ." + HostName(i, 'b') + "\r\n";
    // The bare allow list gets the 200 M and 50 E entries, but not the 20 allowed host patterns
    // added below.
    bare.allow = all.allow;
    for (size_t i = 0; i < 20; ++i) {
      lists_.allowedHostPatterns.push_back("kids" + Base36(i * 37) + "(zone|club)");
      all.allow += "R " + lists_.allowedHostPatterns.back() + "\r\n";
    }
    Write(CfgDir.Get() + "bench.cfg", "1;QVAdult;\r\n0;qvk12;\r\nTEXTMATCHES=3\r\n");
    CurrentUser.Set("bench");
    // inForce_ is still -1 here, so this writes the full set and loads it.
    Use(kAllLists);
    MachineID.Set("M0BENCH");
    QVPresent = true;
    BlockHost.Set("127.0.0.2");

    // A fixed seed makes the 1,024 requests and the page the same on every run. The page comes
    // from the same generator after the requests, so it depends on them too.
    std::mt19937 random(11);
    for (size_t i = 0; i < 1024; ++i) {
      const std::string host = (random() % 2 ? "www." : "") + Word(random) + Word(random) +
                               kTopLevel[random() % std::size(kTopLevel)];
      std::string target = "/" + Word(random) + "/" + std::to_string(2020 + random() % 6) + "/" +
                           Word(random) + "-" + Word(random) + "-" + Word(random) + ".html";
      // About one address in three gets a query string.
      if (random() % 3 == 0) target += "?ref=" + Word(random) + "&id=" + std::to_string(random());
      requests_.push_back({host, target});
    }
    page_ = GeneratedPage(100 << 10, random);
  }

  struct Target {
    std::string host;
    std::string target;
  };
  enum ListSet { kAllLists, kWithoutPatterns };
  // Puts the set of lists in force, reloading when another one is.
  void Use(ListSet set) {
    // Reloading only when the set changes means benchmarks sharing a set pay no reload. Moving
    // between the all and without-patterns benchmarks rewrites the files and calls LoadFilters
    // again.
    if (inForce_ == set) return;
    const Files& files = files_[set];
    Write(FiltDir.Get() + "QVAdult.dat", files.adult);
    Write(FiltDir.Get() + "QVBodyWords.dat", files.words);
    Write(FiltDir.Get() + "QVCfgs.dat", files.config);
    Write(UserDir.Get() + "QVAllow.dat", files.allow);
    LoadFilters(false);
    inForce_ = set;
  }
  const std::vector<Target>& requests() const { return requests_; }
  const std::string& page() const { return page_; }
  const Lists& lists() const { return lists_; }

 private:
  // The folder paths lie under the root, so their root prefix is cut off to get the path WriteFile
  // takes; the text is stored encoded, as the loader reads it.
  void Write(const std::string& path, const std::string& text) {
    root_.WriteFile(path.substr(root_.Path().size()), EncodeDataBytes(text));
  }

  struct Files {
    std::string adult, words, config, allow;
  };

  platform::testing::TempRoot root_;
  Files files_[2];
  // -1 matches neither ListSet, so the first Use always loads.
  int inForce_ = -1;
  Lists lists_;
  std::vector<Target> requests_;
  std::string page_;
};

// Built on first use and shared by every benchmark, so the lists are generated only once per run.
WebMachine& Machine() {
  static WebMachine machine;
  return machine;
}

std::string RequestFields(const std::string& host) {
  return "Host: " + host +
         "\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 "
         "Firefox/128.0\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;"
         "q=0.8\r\nAccept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate\r\n"
         "Connection: keep-alive\r\nCookie: session=7f3a9c2e41; theme=light\r\n"
         "Upgrade-Insecure-Requests: 1\r\n\r\n";
}

// One request object per address, its streams written again before each decision.
struct RequestObjects {
  std::vector<talvolibp::PFObjectPtr> objects;
  std::vector<std::string> lines, fields;

  explicit RequestObjects(const std::vector<WebMachine::Target>& targets) {
    for (const WebMachine::Target& target : targets) {
      objects.push_back(talvolibp::PFObject_create(talvolibp::kObjectHttpRequest, 3));
      lines.push_back("GET " + target.target + " HTTP/1.1");
      fields.push_back(RequestFields(target.host));
    }
  }
  // A decision can add to the header (Decide calls TagUserAgent and AddTokenHeader), so the status
  // line and header are rewritten each time to give every test the same input.
  talvolibp::PFObject* Fresh(size_t i) {
    talvolibp::PFObject* object = objects[i].get();
    WriteStatusStream(object, lines[i]);
    talvolibp::PFStream* header = talvolibp::PFObject_getStream(object, kHeaderStream);
    talvolibp::PFStream_reset(header);
    talvolibp::PFStream_write(header, fields[i]);
    return object;
  }
};

// `next++ & 1023` cycles through the 1,024 requests. blocked_share is the mean of
// FilterHTTPRequest's results: 0 when none of the requests is blocked.
void FilterRequests(benchmark::State& state, WebMachine::ListSet set) {
  Machine().Use(set);
  RequestObjects requests(Machine().requests());
  size_t next = 0;
  size_t consumed = 0;
  for (auto _ : state) {
    consumed += FilterHTTPRequest(requests.Fresh(next++ & 1023), true, 1);
  }
  state.counters["blocked_share"] =
      static_cast<double>(consumed) / static_cast<double>(state.iterations());
}

void BM_FilterHTTPRequest(benchmark::State& state) {
  FilterRequests(state, WebMachine::kAllLists);
}
BENCHMARK(BM_FilterHTTPRequest)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// ---- The same decision by patterns compiled at every test, or compiled once and always run.

struct Code {
  // Null when compilation fails, which Run treats as no match. The move constructor nulls the
  // source so only one Code frees a given pattern when the vector grows.
  pcre2_code* code = nullptr;
  Code() = default;
  explicit Code(const std::string& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                         PCRE2_CASELESS | PCRE2_DOTALL, &error, &offset, nullptr);
  }
  Code(Code&& other) noexcept : code(other.code) { other.code = nullptr; }
  ~Code() { pcre2_code_free(code); }
};

struct MatchData {
  // One ovector pair is enough, since only whether a pattern matches is used.
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  ~MatchData() { pcre2_match_data_free(data); }
};

// pcre2_match returns a negative code for no match and for errors, so both count as a miss.
bool Run(pcre2_code* code, std::string_view subject, MatchData& match) {
  return code && pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                             0, match.data, nullptr) >= 0;
}

// The values 0 to 3 double as indexes into CompiledLists::byKind.
enum ListKind { kWords, kAllowedHosts, kBlockedHosts, kURLs };

const std::vector<std::string>& PatternsOf(const Lists& lists, ListKind kind) {
  switch (kind) {
    case kWords:
      return lists.wordPatterns;
    case kAllowedHosts:
      return lists.allowedHostPatterns;
    case kBlockedHosts:
      return lists.hostPatterns;
    default:
      return lists.urlPatterns;
  }
}

// Every pattern compiled once (with the JIT, as the filter's are), none passed over.
struct CompiledLists {
  // If JIT compilation fails for a pattern, pcre2_match still runs it with the interpreter.
  std::vector<Code> byKind[4];
  explicit CompiledLists(const Lists& lists) {
    for (ListKind kind : {kWords, kAllowedHosts, kBlockedHosts, kURLs}) {
      for (const std::string& pattern : PatternsOf(lists, kind)) {
        byKind[kind].emplace_back(pattern);
        pcre2_jit_compile(byKind[kind].back().code, PCRE2_JIT_COMPLETE);
      }
    }
  }
};

// The request filter's walk for an address no list names: the tags, then word patterns,
// allowed host patterns, domains and endings, blocked host patterns and address patterns. The
// table look-ups and the object work are the real ones; `any` tests one list of patterns.
template <class AnyHit>
bool Decide(talvolibp::PFObject* object, AnyHit&& any) {
  // Inside each `||` group a pattern hit skips the table look-ups after it. Because no list names
  // these addresses, every step runs. Blocked host patterns test the host; the other pattern lists
  // test the lowered address.
  const RequestHost served = ObjectRequestHost(object);
  const std::string address = Lowered(served.Address());
  const std::string& host = served.Host();
  TagUserAgent(object);
  AddTokenHeader(object);
  std::string text, kind;
  bool hit = any(kWords, address);
  hit |= any(kAllowedHosts, address) || MatchAllowedDomain(address, text, kind) ||
         MatchAllowedDomainSuffix(address, text, kind);
  hit |= any(kBlockedHosts, host) || MatchBlockedDomain(address, text, kind) ||
         MatchBlockedDomainSuffix(address, text);
  hit |= any(kURLs, address);
  return hit;
}

// A Code is made and freed for every pattern on every test, so compile cost is paid up to 2,520
// times per decision.
void BM_FilterHTTPRequestCompilingEachTest(benchmark::State& state) {
  RequestObjects requests(Machine().requests());
  const Lists& lists = Machine().lists();
  MatchData match;
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Decide(requests.Fresh(next++ & 1023), [&](ListKind kind, std::string_view subject) {
          for (const std::string& pattern : PatternsOf(lists, kind)) {
            Code code(pattern);
            if (Run(code.code, subject, match)) return true;
          }
          return false;
        }));
  }
}
BENCHMARK(BM_FilterHTTPRequestCompilingEachTest)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_FilterHTTPRequestCompiledOnceRunEach(benchmark::State& state) {
  RequestObjects requests(Machine().requests());
  // Compiled and JIT-compiled once before timing; every test then runs all patterns of each list.
  const CompiledLists compiled(Machine().lists());
  MatchData match;
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Decide(requests.Fresh(next++ & 1023), [&](ListKind kind, std::string_view subject) {
          for (const Code& code : compiled.byKind[kind]) {
            if (Run(code.code, subject, match)) return true;
          }
          return false;
        }));
  }
}
BENCHMARK(BM_FilterHTTPRequestCompiledOnceRunEach)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// ---- Responses.

talvolibp::PFObjectPtr Response(const std::string& host, const std::string& target,
                                const std::string& page) {
  // Content-Length is the page's size. The request host and request line travel in the response
  // header under the library's field names.
  talvolibp::PFObjectPtr response = talvolibp::PFObject_create(talvolibp::kObjectHttpResponse, 3);
  WriteStatusStream(response.get(), "HTTP/1.1 200 OK");
  const std::string fields =
      "Content-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
      "\r\nCache-Control: max-age=60\r\n" + talvolibp::kRequestHostField + ": " + host + "\r\n" +
      talvolibp::kRequestLineField + ": GET " + target + " HTTP/1.1\r\n\r\n";
  talvolibp::PFStream_write(talvolibp::PFObject_getStream(response.get(), kHeaderStream), fields);
  talvolibp::PFStream_write(talvolibp::PFObject_getStream(response.get(), kBodyStream), page);
  return response;
}

void FilterResponses(benchmark::State& state, WebMachine::ListSet set) {
  Machine().Use(set);
  const WebMachine::Target& target = Machine().requests()[0];
  // One response for the first generated request, filtered again on every iteration.
  talvolibp::PFObjectPtr response = Response(target.host, target.target, Machine().page());
  size_t blocked = 0;
  for (auto _ : state) {
    blocked += FilterHTTPResponse(response.get(), true, "FIREFOX", 1);
  }
  state.counters["page_KB"] = static_cast<double>(Machine().page().size()) / 1024;
  state.counters["blocked_share"] =
      static_cast<double>(blocked) / static_cast<double>(state.iterations());
}

void BM_FilterHTTPResponse(benchmark::State& state) {
  FilterResponses(state, WebMachine::kAllLists);
}
BENCHMARK(BM_FilterHTTPResponse)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// ---- Both paths with no pattern list and no page text in force.

void BM_FilterHTTPRequestWithoutPatterns(benchmark::State& state) {
  // Loads the bare set; the next all-lists benchmark reloads the full one.
  FilterRequests(state, WebMachine::kWithoutPatterns);
}
BENCHMARK(BM_FilterHTTPRequestWithoutPatterns)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_FilterHTTPResponseWithoutPatterns(benchmark::State& state) {
  FilterResponses(state, WebMachine::kWithoutPatterns);
}
BENCHMARK(BM_FilterHTTPResponseWithoutPatterns)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace morvane
