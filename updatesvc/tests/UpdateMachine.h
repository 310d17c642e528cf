// A private machine for in-process tests of the update service: its own root with the
// parental product's marker in the program folder, a console channel switched on and received
// by the test, `UDS` naming the test's update server, which serves every file of a fresh
// pass. The clock is frozen; the test's thread is the service thread, so the passes run when
// the test moves the clock.
#pragma once

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "foundation/CompressStuff.h"
#include "foundation/FlogFunctions.h"
#include "foundation/GzipMember.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "foundation/Startup.h"
#include "platform/Clock.h"
#include "platform/testing/HttpFileServer.h"
#include "platform/testing/LocalTime.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/UdpReceiver.h"
#include "updatesvc/StampText.h"
#include "updatesvc/talvoUpdSvService.h"

namespace morvane::updatesvc::testing {

using namespace std::chrono_literals;
using platform::testing::HttpFileServer;

inline const std::vector<std::string> kParentalLists = {
    "QVAdult.dat",    "QVAuctions.dat",    "QVChat.dat",     "QVChatflags.dat", "QVDating.dat",
    "QVFiltList.dat", "QVFreeEmail.dat",   "QVGambling.dat", "QVJobs.dat",      "QVK12.dat",
    "QVK12fun.dat",   "QVMalUri.dat",      "QVPrivacy.dat",  "QVProxies.dat",   "QVSclNet.dat",
    "QVAds.dat",      "QVSearchWords.dat", "ip58.dat"};

// A country database: one record whose two leaves name the United States and Japan.
inline std::string CountryDatabase() {
  std::string bytes;
  for (uint32_t link : {0xFFFF00u + 225, 0xFFFF00u + 111}) {
    for (int shift = 0; shift < 24; shift += 8) bytes += static_cast<char>((link >> shift) & 0xFF);
  }
  return bytes;
}

// The text the server's copy of a list holds.
inline std::string ListText(const std::string& name) {
  return "served " + name + "\r\nline 2";
}

inline void StoreText(const char* name, const std::string& value) {
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant(value));
}
inline void StoreScrambled(const char* name, int32_t value) {
  StoreText(name, EncodeScrambledInt(value));
}
inline std::string StoredText(const char* name) {
  return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant("")).AsString();
}
inline bool Stored(const char* name) {
  return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant("(none)"))
             .AsString() != "(none)";
}
inline int32_t StoredScrambled(const char* name) {
  return DecodeScrambledInt(StoredText(name));
}
inline std::string Stamp(const char* subkey, const std::string& tag = "QV") {
  return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath() + "\\" + subkey, tag, Variant(""))
      .AsString();
}
inline void StoreStamp(const char* subkey, platform::Clock::TimePoint when,
                       const std::string& tag = "QV") {
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath() + "\\" + subkey, tag,
                  Variant(StampText(when)));
}

class UpdateMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.WriteFile("var/lib/Kelderan/Morvane/Cfg/logdebug.dat", "");
    StartSettingsKey();
    StoreText("CPort", EncodeScrambledInt(console_.Port()));
    StoreText("UDS", server_.Host());
    StartFoundation(WithLogSenders::kUpdateService);
    AppDir.Set(root_.Path() + "opt/morvane/");
    root_.WriteFile("opt/morvane/#QV.txt", "");
    platform::Clock::SetNow(platform::testing::LocalTime(2026, 3, 14, 9, 0, 0));
    ServeAll();
    service_.Pass.ReadTimeout = 1s;
  }

  void TearDown() override {
    service_.StopWork();
    StopLoggerUDP();
    StopFlogFunctions();
    QXPresent = false;
    QVPresent = false;
    QWPresent = false;
  }

  // Every file a pass of any product asks for.
  void ServeAll() {
    for (const std::string& name : kParentalLists) {
      server_.Put(name, name == "ip58.dat" ? CountryDatabase() : EncodeDataBytes(ListText(name)));
    }
    for (const char* name : {"QVCfgs.dat", "QVSearchWords.dat", "QVBodyWords.dat", "QVDeltas.dat",
                             "QVQXCfgs.dat", "QVQXAds.dat"}) {
      server_.Put(name, EncodeDataBytes(ListText(name)));
    }
  }

  void Start() { service_.StartWork(); }
  // The clock moves on by `time` and the service thread takes its turn; an exception that
  // escapes a pass goes where the service sends it.
  void Pass(std::chrono::milliseconds time) {
    platform::Clock::Advance(time);
    asio::io_context& io = service_.IoContext();
    io.restart();
    try {
      io.poll();
    } catch (const std::exception& error) {
      service_.AppException(error);
    }
  }
  // One pass at once.
  void RunPass() {
    Start();
    Pass(kFirstPassDelay);
  }

  // The console lines that have come.
  std::vector<std::string> Console() {
    std::vector<std::string> lines;
    while (std::optional<std::string> datagram = console_.Receive(150ms)) {
      lines.push_back(GzipDecompress(*datagram));
    }
    return lines;
  }
  // The texts of today's update log of the product, after "<date time> - ".
  std::vector<std::string> UpdateLog(const std::string& file = "") {
    const std::string path = file.empty() ? UpdateLogDir.Get() + "QV20260314.txt" : file;
    std::vector<std::string> texts;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return texts;
    const std::string content = platform::testing::ReadFile(path);
    size_t start = 0;
    for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = content.substr(start, end - start);
      const size_t text = line.find(" - ");
      texts.push_back(text == std::string::npos ? line : line.substr(text + 3));
    }
    return texts;
  }
  std::string Filt(const std::string& name) { return FiltDir.Get() + name; }
  // The text of a scrambled file; "(missing)" or "(damaged)" otherwise.
  static std::string DataText(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return "(missing)";
    try {
      return DecodeDataBytes(platform::testing::ReadFile(path));
    } catch (const std::exception&) {
      return "(damaged)";
    }
  }
  // In the services' temporary folder.
  std::string Temp(const std::string& name) { return root_.Path() + "var/lib/talvo/tmp/" + name; }

  platform::testing::TempRoot root_;
  platform::testing::UdpReceiver console_;
  HttpFileServer server_;
  TzqsServiceSvc service_;
};

}  // namespace morvane::updatesvc::testing
