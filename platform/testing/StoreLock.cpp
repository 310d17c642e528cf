/*
 * Keeps a sqlite3 shell child holding a write transaction. The constructor queues the commands
 * before forking the shell. Held reads the shell's output until "held" appears. Release, also run
 * by the destructor, closes the command pipe so the shell exits, and kills it after ten seconds.
 */
#include "platform/testing/StoreLock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <thread>

namespace platform::testing {
namespace {

// ".bail on" stops at the first error, and ".timeout 10000" lets BEGIN IMMEDIATE wait up to ten
// seconds for a lock held elsewhere. 'held' is printed only once the lock is taken.
constexpr std::string_view kTake = ".bail on\n.timeout 10000\nBEGIN IMMEDIATE;\nSELECT 'held';\n";
constexpr std::string_view kHeld = "held\n";
constexpr auto kLimit = std::chrono::seconds(10);

// Loops because write may take fewer bytes than asked; a zero or failing write gives false.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

StoreLock::StoreLock(const std::string& databaseFile) {
  int commands[2], answers[2];
  if (::pipe2(commands, O_CLOEXEC) != 0) return;
  // The shell's ends are closed in the parent when the constructor returns, so answers_ reports
  // end of file once the shell exits.
  FileDescriptor shellInput(commands[0]);
  commands_ = FileDescriptor(commands[1]);
  if (::pipe2(answers, O_CLOEXEC) != 0) return;
  answers_ = FileDescriptor(answers[0]);
  FileDescriptor shellOutput(answers[1]);
  // Written before the shell runs: no write can meet a shell that failed to start.
  if (!WriteAll(commands_.get(), kTake)) return;
  // On fork failure pid_ is -1, and Held and Release do nothing.
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only system calls from here: the parent's other threads are not copied.
    ::dup2(shellInput.get(), STDIN_FILENO);
    ::dup2(shellOutput.get(), STDOUT_FILENO);
    ::execl("/usr/bin/sqlite3", "sqlite3", "-batch", databaseFile.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

StoreLock::~StoreLock() {
  Release();
}

bool StoreLock::Held() {
  if (pid_ <= 0) return false;
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (answer.find(kHeld) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{answers_.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[256];
    const ssize_t got = ::read(answers_.get(), buffer, sizeof buffer);
    if (got <= 0) return false;
    answer.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

void StoreLock::Release() {
  if (pid_ <= 0) return;
  commands_ = FileDescriptor();  // the shell ends at the end of its input, letting the lock go
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

}  // namespace platform::testing
