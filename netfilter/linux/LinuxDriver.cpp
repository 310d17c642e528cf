#include "netfilter/linux/LinuxDriver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <thread>
#include <utility>

#include "netfilter/linux/ConntrackLookup.h"
#include "netfilter/linux/DnsRelay.h"
#include "netfilter/linux/NftTable.h"
#include "netfilter/linux/RuleFile.h"
#include "netfilter/linux/TransparentProxy.h"
#include "netfilter/packetfilter/PacketFilter.h"
#include "netfilter/tls/RootCertificate.h"
#include "netfilter/tls/TlsInterception.h"
#include "netfilter/tls/TrustStore.h"
#include "platform/Files.h"
#include "platform/SystemPaths.h"

namespace netfilter {

using talvolib::Status;

namespace {

// The name of the install's root in the system trust store.
constexpr const char* kTrustName = "morvane";
// How often a root the trust stores did not take is put in again: a store that failed (a full
// disk, a package manager at work) often mends within minutes, while HTTPS is intercepted and
// every program that reads it refuses every site.
constexpr std::chrono::seconds kTrustRetry{30};

std::string DriverNote(std::string_view name) {
  return platform::SystemPaths::DriversDir() + std::string(name) + ".sys";
}

// The rules in force, for a driver that starts after this one failed to stop.
std::string SavedRulesFile() {
  return platform::SystemPaths::DriversDir() + "intercept.rules";
}

// The added rules, then the inherited ones that they do not repeat.
talvolib::RuleList InForce(const talvolib::RuleList& added,
                           const std::vector<talvolib::Rule>& inherited) {
  talvolib::RuleList inForce = added;
  for (const talvolib::Rule& rule : inherited) {
    if (std::find(added.rules().begin(), added.rules().end(), rule) == added.rules().end()) {
      inForce.Add(rule, false);
    }
  }
  return inForce;
}

}  // namespace

// What lives from Start to Stop.
struct LinuxDriver::Running {
  std::unique_ptr<Nftables> nftables;
  InterceptPorts ports;
  std::unique_ptr<TlsInterception> tls;
  std::unique_ptr<TransparentProxy> proxy;
  std::unique_ptr<DnsRelay> relay;
  // Declared last, so that it ends first.
  std::jthread trustRetry;
};

LinuxDriver::LinuxDriver(LinuxDriverSetup setup)
    : setup_(std::move(setup)), inForce_(std::make_shared<const talvolib::RuleList>()) {}

LinuxDriver::~LinuxDriver() {
  talvolib::StopIfRunning(*this);
  bool held = false;
  {
    std::lock_guard lock(mutex_);
    held = std::exchange(holding_, false);
  }
  // A start that failed or was stopped before its rules were in place: nobody lifts the hold.
  if (!held) return;
  std::string error;
  if (std::unique_ptr<Nftables> nftables = Nftables::Open(error);
      !nftables || !nftables->Run(RenderTableRemoval(), error)) {
    Log("Packet filter: the table could not be removed: " + error);
  }
}

std::string LinuxDriver::TlsFolder() {
  return platform::SystemPaths::DriversDir() + "tls/";
}

void LinuxDriver::Log(const std::string& text) const {
  if (setup_.log) {
    setup_.log(text);
  } else {
    std::cerr << text << std::endl;
  }
}

Status LinuxDriver::Register(std::string_view name) {
  std::error_code ignored;
  std::filesystem::create_directories(platform::SystemPaths::DriversDir(), ignored);
  const int written = platform::ReplaceFileContents(
      DriverNote(name),
      "Morvane's packet filter for Linux: nftables table inet " + std::string(kTableName) + "\n");
  return written == 0 ? Status::kSuccess : Status::kIoError;
}

Status LinuxDriver::Unregister(std::string_view name) {
  Status status = Status::kSuccess;
  std::string error;
  if (std::unique_ptr<Nftables> nftables = Nftables::Open(error);
      !nftables || !nftables->Run(RenderTableRemoval(), error)) {
    Log("Packet filter: the table could not be removed: " + error);
    status = Status::kFail;
  }
  if (!RemoveRootFromTrustStore(kTrustName, error)) {
    Log("Packet filter: the root stays in the trust store: " + error);
    status = Status::kFail;
  }
  std::error_code ignored;
  std::filesystem::remove_all(TlsFolder(), ignored);
  std::filesystem::remove(DriverNote(name), ignored);
  std::filesystem::remove(SavedRulesFile(), ignored);
  return status;
}

void LinuxDriver::HoldForStart() {
  std::lock_guard lock(mutex_);
  holding_ = true;
  std::string error;
  std::unique_ptr<Nftables> nftables = Nftables::Open(error);
  if (!nftables) {
    Log("Packet filter: other users' connections cannot be held until the filter starts: " + error);
    return;
  }
  if (!nftables->TableExists()) {
    InterceptPorts ports;
    if (setup_.servicePorts) ports.services = setup_.servicePorts();
    if (nftables->Run(RenderTable({}, ports, Hold::kOthersRefused), error)) {
      Log("Packet filter: connections of users other than root are refused until the filter's "
          "rules are in place");
    } else {
      Log("Packet filter: other users' connections cannot be held until the filter starts: " +
          error);
    }
    return;
  }
  // A service that crashed again before its start replaced the table held it already.
  const std::string passing = RenderRootPassing(nftables->ChainListing("intercept"));
  if (passing.empty() || nftables->Run(passing, error)) {
    Log("Packet filter: a table left behind refuses connections until the filter starts; "
        "root's programs pass it");
  } else {
    Log("Packet filter: a table left behind could not be opened for root's programs: " + error);
  }
}

bool LinuxDriver::PlaceRootInTrustStore(bool intercepting) {
  std::string error;
  if (!intercepting) {
    if (!RemoveRootFromTrustStore(kTrustName, error)) {
      Log("Packet filter: the root stays in the trust store: " + error);
    }
    return true;
  }
  if (AddRootToTrustStore(tls::RootCertificateFile(TlsFolder()), kTrustName, error)) return true;
  const std::string text =
      "Packet filter: the root could not be put in the trust store, HTTPS pages fail where it is "
      "missing; tried again every " +
      std::to_string(kTrustRetry.count()) + " s: " + error;
  Log(text);
  if (setup_.warn) setup_.warn(text);
  return false;
}

void LinuxDriver::RetryTrust(std::stop_token stop) const {
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  while (!stopped.wait_for(lock, stop, kTrustRetry, [&stop] { return stop.stop_requested(); })) {
    std::string error;
    if (AddRootToTrustStore(tls::RootCertificateFile(TlsFolder()), kTrustName, error)) {
      const std::string text = "Packet filter: the root is in the trust store now";
      Log(text);
      if (setup_.warn) setup_.warn(text);
      return;
    }
  }
}

// Flows redirected to a relay that no longer listens (a stopped or crashed driver's) would keep
// their programs from any answer until connection tracking forgets them.
void LinuxDriver::ForgetDnsRedirects(std::uint16_t relayPort) const {
  ConntrackLookup conntrack;
  if (!conntrack.Open() || !conntrack.ForgetDnsRedirects(relayPort)) {
    Log("Packet filter: the DNS flows of an earlier relay could not be listed");
  }
}

std::shared_ptr<LinuxDriver::Running> LinuxDriver::Current() const {
  std::lock_guard lock(mutex_);
  return running_;
}

Status LinuxDriver::Start(const talvolib::DriverEventTable& events) {
  auto running = std::make_shared<Running>();
  std::string error;
  running->nftables = Nftables::Open(error);
  if (!running->nftables) {
    Log("Packet filter: " + error);
    return Status::kFail;
  }
  // A table left by a driver that did not stop is replaced below, its rules kept behind the
  // ones the service is about to add. They are in force from now: that table may still send
  // connections to a port the new proxy takes.
  std::error_code ignored;
  std::filesystem::create_directories(platform::SystemPaths::DriversDir(), ignored);
  std::vector<talvolib::Rule> inherited;
  if (running->nftables->TableExists()) inherited = LoadRules(SavedRulesFile());
  auto inForce = std::make_shared<const talvolib::RuleList>(InForce({}, inherited));
  inForce_.store(inForce);
  Hold hold = Hold::kNone;
  {
    std::lock_guard lock(mutex_);
    hold = HoldInForce();
  }
  const auto fail = [this] {
    inForce_.store(std::make_shared<const talvolib::RuleList>());
    return Status::kFail;
  };
  const std::string subject = setup_.certificateSubject ? setup_.certificateSubject() : "";
  if (!subject.empty()) {
    running->tls = OpenTlsInterception(TlsFolder(), subject, error);
    if (!running->tls) Log("Packet filter: HTTPS interception is off: " + error);
  }
  if (!PlaceRootInTrustStore(running->tls != nullptr)) {
    running->trustRetry = std::jthread([this](std::stop_token stop) { RetryTrust(stop); });
  }
  if (setup_.servicePorts) running->ports.services = setup_.servicePorts();
  ProxySetup setup;
  setup.events = events;
  setup.ids = &ids_;
  setup.decide = [this](const talvolib::SocketAddress& remote) {
    const std::shared_ptr<const talvolib::RuleList> rules = inForce_.load();
    return rules->Decide({talvolib::kProtocolTcp, talvolib::kDirectionOut, remote})
        .value_or(talvolib::kFilterAllow);
  };
  setup.tls = running->tls.get();
  setup.filters = setup_.attachedFilters;
  setup.log = [this](const std::string& text) { Log(text); };
  // A few loops of one thread each: a connection stays on its loop, so its bytes never wait for
  // another thread to wake; a handler that thinks long holds up only its own loop's connections.
  setup.threads = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
  setup.connectionsPerUser = setup_.connectionsPerUser;
  setup.collectedPerUser = setup_.collectedPerUser;
  running->proxy = std::make_unique<TransparentProxy>(std::move(setup));
  if (running->proxy->Start(running->ports.proxy) != Status::kSuccess) {
    Log("Packet filter: the transparent proxy could not listen");
    return fail();
  }
  running->relay = std::make_unique<DnsRelay>(events, ids_, kDriverMark);
  if (running->relay->Start(running->ports.relay) != Status::kSuccess) {
    Log("Packet filter: the DNS relay could not listen");
    running->proxy->Stop();
    return fail();
  }
  if (!running->nftables->Run(RenderTable(inForce->rules(), running->ports, hold), error)) {
    Log("Packet filter: nftables refused the table: " + error);
    running->relay->Stop();
    running->proxy->Stop();
    return fail();
  }
  // After the table: a flow tracked since then is the new relay's.
  ForgetDnsRedirects(running->ports.relay);
  std::lock_guard lock(mutex_);
  added_.Clear();
  inherited_ = std::move(inherited);
  running_ = std::move(running);
  return Status::kSuccess;
}

void LinuxDriver::Stop() {
  std::shared_ptr<Running> running;
  {
    std::lock_guard lock(mutex_);
    running = std::move(running_);
    added_.Clear();
    inherited_.clear();
    inForce_.store(std::make_shared<const talvolib::RuleList>());
    holding_ = false;  // its table goes below
  }
  if (!running) return;
  // The table goes last: without its address translation the last bytes of the connections
  // that are being closed would not find their way back.
  running->proxy->Stop();
  running->relay->Stop();
  std::string error;
  if (!running->nftables->Run(RenderTableRemoval(), error)) {
    Log("Packet filter: the table could not be removed: " + error);
  }
  ForgetDnsRedirects(0);
  std::error_code ignored;
  std::filesystem::remove(SavedRulesFile(), ignored);
}

Status LinuxDriver::AddRule(const talvolib::Rule& rule, bool atHead) {
  std::lock_guard lock(mutex_);
  if (!running_) return Status::kNotInitialized;
  talvolib::RuleList added = added_;
  added.Add(rule, atHead);
  auto inForce = std::make_shared<const talvolib::RuleList>(InForce(added, inherited_));
  // In force before the table: a connection the new table sends to the proxy must not be
  // judged by the list before it, which may not know the rule that sent it.
  std::shared_ptr<const talvolib::RuleList> before = inForce_.exchange(inForce);
  std::string error;
  if (!running_->nftables->Run(RenderTable(inForce->rules(), running_->ports, HoldInForce()),
                               error)) {
    inForce_.store(std::move(before));
    Log("Packet filter: nftables refused the rules: " + error);
    return Status::kFail;
  }
  added_ = std::move(added);
  if (!SaveRules(SavedRulesFile(), inForce->rules())) {
    Log("Packet filter: the rules could not be saved for a restart after a crash");
  }
  return Status::kSuccess;
}

void LinuxDriver::RulesInPlace() {
  std::lock_guard lock(mutex_);
  if (!holding_ || !running_) return;
  std::string error;
  if (!running_->nftables->Run(RenderTable(inForce_.load()->rules(), running_->ports), error)) {
    Log("Packet filter: nftables refused to lift the hold: " + error);
    return;
  }
  holding_ = false;
}

Status LinuxDriver::TcpClose(talvolib::EndpointId id) {
  std::shared_ptr<Running> running = Current();
  return running ? running->proxy->Close(id) : Status::kNotInitialized;
}

Status LinuxDriver::TcpPostSend(talvolib::EndpointId id, talvolib::Bytes data) {
  std::shared_ptr<Running> running = Current();
  return running ? running->proxy->PostToServer(id, data) : Status::kNotInitialized;
}

Status LinuxDriver::TcpPostReceive(talvolib::EndpointId id, talvolib::Bytes data) {
  std::shared_ptr<Running> running = Current();
  return running ? running->proxy->PostToProgram(id, data) : Status::kNotInitialized;
}

Status LinuxDriver::TcpSetConnectionState(talvolib::EndpointId id, bool suspended) {
  std::shared_ptr<Running> running = Current();
  return running ? running->proxy->SetSuspended(id, suspended) : Status::kNotInitialized;
}

Status LinuxDriver::UdpPostSend(talvolib::EndpointId id, const talvolib::SocketAddress& to,
                                talvolib::Bytes data, const talvolib::UdpOptions* options) {
  std::shared_ptr<Running> running = Current();
  if (!running) return Status::kNotInitialized;
  // Not the relay's: a DNS connection of the proxy.
  const Status status = running->relay->PostSend(id, to, data, options);
  return status == Status::kInvalidEndpointId ? running->proxy->PostDnsToServer(id, to, data)
                                              : status;
}

Status LinuxDriver::UdpPostReceive(talvolib::EndpointId id, const talvolib::SocketAddress& from,
                                   talvolib::Bytes data, const talvolib::UdpOptions* options) {
  std::shared_ptr<Running> running = Current();
  if (!running) return Status::kNotInitialized;
  const Status status = running->relay->PostReceive(id, from, data, options);
  return status == Status::kInvalidEndpointId ? running->proxy->PostDnsToProgram(id, data) : status;
}

Status LinuxDriver::UdpSetConnectionState(talvolib::EndpointId id, bool suspended) {
  std::shared_ptr<Running> running = Current();
  if (!running) return Status::kNotInitialized;
  const Status status = running->relay->SetConnectionState(id, suspended);
  return status == Status::kInvalidEndpointId ? running->proxy->SetSuspended(id, suspended)
                                              : status;
}

}  // namespace netfilter
