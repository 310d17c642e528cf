#include "netfilter/tls/SystemTool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/FileDescriptor.h"

extern char** environ;

namespace netfilter {
namespace {

// What is kept of the program's output for a failure's reason.
constexpr size_t kOutputLimit = 2048;

}  // namespace

bool RunSystemTool(std::vector<std::string> args, std::string& error) {
  const std::string name = std::filesystem::path(args.at(0)).filename().string();
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    error = "cannot run " + name + ": " + std::strerror(errno);
    return false;
  }
  platform::FileDescriptor readEnd(ends[0]);
  platform::FileDescriptor writeEnd(ends[1]);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, writeEnd.get(), 1);
  posix_spawn_file_actions_adddup2(&files, writeEnd.get(), 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0].c_str(), &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  writeEnd = platform::FileDescriptor();
  if (spawned != 0) {
    error = "cannot run " + args[0] + ": " + std::strerror(spawned);
    return false;
  }

  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
    if (output.size() > kOutputLimit) output.erase(0, output.size() - kOutputLimit);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  error = name + " failed (status " + std::to_string(status) + "): " + output;
  return false;
}

}  // namespace netfilter
