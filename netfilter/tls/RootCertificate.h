// The install's root authority: a certificate and key kept in a folder, made once. The key file
// is readable by its owner only. A damaged or mismatched pair is reported, never replaced: a new
// root would silently part from the copy the trust stores hold, and a broken key file may be a
// sign of tampering that an administrator should see. Removing both files makes a new root.
#pragma once

#include <filesystem>
#include <string>

#include "netfilter/tls/OpenSsl.h"

namespace netfilter::tls {

struct RootAuthority {
  X509Ptr certificate;
  KeyPtr key;
};

std::filesystem::path RootCertificateFile(const std::filesystem::path& folder);  // PEM
std::filesystem::path RootKeyFile(const std::filesystem::path& folder);          // PEM, 0600

// The root of the folder, made with the subject as its common name when the folder holds no
// certificate (a key left alone, from a making that was cut short, is replaced then). A loaded
// root must carry the subject, be an authority, match its key and be valid now (platform
// clock). A false result gives the reason in error.
bool LoadOrMakeRoot(const std::filesystem::path& folder, const std::string& subject,
                    RootAuthority& root, std::string& error);

}  // namespace netfilter::tls
