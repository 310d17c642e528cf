/*
 * Reads and writes the filter service's values under the service's settings key and its `QX`
 * subkey. Each routine opens a fresh ServiceKey, reads or writes through it, and usually caches
 * the outcome in a member of the shared FilterServiceSettings. Start-time readers mostly pass
 * WriteBack::Yes, while the pass and reload readers pass WriteBack::No. NetWaitTime and the
 * start's FTI are held to ranges, with their defaults as the fallback. ReadSuspendState keeps
 * `UnBlkTime` no more than a day ahead.
 */
#include "filtersvc/state/FilterServiceSettings.h"

#include <algorithm>
#include <cctype>

#include "foundation/DateTimeText.h"
#include "foundation/LocalDateTime.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "foundation/SharedSettings.h"

namespace morvane {

// The single instance the service's routines share; most routines below update its cached member
// along with the key.
TFilterServiceSettings FilterServiceSettings;

namespace {

// The values, each with its encoding (by its type) and default; those another program writes
// or reads come from SharedSettings.h. Two have another default when a redirect reload reads them.
using BoolValue = BoolSetting;
using IntValue = IntSetting;
using TextValue = TextSetting;
using Base64Value = Base64Setting;
using ScrambledIntValue = ScrambledIntSetting;

constexpr IntValue kNetWaitTime = shared::NetWaitTime;
constexpr BoolValue kBLKON = shared::BLKON;
constexpr const char* kUnBlkTime = shared::UnBlkTime.name;  // default one day ago
constexpr BoolValue kBLKSSL = shared::BLKSSL;
constexpr BoolValue kBLKFS{"BLKFS", false};
constexpr BoolValue kLOGALL = shared::LOGALL;
constexpr BoolValue kLOGRC{"LOGRC", true};
constexpr BoolValue kRDBL{"RDBL", true};
constexpr Base64Value kRDADD{"RDADD", DefaultBlockPageHost};
constexpr Base64Value kADADD{"ADADD", BuiltInAdHost};
constexpr BoolValue kRDSS{"RDSS", false};
constexpr ScrambledIntValue kSTA = shared::STA;
constexpr ScrambledIntValue kSTB = shared::STB;
constexpr BoolValue kRDDNSAtStart{"RDDNS", false};
constexpr BoolValue kRDDNSOnReload{"RDDNS", true};
constexpr Base64Value kRDDNSSVR4AtStart{"RDDNSSVR4", "1.1.1.1"};
constexpr Base64Value kRDDNSSVR4OnReload{"RDDNSSVR4", "1.1.1.2"};
constexpr TextValue kRDDNSSVR6{"RDDNSSVR6", ""};
constexpr Base64Value kRDDNSSVRPORT{"RDDNSSVRPORT", "53"};
constexpr BoolValue kRELOADRDDNS{"RELOADRDDNS", false};
constexpr Base64Value kFPTCP{"FPTCP", "80,81,21,443,25,110,587,119,53"};
constexpr Base64Value kBPTCP{"BPTCP", ""};
constexpr IntValue kLOCALDNSTTL{"LOCALDNSTTL", 10};
constexpr BoolValue kNODNSFLT{"NODNSFLT", true};
constexpr BoolValue kRLD = shared::RLD;
constexpr IntValue kFTI{"FTI", 30};
constexpr TextValue kCountryList = shared::CountryList;
// Under the `QX` subkey.
constexpr BoolValue kQXDoLogging{"DoLogging", false};
constexpr IntValue kQXBlocked{"Blocked", 1};
constexpr IntValue kQXAllowed{"Allowed", 1};

constexpr TextValue kMSTTM = shared::MSTTM;
constexpr const char* kAlwaysFilteredPorts = ",8080,4343";
constexpr int32_t kMaxCacheTtl = 86400;
// The default `UnBlkTime` lies this far back, and a stored one no further ahead.
constexpr std::chrono::hours kMaxUnBlkAhead{24};

enum class WriteBack { No, Yes };

// The key path is taken afresh by each routine: it follows the stored install identifier.
class ServiceKey {
 public:
  // ServiceKey("QX") works under SettingsKeyPath() followed by a backslash and QX; with no subkey
  // it is the service key itself.
  explicit ServiceKey(const char* subkey = nullptr) : path_(SettingsKeyPath()) {
    if (subkey != nullptr) path_ += std::string("\\") + subkey;
  }

