/*
 * Derives the installation's identifiers from the registry: the install ID stored as ID18, the
 * settings GUID built from it, and the settings key path built from that GUID, plus a machine ID
 * taken from a network adapter address. GetInstallID creates and stores the install ID when it is
 * absent, and StartSettingsKey caches both IDs in globals. The path functions read the registry
 * afresh at every call, so the key path follows ID18 as soon as it is written.
 */
#include "foundation/SettingsKey.h"

#include <cctype>
#include <vector>

#include "foundation/GuidEx.h"
#include "foundation/IPStuff.h"
#include "foundation/RegFun.h"
#include "foundation/conIPConfig.h"

namespace morvane {

std::string InstallID;
std::string SettingsGUID;
platform::Guarded<std::string> MachineID;

namespace {

std::string ReadID18() {
  return ReadRegVariant(HKEY_LOCAL_MACHINE, InstallIDKey, "ID18", Variant("")).AsString();
}

// A hexadecimal number of any length, written in base 36 (0-9 then A-Z).
std::string HexToBase36(const std::string& text) {
  std::vector<uint8_t> digits;  // base 16, most significant first
  for (char c : text) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= '0' && c <= '9') digits.push_back(static_cast<uint8_t>(c - '0'));
    if (c >= 'A' && c <= 'F') digits.push_back(static_cast<uint8_t>(c - 'A' + 10));
  }
  // Text with no hex digits gives an empty result, while hex digits that are all zero give "0".
  if (digits.empty()) return {};
  static constexpr char kDigits36[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string result;
  // Long division by 36 until the number is zero.
  for (;;) {
    // Each pass divides the base-16 number by 36 in place and prepends the remainder: for "FF",
    // 255 = 7*36 + 3 leaves 07 and emits "3", and the next pass emits "7", giving "73".
    size_t first = 0;
    while (first < digits.size() && digits[first] == 0) ++first;
    if (first == digits.size()) break;
    unsigned remainder = 0;
    for (size_t i = first; i < digits.size(); ++i) {
      unsigned value = remainder * 16 + digits[i];
      digits[i] = static_cast<uint8_t>(value / 36);
      remainder = value % 36;
    }
    result.insert(result.begin(), kDigits36[remainder]);
  }
  return result.empty() ? "0" : result;
}

}  // namespace

std::string GetInstallID() {
  std::string id = ReadID18();
  if (id.empty()) {
    id = TGuidEx::GuidToStr(TGuidEx::NewGuid());
    WriteRegVariant(HKEY_LOCAL_MACHINE, InstallIDKey, "ID18", Variant(id));
  }
  return id;
}

std::string MakeSettingsGUID(const std::string& installID) {
  // The nine-character prefix replaces the first nine characters of the ID, so the length is kept;
  // an ID of nine characters or fewer yields the prefix alone.
  return "{519B1951" + installID.substr(std::min<size_t>(9, installID.size()));
}

std::string GetSettingsGUID() {
  std::string id = ReadID18();
  // With no ID18 stored, the GUID is empty, and so is the GUID component of SettingsKeyPath.
  return id.empty() ? std::string() : MakeSettingsGUID(id);
}

std::string SettingsKeyPath() {
  return "SOFTWARE\\Classes\\CLSID\\" + GetSettingsGUID() + "\\TALVO";
}

std::string MachineIDFromAdapters(const TconIPConfig& config) {
  std::string address;
  for (int i = 0; i < config.GetAdapterCount(); ++i) {
    address = config.GetAdapter(i).Address;
    // Takes the first adapter address longer than 15 characters, such as "00-1A-2B-3C-4D-5E"; when
    // none is that long, the last adapter's address is used, and with no adapters the address is
    // empty.
    if (address.size() > 15) break;
  }
  std::string digits;
  for (char c : address) {
    if (c != '-') digits += c;
  }
  return HexToBase36(digits);
}

std::string GetMachineID() {
  TconIPConfig config;
  config.Refresh();
  std::string key = SettingsKeyPath();
  // The adapter-derived ID is only the default: once MUID is stored, later calls return it even if
  // the adapters change, and the write-back creates it on the first call.
  std::string id =
      ReadRegVariant(HKEY_LOCAL_MACHINE, key, "MUID", Variant(MachineIDFromAdapters(config)))
          .AsString();
  WriteRegVariant(HKEY_LOCAL_MACHINE, key, "MUID", Variant(id));
  return id;
}

std::string GetLocalDNSServer() {
  // The DNS servers are network parameters: a machine without adapters still lists them.
  TconIPConfig config;
  config.ReadNetworkParams();
  for (const std::string& server : config.DNSServers) {
    // Returns the first listed server that is a valid IP, and an empty text when none is.
    if (IsValidIP(server)) return server;
  }
  return {};
}

void StartSettingsKey() {
  InstallID = ReadID18();
  // GetInstallID reads ID18 again and creates it only when it is still empty; the following write
  // stores the value even when it was already there.
  if (InstallID.empty()) InstallID = GetInstallID();
  WriteRegVariant(HKEY_LOCAL_MACHINE, InstallIDKey, "ID18", Variant(InstallID));
  SettingsGUID = GetSettingsGUID();
}

}  // namespace morvane
