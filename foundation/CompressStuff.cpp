#include "foundation/CompressStuff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The codec's faults, with the file they are in.
template <class Call>
auto Decoding(const std::string& name, Call call) {
  try {
    return call();
  } catch (const EGzipError& error) {
    Fail("Damaged data file", name, error.what());
  }
}

// Reads a scrambled file from its start a chunk at a time and unscrambles each chunk. A byte's
// unscramble needs the stored byte before it and its position modulo 16, and UnscrambleBytes
// starts at such a boundary: each chunk goes through it led by the stored bytes since the last
// boundary before the chunk, whose own results are dropped.
class UnscrambledChunks {
 public:
  UnscrambledChunks(int fd, const std::string& name, size_t chunkSize)
      : fd_(fd), name_(name), chunkSize_(std::max<size_t>(chunkSize, 1)) {}

  // The next chunk of the member; empty at the end of the file.
  std::string_view Next() {
    const size_t lead = offset_ == 0 ? 0 : static_cast<size_t>((offset_ - 1) % kBoundary) + 1;
    bytes_.resize(lead + chunkSize_);
    std::copy_n(lastStored_ + kBoundary - lead, lead, bytes_.data());
    ssize_t got;
    do {
      got = ::pread(fd_, bytes_.data() + lead, chunkSize_, offset_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) Fail("Cannot read", name_, std::strerror(errno));
    if (got == 0) return {};
    offset_ += got;
    bytes_.resize(lead + static_cast<size_t>(got));
    // Never fewer than the next lead needs: the chunk starts at the boundary before it.
    const size_t keep = std::min(bytes_.size(), kBoundary);
    std::copy_n(bytes_.data() + bytes_.size() - keep, keep, lastStored_ + kBoundary - keep);
    UnscrambleBytes(bytes_);
    return std::string_view(bytes_).substr(lead);
  }

 private:
  static constexpr size_t kBoundary = 16;

  const int fd_;
  const std::string& name_;
  const size_t chunkSize_;
  off_t offset_ = 0;
  std::string bytes_;                // the lead, then the chunk
  char lastStored_[kBoundary] = {};  // the last stored bytes read, at its end
};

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

void DecodeDataFile(const std::string& FileName, TStringList& List) {
  SetListText(List, Decoding(FileName, [&] { return DecodeDataBytes(ReadWholeFile(FileName)); }));
}

DataFileLines::DataFileLines(const std::string& FileName, size_t ChunkSize)
    : name_(FileName), fd_(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC)), chunkSize_(ChunkSize) {
  if (!fd_.valid()) Fail("Cannot open", name_, std::strerror(errno));
  opened_ = Stat();
  checked_ = Read(nullptr);
}

void DataFileLines::ForEachLine(const std::function<void(std::string_view)>& Visit) const {
  // The descriptor keeps the checked file when a new one is renamed over it, as the system's
  // writers replace files; only a write in place shows here. (A rename changes the old file's
  // ctime, so only its size and mtime tell.)
  const struct stat now = Stat();
  const bool unchanged = now.st_size == opened_.st_size &&
                         now.st_mtim.tv_sec == opened_.st_mtim.tv_sec &&
                         now.st_mtim.tv_nsec == opened_.st_mtim.tv_nsec;
  if (!unchanged || Read(Visit) != checked_) {
    Fail("Cannot read", name_, "the file changed while it was read");
  }
}

struct stat DataFileLines::Stat() const {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) Fail("Cannot read", name_, std::strerror(errno));
  return info;
}

DataFileLines::TextCheck DataFileLines::Read(
    const std::function<void(std::string_view)>& Visit) const {
  UnscrambledChunks chunks(fd_.get(), name_, chunkSize_);
  GzipMemberReader member(chunkSize_);
  LineSplitter lines;
  TextCheck check;
  const auto line = [&check, &Visit](std::string_view text) {
    ++check.lines;
    if (Visit) Visit(text);
  };
  // Only the codec's own faults are the file's: Visit's pass through as they are.
  const auto inflated = [&](std::string_view& stored) {
    return Decoding(name_, [&] { return member.Read(stored); });
  };
  for (std::string_view stored; !member.Complete() && !(stored = chunks.Next()).empty();) {
    for (std::string_view text; !(text = inflated(stored)).empty();) lines.Feed(text, line);
  }
  Decoding(name_, [&] { member.Finish(); });
  lines.Finish(line);
  check.crc = member.TextCrc();
  check.length = member.TextLength();
  return check;
}

}  // namespace morvane
