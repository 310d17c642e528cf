// The diagnostic window: the memo's bound, the user-name prefix, the capture of host names, the
// service menu's commands and the stored geometry.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "controlpanel/diagnostic/uTALVO.h"
#include "controlpanel/tests/MainWindowFixture.h"
#include "controlpanel/tests/WindowTesting.h"
#include "controlpanel/widgets/MessageDlgCentered.h"
#include "foundation/FlogFunctions.h"
#include "foundation/GzipMember.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/QVPWStuf.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "platform/OSError.h"
#include "platform/ServiceManager.h"
#include "platform/SystemPaths.h"
#include "platform/testing/NamespaceLock.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/ServiceCleanup.h"
#include "platform/testing/ServiceProgram.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/UdpSend.h"

namespace morvane {
namespace {

using testing::ModalAnswers;

// Encodes a text the way the handler expects a console line, as gzip-compressed bytes. A datagram
// that does not decompress shows nothing, as the plain datagram below shows.
QByteArray Console(const std::string& text) {
  return QByteArray::fromStdString(GzipCompress(text));
}

// Each test runs under its own temporary root. Empty program files for talvofsv and talvolsv exist
// in the program folder, so install finds both unless a test removes one.
class DevFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::StartPrivateMachine(root_);
    root_.WriteFile("opt/morvane/talvofsv", "");
    root_.WriteFile("opt/morvane/talvolsv", "");
  }
  // CaptureMode is enabled only when this file exists as the window is built, so the file must be
  // written before the first Form() call.
  void WithCaptureFile(const std::string& content = "") {
    root_.WriteFile("var/lib/ListMaker/UpdateList.txt", content);
  }
  // The window on a free port, its commands and opened files recorded.
  TDevForm& Form() {
    // The window is built on first use. Both hooks are replaced: service commands become "name arg
    // ..." lines in commands_ and files to open go to opened_, so the tests compare these lists.
    if (!form_) {
      form_ = std::make_unique<TDevForm>(0);
      form_->RunServiceCommand = [this](const std::string& name,
                                        const std::vector<std::string>& arguments) {
        std::string line = name;
        for (const std::string& argument : arguments) line += " " + argument;
        commands_.push_back(line);
      };
      form_->OpenFile = [this](const QString& path) { opened_.push_back(path); };
    }
    return *form_;
  }
  // Splits the memo on '\n', so an empty last line shows as an empty string.
  QStringList MemoLines() { return Form().Memo1->toPlainText().split('\n'); }

  platform::testing::TempRoot root_;
  std::unique_ptr<TDevForm> form_;
  std::vector<std::string> commands_;
  QStringList opened_;
};

TEST_F(DevFormTest, MemoKeepsTheNewest1001Texts) {
  for (int line = 1; line <= 1000; ++line) {
    Form().IdUDPServer1UDPRead(Console("line " + std::to_string(line)));
  }
  EXPECT_EQ(Form().Memo1->blockCount(), 1000);
  Form().IdUDPServer1UDPRead(Console("line 1001"));
  EXPECT_EQ(Form().Memo1->blockCount(), 1001);
  EXPECT_EQ(MemoLines().first(), "line 1");
  Form().IdUDPServer1UDPRead(Console("line 1002"));
  EXPECT_EQ(Form().Memo1->blockCount(), 1001);
  EXPECT_EQ(MemoLines().first(), "line 2");
  // A datagram that is no console line shows nothing but still makes room.
  Form().IdUDPServer1UDPRead("QX plain copy");
  EXPECT_EQ(Form().Memo1->blockCount(), 1000);
  EXPECT_EQ(MemoLines().first(), "line 3");
  EXPECT_EQ(MemoLines().last(), "line 1002");
}

