/*
 * Provides the low-level helpers behind the report and the saved zip. DumpRegistryKey writes a
 * settings-store key and its direct subkeys as name=value lines, masking secret values.
 * GetServiceList gathers services from the service manager's registrations and, on a live systemd
 * machine, systemd's units, keeps those matching a state filter and stops at a byte budget.
 * ZipWithPassword reads every file first, then opens or creates the archive, optionally acting as
 * another account, and adds each file encrypted with the password and readable only by its owner.
 */
#include "supporthelper/SupportUtils.h"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <QProcess>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/PasswordStore.h"
#include "platform/DesktopUser.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"

namespace morvane {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
// What one entry of the Windows enumeration takes besides its two UTF-16 names.
constexpr size_t kServiceEntryBytes = 44;
// The most bytes a file added to the archive may hold: far above any report.
constexpr std::uintmax_t kMaxZippedFile = std::uintmax_t{512} << 20;
constexpr int kSystemctlWaitMs = 10000;
// An entry unpacks as a plain file its owner alone reads and writes.
constexpr zip_uint32_t kEntryAttributes = (S_IFREG | S_IRUSR | S_IWUSR) << 16;

// Returns false, and the caller drops the line, for value types other than the string, binary and
// dword types handled here and for a dword that cannot be read. Secret names are masked whatever
// their type; for example, binary bytes 0x0A 0xFF give "0AFF".
bool ValueLine(const std::string& name, const platform::RegValue& value, std::string& line) {
  line = (name.empty() ? std::string("Default") : name) + "=";
  if (IsSecretValue(name)) {
    line += value.data.empty() ? kSecretNotSet : kSecretSet;
    return true;
  }
  switch (value.type) {
    case platform::RegType::Sz:
    case platform::RegType::ExpandSz:
      line += value.data;
      return true;
    case platform::RegType::Binary:
      for (const char byte : value.data) {
        line += kHex[static_cast<uint8_t>(byte) >> 4];
        line += kHex[static_cast<uint8_t>(byte) & 0x0F];
      }
      return true;
    case platform::RegType::Dword:
      if (!value.AsDword()) return false;
      line += std::to_string(*value.AsDword());
      return true;
    default:
      return false;
  }
}

void AppendValues(platform::Registry& registry, platform::RegRoot root, const std::string& path,
                  std::string& out) {
  for (const auto& [name, value] : registry.Values(root, path)) {
    std::string line;
    if (ValueLine(name, value, line)) out += line + "\r\n";
  }
}

struct ServiceEntry {
  std::string name;
  std::string displayName;
  platform::ServiceState state = platform::ServiceState::Stopped;
};

// Active is any state other than Stopped, pending states included, so every Running service is
// also Active; Inactive is exactly Stopped.
bool Passes(const ServiceEntry& entry, ServiceStateFilter filter) {
  switch (filter) {
    case ServiceStateFilter::Active:
      return entry.state != platform::ServiceState::Stopped;
    case ServiceStateFilter::Inactive:
      return entry.state == platform::ServiceState::Stopped;
    case ServiceStateFilter::Running:
      return entry.state == platform::ServiceState::Running;
  }
  return false;
}

// One entry per subkey of the services key. A service whose config or status query fails is
// skipped, and an empty display name falls back to the key name.
std::vector<ServiceEntry> ManagerServices() {
  std::vector<ServiceEntry> services;
  for (const std::string& name : platform::Registry::Machine().SubKeyNames(
           platform::RegRoot::LocalMachine, platform::kServicesKey)) {
    platform::ServiceConfig config;
    platform::ServiceStatus status;
    if (platform::ServiceManager::QueryServiceConfig(name, config) != platform::ERROR_SUCCESS ||
        platform::ServiceManager::QueryServiceStatus(name, status) != platform::ERROR_SUCCESS) {
      continue;
    }
    services.push_back(
        {name, config.displayName.empty() ? name : config.displayName, status.state});
  }
  return services;
}

// The service units of systemd, when it runs this machine; none for a private test machine.
std::vector<ServiceEntry> SystemdServices() {
  std::vector<ServiceEntry> services;
  // A set MORVANE_ROOT means a private root whose units are not this machine's, so none are
  // listed; none are listed either when systemd is not running.
  if (std::getenv("MORVANE_ROOT") != nullptr || !std::filesystem::exists("/run/systemd/system")) {
    return services;
  }
  QProcess systemctl;
  systemctl.start("systemctl", {"list-units", "--type=service", "--all", "--plain", "--no-legend",
                                "--no-pager"});
  // After 10 s systemctl is killed and reaped, and no units are reported.
  if (!systemctl.waitForFinished(kSystemctlWaitMs)) {
    systemctl.kill();
    systemctl.waitForFinished();
    return services;
  }
  // "unit load active sub description", blank-separated; the description may hold blanks.
  for (const QByteArray& line : systemctl.readAllStandardOutput().split('\n')) {
    // simplified collapses runs of whitespace, so the fields split cleanly; lines with fewer than
    // four fields, such as the empty one after the final newline, are skipped.
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 4) continue;
    ServiceEntry entry;
    entry.name = fields[0].toStdString();
    const QByteArray& active = fields[2];
    const QByteArray& sub = fields[3];
    // A sub state of "running" gives Running, an active state of inactive or failed gives Stopped,
    // and anything else, such as "activating", gives StartPending, which counts as Active but not
    // Running.
    entry.state = sub == "running" ? platform::ServiceState::Running
                  : active == "inactive" || active == "failed"
                      ? platform::ServiceState::Stopped
                      : platform::ServiceState::StartPending;
    entry.displayName = fields.size() > 4 ? fields.mid(4).join(' ').toStdString() : entry.name;
    services.push_back(std::move(entry));
  }
  return services;
}

