// The report client: short lines to the maker's report server, each with a header naming the
// machine, the product and the user, gzip-compressed, one UDP datagram each. Nothing is
// received and nothing about a lost report is told anywhere. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane {

// The maker's report server: the default of `FHost`.
inline constexpr const char* kReportServerHost = "reports.kelderan.example";
// Reports always go to this port, whatever `FPort` holds.
inline constexpr uint16_t kReportPort = 6016;
// Product tag and version in every report line.
inline constexpr const char* kReportProductTag = " QV20.10.5-(";

// Sends one report unless the text is empty or equals the last report's, ignoring case.
void SendReport(std::string_view text);

// The filter service puts the resolved address in place of a host name. Nothing without a
// client.
void SetReportHost(std::string host);

// Module start, after the settings key: reads and writes back `FHost` and `FPort` and makes
// the client; any failure leaves it absent. Module stop frees it and forgets the last text.
void StartFlogFunctions();
void StopFlogFunctions();

}  // namespace morvane
