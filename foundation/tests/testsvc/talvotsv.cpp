// The test service "TALVOTSV". Its behaviour comes from ROOT/etc/talvotsv.conf, lines of
// key=value:
//   start=ok|fail|hang   report running, report a failed start, or never finish the start
//   startDelayMs=N       time the start handler takes before it decides
//   startSteps=N         then N more seconds, waited a second at a time as a long start waits
//   stopDelayMs=N        time the stop handler takes
//   install=veto         BeforeInstall refuses the install
//   errors=message       command errors as the update and log services show them
// Every event appends a line ("AfterInstall", "Start <pid>", "Timer <pid>", ...) to
// ROOT/var/log/talvotsv.log.
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "foundation/ServiceCommandLine.h"
#include "foundation/Startup.h"
#include "platform/ServiceModule.h"
#include "platform/SystemPaths.h"

namespace {

std::map<std::string, std::string> ReadConfig() {
  std::map<std::string, std::string> config;
  std::ifstream in(platform::SystemPaths::SystemEtcDir() + "talvotsv.conf");
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) config[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return config;
}

int ConfigNumber(const std::map<std::string, std::string>& config, const std::string& key) {
  auto found = config.find(key);
  return found == config.end() ? 0 : std::atoi(found->second.c_str());
}

void Trace(const std::string& line) {
  std::string folder = platform::SystemPaths::Root() + "var/log/";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::ofstream(folder + "talvotsv.log", std::ios::app) << line << "\n";
}

class TestService : public platform::ServiceModule {
 public:
  TestService() : ServiceModule("TestService") {
    ServiceName = "TALVOTSV";
    DisplayName = "TALVO Test Service";
    Description = DisplayName;
    BeforeInstall = [this](bool& install) {
      Trace("BeforeInstall");
      if (config_["install"] == "veto") install = false;
    };
    AfterInstall = [] { Trace("AfterInstall"); };
    BeforeUninstall = [](bool&) { Trace("BeforeUninstall"); };
    AfterUninstall = [] { Trace("AfterUninstall"); };
    OnStart = [this](bool& started) { NtServiceStart(started); };
    OnStop = [this](bool& stopped) { NtServiceStop(stopped); };
  }

 private:
  void NtServiceStart(bool& started) {
    std::string pid = std::to_string(::getpid());
    Trace("Start " + pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(ConfigNumber(config_, "startDelayMs")));
    for (int step = ConfigNumber(config_, "startSteps"); step > 0; --step) {
      SleepUnlessStopRequested(std::chrono::seconds(1));
    }
    if (config_["start"] == "hang") {
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (config_["start"] == "fail") {
      started = false;
      return;
    }
    // A timer on the service thread, as the services arm theirs.
    timer_ = std::make_unique<asio::steady_timer>(IoContext(), std::chrono::milliseconds(20));
    timer_->async_wait([pid](const std::error_code& error) {
      if (!error) Trace("Timer " + pid);
    });
  }

  void NtServiceStop(bool&) {
    Trace("Stop " + std::to_string(::getpid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(ConfigNumber(config_, "stopDelayMs")));
    timer_.reset();
  }

  std::map<std::string, std::string> config_ = ReadConfig();
  std::unique_ptr<asio::steady_timer> timer_;  // service thread only
};

}  // namespace

int main(int argc, char** argv) {
  morvane::StartFoundation(morvane::WithLogSenders::kNo);
  morvane::ServiceProgram program;
  program.ServiceName = "TALVOTSV";
  program.DisplayName = "TALVO Test Service";
  program.CreateModule = [] { return std::make_unique<TestService>(); };
  if (ReadConfig()["errors"] == "message") {
    program.Errors = morvane::CommandErrorHandling::MessageUnlessSilent;
  }
  return morvane::RunServiceProgram(program, argc, argv);
}
