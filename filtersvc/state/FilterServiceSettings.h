// The filter service's values under the per-install settings key. Each routine reads its
// values with their defaults (a missing or damaged value behaves like its default) and writes
// back exactly the values its moment of reading writes back; nothing here fails.
//
// Every value read is kept here for the handler threads. Who may touch what: the routines
// marked "service thread" run only there (start and timers, one at a time): the handler threads
// never read the store, which another program may hold locked, but the values kept here. The
// accessors may be called from any thread. Flags and numbers are atomics, texts guarded copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>

#include "foundation/NumberRange.h"
#include "foundation/OemFile.h"
#include "platform/Clock.h"
#include "platform/Guarded.h"

namespace morvane {

// The maker's hosts whose names are ours to choose.
inline constexpr const char* DefaultBlockPageHost = kMakerBlockPageHost;
inline constexpr const char* BuiltInAdHost = "ads.kelderan.example";

// The report periods in minutes that are taken, from `FTI` or a list's control line: up to the
// longest interval a service timer holds (2^31 - 1 ms).
inline constexpr NumberRange kReportMinutes{1, 35791};
// Attempts of each network wait at start: a second each, so an hour is plenty, and a start that
// reports progress all the while is never waited for for years. Below 1 means one attempt.
inline constexpr NumberRange kNetWaitAttempts{std::numeric_limits<int32_t>::min(), 3600};

inline constexpr const char* DnsCacheParametersKey =
    "SYSTEM\\CurrentControlSet\\Services\\Dnscache\\Parameters";

struct TQXCounters {
  int32_t Blocked = 1;
  int32_t Allowed = 1;
};

class TFilterServiceSettings {
 public:
  // ----- the start, in its order (service thread)

  // `NetWaitTime`, written back as stored; above kNetWaitAttempts the default 30.
  int32_t ReadNetWaitTime();
  // `BLKON`, written back.
  bool ReadBLKONAtStart();
  // `DoLogging` under the `QX` subkey; ad-blocker mode only, not written back.
  bool ReadQXDoLogging();
  // `BLKSSL` is read in parental mode only, then written as true in every mode.
  void ReadBLKSSLAtStart(bool parentalMode);
  // `BLKFS`, `LOGALL`, `LOGRC`, `RDBL`, `RDADD` (into BlockHost), `ADADD` (AdHost becomes the
  // built-in host whatever it holds), `RDSS`, `RDDNS`, `RDDNSSVR4`, `RDDNSSVR6`, `FPTCP`,
  // `BPTCP`, `LOCALDNSTTL`, `NODNSFLT`, each with its start rule; the counters `STA` and `STB`
  // restart from 0.
  void ReadStartValues();
  // `RDDNSSVRPORT`, not written back (also read by a redirect reload).
  std::string ReadRDDNSSVRPORT();
  // `FTI`, written back; outside kReportMinutes the default 30.
  int32_t ReadFTIAtStart();
  // `Blocked` and `Allowed` under the `QX` subkey, not written back.
  TQXCounters ReadQXCounters();

  // ----- the timers (service thread)

  // `RLD`, not written back; the start writes true, each settings load false.
  bool ReadRLD();
  void WriteRLD(bool value);
  // The 15-second pass: `LOGALL`, `RDBL` and `RDADD` (into BlockHost); none written back.
  void ReadPassValues();
  // `BLKSSL`, not written back.
  bool ReadBLKSSL();
  // `RELOADRDDNS`; written back only while true, so it is never cleared.
  bool ReadRELOADRDDNS();
  // `RDDNS` (default true), `RDDNSSVRPORT`, `RDDNSSVR4` (default "1.1.1.2") and `RDDNSSVR6`
  // with the reload's defaults; none written back.
  void ReadRedirectOnReload();
  // `STA` := allowed, `STB` := blocked.
  void WriteCounters(int32_t allowed, int32_t blocked);
  // `FTI`, not written back.
  int32_t ReadFTI();
  void WriteFTI(int32_t minutes);
  // `MSTTM` (default 168 times "1"), not written back.
  std::string ReadMSTTM();
  // `CountryList` upper-cased, not written back.
  std::string ReadCountryList();
  // `Blocked` and `Allowed` under the `QX` subkey, each at least 1.
  void WriteQXCounters(const TQXCounters& counters);
  // `MaxCacheTtl` := 86400 under DnsCacheParametersKey, after each settings load.
  static void WriteMaxCacheTtl();

