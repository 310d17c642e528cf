#include "filtersvc/dns/DnsResolver.h"

#include "filtersvc/dns/ZqZYRDNSParser.h"
#include "platform/DnsQuery.h"

namespace morvane {

std::string FirstAnswerText(const std::string& server, const std::string& hostName) {
  if (hostName.empty()) throw EDnsResolverError("no host name to resolve");
  std::vector<uint8_t> answer;
  try {
    answer = platform::QueryDnsServer(server, hostName, platform::kDnsTypeA, kDnsWaitTime);
  } catch (const platform::DnsQueryError& error) {
    throw EDnsResolverError(error.what());
  }
  TZqZYRDNSParser parser;
  if (!parser.Parse(answer)) throw EDnsResolverError("malformed DNS answer");
  if (parser.Answers().Count() == 0) throw EDnsResolverError("no answer record");
  const TZqZYRDNSResource& first = parser.Answers().Item(0);
  if (first.type == platform::kDnsTypeA) return first.data.address;
  return first.data.targetName;
}

}  // namespace morvane
