// The support helper's routines that stand apart from its form: a registry key written as text,
// the machine's services by state, and a password-protected zip archive.
#pragma once

#include <array>
#include <stdexcept>
#include <string>

#include "foundation/RegFun.h"
#include "foundation/StringList.h"
#include "platform/Accounts.h"

namespace morvane {

// The key's values ("Name=data", the unnamed one as "Default="), then each direct subkey's
// between lines of one blank, each line ended by CR LF. Texts as stored, binary data as hex
// digits, numbers in decimal; other types have no line. A value that holds a secret or its hash
// shows only whether it is set. Empty when the key does not exist or anything fails.
std::string DumpRegistryKey(HKEY Root, const std::string& KeyPath);

enum class ServiceStateFilter { Active, Inactive, Running };

// The most enumeration data one call takes, as one buffer of the Windows call holds it: the
// services past it are left out.
inline constexpr size_t kServiceListBytes = 147492;

// Appends the display names of this computer's services that pass the filter: the services the
// system's service manager registers, then, where systemd runs the machine, its service units
// (described by their description). False, appending nothing, when the service manager cannot
// be opened with full access or ComputerName names another computer.
bool GetServiceList(const std::string& ComputerName, ServiceStateFilter Filter, TStringList& List);

class EZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Adds the files (the fourth first; an empty name adds nothing) to the zip ZipName, made when
// missing, each as an entry named by its file name alone, encrypted with the traditional PKWARE
// method and Password, deflated at the highest level or stored when that is not smaller. The
// archive and its entries are for their owner alone (0600). The files are read with the
// program's own rights; with Writer given, the archive is read and written with that account's.
// Raises EZipError naming the fault.
void ZipWithPassword(const std::string& ZipName, const std::array<std::string, 4>& Files,
                     const std::string& Password, const platform::Account* Writer = nullptr);

}  // namespace morvane
