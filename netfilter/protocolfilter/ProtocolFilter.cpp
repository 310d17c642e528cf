#include "netfilter/protocolfilter/ProtocolFilter.h"

#include <strings.h>

#include <memory>
#include <mutex>

#include "netfilter/packetfilter/CallGate.h"
#include "netfilter/packetfilter/PacketFilter.h"
#include "netfilter/protocolfilter/ObjectRouting.h"
#include "netfilter/protocolfilter/ProtocolSessions.h"

namespace talvolibp {
namespace {

using talvolib::TcpConnectionInfo;
using talvolib::UdpConnectRequest;
using talvolib::UdpSocketInfo;

// pfc_init and pfc_free run one at a time under startStopMutex. The table is set before the
// gate opens and dropped after it has closed; it and the certificate subject are guarded by
// stateMutex. Handlers run holding a pass of the gate.
std::mutex startStopMutex;
std::mutex stateMutex;
std::shared_ptr<const ProtocolEventTable> table;
std::string certificateSubject;
netfilter::CallGate gate;
ProtocolSessions sessions;

// The table for the length of one call, while the library is up.
struct Up {
  netfilter::CallGate::Pass pass;
  std::shared_ptr<const ProtocolEventTable> events;
  explicit operator bool() const { return events != nullptr; }
};

Up Enter() {
  Up up{gate.Enter(), nullptr};
  if (up.pass) {
    std::lock_guard lock(stateMutex);
    up.events = table;
  }
  return up;
}

Bytes AsBytes(std::string_view text) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

Status PostTcp(const Up& up, EndpointId id, Bytes data, bool towardsProgram) {
  if (towardsProgram) {
    if (up && up.events->tcpPostReceive) return up.events->tcpPostReceive(id, data);
    return talvolib::nf_tcpPostReceive(id, data);
  }
  if (up && up.events->tcpPostSend) return up.events->tcpPostSend(id, data);
  return talvolib::nf_tcpPostSend(id, data);
}

Status PostObjectBytes(const Up& up, EndpointId id, PFObject* object) {
  std::string bytes = WireBytes(object);
  bool inbound = DirectionOf(PFObject_getType(object)) == ObjectDirection::kInbound;
  return PostTcp(up, id, AsBytes(bytes), inbound);
}

// A posted response whose Connection field says "close" is the last of its connection: the
// program waits for the close, and the server, never asked, would hold the connection open.
bool EndsConnection(PFObject* object) {
  if (PFObject_getType(object) != kObjectHttpResponse) return false;
  PFHeaderPtr header = PFHeader_create();
  if (!pfc_readHeader(PFObject_getStream(object, 1), header.get())) return false;
  const std::string value =
      PFHeaderField_getValue(PFHeader_findFirstField(header.get(), "Connection"));
  std::string_view rest = value;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view option = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!option.empty() && (option.front() == ' ' || option.front() == '\t')) {
      option.remove_prefix(1);
    }
    while (!option.empty() && (option.back() == ' ' || option.back() == '\t')) {
      option.remove_suffix(1);
    }
    if (option.size() == 5 && strncasecmp(option.data(), "close", 5) == 0) return true;
  }
  return false;
}

// The request as the program sent it, before a handler rewrites it.
RequestSeen SeenRequest(PFObject* request) {
  PFHeaderPtr header = PFHeader_create();
  pfc_readHeader(PFObject_getStream(request, 1), header.get());
  return {PFHeaderField_getValue(PFHeader_findFirstField(header.get(), "Host")),
          StreamContents(PFObject_getStream(request, 0))};
}

