#include "netfilter/tls/TrustStore.h"

#include <cstring>
#include <optional>
#include <vector>

#include "netfilter/tls/BrowserTrust.h"
#include "netfilter/tls/Certificates.h"
#include "netfilter/tls/SystemTool.h"
#include "platform/Files.h"
#include "platform/SystemPaths.h"

namespace netfilter {
namespace {

constexpr const char* kUpdateProgram = "/usr/sbin/update-ca-certificates";

std::string WithoutSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Runs update-ca-certificates on the store of the system root; true when it exits with 0.
bool UpdateStore(bool fresh, std::string& error) {
  std::vector<std::string> args = {
      kUpdateProgram,
      "--certsconf",
      platform::SystemPaths::CaCertificatesConfFile(),
      "--certsdir",
      WithoutSlash(platform::SystemPaths::CaCertificatesDir()),
      "--localcertsdir",
      WithoutSlash(platform::SystemPaths::LocalCaCertificatesDir()),
      "--etccertsdir",
      WithoutSlash(platform::SystemPaths::EtcCertsDir()),
      "--hooksdir",
      WithoutSlash(platform::SystemPaths::CaCertificatesHooksDir()),
  };
  // A removed authority leaves links behind unless the store is rebuilt from its sources.
  if (fresh) args.push_back("--fresh");
  return RunSystemTool(std::move(args), error);
}

// The file's text; empty when it is missing or cannot be read, which no certificate is.
std::string FileText(const std::filesystem::path& path) {
  constexpr std::uintmax_t kCertificateLimit = 1 << 20;
  std::optional<std::string> bytes;
  std::string unread;
  return platform::ReadWholeFile(path.string(), kCertificateLimit, bytes, unread) && bytes
             ? *bytes
             : std::string();
}

}  // namespace

std::string TrustStoreCopy(const std::string& name) {
  return platform::SystemPaths::LocalCaCertificatesDir() + name + ".crt";
}

bool AddRootToTrustStore(const std::filesystem::path& certificateFile, const std::string& name,
                         std::string& error) {
  if (!IsPlainFileName(name)) {
    error = "\"" + name + "\" is no name for the trust store";
    return false;
  }
  tls::X509Ptr certificate = tls::CertificateFromPem(FileText(certificateFile));
  if (!certificate) {
    error = certificateFile.string() + " holds no certificate";
    return false;
  }
  // Only the certificate goes in, whatever else the file holds.
  const std::string pem = tls::CertificatePem(certificate.get());
  std::string storeError;
  if (FileText(TrustStoreCopy(name)) != pem) {
    std::error_code code;
    std::filesystem::create_directories(platform::SystemPaths::LocalCaCertificatesDir(), code);
    std::filesystem::create_directories(platform::SystemPaths::EtcCertsDir(), code);
    if (const int written = platform::ReplaceFileContents(TrustStoreCopy(name), pem, 0644)) {
      storeError = "cannot write " + TrustStoreCopy(name) + ": " + std::strerror(written);
    } else if (!UpdateStore(false, storeError)) {
      // Taken out again, so that the next try finds it missing and updates anew.
      std::filesystem::remove(TrustStoreCopy(name), code);
    }
  }
  // The browsers keep stores of their own: they trust the root whatever became of the system's.
  std::string browsersError;
  const bool browsers = TrustInBrowsers(certificate.get(), name, browsersError);
  error = storeError.empty() || browsers ? storeError + browsersError
                                         : storeError + "; " + browsersError;
  return storeError.empty() && browsers;
}

bool RemoveRootFromTrustStore(const std::string& name, std::string& error) {
  if (!IsPlainFileName(name)) {
    error = "\"" + name + "\" is no name for the trust store";
    return false;
  }
  // The system store's copy goes whatever became of the browsers' trust: each failure is
  // its own, and both are told.
  std::string browsersError;
  const bool browsersUntrusted = UntrustInBrowsers(name, browsersError);
  const auto failed = [&](std::string reason) {
    error = browsersUntrusted ? std::move(reason) : browsersError + "; " + reason;
    return false;
  };
  std::error_code code;
  if (!std::filesystem::remove(TrustStoreCopy(name), code)) {
    if (code) return failed("cannot remove " + TrustStoreCopy(name) + ": " + code.message());
  } else if (std::filesystem::is_directory(platform::SystemPaths::EtcCertsDir())) {
    std::string storeError;
    if (!UpdateStore(true, storeError)) return failed(storeError);
  }
  if (!browsersUntrusted) error = browsersError;
  return browsersUntrusted;
}

}  // namespace netfilter
