/*
 * Spawns a program with posix_spawn, with its standard input on /dev/null and its output and error
 * each on a pipe. It then polls both pipes until they close or the time limit passes, and reaps
 * the child for its exit status. Environment merges this process's variables with the extra ones,
 * and ProgramPath resolves bare names against the build's binary folder. A failure to make the
 * pipes or to spawn leaves exitCode at -1.
 */
#include "platform/testing/RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>

extern char** environ;

namespace platform::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Merges environ with extra into NAME=value strings sorted by name. An extra variable replaces an
// inherited one of the same name, and entries without '=' are dropped.
std::vector<std::string> Environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> variables;
  std::vector<std::string> order;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    variables[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : extra) variables[name] = value;
  std::vector<std::string> env;
  for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

// "tool" becomes MORVANE_BIN_DIR directly followed by "tool", so that folder must end in a
// separator; "./tool" is kept as given.
std::string ProgramPath(const std::string& program) {
  return program.find('/') != std::string::npos ? program : std::string(MORVANE_BIN_DIR) + program;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& extraEnvironment,
                         std::chrono::milliseconds timeLimit) {
  ProgramResult result;
  std::string path = ProgramPath(program);
  int out[2], err[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; only the dup2 copies on 1 and 2
  // survive exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }

  // argv[0] is the resolved path; argv points into argvText, which must outlive the spawn.
  std::vector<std::string> argvText{path};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = Environment(extraEnvironment);
  std::vector<char*> envp;
  for (std::string& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, out[1], 1);
  posix_spawn_file_actions_adddup2(&files, err[1], 2);
  auto start = Clock::now();
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &files, nullptr, argv.data(), envp.data());
  // The reads below see end of file only once every write end is closed, the parent's included.
  posix_spawn_file_actions_destroy(&files);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    // posix_spawn returns the error number instead of setting errno.
    result.errors = std::strerror(rc);
    return result;
  }

  // Read both pipes until the child and everything that inherited them closed them.
  auto deadline = start + timeLimit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errors};
  int open = 2;
  while (open > 0) {
    // The time left is recomputed each round, so timeLimit bounds the whole loop rather than each
    // poll.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe gets fd -1, which poll ignores.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // After a time-out, these are the descriptors still open.
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }

  int wstatus = 0;
  // Reaps the child even after SIGKILL, retrying on EINTR.
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  if (WIFEXITED(wstatus)) result.exitCode = WEXITSTATUS(wstatus);
  // Example: a child ended by SIGKILL (9) reports 137.
  if (WIFSIGNALED(wstatus)) result.exitCode = 128 + WTERMSIG(wstatus);
  return result;
}

}  // namespace platform::testing