// Fields of these names that come from the remote side are dropped, so that a server cannot
// choose the address the response is judged by.
void AddRequestFields(EndpointId id, PFObject* response, bool complete) {
  PFStream* stream = PFObject_getStream(response, 1);
  if (!stream) return;
  std::optional<RequestSeen> request = sessions.OldestRequest(id, complete);
  PFHeaderPtr header = PFHeader_create();
  pfc_readHeader(stream, header.get());
  int spoofed = PFHeader_removeFields(header.get(), kRequestHostField, -1) +
                PFHeader_removeFields(header.get(), kRequestLineField, -1);
  if (!request && spoofed == 0) return;
  if (request) {
    PFHeader_addField(header.get(), kRequestHostField, request->host, -1);
    PFHeader_addField(header.get(), kRequestLineField, request->requestLine, -1);
  }
  PFStream_reset(stream);
  pfc_writeHeader(stream, header.get());
}

// ---- The library's driver event table.

void OnThreadStart() {
  Up up = Enter();
  if (up && up.events->threadStart) up.events->threadStart();
}

void OnThreadEnd() {
  Up up = Enter();
  if (up && up.events->threadEnd) up.events->threadEnd();
}

void OnTcpConnectRequest(EndpointId id, TcpConnectionInfo& info) {
  Up up = Enter();
  if (up && up.events->tcpConnectRequest) up.events->tcpConnectRequest(id, info);
}

void OnTcpConnected(EndpointId id, const TcpConnectionInfo& info) {
  Up up = Enter();
  if (!up) return;
  sessions.Open(id);
  if (up.events->tcpConnected) up.events->tcpConnected(id, info);
}

void OnTcpClosed(EndpointId id, const TcpConnectionInfo& info) {
  Up up = Enter();
  if (!up) return;
  if (up.events->tcpClosed) up.events->tcpClosed(id, info);
  sessions.Close(id);
}

// Raw data is passed on as it is; objects come through DeliverObject.
void OnTcpReceive(EndpointId id, Bytes data) {
  PostTcp(Enter(), id, data, true);
}

void OnTcpSend(EndpointId id, Bytes data) {
  PostTcp(Enter(), id, data, false);
}

void OnUdpCreated(EndpointId id, const UdpSocketInfo& info) {
  Up up = Enter();
  if (up && up.events->udpCreated) up.events->udpCreated(id, info);
}

void OnUdpConnectRequest(EndpointId id, UdpConnectRequest& request) {
  Up up = Enter();
  if (up && up.events->udpConnectRequest) up.events->udpConnectRequest(id, request);
}

void OnUdpClosed(EndpointId id, const UdpSocketInfo& info) {
  Up up = Enter();
  if (up && up.events->udpClosed) up.events->udpClosed(id, info);
}

void OnUdpReceive(EndpointId id, const SocketAddress& from, Bytes data, const UdpOptions* options) {
  Up up = Enter();
  if (up && up.events->udpPostReceive) {
    up.events->udpPostReceive(id, from, data, options);
  } else {
    talvolib::nf_udpPostReceive(id, from, data, options);
  }
}

void OnUdpSend(EndpointId id, const SocketAddress& to, Bytes data, const UdpOptions* options) {
  Up up = Enter();
  if (up && up.events->udpPostSend) {
    up.events->udpPostSend(id, to, data, options);
  } else {
    talvolib::nf_udpPostSend(id, to, data, options);
  }
}

}  // namespace

bool pfc_init(const ProtocolEventTable& events, const std::filesystem::path& dataFolder) {
  std::lock_guard startStop(startStopMutex);
  std::error_code error;
  if (!std::filesystem::is_directory(dataFolder, error)) return false;
  {
    std::lock_guard lock(stateMutex);
    if (table) return false;
    table = std::make_shared<const ProtocolEventTable>(events);
  }
  gate.Open();
  return true;
}

void pfc_free() {
  std::lock_guard startStop(startStopMutex);
  gate.Close();
  {
    std::lock_guard lock(stateMutex);
    table.reset();
  }
  sessions.Clear();
}

