// The install identifier, the per-install settings key derived from it, and the machine
// identifier.
#pragma once

#include <string>

#include "platform/Guarded.h"

namespace morvane {

class TconIPConfig;

// HKEY_LOCAL_MACHINE key of the install identifier `ID18`; the same in every installation.
inline constexpr const char* InstallIDKey =
    "SOFTWARE\\Classes\\CLSID\\{7D08255E-B98D-4787-B81F-9D50ED97F9A2}\\TALVO";

// Set by StartSettingsKey before the program's other threads start; read-only afterwards.
extern std::string InstallID;
extern std::string SettingsGUID;
// Empty until the filter service's start sets it from GetMachineID; read by any thread.
extern platform::Guarded<std::string> MachineID;

std::string GetInstallID();
std::string MakeSettingsGUID(const std::string& installID);
std::string GetSettingsGUID();
// "SOFTWARE\Classes\CLSID\" + GetSettingsGUID() + "\TALVO", from a fresh read of `ID18`.
std::string SettingsKeyPath();
// Raises EconIPConfigError when the adapters cannot be listed.
std::string GetMachineID();
std::string GetLocalDNSServer();

// The identifier that an adapter list gives before any stored `MUID` is consulted.
std::string MachineIDFromAdapters(const TconIPConfig& config);

// The module's start-up: reads or creates `ID18`, writes it back, computes SettingsGUID.
void StartSettingsKey();

}  // namespace morvane
