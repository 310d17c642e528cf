// Cuts the bytes of one filtered TCP connection into the protocol objects of the filters
// attached to it (HTTP/1.x requests and responses, mail and news messages) and hands them to
// the protocol-filter library (talvolibp::DeliverObject). Bytes that belong to no object of an
// attached filter go on as they came, through the output; on a connection with a filter that
// brings objects, what the cutter cannot frame or judge is refused, never passed unjudged. Objects
// the handlers post come back to the driver through nf_tcpPostSend / nf_tcpPostReceive, from inside
// these calls, so a driver that queues both in call order keeps the connection's byte order. The
// calls of one connection come one at a time, from whichever driver thread.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "netfilter/packetfilter/PacketFilterTypes.h"

namespace netfilter {

class CollectionBudget;

// The driver's side of a connection, for bytes that go on unchanged.
class CutterOutput {
 public:
  virtual ~CutterOutput() = default;
  virtual void ToServer(std::string_view bytes) = 0;
  virtual void ToProgram(std::string_view bytes) = 0;
  // The connection is to be closed for that reason (a line of the driver's log). The cutter
  // sends nothing more either way; the driver may still hand it bytes until the close.
  virtual void Reject(std::string_view reason) = 0;
  // The server name the program's TLS hello gave, which the server was verified by: a request
  // on the connection names that host too. Empty without TLS or without a name.
  virtual std::string_view ServerName() const { return {}; }
  // The part of the collection budget the connection's user may hold, which outlives the
  // cutter; null when the service's budget alone bounds the user.
  virtual CollectionBudget* UserBudget() const { return nullptr; }
};

class ConnectionCutter {
 public:
  virtual ~ConnectionCutter() = default;
  // Bytes the local program sent, and bytes the remote side sent.
  virtual void FromProgram(std::string_view bytes) = 0;
  virtual void FromServer(std::string_view bytes) = 0;
  // That side will send nothing more: an object it ends (a body read to the close) is handed
  // out; what cannot be completed is dropped and the connection closed.
  virtual void ProgramEnded() = 0;
  virtual void ServerEnded() = 0;
  // Whether it holds part of an object it collects: bytes of the budget that wait for the
  // rest to arrive.
  virtual bool Holding() const { return false; }
};

// Whether one of the filters cuts objects out of a connection (HTTP/1.x, mail, news).
bool BringsObjects(const std::vector<int>& filters);

// filters: the protocol filter types attached to the connection, in order
// (talvolibp::AttachedFilters). With none that brings objects, every byte goes on unchanged.
std::unique_ptr<ConnectionCutter> MakeConnectionCutter(talvolib::EndpointId id,
                                                       const std::vector<int>& filters,
                                                       CutterOutput& output);

}  // namespace netfilter
