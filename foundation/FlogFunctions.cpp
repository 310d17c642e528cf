#include "foundation/FlogFunctions.h"

#include <memory>
#include <mutex>

#include "foundation/GzipMember.h"
#include "foundation/LoggerUDP.h"
#include "foundation/OsDetect.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "foundation/SystemFacts.h"
#include "foundation/UdpClient.h"
#include "platform/FoldedText.h"
#include "platform/Guarded.h"
#include "platform/IgnoredError.h"

namespace morvane {
namespace {

// Replaced whole by module start and stop; a send holds its own reference. Null when absent.
platform::Guarded<std::shared_ptr<UdpClient>> reportClient;

std::mutex lastReportMutex;
std::string lastReport;  // guarded by lastReportMutex

// Checking and taking the text is one step, so a report sent from several threads at once
// still goes out once.
bool TakeIfNew(std::string_view text) {
  std::lock_guard lock(lastReportMutex);
  if (text.empty() || platform::EqualsFolded(text, lastReport)) return false;
  lastReport = text;
  return true;
}

std::string ShortUserOrSystem() {
  try {
    return ShortUserName(GetInteractiveUser());
  } catch (const std::exception&) {
    return "System";
  }
}

// The filter service keeps its identifier from its start, so that a report from a handler
// thread neither reads nor writes the settings store; a program without one reads it there.
std::string ReportMachineID() {
  std::string id = MachineID.Get();
  return id.empty() ? GetMachineID() : id;
}

}  // namespace

void SendReport(std::string_view text) {
  try {
    if (!TakeIfNew(text)) return;
    std::shared_ptr<UdpClient> client = reportClient.Get();
    if (!client) return;
    std::string user = ShortUserOrSystem();
    std::string line = GetLocalIP() + kReportProductTag + ReportMachineID() + ") " +
                       GetMachineName() + "(" + user + ") " + "(" +
                       GetLocaleString(LOCALE_SABBREVLANGNAME) + ") " + std::string(text);
    client->Send(GzipCompress(line));
  } catch (const std::exception&) {
    // Lost; its text still counts as the last report.
    platform::NoteIgnoredError("sending a report");
  }
}

void SetReportHost(std::string host) {
  if (std::shared_ptr<UdpClient> client = reportClient.Get()) client->SetHost(std::move(host));
}

void StartFlogFunctions() {
  try {
    std::string key = SettingsKeyPath();
    std::string host = ReadBase64Setting(HKEY_LOCAL_MACHINE, key, "FHost", kReportServerHost);
    // Read and written back so the value exists; the reports' port does not follow it.
    ReadScrambledIntSetting(HKEY_LOCAL_MACHINE, key, "FPort", kReportPort);
    reportClient.Set(std::make_shared<UdpClient>(host, kReportPort));
  } catch (const std::exception&) {
    reportClient.Set(nullptr);
  }
}

void StopFlogFunctions() {
  reportClient.Set(nullptr);
  std::lock_guard lock(lastReportMutex);
  lastReport.clear();
}

}  // namespace morvane
