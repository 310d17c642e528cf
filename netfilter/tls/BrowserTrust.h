// The browsers' trust in the install's root, for every user of the machine, beside the system
// store's: Debian's chromium and firefox-esr do not read the store that update-ca-certificates
// writes. Chromium takes the root from a managed policy file of our own (CACertificates);
// Firefox reads that system store through p11-kit's trust module in place of its built-in roots
// (FirefoxRoots). No user's profile is touched. What the adding made (folders) and found (the
// administrator's policies.json, into which earlier versions merged p11-kit's module as a
// security device, taken out again now) is noted among the driver's files, so that the removal
// gives back what was there. Every location is one of SystemPaths.
#pragma once

#include <string>

#include "netfilter/tls/OpenSsl.h"

namespace netfilter {

// Chromium's policy file for the root named `name` (a plain file name).
std::string ChromiumPolicyFile(const std::string& name);

// The browsers trust the root. False with the reasons in error; what could be done is done.
bool TrustInBrowsers(X509* root, const std::string& name, std::string& error);

// Takes back what TrustInBrowsers did; true when nothing of it is left.
bool UntrustInBrowsers(const std::string& name, std::string& error);

}  // namespace netfilter