  bool Read(const BoolValue& value, WriteBack writeBack) const {
    return ReadPlain(value.name, Variant(value.defaultValue), writeBack).AsBoolean();
  }
  int32_t Read(const IntValue& value, WriteBack writeBack) const {
    return ReadPlain(value.name, Variant(value.defaultValue), writeBack).AsInteger();
  }
  std::string Read(const TextValue& value, WriteBack writeBack) const {
    return ReadPlain(value.name, Variant(value.defaultValue), writeBack).AsString();
  }
  // With WriteBack::Yes this goes through ReadBase64Setting with the plain default; otherwise the
  // default is encoded before the raw read and the result decoded, so a missing value comes back
  // as the default text.
  std::string Read(const Base64Value& value, WriteBack writeBack) const {
    if (writeBack == WriteBack::Yes) {
      return ReadBase64Setting(HKEY_LOCAL_MACHINE, path_, value.name, value.defaultValue);
    }
    return DecodeBase64(ReadRegVariant(HKEY_LOCAL_MACHINE, path_, value.name,
                                       Variant(EncodeBase64(value.defaultValue)))
                            .AsString());
  }

  void Write(const char* name, const Variant& value) const {
    WriteRegVariant(HKEY_LOCAL_MACHINE, path_, name, value);
  }
  void Write(const ScrambledIntValue& value, int32_t number) const {
    Write(value.name, Variant(EncodeScrambledInt(number)));
  }

  // Left public so ReadSuspendState can pass a date default under a bare name; Yes reads through
  // ReadPlainSetting, No through ReadRegVariant, each with the given default.
  Variant ReadPlain(const char* name, const Variant& defaultValue, WriteBack writeBack) const {
    if (writeBack == WriteBack::Yes) {
      return ReadPlainSetting(HKEY_LOCAL_MACHINE, path_, name, defaultValue);
    }
    return ReadRegVariant(HKEY_LOCAL_MACHINE, path_, name, defaultValue);
  }

