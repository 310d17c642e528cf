/*
 * Edits DNS redirection. RunDnsRedirection fills TRDDNSFrm from the stored settings, runs it,
 * writes the result back and may offer to restart the filter; EditRedirectURL edits the block-page
 * host. In the dialog, the checkbox enables the preset list and the address box together. Picking
 * a preset fills both its IPv4 address and IPv6Address, and any edit sets Changed, which showEvent
 * clears. The IPv4 server address and the redirect host are stored base64-encoded.
 */
#include "controlpanel/dialogs/RDDNSu.h"

#include <QCheckBox>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "controlpanel/widgets/IPv4Edit.h"
#include "controlpanel/widgets/MessageDlgCentered.h"
#include "foundation/LoggerUDP.h"
#include "foundation/OemFile.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "platform/DnsQuery.h"

namespace morvane {
namespace {

// A missing value reads as an empty string.
std::string ReadStored(const char* name) {
  return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant("")).AsString();
}

void Write(const char* name, const Variant& value) {
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, value);
}

}  // namespace

// When counts days, so minutes are divided by 1440 in long double. Example: 90 minutes adds
// 0.0625.
double AddMinutes(double When, double Minutes) {
  return static_cast<double>(static_cast<long double>(When) +
                             static_cast<long double>(Minutes) / 1440.0L);
}

std::string ResolveAddr(const std::string& Server, const std::string& HostName) {
  // Returns the first IPv4 answer from the given server. A DnsQueryError is logged and becomes an
  // empty string; other exceptions pass on to the caller.
  try {
    return platform::FirstIPv4Address(Server, HostName, kRedirectDnsWait);
  } catch (const platform::DnsQueryError& error) {
    WriteDebugLog("DNS question to " + Server + " failed: " + error.what());
    return {};
  }
}

TRDDNSFrm::TRDDNSFrm(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setObjectName("RDDNSFrm");
  setWindowTitle("DNS Server Redirection");
  setFixedSize(420, 250);
  HTMLabel1 = new QLabel(
      "Morvane can redirect your DNS queries to a faster, safer DNS server without changing any "
      "of your network settings. In most cases, this will provide a significant improvement in "
      "performance when accessing web sites. It also helps protect against accidentally "
      "accessing malicious web sites.",
      this);
  HTMLabel1->setObjectName("HTMLabel1");
  HTMLabel1->setWordWrap(true);
  HTMLabel1->setGeometry(12, 8, 396, 80);
  RDDNS = new QCheckBox("Redirect All DNS Queries", this);
  RDDNS->setObjectName("RDDNS");
  RDDNS->setGeometry(12, 96, 300, 20);
  ComboBox1 = new QComboBox(this);
  ComboBox1->setObjectName("ComboBox1");
  // Editable, so a typed entry can stand outside the preset list.
  ComboBox1->setEditable(true);
  for (const DnsPreset& preset : kDnsPresets) ComboBox1->addItem(preset.item);
  ComboBox1->setGeometry(12, 126, 330, 26);
  SpeedButton4 = new QPushButton("Test", this);
  SpeedButton4->setObjectName("SpeedButton4");
  SpeedButton4->setToolTip("Test DNS Server");
  SpeedButton4->setGeometry(350, 125, 58, 28);
  SpeedButton4->setAutoDefault(false);
  Label8 = new QLabel("DNS Server Address:", this);
  Label8->setObjectName("Label8");
  Label8->setGeometry(12, 166, 140, 22);
  RDDNSIP = new TIPv4Edit(this);
  RDDNSIP->setObjectName("RDDNSIP");
  RDDNSIP->setGeometry(156, 164, 150, 24);
  ExitBtn = new QPushButton("OK", this);
  ExitBtn->setObjectName("ExitBtn");
  ExitBtn->setGeometry(222, 210, 90, 30);
  AdvToolButton1 = new QPushButton("Cancel", this);
  AdvToolButton1->setObjectName("AdvToolButton1");
  AdvToolButton1->setGeometry(318, 210, 90, 30);
  AdvToolButton1->setAutoDefault(false);

  connect(RDDNS, &QCheckBox::clicked, this, &TRDDNSFrm::RDDNSClick);
  // activated fires only when the user picks an item, not on the setEditText calls in showEvent.
  connect(ComboBox1, &QComboBox::activated, this, &TRDDNSFrm::ComboBox1Change);
  connect(ComboBox1->lineEdit(), &QLineEdit::textEdited, this, [this] { Changed = true; });
  connect(RDDNSIP, &QLineEdit::textEdited, this, [this] { Changed = true; });
  connect(SpeedButton4, &QPushButton::clicked, this, &TRDDNSFrm::SpeedButton4Click);
  connect(ExitBtn, &QPushButton::clicked, this, [this] { AcceptWhenComplete(this, RDDNSIP); });
  connect(AdvToolButton1, &QPushButton::clicked, this, &QDialog::reject);
}

void TRDDNSFrm::SetRedirect(bool On) {
  RDDNS->setChecked(On);
  ComboBox1->setEnabled(On);
  RDDNSIP->setEnabled(On);
}

void TRDDNSFrm::RDDNSClick() {
  SetRedirect(RDDNS->isChecked());
  Changed = true;
}

