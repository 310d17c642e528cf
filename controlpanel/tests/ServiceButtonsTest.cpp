// The main page's service buttons against the real service programs, run through their command
// lines under a private machine root, with the hosts texts written on their paths and the
// buttons following the services.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <filesystem>

#include "controlpanel/pages/FiltersPage.h"
#include "controlpanel/system/HostsFile.h"
#include "controlpanel/tests/BindMount.h"
#include "controlpanel/tests/MainWindowFixture.h"
#include "controlpanel/tests/WindowTesting.h"
#include "foundation/LocalDateTime.h"
#include "platform/ServiceManager.h"
#include "platform/testing/NamespaceLock.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/ServiceCleanup.h"
#include "platform/testing/ServiceProgram.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using platform::testing::kQueryNotInstalled;
using platform::testing::kQueryStopped;
using testing::ModalAnswers;

// The button text colours the tests expect: green for a running service, and red for a stopped one
// and for the update button whose program is missing.
const QColor kRunning(0, 106, 0);
const QColor kStopped(255, 0, 0);

class ServiceButtonsTest : public testing::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    // Only these three programs are copied into the application folder; the update program is left
    // out, and the update-button test asserts that before relying on it.
    for (const char* program : {"talvofsv", "talvolsv", "talvosup"}) {
      std::filesystem::copy_file(platform::testing::ProgramPath(program), AppDir.Get() + program);
    }
    // No DNS server under this root and a long network wait: the filter service's start waits
    // with its process alive until it is stopped.
    Store("NetWaitTime", Variant(3600));
    Store("LOGRC", Variant(false));
    // The owner's line, which the hosts checks below expect to survive every text the buttons
    // write.
    root_.WriteFile("etc/hosts", "10.1.1.1 printer.home\r\n");
    Form().show();
  }
  // Clicks a button as a person does, with the modifier keys held, and lets its handler run.
  void Press(QPushButton* button, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    // Events are processed twice so that events the handler posts while the first pass runs it are
    // delivered before the caller checks the button.
    testing::Click(button, keys);
    QApplication::processEvents();
    QApplication::processEvents();
  }
  // Button state is checked through the palette's ButtonText colour and compared with kRunning,
  // kStopped or the suspended blue.
  static QColor Colour(QPushButton* button) {
    return button->palette().color(QPalette::ButtonText);
  }
  static std::string Hosts() { return platform::testing::ReadFile(HostsFileName()); }
  // The filter test traces this value: Demand after install, Auto after the button starts the
  // service, and Demand again once the start-type question is answered No.
  static platform::ServiceStartType StartType(const char* name) {
    platform::ServiceConfig config;
    platform::ServiceManager::QueryServiceConfig(name, config);
    return config.startType;
  }
  static std::string DebugLog() {
    return platform::testing::ReadFile(DebugLogDir.Get() + "QVDebug.txt");
  }

  platform::testing::NamespaceLock logPorts_{"morvane-logsvc-ports"};  // as the log service's tests
  // Members are destroyed in reverse order: logger_, filter_, then cleanup_, and only after that
  // is logPorts_ released.
  platform::testing::ServiceCleanup cleanup_;
  // The base fixture is built before these members, so root_.Path() is already set; both programs
  // sit under the private root's opt/morvane folder with their service names.
  const platform::testing::ServiceProgram filter_{root_.Path() + "opt/morvane/talvofsv",
                                                  "TALVOFSV"};
  const platform::testing::ServiceProgram logger_{root_.Path() + "opt/morvane/talvolsv",
                                                  "TALVOLSV"};
};

