/*
 * Reports this build's version and fetches the newest version text over HTTP from an address kept
 * in a guarded string that SetVersionFileURL can replace.
 */
#include "controlpanel/system/LatestVersion.h"

#include <filesystem>

#include "foundation/HttpClient.h"
#include "foundation/OemFile.h"
#include "foundation/StringList.h"
#include "foundation/SystemFacts.h"
#include "foundation/zyString.h"
#include "platform/Guarded.h"

namespace morvane {
namespace {

platform::Guarded<std::string> versionFileURL{std::string("http://") + kMakerWebHost +
                                              "/qv11version.txt"};

}  // namespace

std::string ControlPanelVersion() {
  return MORVANE_FILE_VERSION;
}

std::string ProgramFileVersion(const std::string& FileName) {
  std::error_code error;
  return std::filesystem::is_regular_file(FileName, error) ? MORVANE_FILE_VERSION : "";
}

std::string VersionFileURL() {
  return versionFileURL.Get();
}
void SetVersionFileURL(const std::string& Url) {
  versionFileURL.Set(Url);
}

bool GetLatestVersion(std::string& Version) {
  // With no local address no fetch is tried and Version stays as it was.
  if (GetLocalIP().empty()) return true;
  const HttpAnswer answer =
      HttpGet(VersionFileURL(), std::chrono::seconds(10), "Morvane v" + ControlPanelVersion());
  if (!answer.received || answer.status != 200) return false;
  TStringList lines;
  SetListText(lines, answer.body);
  const std::string text = ListText(lines);
  // Text of 5 characters or fewer leaves Version unchanged yet still counts as success; the length
  // is measured before trimming, so surrounding blanks count toward it.
  if (text.size() > 5) Version = TrimText(text);
  return true;
}

}  // namespace morvane
