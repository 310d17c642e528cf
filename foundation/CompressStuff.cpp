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
#include "platform/Files.h"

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

// The codec's faults, with the file they are in.
template <class Call>
auto Decoding(const std::string& name, Call call) {
  try {
    return call();
  } catch (const EGzipError& error) {
    Fail("Damaged data file", name, error.what());
  }
}

// Reads a scrambled file from its start a chunk at a time and unscrambles each chunk.
class UnscrambledChunks {
 public:
  UnscrambledChunks(int fd, const std::string& name, size_t chunkSize)
      : fd_(fd), name_(name), bytes_(std::max<size_t>(chunkSize, 1), '\0') {}

  // The next chunk of the member; empty at the end of the file.
  std::string_view Next() {
    ssize_t got;
    do {
      got = ::pread(fd_, bytes_.data(), bytes_.size(), offset_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) Fail("Cannot read", name_, std::strerror(errno));
    offset_ += got;
    unscrambler_.Apply(bytes_.data(), static_cast<size_t>(got));
    return std::string_view(bytes_.data(), static_cast<size_t>(got));
  }

 private:
  const int fd_;
  const std::string& name_;
  off_t offset_ = 0;
  std::string bytes_;
  TUnscrambler unscrambler_;
};

}  // namespace

std::string EncodeDataBytes(std::string_view text) {
  std::string stored = GzipCompress(text);
  ScrambleBytes(stored);
  return stored;
}

std::string DecodeDataBytes(std::string stored) {
  UnscrambleBytes(stored);
  return GzipDecompress(stored, kMaxDataFileText);
}

void CheckDataBytes(std::string_view stored, const std::string& Name,
                    const std::function<void(std::string_view)>& Text) {
  TUnscrambler unscrambler;
  GzipMemberReader member(GzipMemberReader::kTextPieceSize, kMaxDataFileText);
  std::string piece;
  while (!stored.empty() && !member.Complete()) {
    piece.assign(stored.substr(0, DataFileLines::kChunkSize));
    stored.remove_prefix(piece.size());
    unscrambler.Apply(piece.data(), piece.size());
    std::string_view bytes = piece;
    for (std::string_view text;
         !(text = Decoding(Name, [&] { return member.Read(bytes); })).empty();) {
      Text(text);
    }
  }
  Decoding(Name, [&] { member.Finish(); });
}

void EncodeDataFile(const std::string& SourceName, const std::string& DestName) {
  std::string text = ReadWholeFile(SourceName);
  std::string stored;
  try {
    stored = EncodeDataBytes(text);
  } catch (const EGzipError& error) {
    Fail("Cannot compress", SourceName, error.what());
  }
  if (const int error = platform::ReplaceFileContents(DestName, stored); error != 0) {
    Fail("Cannot write", DestName, std::strerror(error));
  }
}

void DecodeDataFile(const std::string& FileName, TStringList& List) {
  SetListText(List, Decoding(FileName, [&] { return DecodeDataBytes(ReadWholeFile(FileName)); }));
}

DataFileLines::DataFileLines(const std::string& FileName, size_t ChunkSize)
    : DataFileLines(FileName, nullptr, ChunkSize) {}

DataFileLines::DataFileLines(const std::string& FileName,
                             const std::function<void(std::string_view)>& Check, size_t ChunkSize)
    : name_(FileName), fd_(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC)), chunkSize_(ChunkSize) {
  if (!fd_.valid()) Fail("Cannot open", name_, std::strerror(errno));
  opened_ = Stat();
  checked_ = Read(Check);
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
  GzipMemberReader member(chunkSize_, kMaxDataFileText);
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
