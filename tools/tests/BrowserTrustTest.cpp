// Debian's chromium and firefox-esr, run by an ordinary user with fresh profiles through the
// installed filter: with HTTPS filtered they trust the install's root, and after the uninstall
// they trust it no more. The browsers read the real /etc: each runs in a mount namespace of its
// own where the private root's etc lies over the machine's (policies, trust store, hosts file).
#include <signal.h>
#include <unistd.h>

#include <QImage>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "foundation/CompressStuff.h"
#include "foundation/OemFile.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/StringList.h"
#include "netfilter/linux/LinuxDriver.h"
#include "platform/testing/ConsoleLogin.h"
#include "platform/testing/TlsOrigin.h"
#include "tools/tests/InstalledMachine.h"

namespace morvane {
namespace {

using ::testing::AnyOf;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kFirefox = "/usr/bin/firefox-esr";
constexpr const char* kOrigin = "10.250.0.80";
constexpr uid_t kUser = 1000;
constexpr const char* kBlockPageMark = "<meta http-equiv=\"REFRESH\"";
constexpr const char* kCertificateError = "net::ERR_CERT_AUTHORITY_INVALID";

// A folder of the ordinary user's for the profiles and pictures, gone with the object.
class UserFolder {
 public:
  UserFolder() {
    char name[] = "/tmp/morvane-browsers-XXXXXX";
    if (::mkdtemp(name) == nullptr) return;
    path_ = std::string(name) + "/";
    if (::chown(name, kUser, kUser) != 0) path_.clear();
  }
  ~UserFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// How much of the picture is not white: none for an empty page, a good part for one of text.
double InkOf(const std::string& png) {
  const QImage image(QString::fromStdString(png));
  if (image.isNull()) return -1;
  std::size_t inked = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) inked += image.pixel(x, y) != 0xffffffff;
  }
  return static_cast<double>(inked) / (image.width() * image.height());
}

class BrowserTrustTest : public InstallTest {
 protected:
  BrowserTrustTest() { addresses_ = {std::string(kOrigin) + "/32"}; }

  void SetUp() override {
    for (const char* browser : {kChromium, kFirefox}) {
      if (!fs::exists(browser)) {
        GTEST_SKIP() << browser << " is not installed (./setup.sh installs chromium and "
                     << "firefox-esr for this test)";
      }
    }
    ASSERT_FALSE(user_.Path().empty());
    InstallTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The console user, whose settings filter the ordinary user's connections, with a list that
    // blocks one of the sites.
    InitFolders();
    root_.WriteFile(CfgDir.Get().substr(root_.Path().size()) + "alice.cfg",
                    EncodeDataBytes(ListText({"1;qvadult;" + std::string(168, '0')})));
    root_.WriteFile(UserDir.Get().substr(root_.Path().size()) + "QVBlock.dat",
                    EncodeDataBytes(ListText({"blocked.example"})));
  }

  // The sites' names, a resolver that stays on loopback, and alice at the console.
  void MakeMachine() override {
    InstallTest::MakeMachine();
    root_.WriteFile("etc/hosts",
                    std::string(kOwnerHosts) + kOrigin + "\tsecure.example blocked.example\n");
    root_.WriteFile("etc/resolv.conf", "nameserver 127.0.0.1\n");
    platform::testing::LogOnAtConsole(root_, "alice");
  }

  // The browser as the ordinary user, with the private root's etc and firefox-esr's folder over
  // the machine's.
  ProgramResult AsUser(std::vector<std::string> command) const {
    const std::string script =
        "mount -t overlay morvane-etc -o lowerdir=" + root_.Path() + "etc:/etc /etc && " +
        "mount -t overlay morvane-firefox -o lowerdir=" + root_.Path() +
        "usr/lib/firefox-esr:/usr/lib/firefox-esr /usr/lib/firefox-esr && exec setpriv --reuid=" +
        std::to_string(kUser) + " --regid=" + std::to_string(kUser) + " --clear-groups \"$@\"";
    command.insert(command.begin(),
                   {"--mount", "--propagation", "private", "/bin/sh", "-c", script, "browser"});
    return platform::testing::RunProgram("/usr/bin/unshare", command, {{"HOME", user_.Path()}},
                                         300s);
  }