// A leading '(' starts a prefix that is cut through the first ')' and the following space. Without
// a ')', only the '(' is removed, and a '(' later in the text stays. "(BOB)" alone leaves an empty
// line.
TEST_F(DevFormTest, UserNamePrefixIsCut) {
  struct Case {
    const char* received;
    const char* shown;
  } const cases[] = {
      {"(ALICE) Access: 10.0.0.1 site.test", "Access: 10.0.0.1 site.test"},
      {"(no close bracket", "no close bracket"},
      {"plain (text) stays", "plain (text) stays"},
      {"(BOB)", ""},
  };
  for (const Case& row : cases) {
    Form().IdUDPServer1UDPRead(Console(row.received));
    EXPECT_EQ(MemoLines().last(), row.shown) << row.received;
  }
}

TEST_F(DevFormTest, CaptureCollectsHostsOnceIgnoringCase) {
  WithCaptureFile("old.test\r\n");
  ASSERT_TRUE(Form().CaptureMode->isEnabled());
  Form().CaptureMode->click();
  const char* received[] = {
      "Allowed access: www.Site.test /path",
      "BLOCKED ACCESS: other.test x",
      "Allowed access: site.TEST again",
      "no capture here: third.test",
      "access:",
      "access: x",
      "Allowed access:  doubled.test",
  };
  for (const char* text : received) Form().IdUDPServer1UDPRead(Console(text));
  EXPECT_EQ(Form().CaptureList(), QStringList({"Site.test", "other.test", ""}));
  // The second click ends capture. The captured hosts are appended after the file's old content,
  // each ending in CRLF, and the file is then passed to OpenFile.
  Form().CaptureMode->click();
  EXPECT_EQ(platform::testing::ReadFile(TDevForm::CaptureFileName().toStdString()),
            "old.test\r\nSite.test\r\nother.test\r\n\r\n");
  EXPECT_EQ(opened_, QStringList{TDevForm::CaptureFileName()});
}

TEST_F(DevFormTest, CaptureNeedsTheFile) {
  EXPECT_FALSE(Form().CaptureMode->isEnabled()) << "no capture file at creation";

  // The window is rebuilt after the file is created so that CaptureMode starts enabled. Removing
  // the file while capturing means ending capture neither recreates nor opens it.
  form_.reset();
  WithCaptureFile();
  Form().CaptureMode->click();
  Form().IdUDPServer1UDPRead(Console("x access: kept.test"));
  std::filesystem::remove(TDevForm::CaptureFileName().toStdString());
  Form().CaptureMode->click();
  EXPECT_TRUE(opened_.isEmpty()) << "a file removed meanwhile is neither written nor opened";
  EXPECT_FALSE(std::filesystem::exists(TDevForm::CaptureFileName().toStdString()));
}

// Only a right-button release with Ctrl held appends the selected text, trailing blanks trimmed
// and CRLF-ended, to the capture file. Right without Ctrl and left with Ctrl write nothing, as the
// empty file after the first two events shows.
TEST_F(DevFormTest, CtrlRightClickAppendsTheSelection) {
  WithCaptureFile();
  Form().show();
  Form().AddMemoLine("picked.test  ");
  QTextCursor cursor = Form().Memo1->textCursor();
  cursor.select(QTextCursor::LineUnderCursor);
  Form().Memo1->setTextCursor(cursor);
  QWidget* viewport = Form().Memo1->viewport();
  struct Case {
    Qt::MouseButton button;
    Qt::KeyboardModifiers keys;
  } const ignored[] = {{Qt::RightButton, Qt::NoModifier}, {Qt::LeftButton, Qt::ControlModifier}};
  for (const Case& row : ignored) {
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), row.button,
                        Qt::NoButton, row.keys);
    QApplication::sendEvent(viewport, &release);
  }
  EXPECT_EQ(platform::testing::ReadFile(TDevForm::CaptureFileName().toStdString()), "");
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::RightButton,
                      Qt::NoButton, Qt::ControlModifier);
  QApplication::sendEvent(viewport, &release);
  EXPECT_EQ(platform::testing::ReadFile(TDevForm::CaptureFileName().toStdString()),
            "picked.test\r\n");
}

