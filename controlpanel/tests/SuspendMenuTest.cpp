// The suspend menu of the content-filter button: the end of the suspension in UnBlkTime, the
// hosts file kept in QVstate and the standard text meanwhile.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "controlpanel/system/HostsFile.h"
#include "controlpanel/tests/BindMount.h"
#include "controlpanel/tests/MainWindowFixture.h"
#include "controlpanel/tests/WindowTesting.h"
#include "foundation/LocalDateTime.h"
#include "platform/Clock.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;

class SuspendMenuTest : public testing::MainWindowFixture {
 protected:
  void Choose(const char* item) { Form().findChild<QAction*>(item)->trigger(); }
  // The stored end, to the second.
  static std::chrono::seconds EndFromNow() {
    const auto end = FromLocalDateTime(Stored("UnBlkTime", Variant(0.0)).AsDouble());
    EXPECT_TRUE(end.has_value());
    return std::chrono::round<std::chrono::seconds>(*end - platform::Clock::Now());
  }
  static std::string Read(const std::string& name) {
    return platform::testing::ReadFile(HostsDir.Get() + name);
  }
};

TEST_F(SuspendMenuTest, TheMenuHoldsItsItemsInOrder) {
  Form().show();
  QMenu* menu = Form().AdvPopupMenu1;
  QStringList shown;
  for (QAction* action : menu->actions()) {
    if (action->isVisible()) shown << action->text();
  }
  EXPECT_EQ(shown,
            (QStringList{"Suspend for 15 minutes", "Suspend for 30 minutes", "Suspend for 1 hour",
                         "Suspend for 2 hours", "Suspend for 4 hours", "Cancel Suspend"}));
  EXPECT_FALSE(Form().CancelSuspend1->isEnabled());
  EXPECT_NE(Form().ServiceBtn->findChild<QToolButton*>("ServiceBtnArrow"), nullptr);
  menu->popup(Form().ServiceBtn->mapToGlobal(QPoint(0, Form().ServiceBtn->height())));
  QApplication::processEvents();
  testing::Screenshot(&Form(), "main-window-suspend-menu");
  testing::Screenshot(menu, "suspend-menu");
  menu->hide();
}

TEST_F(SuspendMenuTest, ASecondSuspendReplacesTheEndAndTheKeptHostsFile) {
  platform::Clock::SetNow(platform::Clock::Now());
  const std::string owners = "127.0.0.1 localhost\r\n10.1.1.1 printer.home\r\n";
  root_.WriteFile("etc/hosts", owners);
  TForm1& form = Form();
  Choose("Suspendfor4hours1");
  EXPECT_EQ(EndFromNow(), 4h);
  EXPECT_EQ(Read("QVstate"), owners);
  EXPECT_EQ(Read("hosts"), HostsFileWith(owners, HostsStandardText())) << "the owner's lines stay";

  platform::Clock::Advance(10min);
  Choose("Suspendfor15minutes1");
  EXPECT_EQ(EndFromNow(), 15min) << "shortened, not added";
  EXPECT_EQ(Read("QVstate"), HostsFileWith(owners, HostsStandardText()))
      << "the first copy is lost";

  // Cancel only ends the suspension; the filter service puts the hosts file back.
  root_.WriteFile("etc/hosts", "untouched\r\n");
  form.CancelSuspend1->setEnabled(true);  // as the status tick does while the service runs
  Choose("CancelSuspend1");
  EXPECT_EQ(EndFromNow(), 0s);
  EXPECT_EQ(Read("hosts"), "untouched\r\n");
}

// A suspend whose hosts text cannot be written says so once: the status ticks beneath its box
// write the same text and fail the same way.
TEST_F(SuspendMenuTest, AHostsFileThatCannotBeWrittenIsToldOnceBySuspending) {
  if (!testing::BindMount::Allowed()) GTEST_SKIP() << "needs tools/isolated";
  platform::Clock::SetNow(platform::Clock::Now());
  root_.WriteFile("etc/hosts", "127.0.0.1 localhost\r\n");
  Form().show();
  const testing::BindMount readOnly(HostsFileName(), true);
  ASSERT_TRUE(readOnly.Ready());
  const std::optional<QStringList> boxes =
      testing::BoxesWhileTicking(5, [&] { Choose("Suspendfor30minutes1"); });
  ASSERT_TRUE(boxes);
  EXPECT_EQ(boxes->join('\n').toStdString(),
            "Cannot write the file " + HostsFileName() + ": Read-only file system");
}

}  // namespace
}  // namespace morvane