// The size is read before the bytes, so a file larger than 512 MiB is refused before allocating. A
// file that shrank after its size was read fails the read and throws.
std::string ReadAddedFile(const std::string& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) throw EZipError("cannot read " + file + ": " + error.message());
  if (size > kMaxZippedFile) throw EZipError(file + " is too large to add");
  std::ifstream in(file, std::ios::binary);
  std::string bytes(static_cast<size_t>(size), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
    throw EZipError("cannot read " + file);
  }
  return bytes;
}

// The file name alone: no drive, folders, "." or "..".
std::string EntryName(const std::string& file) {
  // Normalising first means "/tmp/a/../report.txt" gives "report.txt". A path ending in "/" has an
  // empty file name and throws.
  const std::string name = std::filesystem::path(file).lexically_normal().filename().string();
  if (name.empty() || name == "." || name == "..") throw EZipError("no file name in " + file);
  return name;
}

// Compresses at level 9 in zlib format and compares the raw deflate length (minus 6) with the
// original. For example, 1000 bytes packing to 306 gives 300 < 1000, so deflate is chosen; a
// compression failure means the file is stored.
bool DeflateIsSmaller(const std::string& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<Bytef> out(size);
  if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION) != Z_OK) {
    return false;
  }
  // The zip entry holds the raw deflate stream, without zlib's 2-byte head and 4-byte check.
  return size - 6 < bytes.size();
}

struct ArchiveCloser {
  // zip_discard drops all unwritten changes when an exception leaves ZipWithPassword before
  // zip_close.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// The process's file creation mask for a scope: a new archive is the writer's alone from its
// creation on.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

std::string ArchiveError(zip_t* archive) {
  return zip_strerror(archive);
}

}  // namespace

std::string DumpRegistryKey(HKEY Root, const std::string& KeyPath) {
  platform::Registry& registry = platform::Registry::Machine();
  const auto root = static_cast<platform::RegRoot>(Root);
  // A damaged store or a missing key gives an empty dump.
  if (registry.Damaged() || !registry.KeyExists(root, KeyPath)) return {};
  std::string out = "** " + KeyPath + "\r\n";
  AppendValues(registry, root, KeyPath, out);
  // Only one level of subkeys is listed, each with its values between " \r\n" separators.
  for (const std::string& subkey : registry.SubKeyNames(root, KeyPath)) {
    const std::string path = KeyPath + "\\" + subkey;
    out += " \r\n** " + path + "\r\n";
    AppendValues(registry, root, path, out);
    out += " \r\n";
  }
  // A store found damaged after reading gives an empty result instead of partial text.
  return registry.Damaged() ? std::string() : out;
}