// The three services are registered so that their states can be set. Start sends /start only to
// stopped services, Stop sends /stop only to running ones, and Install sends nothing when the
// services are already registered.
TEST_F(DevFormTest, ServiceMenuRunsOnlyWhatIsNeeded) {
  using platform::ServiceState;
  for (const char* name : {"talvofsv", "talvolsv", "talvousv"}) {
    platform::ServiceConfig config;
    config.serviceName = name;
    config.displayName = name;
    config.imagePath = AppDir.Get() + name;
    ASSERT_EQ(platform::ServiceManager::CreateService(config), platform::ERROR_SUCCESS);
  }
  struct Case {
    const char* item;
    std::vector<std::pair<const char*, ServiceState>> states;
    std::vector<std::string> commands;
  } const cases[] = {
      {"StartServices1",
       {{"talvofsv", ServiceState::Running},
        {"talvolsv", ServiceState::Running},
        {"talvousv", ServiceState::Running}},
       {}},
      {"StartServices1",
       {{"talvofsv", ServiceState::Running},
        {"talvolsv", ServiceState::Stopped},
        {"talvousv", ServiceState::Running}},
       {"talvolsv /start"}},
      {"StopServices1",
       {{"talvofsv", ServiceState::Running},
        {"talvolsv", ServiceState::Stopped},
        {"talvousv", ServiceState::Running}},
       {"talvofsv /stop", "talvousv /stop"}},
      {"InstallServices1", {}, {}},  // installed already
  };
  for (const Case& row : cases) {
    for (const auto& [name, state] : row.states) {
      platform::ServiceManager::SetServiceStatus(name, state, true, 0);
    }
    // Cleared per case so that each case's expected commands are compared alone.
    commands_.clear();
    Form().PopupMenu2->findChild<QAction*>(row.item)->trigger();
    EXPECT_EQ(commands_, row.commands) << row.item;
  }
}

// With talvolsv's program file removed, only talvofsv gets /install. One box names the missing
// path as the program folder + name + " not found.".
TEST_F(DevFormTest, InstallNamesAMissingProgram) {
  std::filesystem::remove(AppDir.Get() + "talvolsv");
  ModalAnswers answers({"OK"});
  Form().InstallServices1->trigger();
  EXPECT_EQ(commands_, std::vector<std::string>{"talvofsv /install"});
  ASSERT_TRUE(answers.AllAnswered());
  EXPECT_EQ(answers.Texts(), QStringList{"Service " + QString::fromStdString(AppDir.Get()) +
                                         "talvolsv not found."});
}

// Answering No to the confirmation runs nothing. After OK, each of the two services is stopped
// before it is uninstalled, talvofsv first, and a reboot notice ends the run.
TEST_F(DevFormTest, UninstallAsksFirst) {
  {
    ModalAnswers answers({"No"});
    Form().UninstallServices1->trigger();
    EXPECT_TRUE(commands_.empty());
  }
  ModalAnswers answers({"OK", "OK"});
  Form().UninstallServices1->trigger();
  EXPECT_EQ(commands_, (std::vector<std::string>{"talvofsv /stop", "talvofsv /uninstall",
                                                 "talvolsv /stop", "talvolsv /uninstall"}));
  EXPECT_EQ(answers.Texts().last(), "You must reboot for the changes to take effect.");
}

// Exit hides the window without storing geometry, so a new window opens at the default 100,100.
// Closing also only hides it, but stores the frame geometry, and the next window takes both its
// position and its size.
TEST_F(DevFormTest, GeometryIsKeptByTheCloseBoxOnly) {
  Form().show();
  Form().setGeometry(150, 160, 500, 300);
  Form().ExitButton->click();
  EXPECT_FALSE(Form().isVisible());
  form_.reset();
  EXPECT_EQ(Form().pos(), QPoint(100, 100)) << "Exit stores nothing";
  Form().show();
  Form().setGeometry(150, 160, 500, 300);
  const QRect frame = Form().frameGeometry();
  Form().close();
  EXPECT_FALSE(Form().isVisible()) << "closing only hides";
  form_.reset();
  EXPECT_EQ(Form().pos(), frame.topLeft());
  Form().show();
  EXPECT_EQ(Form().frameGeometry().size(), frame.size());
}

