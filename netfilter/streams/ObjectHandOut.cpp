/*
 * Delivers one cut object to the protocol library and reduces its result to a HandOut, checked in
 * order: unhandled or passing, answered part, unposted whole object, then taken.
 */
#include "netfilter/streams/ObjectHandOut.h"

#include "netfilter/protocolfilter/ProtocolFilter.h"

namespace netfilter {

HandOut HandObject(talvolib::EndpointId id, talvolibp::PFObject* object, bool partial) {
  talvolibp::DeliveryResult result = talvolibp::DeliverObject(id, object, partial);
  if (result.delivery != talvolibp::Delivery::kHandled || result.passes) return HandOut::kNotTaken;
  if (partial && result.part == talvolibp::PartResult::kAnswered) return HandOut::kAnswered;
  if (!partial && !talvolibp::ObjectPosted(object)) return HandOut::kWithheld;
  return HandOut::kTaken;
}

}  // namespace netfilter
