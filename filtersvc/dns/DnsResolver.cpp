/*
 * Sends one A query through a channel of its own and blocks in Wait until that channel finishes.
 * QueryDone copies the reply into a QueryResult on the stack. The reply is then parsed, and its
 * first answer record is turned into text. A failure at any of these stages becomes an
 * EDnsResolverError.
 */
#include "filtersvc/dns/DnsResolver.h"

#include <vector>

#include "filtersvc/dns/ZqZYRDNSParser.h"
#include "foundation/AresChannel.h"

namespace morvane {
namespace {

constexpr int kClassIn = 1;
constexpr int kTypeA = 1;

// Written only by QueryDone. done stays false when the callback never ran, and status starts at
// ARES_ENOTFOUND, so an unfilled result never reads as success.
struct QueryResult {
  bool done = false;
  int status = ARES_ENOTFOUND;
  std::vector<uint8_t> answer;
};

// The answer bytes are copied into the result so that they can be parsed after the callback has
// returned.
void QueryDone(void* arg, int status, int /*timeouts*/, unsigned char* answer, int length) {
  auto* result = static_cast<QueryResult*>(arg);
  result->done = true;
  result->status = status;
  if (answer != nullptr && length > 0) result->answer.assign(answer, answer + length);
}

}  // namespace

std::string FirstAnswerText(const std::string& server, const std::string& hostName) {
  if (hostName.empty()) throw EDnsResolverError("no host name to resolve");
  QueryResult result;  // outlives the channel, whose end may still call back
  AresChannel channel(server, kDnsWaitTime);
  ares_query(channel.get(), hostName.c_str(), kClassIn, kTypeA, QueryDone, &result);
  channel.Wait();
  if (!result.done) throw EDnsResolverError("the DNS query did not end");
  if (result.status != ARES_SUCCESS) throw EDnsResolverError(ares_strerror(result.status));

  TZqZYRDNSParser parser;
  if (!parser.Parse(result.answer)) throw EDnsResolverError("malformed DNS answer");
  if (parser.Answers().Count() == 0) throw EDnsResolverError("no answer record");
  const TZqZYRDNSResource& first = parser.Answers().Item(0);
  // An A record gives its dotted address. Any other first record, such as a CNAME, gives
  // targetName, which is empty for the types the parser keeps as raw data.
  if (first.type == kTypeA) return first.data.address;
  return first.data.targetName;
}

}  // namespace morvane
