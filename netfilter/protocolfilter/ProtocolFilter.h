// talvolibp: the protocol-filter library on top of the packet filter. It hands out the driver
// event table that the packet filter is opened with, follows the filtered connections, and on
// those with protocol filters attached hands each protocol object to the protocol event table.
// Posting an object turns it back into bytes and hands them to the table's post entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netfilter/packetfilter/DriverEvents.h"
#include "netfilter/protocolfilter/ObjectRouting.h"
#include "netfilter/protocolfilter/ProtocolEvents.h"
#include "netfilter/protocolfilter/ProtocolHeader.h"
#include "netfilter/protocolfilter/ProtocolObject.h"

namespace talvolibp {

inline constexpr int kFilterPositionLast = 3;

// True when the library is ready. The data folder must exist; false as well while the library
// is up already. Call pfc_init and pfc_free one at a time, never from a handler.
bool pfc_init(const ProtocolEventTable& events, const std::filesystem::path& dataFolder);
// Returns when no protocol handler runs any more; afterwards the driver table passes data on
// unchanged.
void pfc_free();

// The table to open the packet filter with. Its entries stay callable after pfc_free.
talvolib::DriverEventTable pfc_getNFEventHandler();

bool pfc_setRootSSLCertSubject(std::string_view subject);

// Attaches a filter last on a connection the library follows (from tcpConnected until
// tcpClosed). Flags and base type must be 0, the position kFilterPositionLast; a type attached
// already is refused.
bool pfc_addFilter(talvolib::EndpointId id, int filterType, int flags, int position, int baseType);

// Sends the object on in its direction. Read-only objects and objects of an unknown type are
// refused.
bool pfc_postObject(talvolib::EndpointId id, PFObject* object);

// ---- For drivers that cut objects out of filtered connections.

enum class Delivery {
  kHandled,      // the handler saw it
  kNotFiltered,  // no filter for its type on the connection: its bytes go on as they are
  kLibraryDown,
};

struct DeliveryResult {
  Delivery delivery = Delivery::kLibraryDown;
  PartResult part = PartResult::kDefault;  // what the handler of a partial object asked
  // A partial response the handler does not read whole: it goes on as it arrives, uncollected.
  bool passes = false;
};

// Hands a complete object to dataAvailable or a partial one to dataPartAvailable. A response
// gets the fields kRequestHostField and kRequestLineField of its request: that of the oldest
// request posted on the connection whose response has not ended. Only a response whose handler
// asks for it whole (kWholeObject) is collected: with the neutral result it passes, and its
// request is done then, as when it is answered. ObjectPosted tells afterwards whether the
// complete object went on.
DeliveryResult DeliverObject(talvolib::EndpointId id, PFObject* object, bool partial);
// A response whose header was handed out partial went on as it came instead of complete (too
// large, or cut off): its request is done.
void ResponsePassedWhole(talvolib::EndpointId id);

// The filters attached to a connection in order; none when the library does not follow it.
std::optional<std::vector<int>> AttachedFilters(talvolib::EndpointId id);

std::string RootSSLCertSubject();

}  // namespace talvolibp
