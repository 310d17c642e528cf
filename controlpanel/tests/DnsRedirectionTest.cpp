// The DNS redirection dialog: the presets recognised from the stored address, what OK and Cancel
// store, the restart question, the block page's host and the server test against a responder
// of the test namespace.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QInputDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "controlpanel/dialogs/RDDNSu.h"
#include "controlpanel/tests/MainWindowFixture.h"
#include "controlpanel/tests/WindowTesting.h"
#include "controlpanel/widgets/IPv4Edit.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/QVPWStuf.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "platform/testing/DnsResponder.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

using platform::testing::DnsRecord;
using platform::testing::DnsResponder;
using testing::ModalAnswers;

class DnsRedirectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::StartPrivateMachine(root_);
  }
  static std::string Stored(const char* name) {
    return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant("<none>"))
        .AsString();
  }
  static void Store(const char* name, const Variant& value) {
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, value);
  }
  // Works the dialog once it is open, then presses the button.
  static void WhenOpen(std::function<void(TRDDNSFrm&)> work, const char* button) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, work, button] {
      auto* dialog = qobject_cast<TRDDNSFrm*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      timer->stop();
      timer->deleteLater();
      work(*dialog);
      dialog->findChild<QPushButton*>(button)->click();
    });
    timer->start();
  }

  platform::testing::TempRoot root_;
};

// The IPv4 address is stored Base64-encoded in RDDNSSVR4. A known address selects its preset and
// fills IPv6Address, while another address or an empty one shows kNoPreset with no IPv6. Cancel
// returns nullopt and leaves RDDNS and RDDNSSVR6 unwritten.
TEST_F(DnsRedirectionTest, PresetsAreRecognisedFromTheStoredAddress) {
  struct Case {
    const char* stored;
    const char* shown;
    const char* ipv6;
  } const cases[] = {
      {"9.9.9.9", "Quad9", "2620:fe::fe"},
      {"1.1.1.1", "Cloudflare", "2606:4700:4700::1111"},
      {"1.1.1.3", "Cloudflare Malware Adult Block", "2606:4700:4700::1113"},
      {"8.8.8.8", "Google DNS", "2001:4860:4860::8888"},
      {"10.250.0.53", kNoPreset, ""},
      {"", kNoPreset, ""},
  };
  for (const Case& row : cases) {
    Store("RDDNSSVR4", Variant(EncodeBase64(row.stored)));
    QString shown, ipv6;
    bool enabled = true;
    WhenOpen(
        [&](TRDDNSFrm& dialog) {
          shown = dialog.ComboBox1->currentText();
          ipv6 = dialog.IPv6Address;
          enabled = dialog.ComboBox1->isEnabled();
        },
        "AdvToolButton1");
    EXPECT_EQ(RunDnsRedirection(nullptr, {}), std::nullopt) << "Cancel";
    EXPECT_EQ(shown, row.shown) << row.stored;
    EXPECT_EQ(ipv6, row.ipv6) << row.stored;
    EXPECT_FALSE(enabled) << "redirection off disables the list";
    EXPECT_TRUE(ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "RDDNS", Variant(true))
                    .AsBoolean())
        << "Cancel writes nothing";
    EXPECT_EQ(Stored("RDDNSSVR6"), "<none>");
  }
}

// The cases share one set of settings and one restart counter, each starting from what the
// previous case stored. Case two keeps Quad9's IPv6 from case one, "unchanged" asks nothing and
// leaves the count at 1, and turning redirection off empties both addresses and restarts after
// Yes.
TEST_F(DnsRedirectionTest, OkStoresTheChoiceAndOffersTheRestart) {
  int restarts = 0;
  const auto restart = [&] { ++restarts; };
  struct Case {
    const char* name;
    std::function<void(TRDDNSFrm&)> work;
    QStringList answers;
    bool on;
    std::string ipv4, ipv6;
    int restarts;
  } const cases[] = {
      {"Quad9 chosen",
       [](TRDDNSFrm& dialog) {
         dialog.RDDNS->click();
         // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the
         // signal is emitted by hand to run the preset selection.
         dialog.ComboBox1->setCurrentIndex(3);
         emit dialog.ComboBox1->activated(3);
       },
       {"Yes"}, true, "9.9.9.9", "2620:fe::fe", 1},
      {"own address keeps the preset's IPv6",
       [](TRDDNSFrm& dialog) {
         dialog.RDDNSIP->clear();
         QTest::keyClicks(dialog.RDDNSIP, "10.250.0.53");
       },
       {"No"}, true, "10.250.0.53", "2620:fe::fe", 1},
      {"0.0.0.0 stores none",
       [](TRDDNSFrm& dialog) { dialog.RDDNSIP->clear(); emit dialog.RDDNSIP->textEdited(""); },
       {"No"}, true, "", "", 1},
      {"unchanged asks nothing", [](TRDDNSFrm&) {}, {}, true, "", "", 1},
      {"off empties both", [](TRDDNSFrm& dialog) { dialog.RDDNS->click(); }, {"Yes"}, false, "",
       "", 2},
  };
  for (const Case& row : cases) {
    WhenOpen(row.work, "ExitBtn");
    ModalAnswers answers(row.answers);
    EXPECT_EQ(RunDnsRedirection(nullptr, restart), row.on) << row.name;
    EXPECT_TRUE(answers.AllAnswered()) << row.name;
    EXPECT_EQ(DecodeBase64(Stored("RDDNSSVR4")), row.ipv4) << row.name;
    EXPECT_EQ(Stored("RDDNSSVR6"), row.ipv6) << row.name;
    EXPECT_EQ(restarts, row.restarts) << row.name;
  }
}

