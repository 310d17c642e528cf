// Any mail or news message through the filter service's handlers, on the simulated driver, in
// the private machine of FilterMachine.h, whose lists block and report some newsgroups. The
// input is a byte whose lowest two bits pick the object (mail received, mail sent, article
// read, article posted), then the message. Beyond the sanitizers' checks: mail and posts always
// go on, a sent mail with every byte it had after the count field put in front, a received
// mail and a post unchanged; an article read goes on unchanged or not at all.
#include <string>

#include "filtersvc/fuzz/FilterMachine.h"
#include "filtersvc/mail/MailCounter.h"
#include "filtersvc/mail/MailFilter.h"
#include "netfilter/protocolfilter/ProtocolObject.h"
#include "platform/testing/Fuzzing.h"

namespace {

using platform::testing::FuzzRequire;

constexpr int kTypes[] = {talvolibp::kObjectMailReceived, talvolibp::kObjectMailSent,
                          talvolibp::kObjectNewsRead, talvolibp::kObjectNewsPosted};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  morvane::fuzzing::StartFilterMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::testing::FuzzInput input(data, size);
  const int type = kTypes[input.TakeByte() % 4];
  const std::string message(input.Rest());

  const talvolib::EndpointId id = morvane::fuzzing::OpenConnection();
  talvolib::SimulatedDriver& driver = morvane::fuzzing::Driver();
  driver.DeliverObject(id, {type, {message}});
  const talvolib::TcpRecord record = driver.Tcp(id);
  driver.CloseTcp(id);
  // The count a sent mail carries depends on the mails before it: each input starts at none.
  morvane::ResetMailCounter();

  const bool outgoing = type == talvolibp::kObjectMailSent || type == talvolibp::kObjectNewsPosted;
  const std::vector<std::string>& out = outgoing ? record.sent : record.received;
  FuzzRequire(out.size() <= 1, "one message goes on at most once");
  if (type == talvolibp::kObjectNewsRead && out.empty()) return 0;
  FuzzRequire(out.size() == 1, "only an article read is ever dropped");
  if (type == talvolibp::kObjectMailSent) {
    FuzzRequire(out[0].ends_with(message), "a sent mail keeps every byte it had");
    FuzzRequire(
        out[0] == message || out[0].starts_with(std::string(morvane::kMailCountField) + ":"),
        "a sent mail gains the count field in front only");
  } else {
    FuzzRequire(out[0] == message, "a received mail and a post go on unchanged");
  }
  return 0;
}