bool GetServiceList(const std::string& ComputerName, ServiceStateFilter Filter, TStringList& List) {
  // Only the local machine, an empty name, is supported; a failure to open the manager also
  // returns false and leaves List untouched.
  if (!ComputerName.empty()) return false;
  if (platform::ServiceManager::OpenManager(platform::ManagerAccess::Full) !=
      platform::ERROR_SUCCESS) {
    return false;
  }
  std::vector<ServiceEntry> services = ManagerServices();
  for (ServiceEntry& unit : SystemdServices()) services.push_back(std::move(unit));
  size_t used = 0;
  for (const ServiceEntry& entry : services) {
    if (!Passes(entry, Filter)) continue;
    // Each entry costs 44 bytes plus both names as two-byte characters with a terminator.
    // "cron"/"Cron" costs 44 + 10 + 10 = 64, and listing stops at the first entry that passes
    // kServiceListBytes. Names are appended to List without clearing it.
    used += kServiceEntryBytes + 2 * (entry.name.size() + 1) + 2 * (entry.displayName.size() + 1);
    if (used > kServiceListBytes) break;
    List.push_back(entry.displayName);
  }
  return true;
}

void ZipWithPassword(const std::string& ZipName, const std::array<std::string, 4>& Files,
                     const std::string& Password, const platform::Account* Writer) {
  struct Added {
    std::string name;
    std::string bytes;
  };
  std::vector<Added> added;
  // Slots are taken from the last to the first, and empty ones are skipped. Every file is read
  // before the archive is opened, so an unreadable file throws before the archive is touched.
  for (auto file = Files.rbegin(); file != Files.rend(); ++file) {
    if (file->empty()) continue;
    added.push_back({EntryName(*file), ReadAddedFile(*file)});
  }

  std::optional<platform::ActingAs> acting;
  if (Writer != nullptr) acting.emplace(*Writer);
  // The owner-only mask covers the archive's creation; it is declared after acting, so it is
  // restored before the account switch ends.
  const ScopedUmask privateFiles(077);
  int error = 0;
  // ZIP_CREATE also opens an existing archive, and ZIP_FL_OVERWRITE below then replaces any entry
  // of the same name.
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(ZipName.c_str(), ZIP_CREATE, &error));
  if (!archive) {
    zip_error_t detail;
    zip_error_init_with_code(&detail, error);
    const std::string message = "cannot open " + ZipName + ": " + zip_error_strerror(&detail);
    zip_error_fini(&detail);
    throw EZipError(message);
  }
  for (const Added& entry : added) {
    zip_source_t* source =
        zip_source_buffer(archive.get(), entry.bytes.data(), entry.bytes.size(), 0);
    if (source == nullptr) throw EZipError(ArchiveError(archive.get()));
    const zip_int64_t index = zip_file_add(archive.get(), entry.name.c_str(), source,
                                           ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // When zip_file_add fails, the source still belongs to the caller, so it is freed here.
      zip_source_free(source);
      throw EZipError(ArchiveError(archive.get()));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    const bool deflate = DeflateIsSmaller(entry.bytes);
    if (zip_set_file_compression(archive.get(), at, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 deflate ? 9 : 0) != 0 ||
        zip_file_set_encryption(archive.get(), at, ZIP_EM_TRAD_PKWARE, Password.c_str()) != 0) {
      throw EZipError(ArchiveError(archive.get()));
    }
  }
  // Entries an archive kept from before holds are made private too.
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t at = 0; at < entries; ++at) {
    if (zip_file_set_external_attributes(archive.get(), static_cast<zip_uint64_t>(at), 0,
                                         ZIP_OPSYS_UNIX, kEntryAttributes) != 0) {
      throw EZipError(ArchiveError(archive.get()));
    }
  }
  // The entries' bytes live in `added` until the archive is written here.
  if (zip_close(archive.get()) != 0) throw EZipError(ArchiveError(archive.get()));
  // A successful zip_close has already freed the archive, so the pointer is released so that
  // ArchiveCloser does not discard it again.
  archive.release();
  // An archive kept from before keeps its mode through the rewrite.
  if (chmod(ZipName.c_str(), S_IRUSR | S_IWUSR) != 0) {
    throw EZipError("cannot make " + ZipName + " private: " + std::strerror(errno));
  }
}

}  // namespace morvane