// Entered by Ctrl-click, the dialog asks only when the stored address changes. Toggling RDDNS
// twice leaves it as stored, so there is no question and no restart; a new address asks once, and
// Yes restarts.
TEST_F(DnsRedirectionTest, CtrlClickEntryAsksOnlyWhenTheStoredAddressChanges) {
  int restarts = 0;
  const auto restart = [&] { ++restarts; };
  Store("RDDNS", Variant(true));
  Store("RDDNSSVR4", Variant(EncodeBase64("9.9.9.9")));
  WhenOpen(
      [](TRDDNSFrm& dialog) {
        dialog.RDDNS->click();
        dialog.RDDNS->click();
      },
      "ExitBtn");
  EXPECT_EQ(RunDnsRedirection(nullptr, restart, TDnsEntry::CtrlClick), true);
  EXPECT_EQ(restarts, 0) << "changes that leave the address as stored ask nothing";

  WhenOpen([](TRDDNSFrm& dialog) { dialog.RDDNSIP->SetAddress("8.8.8.8"); }, "ExitBtn");
  ModalAnswers answers({"Yes"});
  EXPECT_EQ(RunDnsRedirection(nullptr, restart, TDnsEntry::CtrlClick), true);
  EXPECT_TRUE(answers.AllAnswered());
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(DecodeBase64(Stored("RDDNSSVR4")), "8.8.8.8");
}

// The responder answers kDnsTestHost with an A record. SpeedButton4 queries the address in
// RDDNSIP, and one query reaches the responder. When the responder stays silent, the failure
// unchecks RDDNS and disables the address edit.
TEST_F(DnsRedirectionTest, ServerTestAsksTheChosenServer) {
  DnsResponder responder;
  responder.Set(kDnsTestHost, {DnsRecord::A("10.250.0.80")});
  TRDDNSFrm dialog;
  dialog.SetRedirect(true);
  dialog.RDDNSIP->SetAddress(QString::fromStdString(responder.Address()));
  dialog.show();
  testing::Screenshot(&dialog, "RDDNSFrm");
  {
    ModalAnswers answers({"OK"});
    dialog.SpeedButton4->click();
    EXPECT_EQ(answers.Texts(),
              QStringList{"A valid response was received OK from the specified DNS server."});
    EXPECT_TRUE(dialog.RDDNS->isChecked());
  }
  EXPECT_EQ(responder.Questions().size(), 1u);

  responder.SetSilent(true);
  ModalAnswers answers({"OK"});
  dialog.SpeedButton4->click();
  EXPECT_EQ(answers.Texts(), QStringList{"Morvane was not able to resolve a DNS query using the "
                                         "address supplied."});
  EXPECT_FALSE(dialog.RDDNS->isChecked());
  EXPECT_FALSE(dialog.RDDNSIP->isEnabled());
}

// The cases run in order against the same setting. The first Cancel leaves
// "block.kelderan.example", a typed URL is stored without the part from its first '/', and the
// later Cancel keeps what the OK stored.
TEST_F(DnsRedirectionTest, BlockPageHostLosesItsPath) {
  struct Case {
    const char* typed;  // nullptr: Cancel
    const char* stored;
  } const cases[] = {
      {nullptr, "block.kelderan.example"},
      {"blocked.home.test/page/x.html", "blocked.home.test"},
      {nullptr, "blocked.home.test"},
  };
  for (const Case& row : cases) {
    // The same polling as WhenOpen, for the QInputDialog that EditRedirectURL opens modally. The
    // interval is given to start(20).
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, row] {
      auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      timer->deleteLater();
      timer->stop();
      if (row.typed == nullptr) {
        box->reject();
      } else {
        box->setTextValue(row.typed);
        box->accept();
      }
    });
    timer->start(20);
    EditRedirectURL(nullptr);
    EXPECT_EQ(DecodeBase64(Stored("RDADD")), row.stored);
  }
}

}  // namespace
}  // namespace morvane