  // `BLKON` and `UnBlkTime` (default one day ago), neither written back. An `UnBlkTime` more
  // than a day ahead counts as the default: the control panel suspends for hours, and a planted
  // or damaged date must not turn filtering off for years. Its refusal is logged once a value.
  void ReadSuspendState();

  // ----- the values last read, for any thread

  int32_t NetWaitTime() const { return netWaitTime_; }
  bool BLKON() const { return blkon_; }
  platform::Clock::TimePoint UnBlkTime() const { return unBlkTime_; }
  bool BLKSSL() const { return blkssl_; }
  bool BLKFS() const { return blkfs_; }
  bool LOGALL() const { return logall_; }
  bool LOGRC() const { return logrc_; }
  bool RDBL() const { return rdbl_; }
  bool RDSS() const { return rdss_; }
  bool RDDNS() const { return rddns_; }
  std::string RDDNSSVR4() const { return rddnssvr4_.Get(); }
  std::string RDDNSSVR6() const { return rddnssvr6_.Get(); }
  std::string RDDNSSVRPORT() const { return rddnssvrport_.Get(); }
  bool RELOADRDDNS() const { return reloadrddns_; }
  // `FPTCP` with ",8080,4343" appended: those two ports are always filtered.
  std::string FilteredPorts() const { return filteredPorts_.Get(); }
  std::string BlockedPorts() const { return blockedPorts_.Get(); }  // `BPTCP`
  int32_t LOCALDNSTTL() const { return localdnsttl_; }
  bool NODNSFLT() const { return nodnsflt_; }
  bool RLD() const { return rld_; }
  int32_t FTI() const { return fti_; }
  std::string MSTTM() const { return msttm_.Get(); }
  std::string CountryList() const { return countryList_.Get(); }
  bool QXDoLogging() const { return qxDoLogging_; }

 private:
  // Until first read, each holds its default.
  std::atomic<int32_t> netWaitTime_{30};
  std::atomic<bool> blkon_{true};
  std::atomic<platform::Clock::TimePoint> unBlkTime_{platform::Clock::TimePoint{}};
  // The stored `UnBlkTime` last refused, so that the reads of every pass log it once.
  std::atomic<double> refusedUnBlkTime_{0};
  std::atomic<bool> blkssl_{true};
  std::atomic<bool> blkfs_{false};
  std::atomic<bool> logall_{false};
  std::atomic<bool> logrc_{true};
  std::atomic<bool> rdbl_{true};
  std::atomic<bool> rdss_{false};
  std::atomic<bool> rddns_{false};
  platform::Guarded<std::string> rddnssvr4_{"1.1.1.1"};
  platform::Guarded<std::string> rddnssvr6_;
  platform::Guarded<std::string> rddnssvrport_{"53"};
  std::atomic<bool> reloadrddns_{false};
  platform::Guarded<std::string> filteredPorts_{"80,81,21,443,25,110,587,119,53"};
  platform::Guarded<std::string> blockedPorts_;
  std::atomic<int32_t> localdnsttl_{10};
  std::atomic<bool> nodnsflt_{true};
  std::atomic<bool> rld_{false};
  std::atomic<int32_t> fti_{30};
  platform::Guarded<std::string> msttm_{std::string(168, '1')};
  platform::Guarded<std::string> countryList_;
  std::atomic<bool> qxDoLogging_{false};
};

// The service's one set, shared by its start, timers and handlers.
extern TFilterServiceSettings FilterServiceSettings;

}  // namespace morvane
