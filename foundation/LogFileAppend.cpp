#include "foundation/LogFileAppend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/FileDescriptor.h"
#include "platform/Files.h"

namespace morvane {
namespace {

using platform::FileDescriptor;

int OpenForAppend(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Open failures that waiting can mend; a missing folder or a folder in the file's place cannot.
bool MayPass(int error) {
  return error == EAGAIN || error == EBUSY || error == ETXTBSY || error == EMFILE ||
         error == ENFILE;
}

// How much of data reached the file: all of it unless a write failed.
size_t WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t written = write(fd, data.data() + done, data.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  return done;
}

// Lines of data, the last counted although it lacks its line end.
size_t LinesIn(std::string_view data) {
  size_t lines = static_cast<size_t>(std::count(data.begin(), data.end(), '\n'));
  return lines + (!data.empty() && data.back() != '\n' ? 1 : 0);
}

}  // namespace

Appended AppendToLogFile(const std::string& path, std::string_view data, const AppendRetry& retry) {
  int fd = OpenForAppend(path);
  for (int tried = 1; fd < 0 && MayPass(errno) && tried < retry.tries; ++tried) {
    std::this_thread::sleep_for(retry.pause);
    fd = OpenForAppend(path);
  }
  if (fd < 0) return {LinesIn(data)};
  FileDescriptor file(fd);
  // What every user did is root's alone to read, in a file an older install made too.
  platform::KeepToOwner(file.get());

  bool locked = false;
  for (int tried = 1;; ++tried) {
    if (flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
      locked = true;
      break;
    }
    if (errno == EINTR) continue;
    // Not a lock another writer holds (a file system without locks): append unlocked.
    if (errno != EWOULDBLOCK || tried >= retry.tries) break;
    std::this_thread::sleep_for(retry.pause);
  }
  struct stat before {};
  const bool sized = locked && fstat(file.get(), &before) == 0;
  const size_t written = WriteAll(file.get(), data);
  if (written == data.size()) return {};  // closing releases the lock
  // A full disk took part of the data: cut it back to its last whole line, so that the next
  // line does not continue a torn one. Only under the lock is the end of the file still ours.
  const size_t lineEnd = data.substr(0, written).rfind('\n');
  const size_t whole = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
  if (sized) {
    const off_t kept = before.st_size + static_cast<off_t>(whole);
    while (ftruncate(file.get(), kept) != 0 && errno == EINTR) {
    }
  }
  return {LinesIn(data.substr(whole))};
}

}  // namespace morvane
