#include "netfilter/tls/BrowserTrust.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "netfilter/tls/FirefoxPolicies.h"
#include "netfilter/tls/FirefoxRoots.h"
#include "platform/Files.h"
#include "platform/SystemPaths.h"

namespace netfilter {
namespace {

namespace fs = std::filesystem;

// A policies.json or note longer than this is no file of a browser's policies or of ours.
constexpr std::uintmax_t kFileLimit = 1 << 20;

// What TrustInBrowsers made and found, for the removal: the folders it made, in making order,
// and Firefox's policies.json as it was before (into which earlier versions merged a device). Kept
// as lines "folder PATH", then "firefox none" or "firefox SIZE" and that many bytes.
struct Note {
  std::vector<std::string> folders;
  std::optional<std::string> firefoxBefore;
};

std::string NoteFile(const std::string& name) {
  return platform::SystemPaths::DriversDir() + name + "-browsers.note";
}

std::string NoteText(const Note& note) {
  std::string text;
  for (const std::string& folder : note.folders) text += "folder " + folder + "\n";
  if (note.firefoxBefore) {
    text += "firefox " + std::to_string(note.firefoxBefore->size()) + "\n" + *note.firefoxBefore;
  } else {
    text += "firefox none\n";
  }
  return text;
}

// The file's bytes; none when there is no file. False with the reason when it cannot be read.
bool ReadFile(const std::string& path, std::optional<std::string>& bytes, std::string& error) {
  return platform::ReadWholeFile(path, kFileLimit, bytes, error);
}

bool Write(const std::string& path, const std::string& bytes, unsigned mode, std::string& error) {
  if (const int failed = platform::ReplaceFileContents(path, bytes, mode)) {
    error = "cannot write " + path + ": " + std::strerror(failed);
    return false;
  }
  return true;
}

bool Remove(const std::string& path, std::string& error) {
  std::error_code code;
  fs::remove(path, code);
  if (code) error = "cannot remove " + path + ": " + code.message();
  return !code;
}

bool ParseNote(const std::string& text, Note& note) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("folder ")) {
      note.folders.push_back(line.substr(7));
    } else if (line == "firefox none") {
      return at == text.size();
    } else if (line.starts_with("firefox ")) {
      const std::string size = line.substr(8);
      if (size.empty() || size.size() > 7 || size.find_first_not_of("0123456789") != size.npos ||
          std::stoul(size) != text.size() - at) {
        return false;
      }
      note.firefoxBefore = text.substr(at);
      return true;
    } else {
      return false;
    }
  }
}

bool WriteNote(const std::string& name, const Note& note, std::string& error) {
  std::error_code ignored;
  fs::create_directories(platform::SystemPaths::DriversDir(), ignored);
  return Write(NoteFile(name), NoteText(note), 0600, error);
}

// The note, or none when the browsers were not made to trust the root.
bool ReadNote(const std::string& name, std::optional<Note>& note, std::string& error) {
  std::optional<std::string> text;
  if (!ReadFile(NoteFile(name), text, error)) return false;
  note.reset();
  if (!text) return true;
  note.emplace();
  if (!ParseNote(*text, *note)) {
    error = NoteFile(name) + " is damaged";
    return false;
  }
  return true;
}

// Makes the folder and the missing ones above it, readable by every user, and notes each.
bool MakeFolders(const fs::path& folder, Note& note, std::string& error) {
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty() && !fs::exists(at); at = at.parent_path()) {
    missing.push_back(at);
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    std::error_code code;
    fs::create_directory(*at, code);
    if (!code) fs::permissions(*at, fs::perms(0755), code);
    if (code) {
      error = "cannot make " + at->string() + ": " + code.message();
      return false;
    }
    note.folders.push_back(at->string());
  }
  return true;
}

// The policy's value: the certificate in DER, in base64.
std::string ChromiumPolicy(X509* root) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(root, &der);
  if (length <= 0) return {};
  std::string base64(4 * ((static_cast<std::size_t>(length) + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), der, length);
  OPENSSL_free(der);
  return "{\n  \"CACertificates\": [\"" + base64 + "\"]\n}\n";
}

// The security device through which earlier versions had Firefox read the system store: its
// policy loaded it after, or racing, a profile's first connection, and the profiles kept it.
std::string FirefoxDeviceName(const std::string& name) {
  return name + ": system trust store";
}

// Takes the device out of policies.json where an earlier version merged it.
bool FirefoxUntrusts(const std::string& name, const Note& note, std::string& error) {
  const std::string path = platform::SystemPaths::FirefoxPoliciesFile();
  std::optional<std::string> file;
  if (!ReadFile(path, file, error)) return false;
  if (!file || file == note.firefoxBefore) return true;
  std::optional<std::string> rest;
  if (!WithoutSecurityDevice(*file, note.firefoxBefore, FirefoxDeviceName(name), rest, error)) {
    error = path + " still loads p11-kit's trust module: " + error;
    return false;
  }
  if (!rest) return Remove(path, error);
  return rest == file || Write(path, *rest, 0644, error);
}

}  // namespace

std::string ChromiumPolicyFile(const std::string& name) {
  return platform::SystemPaths::ChromiumPoliciesDir() + name + ".json";
}

bool TrustInBrowsers(X509* root, const std::string& name, std::string& error) {
  std::optional<Note> note;
  if (!ReadNote(name, note, error)) return false;
  const std::optional<std::string> noted = note ? std::optional(NoteText(*note)) : std::nullopt;
  if (!note) {
    note.emplace();
    if (!ReadFile(platform::SystemPaths::FirefoxPoliciesFile(), note->firefoxBefore, error)) {
      return false;
    }
  }
  // Noted before anything changes, so that a removal after a failure here finds it all.
  if (!MakeFolders(fs::path(platform::SystemPaths::ChromiumPoliciesDir()).parent_path(), *note,
                   error) ||
      (NoteText(*note) != noted && !WriteNote(name, *note, error))) {
    return false;
  }
  std::vector<std::string> failures;
  std::optional<std::string> chromium;
  const std::string policy = ChromiumPolicy(root);
  if (policy.empty()) {
    failures.push_back("the root has no DER form for Chromium");
  } else if (!ReadFile(ChromiumPolicyFile(name), chromium, error) ||
             (chromium != policy && !Write(ChromiumPolicyFile(name), policy, 0644, error))) {
    failures.push_back(error);
  }
  if (!FirefoxUntrusts(name, *note, error) || !FirefoxReadsTheSystemStore(error)) {
    failures.push_back(error);
  }
  error.clear();
  for (const std::string& failure : failures) error += (error.empty() ? "" : "; ") + failure;
  return failures.empty();
}

bool UntrustInBrowsers(const std::string& name, std::string& error) {
  std::optional<Note> note;
  if (!Remove(ChromiumPolicyFile(name), error) || !FirefoxReadsItsOwnRoots(error) ||
      !ReadNote(name, note, error)) {
    return false;
  }
  if (!note) return true;
  if (!FirefoxUntrusts(name, *note, error)) return false;
  // A folder that holds what another put there stays.
  for (auto folder = note->folders.rbegin(); folder != note->folders.rend(); ++folder) {
    std::error_code ignored;
    fs::remove(*folder, ignored);
  }
  return Remove(NoteFile(name), error);
}

}  // namespace netfilter
