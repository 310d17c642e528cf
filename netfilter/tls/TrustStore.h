// The install's root in the system trust store while HTTPS filtering is on, so that programs
// trust the leaves the interception shows them. Debian's store: the PEM as
// <name>.crt among the machine's own authorities, then update-ca-certificates (run from an
// argument list, no shell); the browsers, which keep stores of their own, follow it
// (BrowserTrust). Every folder it touches is one of SystemPaths, passed to it explicitly: under
// a private root (MORVANE_ROOT) it builds a store there and never touches the machine's own.
#pragma once

#include <filesystem>
#include <string>

namespace netfilter {

// The copy the store holds of the root named `name` (a plain file name such as the product's).
std::string TrustStoreCopy(const std::string& name);

// Copies the root certificate (a PEM file) into the store under the name and updates the store
// when the copy was not there or differed; the browsers trust it whatever became of the store.
// False with the reasons in error; a copy whose update failed is taken out again, so that the
// next call tries the update anew.
bool AddRootToTrustStore(const std::filesystem::path& certificateFile, const std::string& name,
                         std::string& error);

// Takes the browsers' trust back, and the copy out, rebuilding the store when there was one; true
// when nothing of it is left.
bool RemoveRootFromTrustStore(const std::string& name, std::string& error);

}  // namespace netfilter
