// Any request and response through the filter service's handlers, on the simulated driver, in
// the private machine of FilterMachine.h. The input is a flags byte, then the request line,
// header fields and body and the response line, header fields and body, each part ended by a
// zero byte (the last by the input's end). Bit 0 of the flags first shows the request part by
// part, as a request still arriving. Beyond the sanitizers' checks: every connection of the
// machine is filtered, so the input always reaches the web filters.
#include <string>

#include "filtersvc/fuzz/FilterMachine.h"
#include "filtersvc/web/LastSearchTerm.h"
#include "netfilter/protocolfilter/ProtocolObject.h"
#include "platform/testing/Fuzzing.h"

namespace {

talvolib::ObjectContent Object(int type, platform::testing::FuzzInput& input) {
  talvolib::ObjectContent object{type, {}};
  for (int part = 0; part < 3; ++part) object.streams.emplace_back(input.TakeUntilZero());
  return object;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  morvane::fuzzing::StartFilterMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::testing::FuzzInput input(data, size);
  const uint8_t flags = input.TakeByte();
  const talvolib::ObjectContent request = Object(talvolibp::kObjectHttpRequest, input);
  const talvolib::ObjectContent response = Object(talvolibp::kObjectHttpResponse, input);

  const talvolib::EndpointId id = morvane::fuzzing::OpenConnection();
  talvolib::SimulatedDriver& driver = morvane::fuzzing::Driver();
  if (flags & 1) driver.DeliverPartialObject(id, request);
  driver.DeliverObject(id, request);
  driver.DeliverObject(id, response);
  driver.CloseTcp(id);
  // One search is logged once: each input starts without the last one's.
  morvane::LastSearchTerm.Clear();
  return 0;
}
