/*
 * Wraps FirstAnswerText for the service's own host names and turns every exception into an empty
 * string or false. ResolveAddr follows one alias step, while GetFlagServer and CheckDNSRedirect
 * log each failure. ReportServerName supplies the stored name that GetFlagServer asks for.
 */
#include "filtersvc/dns/ServiceLookups.h"

#include "filtersvc/dns/DnsResolver.h"
#include "foundation/FlogFunctions.h"
#include "foundation/IPStuff.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "foundation/zyString.h"

namespace morvane {

std::string ResolveAddr(const std::string& server, const std::string& hostName) {
  try {
    std::string answer = FirstAnswerText(server, hostName);
    // Only one alias step is taken. If the second answer is again a name, that name is returned as
    // it is: for a chain a to b to c, the result is "c".
    if (!IsValidIP(answer)) answer = FirstAnswerText(server, answer);
    return answer;
  } catch (const std::exception&) {
    return {};
  }
}

std::string GetBlockIP(const std::string& server) {
  return ResolveAddr(server, BlockHost.Get());
}

std::string GetFlagServer(const std::string& server) {
  try {
    return FirstAnswerText(server, ReportServerName());
  } catch (const std::exception& error) {
    WriteDebugLog("Could not resolve report server using " + server + ": " + error.what());
    return {};
  }
}

bool CheckDNSRedirect(const std::string& server) {
  try {
    return IsNotEmptyStr(FirstAnswerText(server, RedirectTestHost));
  } catch (const std::exception& error) {
    WriteDebugLog("Could not resolve test domain on RedirDNS check using " + server + ": " +
                  error.what());
    return false;
  }
}

std::string ReportServerName() {
  // Read as the report client read it at start; written back there already.
  return DecodeBase64(ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "FHost",
                                     Variant(EncodeBase64(kReportServerHost)))
                          .AsString());
}

}  // namespace morvane