 private:
  std::string path_;
};

std::string UpperCase(std::string text) {
  // The cast to unsigned char keeps std::toupper defined for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

int32_t TFilterServiceSettings::ReadNetWaitTime() {
  // A stored count outside kNetWaitAttempts falls back to the NetWaitTime default; the start
  // passes the result to both of its waits as their attempt count.
  netWaitTime_ = InRange(kNetWaitTime.name, ServiceKey().Read(kNetWaitTime, WriteBack::Yes),
                         kNetWaitAttempts)
                     .value_or(kNetWaitTime.defaultValue);
  return netWaitTime_;
}

bool TFilterServiceSettings::ReadBLKONAtStart() {
  blkon_ = ServiceKey().Read(kBLKON, WriteBack::Yes);
  return blkon_;
}

bool TFilterServiceSettings::ReadQXDoLogging() {
  qxDoLogging_ = ServiceKey("QX").Read(kQXDoLogging, WriteBack::No);
  return qxDoLogging_;
}

void TFilterServiceSettings::ReadBLKSSLAtStart(bool parentalMode) {
  const ServiceKey key;
  // The outcome never depends on the stored value: the key and blkssl_ both end up true, and in
  // parental mode the value read first is not kept.
  if (parentalMode) key.Read(kBLKSSL, WriteBack::No);
  key.Write(kBLKSSL.name, Variant(true));
  blkssl_ = true;
}

void TFilterServiceSettings::ReadStartValues() {
  const ServiceKey key;
  // Each value here is read once per start; ReadPassValues later rereads LOGALL, RDBL and RDADD.
  blkfs_ = key.Read(kBLKFS, WriteBack::Yes);
  logall_ = key.Read(kLOGALL, WriteBack::Yes);
  logrc_ = key.Read(kLOGRC, WriteBack::Yes);
  rdbl_ = key.Read(kRDBL, WriteBack::Yes);
  BlockHost.Set(key.Read(kRDADD, WriteBack::Yes));
  key.Read(kADADD, WriteBack::No);  // read, then set aside: the advertising host is fixed
  AdHost.Set(BuiltInAdHost);
  rdss_ = key.Read(kRDSS, WriteBack::Yes);
  // The counts of an earlier run are dropped: counting restarts with the service.
  key.Write(kSTA, 0);
  key.Write(kSTB, 0);
  rddns_ = key.Read(kRDDNSAtStart, WriteBack::Yes);
  rddnssvr4_.Set(key.Read(kRDDNSSVR4AtStart, WriteBack::Yes));
  rddnssvr6_.Set(key.Read(kRDDNSSVR6, WriteBack::Yes));
  // The always-filtered ports are appended as text, so the default list becomes
  // "80,81,21,443,25,110,587,119,53,8080,4343".
  filteredPorts_.Set(key.Read(kFPTCP, WriteBack::No) + kAlwaysFilteredPorts);
  blockedPorts_.Set(key.Read(kBPTCP, WriteBack::No));
  localdnsttl_ = key.Read(kLOCALDNSTTL, WriteBack::Yes);
  nodnsflt_ = key.Read(kNODNSFLT, WriteBack::Yes);
}

std::string TFilterServiceSettings::ReadRDDNSSVRPORT() {
  // Kept as text; the start hands it to AppendDnsServerPort.
  std::string port = ServiceKey().Read(kRDDNSSVRPORT, WriteBack::No);
  rddnssvrport_.Set(port);
  return port;
}

int32_t TFilterServiceSettings::ReadFTIAtStart() {
  // An FTI outside kReportMinutes gives the default 30.
  fti_ = InRange(kFTI.name, ServiceKey().Read(kFTI, WriteBack::Yes), kReportMinutes)
             .value_or(kFTI.defaultValue);
  return fti_;
}

TQXCounters TFilterServiceSettings::ReadQXCounters() {
  const ServiceKey key("QX");
  // Both default to 1 when absent; StartWork loads them into QXBlocked and QXAllowed.
  return {key.Read(kQXBlocked, WriteBack::No), key.Read(kQXAllowed, WriteBack::No)};
}

bool TFilterServiceSettings::ReadRLD() {
  rld_ = ServiceKey().Read(kRLD, WriteBack::No);
  return rld_;
}

void TFilterServiceSettings::WriteRLD(bool value) {
  ServiceKey().Write(kRLD.name, Variant(value));
  rld_ = value;
}

void TFilterServiceSettings::ReadPassValues() {
  const ServiceKey key;
  logall_ = key.Read(kLOGALL, WriteBack::No);
  rdbl_ = key.Read(kRDBL, WriteBack::No);
  BlockHost.Set(key.Read(kRDADD, WriteBack::No));
}

bool TFilterServiceSettings::ReadBLKSSL() {
  blkssl_ = ServiceKey().Read(kBLKSSL, WriteBack::No);
  return blkssl_;
}

bool TFilterServiceSettings::ReadRELOADRDDNS() {
  const ServiceKey key;
  reloadrddns_ = key.Read(kRELOADRDDNS, WriteBack::No);
  if (reloadrddns_) key.Write(kRELOADRDDNS.name, Variant(true));
  return reloadrddns_;
}

void TFilterServiceSettings::ReadRedirectOnReload() {
  const ServiceKey key;
  // Rereads the redirect values ReadStartValues took at the start, here without write-back, with
  // the port as well and with the reload defaults for RDDNS and RDDNSSVR4.
  rddns_ = key.Read(kRDDNSOnReload, WriteBack::No);
  rddnssvrport_.Set(key.Read(kRDDNSSVRPORT, WriteBack::No));
  rddnssvr4_.Set(key.Read(kRDDNSSVR4OnReload, WriteBack::No));
  rddnssvr6_.Set(key.Read(kRDDNSSVR6, WriteBack::No));
}

// Overwrites the STA and STB counts that ReadStartValues zeroes at the start; the arguments come
// allowed first, then blocked.
void TFilterServiceSettings::WriteCounters(int32_t allowed, int32_t blocked) {
  const ServiceKey key;
  key.Write(kSTA, allowed);
  key.Write(kSTB, blocked);
}

int32_t TFilterServiceSettings::ReadFTI() {
  // Returned as stored, without the range check that ReadFTIAtStart applies.
  fti_ = ServiceKey().Read(kFTI, WriteBack::No);
  return fti_;
}

void TFilterServiceSettings::WriteFTI(int32_t minutes) {
  ServiceKey().Write(kFTI.name, Variant(minutes));
  fti_ = minutes;
}

std::string TFilterServiceSettings::ReadMSTTM() {
  std::string schedule = ServiceKey().Read(kMSTTM, WriteBack::No);
  msttm_.Set(schedule);
  return schedule;
}

std::string TFilterServiceSettings::ReadCountryList() {
  // Uppercased before caching, so "de,fr" is kept as "DE,FR".
  std::string countries = UpperCase(ServiceKey().Read(kCountryList, WriteBack::No));
  countryList_.Set(countries);
  return countries;
}

void TFilterServiceSettings::WriteQXCounters(const TQXCounters& counters) {
  const ServiceKey key("QX");
  // Counts below 1 are stored as 1, the same floor as the defaults: a blocked count of 0 is
  // written as 1.
  key.Write(kQXBlocked.name, Variant(std::max(counters.Blocked, 1)));
  key.Write(kQXAllowed.name, Variant(std::max(counters.Allowed, 1)));
}

void TFilterServiceSettings::WriteMaxCacheTtl() {
  // Goes to DnsCacheParametersKey rather than the service key, so no ServiceKey is involved.
  WriteRegVariant(HKEY_LOCAL_MACHINE, DnsCacheParametersKey, "MaxCacheTtl", Variant(kMaxCacheTtl));
}

void TFilterServiceSettings::ReadSuspendState() {
  const ServiceKey key;
  // BLKON and UnBlkTime are read together here, as one suspension state.
  blkon_ = key.Read(kBLKON, WriteBack::No);
  const platform::Clock::TimePoint now = platform::Clock::Now();
  const platform::Clock::TimePoint dayAgo = now - kMaxUnBlkAhead;
  // The default is a date one day back, so a missing UnBlkTime leaves unBlkTime_ in the past.
  const double stored =
      key.ReadPlain(kUnBlkTime, Variant::Date(ToLocalDateTime(dayAgo)), WriteBack::No).AsDouble();
  std::optional<platform::Clock::TimePoint> until = FromLocalDateTime(stored);
  // With a stored time 30 hours ahead of now, the time is past now plus 24 hours and is dropped;
  // one 23 hours ahead is kept.
  if (until && *until > now + kMaxUnBlkAhead) {
    // exchange logs a refusal once for each distinct stored value; the same far-ahead date on
    // later passes stays silent until the stored value changes.
    if (refusedUnBlkTime_.exchange(stored) != stored) {
      WriteDebugLog("UnBlkTime " + DateTimeToStr(*until) + " ignored: more than a day ahead");
    }
    until.reset();
  }
  // A refused date, an absent one and one FromLocalDateTime cannot convert all end as a day ago.
  unBlkTime_ = until.value_or(dayAgo);
}

}  // namespace morvane
