/*
 * Finds the most preferred mail exchanger of a domain by asking one DNS server for its MX records
 * and parsing the answer with c-ares.
 */
#include "supporthelper/MailServer.h"

#include <ares.h>

#include "platform/DnsQuery.h"

namespace morvane {

std::string LookupMailServer(const std::string& DnsServer, const std::string& Domain) {
  std::vector<uint8_t> answer;
  try {
    answer = platform::QueryDnsServer(DnsServer, Domain, platform::kDnsTypeMx, kMailServerWaitTime);
  } catch (const platform::DnsQueryError& error) {
    // A domain with no records or no such name reads as no mail server; other query errors pass
    // on.
    if (error.NoSuchRecord()) return kNoMailServer;
    throw;
  }
  ares_mx_reply* replies = nullptr;
  const int status = ares_parse_mx_reply(answer.data(), static_cast<int>(answer.size()), &replies);
  if (status == ARES_ENODATA) return kNoMailServer;
  if (status != ARES_SUCCESS) throw platform::DnsQueryError(ares_strerror(status));
  const ares_mx_reply* best = replies;
  // The lowest priority value is the most preferred; on a tie the first in the list is kept.
  for (const ares_mx_reply* reply = replies; reply != nullptr; reply = reply->next) {
    if (reply->priority < best->priority) best = reply;
  }
  // The host is copied before ares_free_data, which frees the reply list with its strings.
  std::string host = best != nullptr && best->host != nullptr ? best->host : kNoMailServer;
  ares_free_data(replies);
  return host.empty() ? kNoMailServer : host;
}

}  // namespace morvane