// A real datagram to the listener on loopback appears only once events are processed. ProcessUntil
// keeps pumping until the last memo line is the prefix-cut text.
TEST_F(DevFormTest, ConsoleLinesArriveOnThePort) {
  ASSERT_NE(Form().ListenerPort(), 0);
  platform::testing::SendDatagram("127.0.0.1", Form().ListenerPort(),
                                  GzipCompress("(CAROL) filter line"));
  ASSERT_TRUE(testing::ProcessUntil([&] { return MemoLines().last() == "filter line"; }));
  Form().show();
  Form().resize(492, 365);
  testing::Screenshot(&Form(), "DevForm");
}

// The real services, started through their command lines with the debug switch file present,
// send their console lines to the window (the console port is a setting of the senders).
TEST_F(DevFormTest, RunningServicesConsoleLinesAreShown) {
  // The lock keeps this test apart from other tests using the same ports, and the cleanup object
  // is there to take down the services installed here.
  platform::testing::NamespaceLock logPorts{"morvane-logsvc-ports"};  // as the log service's tests
  platform::testing::ServiceCleanup cleanup;
  // Real built programs replace the empty files that SetUp wrote.
  for (const char* program : {"talvofsv", "talvousv", "talvosup"}) {
    std::filesystem::remove(AppDir.Get() + program);
    std::filesystem::copy_file(platform::testing::ProgramPath(program), AppDir.Get() + program);
  }
  // The port is stored through EncodeScrambledInt, the form in which CPort is written here for the
  // senders to read.
  std::ofstream(CfgDir.Get() + "logdebug.dat").put('\n');
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "CPort",
                  Variant(EncodeScrambledInt(Form().ListenerPort())));
  // No DNS server under this root and a long network wait: the filter service stays starting.
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "NetWaitTime", Variant(3600));
  const platform::testing::ServiceProgram filter{AppDir.Get() + "talvofsv", "TALVOFSV"};
  const platform::testing::ServiceProgram updater{AppDir.Get() + "talvousv", "TALVOUSV"};

  // The filter is awaited by any memo text while it waits on the network. The update service
  // starts after it and is awaited by kReportServerHost appearing in the memo.
  ASSERT_EQ(filter.Run({"/install"}).exitCode, 0);
  filter.Run({"/start"});
  ASSERT_TRUE(testing::ProcessUntil([&] { return !Form().Memo1->toPlainText().isEmpty(); }))
      << "a console line of the filter service";
  ASSERT_EQ(updater.Run({"/install"}).exitCode, 0);
  updater.Run({"/start"});
  EXPECT_TRUE(testing::ProcessUntil(
      [&] { return Form().Memo1->toPlainText().contains(kReportServerHost); }))
      << "the update service names its report server first";
  Form().show();
  testing::Screenshot(&Form(), "DevForm-services");
  filter.Run({"/stop"});
  updater.Run({"/stop"});
}

// A second window asked for the first window's port reports ListenerPort 0 and writes a "cannot be
// used" note. AddMemoLine still appends to its memo afterwards.
TEST_F(DevFormTest, ATakenPortLeavesTheWindowUsable) {
  TDevForm first(0);
  TDevForm second(first.ListenerPort());
  EXPECT_EQ(second.ListenerPort(), 0);
  EXPECT_TRUE(second.Memo1->toPlainText().contains("cannot be used"));
  second.AddMemoLine("Latest version:11.0.0.1");
  EXPECT_TRUE(second.Memo1->toPlainText().endsWith("Latest version:11.0.0.1"));
  second.show();
  testing::Screenshot(&second, "DevForm-port-taken");
}

}  // namespace
}  // namespace morvane
