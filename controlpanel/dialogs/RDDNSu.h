// The DNS redirection dialog: redirection on or off, one of five public DNS services or a typed
// IPv4 address, and a test that asks the chosen server a real question; beside it the entry that
// runs the dialog and stores its result, and the editing of the block page's host.
#pragma once

#include <QDialog>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace morvane {

class TIPv4Edit;

// The date-time (days since 1899-12-30) that many minutes after When.
double AddMinutes(double When, double Minutes);

// How long a DNS question waits for its answer.
inline constexpr std::chrono::milliseconds kRedirectDnsWait{2500};
// The name the server test asks for.
inline constexpr const char* kDnsTestHost = "www.kelderan.example";

// The first IPv4 address that the server gives for the host within kRedirectDnsWait; "" on any
// error, a time-out included.
std::string ResolveAddr(const std::string& Server, const std::string& HostName);

struct DnsPreset {
  const char* item;    // as listed
  const char* shown;   // as the edit field names it when recognised from an address
  const char* ipv4;
  const char* ipv6;
};
inline constexpr DnsPreset kDnsPresets[] = {
    {"Cloudflare", "Cloudflare", "1.1.1.1", "2606:4700:4700::1111"},
    {"Cloudflare Malware Block", "Cloudflare Malware Block", "1.1.1.2", "2606:4700:4700::1112"},
    {"Cloudflare Malware Adult Block", "Cloudflare Malware Adult Block", "1.1.1.3",
     "2606:4700:4700::1113"},
    {"Quad9  (IBM)", "Quad9", "9.9.9.9", "2620:fe::fe"},
    {"Google", "Google DNS", "8.8.8.8", "2001:4860:4860::8888"},
};
inline constexpr const char* kNoPreset = "[Select a FREE DNS service]";

class TRDDNSFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TRDDNSFrm(QWidget* parent = nullptr);

  QLabel* HTMLabel1;
  QCheckBox* RDDNS;
  QComboBox* ComboBox1;
  QPushButton* SpeedButton4;  // "Test DNS Server"
  QLabel* Label8;
  TIPv4Edit* RDDNSIP;
  QPushButton* ExitBtn;         // "OK"
  QPushButton* AdvToolButton1;  // "Cancel"

  bool Changed = false;  // changed by the administrator since the dialog was shown
  QString IPv6Address;   // of the preset in use

  void SetRedirect(bool On);
  void SpeedButton4Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void RDDNSClick();
  void ComboBox1Change(int Index);
};

// The two ways in: the DNS button, and Ctrl-click on "Content Filter:", whose default server is
// named by `RDDNSHST` and which asks about the restart only when the stored address changes.
enum class TDnsEntry { Main, CtrlClick };

// Runs the dialog on the stored values and stores them on OK; asks whether the filter service
// should be restarted, and calls RestartFilter on Yes. Whether redirection is on afterwards, as
// stored; nullopt after Cancel.
std::optional<bool> RunDnsRedirection(QWidget* Parent, const std::function<void()>& RestartFilter,
                                      TDnsEntry Entry = TDnsEntry::Main);

// Shift-click on "Component Versions": the block page's host, asked in an input box.
void EditRedirectURL(QWidget* Parent);

}  // namespace morvane
