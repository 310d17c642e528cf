#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace platform {
namespace {

// A name beside the target that no other writer of this machine uses at the same time.
std::string BesideName(const std::string& target) {
  static std::atomic<unsigned> sequence{0};
  return target + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(++sequence);
}

int WriteWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Renames the file beside over the target; the file beside goes when that fails.
int RenameOver(const std::string& beside, const std::string& target) {
  if (std::rename(beside.c_str(), target.c_str()) == 0) return 0;
  const int error = errno;
  ::unlink(beside.c_str());
  return error;
}

// The bytes written beside the target, created with the mode (less the umask) and then given
// the exact permissions when there are some, then renamed over it.
int WriteBesideAndRename(const std::string& target, std::string_view bytes, unsigned mode,
                         std::optional<unsigned> permissions) {
  const std::string beside = BesideName(target);
  const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int error = 0;
  if (permissions && ::fchmod(fd, *permissions) != 0) error = errno;
  if (error == 0) error = WriteWhole(fd, bytes);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(beside.c_str());
    return error;
  }
  return RenameOver(beside, target);
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::uintmax_t limit, std::optional<std::string>& bytes,
                   std::string& error) {
  std::error_code code;
  const std::uintmax_t size = std::filesystem::file_size(path, code);
  if (code == std::errc::no_such_file_or_directory) {
    bytes.reset();
    return true;
  }
  if (code || size > limit) {
    error = "cannot read " + path +
            (code ? ": " + code.message() : ": longer than " + std::to_string(limit) + " bytes");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.eof() && in.fail()) {
    error = "cannot read " + path;
    return false;
  }
  bytes = std::move(text);
  return true;
}

bool FileExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

int ReplaceFileContents(const std::string& path, std::string_view bytes) {
  std::optional<unsigned> permissions;
  if (struct stat old{}; ::stat(path.c_str(), &old) == 0) permissions = old.st_mode & 07777;
  return WriteBesideAndRename(path, bytes, 0644, permissions);
}

int ReplaceFileContents(const std::string& path, std::string_view bytes, unsigned permissions) {
  // Created with no more than the permissions, so no other account can open it in between.
  return WriteBesideAndRename(path, bytes, permissions & 0777, permissions);
}

int CopyFileOver(const std::string& source, const std::string& target) {
  const std::string beside = BesideName(target);
  std::error_code error;
  if (!std::filesystem::copy_file(source, beside, error)) {
    const int copyError = error ? error.value() : EIO;
    ::unlink(beside.c_str());
    return copyError;
  }
  return RenameOver(beside, target);
}

int MoveFileOver(const std::string& source, const std::string& target) {
  if (std::rename(source.c_str(), target.c_str()) == 0) return 0;
  if (const int error = CopyFileOver(source, target); error != 0) return error;
  return ::unlink(source.c_str()) == 0 ? 0 : errno;
}

std::string MakePrivateFolder(const std::string& folder) {
  const std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
  const std::string name = (path.has_filename() ? path : path.parent_path()).string();
  std::error_code ignored;  // a parent that cannot be made fails the mkdir, which says why
  std::filesystem::create_directories(std::filesystem::path(name).parent_path(), ignored);
  if (::mkdir(name.c_str(), 0700) != 0 && errno != EEXIST) {
    return name + " cannot be made: " + std::generic_category().message(errno);
  }
  struct stat info {};
  if (::lstat(name.c_str(), &info) != 0) {
    return name + " cannot be read: " + std::generic_category().message(errno);
  }
  if (!S_ISDIR(info.st_mode)) return name + " is not a folder";
  if (info.st_uid != ::geteuid()) {
    return name + " belongs to user " + std::to_string(info.st_uid);
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return name + " can be written by other users";
  return {};
}

bool KeepToOwner(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  return (info.st_mode & 077) == 0 || ::fchmod(fd, info.st_mode & 07700) == 0;
}

void MakeOwnersFolder(const std::string& folder) {
  std::error_code ignored;  // a folder that cannot be made stays missing; its writers report
  std::filesystem::create_directories(folder, ignored);
  std::filesystem::permissions(
      folder, std::filesystem::perms::group_all | std::filesystem::perms::others_all,
      std::filesystem::perm_options::remove, ignored);
}

}  // namespace platform
