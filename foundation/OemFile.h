// Typed values of the INI text kept in a scrambled file beside the program ("oem.dat"), and the
// support address the control panel shows from it.
#pragma once

#include <string>

#include "foundation/Variant.h"

namespace morvane {

// The maker's web site host: the support address while "oem.dat" names none.
inline constexpr const char* kMakerWebHost = "www.kelderan.example";
// The block page's host (`RDADD` while unset) and the default redirect DNS server's name.
inline constexpr const char* kMakerBlockPageHost = "block.kelderan.example";
inline constexpr const char* kMakerRedirectDnsHost = "dns.kelderan.example";

// Section and key are found ignoring case. The type of Default chooses the reader (integer,
// floating point or date-time, Boolean, text) and the result's type; a missing file, section or
// key, a value the reader cannot take, or a default of another type gives Default. A file that
// cannot be unscrambled raises EDataFileError.
Variant ReadScrambledIniValue(const std::string& FileName, const std::string& Section,
                              const std::string& Key, const Variant& Default);

// "VendorSupportURLDisplay" of the section "OEM" of AppDir + "oem.dat".
std::string GetSupportURL();

}  // namespace morvane
