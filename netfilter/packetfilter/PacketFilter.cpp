/*
 * Holds the drivers bound by name and at most one running driver, which nf_init starts and nf_free
 * or the destruction of its binding stops. Each posting call goes through WithDriver, which takes
 * a gate pass before it reads the running driver. The driver is set before the gate opens and
 * cleared only after Close has drained every pass, so whoever holds a pass sees a driver that has
 * not begun to stop.
 */
#include "netfilter/packetfilter/PacketFilter.h"

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>

#include "netfilter/packetfilter/CallGate.h"

namespace talvolib {
namespace {

// Bound drivers by name. Any thread; guarded by bindingsMutex.
std::mutex bindingsMutex;
// std::less<> lets find look up a string_view without building a std::string.
std::map<std::string, Driver*, std::less<>> bindings;

// nf_init and nf_free run one at a time under startStopMutex. The running driver is set before
// the gate opens and cleared after it has closed, so whoever holds a pass may use it.
std::mutex startStopMutex;
std::atomic<Driver*> running{nullptr};
netfilter::CallGate gate;

template <class Call>
Status WithDriver(Call call) {
  // Taken before the driver is read and held until the call returns, so a Close in progress waits
  // for this call to finish.
  netfilter::CallGate::Pass pass = gate.Enter();
  Driver* driver = running.load();
  if (!pass || driver == nullptr) return Status::kNotInitialized;
  return call(*driver);
}

// Runs under startStopMutex. Closing the gate first turns new calls away and waits out the calls
// already inside, before running is cleared.
void StopLocked() {
  Driver* driver = running.load();
  if (driver == nullptr) return;
  gate.Close();
  running.store(nullptr);
  // Until Stop returns, handlers that are still running get kNotInitialized from every posting
  // call.
  driver->Stop();
}

}  // namespace

DriverBinding::DriverBinding(std::string name, Driver& driver)
    : name_(std::move(name)), driver_(driver) {
  std::lock_guard lock(bindingsMutex);
  // A name that is already bound keeps its driver, and the second binding throws.
  if (!bindings.emplace(name_, &driver_).second) {
    throw std::logic_error("a driver is bound already as " + name_);
  }
}

DriverBinding::~DriverBinding() {
  {
    std::lock_guard lock(bindingsMutex);
    // The name is unbound before the stop, so a later nf_init cannot find this driver and start it
    // again.
    bindings.erase(name_);
  }
  StopIfRunning(driver_);
}

Driver* FindBoundDriver(std::string_view name) {
  std::lock_guard lock(bindingsMutex);
  auto found = bindings.find(name);
  return found == bindings.end() ? nullptr : found->second;
}

Status nf_init(std::string_view driverName, const DriverEventTable& events) {
  std::lock_guard lock(startStopMutex);
  if (running.load() != nullptr) return Status::kFail;
  Driver* driver = FindBoundDriver(driverName);
  if (driver == nullptr) return Status::kFail;
  // Open before starting: handlers may call back at once.
  running.store(driver);
  gate.Open();
  Status status = driver->Start(events);
  // Undoes the opening: Close waits for any calls that got in during Start, and only then is
  // running cleared.
  if (status != Status::kSuccess) {
    gate.Close();
    running.store(nullptr);
  }
  return status;
}

void nf_free() {
  std::lock_guard lock(startStopMutex);
  StopLocked();
}

void StopIfRunning(Driver& driver) {
  std::lock_guard lock(startStopMutex);
  // The check runs under startStopMutex, so a different driver that is running is left alone.
  if (running.load() == &driver) StopLocked();
}

Status nf_addRule(const Rule& rule, bool toHead) {
  return WithDriver([&](Driver& driver) { return driver.AddRule(rule, toHead); });
}

// Needs no running driver, only a driver bound under the name.
Status nf_registerDriver(std::string_view driverName) {
  Driver* driver = FindBoundDriver(driverName);
  return driver ? driver->Register(driverName) : Status::kFail;
}

Status nf_unRegisterDriver(std::string_view driverName) {
  Driver* driver = FindBoundDriver(driverName);
  return driver ? driver->Unregister(driverName) : Status::kFail;
}

Status nf_tcpClose(EndpointId id) {
  return WithDriver([&](Driver& driver) { return driver.TcpClose(id); });
}

Status nf_tcpPostSend(EndpointId id, Bytes data) {
  return WithDriver([&](Driver& driver) { return driver.TcpPostSend(id, data); });
}

Status nf_tcpPostReceive(EndpointId id, Bytes data) {
  return WithDriver([&](Driver& driver) { return driver.TcpPostReceive(id, data); });
}

Status nf_tcpSetConnectionState(EndpointId id, bool suspended) {
  return WithDriver([&](Driver& driver) { return driver.TcpSetConnectionState(id, suspended); });
}

Status nf_udpPostSend(EndpointId id, const SocketAddress& to, Bytes data,
                      const UdpOptions* options) {
  return WithDriver([&](Driver& driver) { return driver.UdpPostSend(id, to, data, options); });
}

Status nf_udpPostReceive(EndpointId id, const SocketAddress& from, Bytes data,
                         const UdpOptions* options) {
  return WithDriver([&](Driver& driver) { return driver.UdpPostReceive(id, from, data, options); });
}

Status nf_udpSetConnectionState(EndpointId id, bool suspended) {
  return WithDriver([&](Driver& driver) { return driver.UdpSetConnectionState(id, suspended); });
}

}  // namespace talvolib