void TRDDNSFrm::ComboBox1Change(int Index) {
  // An index past the presets leaves the address and IPv6Address as they are, but still counts as
  // a change.
  if (Index >= 0 && Index < static_cast<int>(std::size(kDnsPresets))) {
    RDDNSIP->SetAddress(kDnsPresets[Index].ipv4);
    IPv6Address = kDnsPresets[Index].ipv6;
  }
  Changed = true;
}

void TRDDNSFrm::showEvent(QShowEvent* event) {
  // The address is compared with spaces removed. With no match the list shows kNoPreset and
  // IPv6Address keeps its last value.
  const QString address = RDDNSIP->Address().remove(' ');
  ComboBox1->setEditText(kNoPreset);
  for (const DnsPreset& preset : kDnsPresets) {
    if (address == preset.ipv4) {
      ComboBox1->setEditText(preset.shown);
      IPv6Address = preset.ipv6;
      break;
    }
  }
  // Cleared after the loaded values are in place, so only the user's edits during this showing
  // count.
  Changed = false;
  CenterOnMainWindow(this);
  QDialog::showEvent(event);
}

void TRDDNSFrm::SpeedButton4Click() {
  // The test asks the entered server for kDnsTestHost; an empty or blank result counts as failure.
  const bool answered =
      !QString::fromStdString(ResolveAddr(RDDNSIP->Address().toStdString(), kDnsTestHost))
           .trimmed()
           .isEmpty();
  if (answered) {
    MessageDlgCentered("A valid response was received OK from the specified DNS server.",
                       TMsgDlgType::mtInformation, mbOK);
    return;
  }
  MessageDlgCentered("Morvane was not able to resolve a DNS query using the address supplied.",
                     TMsgDlgType::mtError, mbOK);
  // A failed test turns redirection off and disables both address fields.
  SetRedirect(false);
}

std::optional<bool> RunDnsRedirection(QWidget* Parent, const std::function<void()>& RestartFilter,
                                      TDnsEntry Entry) {
  TRDDNSFrm dialog(Parent);
  std::string host = kMakerRedirectDnsHost;
  // Only a Ctrl-click entry uses a stored host, and only when one is stored.
  if (Entry == TDnsEntry::CtrlClick) {
    const std::string stored = ReadStored("RDDNSHST");
    if (!stored.empty()) host = stored;
  }
  const std::string server = GetLocalDNSServer();
  // fallback is the host's address as resolved through the local DNS server. It is empty when no
  // local server is found or the question fails.
  const QString fallback = QString::fromStdString(server.empty() ? "" : ResolveAddr(server, host));
  const QString stored = QString::fromStdString(DecodeBase64(ReadStored("RDDNSSVR4")));
  // A stored address that is blank after trimming is replaced by fallback.
  dialog.RDDNSIP->SetAddress(stored.trimmed().isEmpty() ? fallback : stored);
  dialog.SetRedirect(
      ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "RDDNS", Variant(false)).AsBoolean());
  // Cancel writes nothing and returns nullopt.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;

  QString address = dialog.RDDNSIP->Address();
  const bool on = dialog.RDDNS->isChecked();
  Write("RDDNS", Variant(on));
  if (on) {
    // The default server is stored as none, so a change of it reaches the filter service.
    if (address == "0.0.0.0" || address.compare(fallback, Qt::CaseInsensitive) == 0) address.clear();
    Write("RDDNSSVR4", Variant(EncodeBase64(address.toStdString())));
    Write("RDDNSSVR6", Variant(dialog.IPv6Address.toStdString()));
  } else {
    // With redirection off, both server values are emptied.
    Write("RDDNSSVR4", Variant(""));
    Write("RDDNSSVR6", Variant(""));
  }
  // From the main window, any edit during the showing leads to the question. From other entries,
  // it is asked only when redirection is on and the final address, emptied when it equals
  // fallback, differs from the stored one. Example: stored empty and address equal to fallback
  // gives an empty address, so no question.
  const bool ask = Entry == TDnsEntry::Main
                       ? dialog.Changed
                       : on && address.compare(stored, Qt::CaseInsensitive) != 0;
  // The restart runs only on Yes, and only when a callback was given.
  if (ask &&
      MessageDlgCentered(
          "Your DNS redirection settings have been changed. In order for these settings to be "
          "recognized, the filter needs to be restarted. \r\n\r\nMorvane can do this "
          "automatically for you. \r\n\r\nWould you like to do this now?",
          TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes &&
      RestartFilter) {
    RestartFilter();
  }
  // The result is read back from the store, not taken from the checkbox.
  return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "RDDNS", Variant(false)).AsBoolean();
}

void EditRedirectURL(QWidget* Parent) {
  const std::string stored = ReadStored("RDADD");
  // With nothing stored, the maker's block-page host is offered.
  const QString current = QString::fromStdString(stored.empty() ? kMakerBlockPageHost
                                                                : DecodeBase64(stored));
  QInputDialog box(Parent);
  box.setObjectName("InputBox");
  box.setWindowTitle("Redirect URL");
  box.setLabelText("Enter new redirect URL:");
  box.setTextValue(current);
  // Cancel keeps the current value, which is still written back below.
  QString host = box.exec() == QDialog::Accepted ? box.textValue() : current;
  // Everything from the first slash on is dropped, so "host/page" is stored as "host".
  if (const qsizetype slash = host.indexOf('/'); slash >= 0) host.truncate(slash);
  Write("RDADD", Variant(EncodeBase64(host.toStdString())));
}

}  // namespace morvane
