#include "foundation/CompressStuff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/GzipMember.h"
#include "foundation/ScrambledGzip.h"

#include "platform/FileDescriptor.h"

namespace morvane {
namespace {

using platform::FileDescriptor;

[[noreturn]] void Fail(const std::string& what, const std::string& file, const std::string& why) {
  throw EDataFileError(what + " " + file + ": " + why);
}

std::string ReadWholeFile(const std::string& name) {
  FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) Fail("Cannot open", name, std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) Fail("Cannot read", name, std::strerror(errno));
  std::string bytes(static_cast<size_t>(info.st_size), '\0');
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 4096);  // the file may have grown
    ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("Cannot read", name, std::strerror(errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

// Writes beside the destination and renames, so a reader never sees half a file.
void ReplaceFile(const std::string& name, const std::string& bytes) {
  std::string temporary = name + ".tmp" + std::to_string(::getpid());
  {
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) Fail("Cannot write", name, std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        Fail("Cannot write", name, std::strerror(error));
      }
      done += static_cast<size_t>(n);
    }
  }
  if (::rename(temporary.c_str(), name.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    Fail("Cannot write", name, std::strerror(error));
  }
}

}  // namespace

std::string EncodeDataBytes(std::string_view text) {
  std::string stored = GzipCompress(text);
  ScrambleBytes(stored);
  return stored;
}

std::string DecodeDataBytes(std::string stored) {
  UnscrambleBytes(stored);
  return GzipDecompress(stored);
}

void EncodeDataFile(const std::string& SourceName, const std::string& DestName) {
  std::string text = ReadWholeFile(SourceName);
  std::string stored;
  try {
    stored = EncodeDataBytes(text);
  } catch (const EGzipError& error) {
    Fail("Cannot compress", SourceName, error.what());
  }
  ReplaceFile(DestName, stored);
}

std::string DecodeDataFileText(const std::string& FileName) {
  try {
    return DecodeDataBytes(ReadWholeFile(FileName));
  } catch (const EGzipError& error) {
    Fail("Damaged data file", FileName, error.what());
  }
}

void DecodeDataFile(const std::string& FileName, TStringList& List) {
  SetListText(List, DecodeDataFileText(FileName));
}

}  // namespace morvane