  // The page's DOM as chromium shows it, with a profile of its own; its complaints in errors.
  // The DOM is taken once the page's own timers have run in virtual time, which waits for the
  // network: a page that refreshes at once is shown where the refresh led, never half-way.
  ProgramResult Chromium(const std::string& url) {
    const std::string profile = user_.Path() + "chromium-" + std::to_string(++profiles_);
    return AsUser({kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                   "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                   "--virtual-time-budget=5000", "--dump-dom", url});
  }

  // Firefox's picture of the page, from the profile; the picture's path, empty when Firefox
  // showed no page. On a page it cannot show (a certificate error) Firefox never ends: it is
  // ended once `refused` holds.
  std::string Firefox(const std::string& profile, const std::string& url, const std::string& name,
                      const std::function<bool()>& refused = {}) {
    const std::string folder = user_.Path() + profile;
    fs::create_directories(folder);
    EXPECT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
    const std::string picture = user_.Path() + name + ".png";
    std::thread ender;
    std::atomic<bool> ended = false;  // the ender waits no longer for a Firefox that ended
    if (refused) {
      ender = std::thread([&] {
        if (platform::testing::WaitUntil([&] { return ended || refused(); }, 240s) && !ended) {
          EndFirefox(folder);
        }
      });
    }
    ProgramResult shown = AsUser(
        {kFirefox, "--headless", "--no-remote", "--profile", folder, "--screenshot", picture, url});
    ended = true;
    if (ender.joinable()) ender.join();
    EXPECT_FALSE(shown.timedOut) << shown.output << shown.errors;
    if (!fs::exists(picture)) return {};
    fs::create_directories(MORVANE_SCREENSHOT_DIR);
    fs::copy_file(picture, std::string(MORVANE_SCREENSHOT_DIR) + "/" + name + ".png",
                  fs::copy_options::overwrite_existing);
    return picture;
  }

  // Ends the Firefox of this test's profile, found by its command line.
  static void EndFirefox(const std::string& profile) {
    const std::string marker = std::string("--profile") + '\0' + profile + '\0';
    for (const fs::directory_entry& process : fs::directory_iterator("/proc")) {
      const std::string name = process.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (ReadFile(process.path() / "cmdline").find(marker) != std::string::npos) {
        ::kill(std::stoi(name), SIGKILL);
      }
    }
  }

  // Until the lists are loaded the user's connections are refused: waits for the block page.
  bool WaitForTheLists() const {
    const std::string root = user_.Path() + "root.crt";
    fs::copy_file(netfilter::TrustStoreCopy("morvane"), root);
    return platform::testing::WaitUntil(
        [&] {
          ProgramResult blocked = platform::testing::RunProgram(
              "/usr/bin/setpriv",
              {"--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser),
               "--clear-groups", "/usr/bin/curl", "-sS", "--max-time", "10", "--cacert", root,
               "--resolve", std::string("blocked.example:443:") + kOrigin,
               "https://blocked.example/"});
          return blocked.output.find("HTTP-EQUIV=\"REFRESH\"") != std::string::npos;
        },
        40s);
  }

  UserFolder user_;
  int profiles_ = 0;
};

TEST_F(BrowserTrustTest, TheBrowsersTrustTheRootWhileHttpsIsFilteredAndNoLongerAfterUninstall) {
  std::string root;
  std::string key;
  {
    // An origin whose authority only the filter trusts, serving both sites.
    platform::testing::TlsOrigin origin(user_.Path(), {"secure.example", "blocked.example"},
                                        kOrigin, 443);
    ASSERT_TRUE(origin.ready()) << origin.error();
    setenv("SSL_CERT_FILE", origin.AuthorityFile().c_str(), 1);
    InstallRunning();
    unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(WaitForTheLists());

    ProgramResult allowed = Chromium("https://secure.example/");
    EXPECT_THAT(allowed.output, HasSubstr("s_server")) << allowed.errors;
    // The block page, or the block-page host its refresh led to: either is the filter's.
    ProgramResult blocked = Chromium("https://blocked.example/");
    EXPECT_THAT(blocked.output,
                AnyOf(HasSubstr(kBlockPageMark),
                      HasSubstr(std::string("<title>") + kMakerBlockPageHost + "</title>")))
        << blocked.output << blocked.errors;

    // The origin's page is text; the block page has nothing to show.
    const std::string page = Firefox("firefox", "https://secure.example/", "firefox-allowed");
    ASSERT_FALSE(page.empty()) << "Firefox showed no page";
    EXPECT_GT(InkOf(page), 0.01);
    EXPECT_FALSE(Firefox("firefox-blocked", "https://blocked.example/", "firefox-blocked").empty())
        << "Firefox showed no page";
    // Every new profile trusts the root from its first connection on, as the profiles that ran
    // before do for the pages they open at their start. A page it refuses ("unknown ca" in the
    // filter's log) Firefox never leaves.
    const std::string debugLog = DebugLogDir.Get() + "QVDebug.txt";
    for (int profile = 1; profile <= 10; ++profile) {
      const std::size_t logged = ReadFile(debugLog).size();
      const std::string name = "firefox-first-" + std::to_string(profile);
      const std::string first = Firefox(name, "https://secure.example/", name, [&] {
        return ReadFile(debugLog).find("unknown ca", logged) != std::string::npos;
      });
      EXPECT_GT(first.empty() ? 0 : InkOf(first), 0.01)
          << "profile " << profile << ": Firefox showed no page";
    }

    const std::string folder = netfilter::LinuxDriver::TlsFolder();
    root = ReadFile(netfilter::tls::RootCertificateFile(folder));
    key = ReadFile(netfilter::tls::RootKeyFile(folder));
  }

  ProgramResult uninstall = Uninstall();
  ASSERT_EQ(uninstall.exitCode, 0) << uninstall.output << uninstall.errors;
  EXPECT_THAT(Owned(), IsEmpty());

  // A server with a certificate of the former root: the browsers refuse it, Firefox in the
  // profile that trusted the root before too.
  const std::string formerFolder = user_.Path() + "former/";
  fs::create_directories(formerFolder);
  std::ofstream(formerFolder + "root.crt") << root;
  std::ofstream(formerFolder + "root.key") << key;
  fs::permissions(formerFolder + "root.key", fs::perms::owner_read | fs::perms::owner_write);
  platform::testing::TlsOrigin former(formerFolder, {"secure.example"}, kOrigin, 443,
                                      {formerFolder + "root.crt", formerFolder + "root.key"});
  ASSERT_TRUE(former.ready()) << former.error();
  ProgramResult refused = Chromium("https://secure.example/");
  EXPECT_THAT(refused.errors, HasSubstr(kCertificateError));
  EXPECT_THAT(refused.output, ::testing::Not(HasSubstr("s_server")));
  const std::size_t seen = former.Log().size();
  const auto refusedByFirefox = [&] {
    return former.Log().find("alert unknown ca", seen) != std::string::npos;
  };
  EXPECT_EQ(
      Firefox("firefox", "https://secure.example/", "firefox-after-uninstall", refusedByFirefox),
      "");
  EXPECT_TRUE(refusedByFirefox()) << former.Log();
  // Nothing of the trust stays in the profiles: none loads p11-kit's module any more.
  for (const fs::directory_entry& profile : fs::directory_iterator(user_.Path())) {
    EXPECT_THAT(ReadFile((profile.path() / "pkcs11.txt").string()),
                ::testing::Not(HasSubstr("p11-kit-trust")))
        << profile.path();
  }
}

}  // namespace
}  // namespace morvane