TEST_F(ServiceButtonsTest, FilterButtonStartsStopsRestartsAndUninstalls) {
  TForm1& form = Form();
  // The service is installed through the program's own command line, not the button, and set to
  // Demand so that the start's switch to Auto can be seen.
  ASSERT_EQ(filter_.Run({"/install"}).exitCode, 0);
  platform::ServiceManager::ChangeServiceStartType("TALVOFSV", platform::ServiceStartType::Demand);
  // With the first category ticked, the start is expected to write the safe-search text; a later
  // press with Ctrl and Alt writes the standard text despite it.
  form.FiltersPage->Categories[0]->setChecked(true);

  Press(form.ServiceBtn);  // not running: start
  EXPECT_EQ(form.ServiceBtn->text(), "Content Filter\nActive");
  EXPECT_EQ(Colour(form.ServiceBtn), kRunning);
  const std::string printer = "10.1.1.1 printer.home\r\n";
  EXPECT_EQ(Hosts(), HostsFileWith(printer, HostsSafeSearchText())) << "the owner's line stays";
  // Each Stored check passes the opposite of the expected value as its default, so a missing key
  // fails the check too.
  EXPECT_TRUE(Stored("BLKON", Variant(false)).AsBoolean());
  EXPECT_EQ(StartType("TALVOFSV"), platform::ServiceStartType::Auto);
  // The button reads Active at once, but the service process appears later, so its pid is polled.
  ASSERT_TRUE(testing::ProcessUntil([&] { return filter_.ServicePid() != 0; }));
  testing::Screenshot(&form, "main-window-filter-active");

  // Suspended while running: the status shows it and writes the standard text.
  Store("UnBlkTime", Variant::Date(ToLocalDateTime(platform::Clock::Now() + 1h)));
  form.UpdateButtons();
  EXPECT_EQ(form.ServiceBtn->text(), "Content Filter\nSuspended");
  EXPECT_EQ(Colour(form.ServiceBtn), QColor(25, 79, 132));
  EXPECT_TRUE(form.CancelSuspend1->isEnabled());
  EXPECT_EQ(Hosts(), HostsFileWith(printer, HostsStandardText()));
  testing::Screenshot(&form, "main-window-filter-suspended");

  {  // A hosts file that cannot be written (a read-only /etc, a container's): one box, however
     // many status ticks pass beneath it, and "Cancel Suspend" still ends the suspension.
    ASSERT_TRUE(testing::BindMount::Allowed()) << "needs tools/isolated";
    // Only the owner's line is left, so each status tick has the standard text to write and fails
    // on the read-only mount.
    root_.WriteFile("etc/hosts", printer);
    const testing::BindMount readOnly(HostsFileName(), true);
    ASSERT_TRUE(readOnly.Ready());
    // Sixteen ticks pass with no action of the test's own; the failed writes made beneath the
    // first box are expected to open no further box.
    const std::optional<QStringList> boxes = testing::BoxesWhileTicking(
        16, {}, [](QWidget* box) { testing::Screenshot(box, "hosts-error-while-suspended"); });
    ASSERT_TRUE(boxes);
    EXPECT_EQ(boxes->join('\n').toStdString(),
              "Cannot write the file " + HostsFileName() + ": Read-only file system");
    EXPECT_EQ(form.ServiceBtn->text(), "Content Filter\nSuspended");
    ASSERT_TRUE(form.CancelSuspend1->isEnabled());
    // Cancel is triggered while the mount is still read-only, which checks that ending the
    // suspension does not depend on the hosts write.
    form.CancelSuspend1->trigger();
    platform::Clock::Advance(2s);
    ASSERT_TRUE(
        testing::ProcessUntil([&] { return form.ServiceBtn->text() == "Content Filter\nActive"; }));
    EXPECT_FALSE(form.CancelSuspend1->isEnabled());
    EXPECT_EQ(boxes->size(), 1);
  }
  // Puts the end an hour behind the clock so that no suspension is left for the presses below.
  Store("UnBlkTime", Variant::Date(ToLocalDateTime(platform::Clock::Now() - 1h)));

  {  // Running: the stop question, then the start-type question answered No.
    // Yes answers the stop question and No answers the start-type question, which turns TALVOFSV
    // from Auto back to Demand.
    ModalAnswers answers({"Yes", "No"});
    Press(form.ServiceBtn);
    ASSERT_TRUE(testing::ProcessUntil([&] { return answers.AllAnswered(); }));
    EXPECT_EQ(answers.Texts(),
              (QStringList{"Are you sure you want to deactivate filtering?",
                           "Would you like the content filter to be active next time you "
                           "restart your computer?"}));
  }
  ASSERT_TRUE(
      testing::ProcessUntil([&] { return form.ServiceBtn->text() == "Content Filter\nInactive"; }));
  EXPECT_EQ(Colour(form.ServiceBtn), kStopped);
  EXPECT_EQ(filter_.ServicePid(), 0);
  EXPECT_FALSE(Stored("BLKON", Variant(true)).AsBoolean());
  EXPECT_TRUE(Stored("CANSTA", Variant(false)).AsBoolean());
  EXPECT_EQ(StartType("TALVOFSV"), platform::ServiceStartType::Demand);
  EXPECT_EQ(Hosts(), HostsFileWith(printer, HostsStandardText()));
  testing::Screenshot(&form, "main-window-filter-inactive");

  // Ctrl: restart, and the standard text although the adult box is ticked.
  root_.WriteFile("etc/hosts", "owner's entry\r\n");
  // With Ctrl and Alt held, the button is expected to read Active at once and to write the
  // standard text rather than safe search, although the first category stays ticked.
  Press(form.ServiceBtn, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(form.ServiceBtn->text(), "Content Filter\nActive");
  EXPECT_EQ(Hosts(), HostsFileWith("owner's entry\r\n", HostsStandardText()));
  ASSERT_TRUE(testing::ProcessUntil([&] { return filter_.ServicePid() != 0; }));

  {  // Alt: uninstall.
    // Alt uninstalls; the single OK answers the success box, and any further window would fail the
    // test.
    ModalAnswers answers({"OK"});
    Press(form.ServiceBtn, Qt::AltModifier);
    ASSERT_TRUE(testing::ProcessUntil([&] { return answers.AllAnswered(); }));
    EXPECT_EQ(answers.Texts(), QStringList{"Service has been deactivated successfully."});
  }
  EXPECT_EQ(form.ServiceBtn->text(), "Content Filter\nInactive");
  EXPECT_EQ(filter_.Query(), kQueryNotInstalled);
  EXPECT_NE(DebugLog().find("Filter service deactivated successfully"), std::string::npos);
  // BLKON stays true after the uninstall, unlike after the stop above.
  EXPECT_TRUE(Stored("BLKON", Variant(false)).AsBoolean());
}

TEST_F(ServiceButtonsTest, LogButtonAndTheStatusFollowingTheService) {
  TForm1& form = Form();
  // The logger is not installed in this test's setup; the press alone is expected to bring it to
  // Active with a running process.
  Press(form.LoggingBtn);
  EXPECT_EQ(form.LoggingBtn->text(), "Activity Logger\nActive");
  ASSERT_TRUE(testing::ProcessUntil([&] { return logger_.ServicePid() != 0; }));
  {  // Stop, keeping the start type automatic.
    // The second Yes answers the start-type question, so TALVOLSV stays Auto while stopped.
    ModalAnswers answers({"Yes", "Yes"});
    Press(form.LoggingBtn);
    ASSERT_TRUE(testing::ProcessUntil([&] { return answers.AllAnswered(); }));
    EXPECT_EQ(answers.Texts()[0], "Are you sure you want to deactivate logging?");
  }
  ASSERT_TRUE(testing::ProcessUntil(
      [&] { return form.LoggingBtn->text() == "Activity Logger\nInactive"; }));
  EXPECT_EQ(logger_.Query(), kQueryStopped);
  EXPECT_EQ(StartType("TALVOLSV"), platform::ServiceStartType::Auto);

  // Started from elsewhere: the next status tick shows it.
  ASSERT_EQ(logger_.Run({"/start"}).exitCode, 0);
  ASSERT_TRUE(
      testing::ProcessUntil([&] { return form.LoggingBtn->text() == "Activity Logger\nActive"; }));
  EXPECT_EQ(Colour(form.LoggingBtn), kRunning);

  // Ctrl restarts, Alt uninstalls.
  const pid_t before = logger_.ServicePid();
  Press(form.LoggingBtn, Qt::ControlModifier);
  EXPECT_EQ(form.LoggingBtn->text(), "Activity Logger\nActive");
  EXPECT_TRUE(testing::ProcessUntil([&] {
    const pid_t now = logger_.ServicePid();
    return now != 0 && now != before;
  })) << "restarted";
  {
    ModalAnswers answers({"OK"});
    Press(form.LoggingBtn, Qt::AltModifier);
    ASSERT_TRUE(testing::ProcessUntil([&] { return answers.AllAnswered(); }));
  }
  EXPECT_EQ(logger_.Query(), kQueryNotInstalled);
  EXPECT_NE(DebugLog().find("Logging service deactivated successfully"), std::string::npos);
}

TEST_F(ServiceButtonsTest, UpdateButtonWithoutItsProgramTurnsRedAndSaysSo) {
  TForm1& form = Form();
  // SetUp never copied talvousv, so starting the update service must fail.
  ASSERT_FALSE(std::filesystem::exists(AppDir.Get() + "talvousv"));
  const QString before = form.UpdateBtn->text();
  Press(form.UpdateBtn);
  // The text stays as it was and only the colour turns red, with the failure written to the debug
  // log.
  EXPECT_EQ(form.UpdateBtn->text(), before);
  EXPECT_EQ(Colour(form.UpdateBtn), kStopped);
  EXPECT_NE(DebugLog().find("Could not start service: TALVOUSV"), std::string::npos);

  {  // Ctrl and Alt: an update now.
    ModalAnswers answers({"OK"});
    // Ctrl and Alt on this button request an update now, which one box confirms.
    Press(form.UpdateBtn, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(testing::ProcessUntil([&] { return answers.AllAnswered(); }));
    EXPECT_EQ(answers.Texts(), QStringList{"Your filter update will commence within 60 seconds."});
  }
  // After the request, the scrambled UN value is expected to decode to 5.
  EXPECT_EQ(DecodeScrambledInt(Stored("UN").AsString()), 5);
}

}  // namespace
}  // namespace morvane