talvolib::DriverEventTable pfc_getNFEventHandler() {
  talvolib::DriverEventTable events;
  events.threadStart = OnThreadStart;
  events.threadEnd = OnThreadEnd;
  events.tcpConnectRequest = OnTcpConnectRequest;
  events.tcpConnected = OnTcpConnected;
  events.tcpClosed = OnTcpClosed;
  events.tcpReceive = OnTcpReceive;
  events.tcpSend = OnTcpSend;
  events.udpCreated = OnUdpCreated;
  events.udpConnectRequest = OnUdpConnectRequest;
  events.udpClosed = OnUdpClosed;
  events.udpReceive = OnUdpReceive;
  events.udpSend = OnUdpSend;
  return events;
}

bool pfc_setRootSSLCertSubject(std::string_view subject) {
  if (subject.empty()) return false;
  std::lock_guard lock(stateMutex);
  certificateSubject = subject;
  return true;
}

bool pfc_addFilter(EndpointId id, int filterType, int flags, int position, int baseType) {
  if (filterType <= 0 || flags != 0 || position != kFilterPositionLast || baseType != 0) {
    return false;
  }
  Up up = Enter();
  return up && sessions.AttachFilter(id, filterType);
}

bool pfc_postObject(EndpointId id, PFObject* object) {
  if (!object || PFObject_isReadOnly(object)) return false;
  if (DirectionOf(PFObject_getType(object)) == ObjectDirection::kUnknown) return false;
  Up up = Enter();
  if (!up || !sessions.IsOpen(id)) return false;
  if (PostObjectBytes(up, id, object) != Status::kSuccess) return false;
  MarkObjectPosted(object);
  // The driver closes once what is queued has gone out.
  if (EndsConnection(object)) talvolib::nf_tcpClose(id);
  return true;
}

DeliveryResult DeliverObject(EndpointId id, PFObject* object, bool partial) {
  Up up = Enter();
  if (!up) return {Delivery::kLibraryDown};
  int type = PFObject_getType(object);
  int filter = FilterTypeOf(type);
  if (filter == 0 || !sessions.HasFilter(id, filter)) return {Delivery::kNotFiltered};
  if (type == kObjectHttpResponse) AddRequestFields(id, object, !partial);
  if (partial) {
    PartResult part = up.events->dataPartAvailable ? up.events->dataPartAvailable(id, object)
                                                   : PartResult::kDefault;
    // A response answered, or passed as it arrives, is never handed out complete: its request
    // is done now.
    bool passes = type == kObjectHttpResponse && part == PartResult::kDefault;
    if (type == kObjectHttpResponse && (passes || part == PartResult::kAnswered)) {
      sessions.OldestRequest(id, true);
    }
    return {Delivery::kHandled, part, passes};
  }
  std::optional<RequestSeen> request;
  if (type == kObjectHttpRequest) request = SeenRequest(object);
  if (PFObject_isReadOnly(object)) {
    // Only shown to the handler: its data goes on as it came, whatever the handler does.
    std::string bytes = WireBytes(object);
    if (up.events->dataAvailable) up.events->dataAvailable(id, object);
    PostTcp(up, id, AsBytes(bytes), DirectionOf(type) == ObjectDirection::kInbound);
    MarkObjectPosted(object);
  } else if (up.events->dataAvailable) {
    up.events->dataAvailable(id, object);
  } else if (PostObjectBytes(up, id, object) == Status::kSuccess) {
    MarkObjectPosted(object);
  }
  // Only a request that went on gets a response to pair with.
  if (request && ObjectPosted(object)) sessions.AddRequest(id, std::move(*request));
  return {Delivery::kHandled};
}

void ResponsePassedWhole(EndpointId id) {
  sessions.OldestRequest(id, true);
}

std::optional<std::vector<int>> AttachedFilters(EndpointId id) {
  return sessions.Filters(id);
}

std::string RootSSLCertSubject() {
  std::lock_guard lock(stateMutex);
  return certificateSubject;
}

}  // namespace talvolibp
