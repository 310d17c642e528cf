// The support helper's one window: the user's details and problem, and "Create", which checks
// them and the DNS path to the maker's support, builds the support report and saves it zipped
// with a password on the desktop of the user who started the program.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace morvane {

// The zip's password and the DNS server asked for the support address's mail server, under the
// settings key, with their defaults.
inline constexpr const char* kZipPasswordSetting = "TSZipPassword";
inline constexpr const char* kZipPasswordDefault = "7391";
inline constexpr const char* kSupportDnsSetting = "TSDNSServer";
inline constexpr const char* kSupportDnsDefault = "8.8.8.8";
// The maker's support: the address the user sends the zip to, and the forwarding address whose
// mail server must be found while "oem.dat" names none.
inline constexpr const char* kSupportAddress = "support@kelderan.example";
inline constexpr const char* kVendorSupportUserDefault = "support@kelderan.example";
inline constexpr const char* kSupportZipName = "Send to Morvane.zip";

// The rough address test: an optional prefix up to the first ":" is dropped; then an "@" with
// something before it, no "..", and after it a domain of 4 or more characters whose first "."
// has at least two characters after it.
bool IsValidEmail(std::string_view Text);

class TEmailAddrFrm : public QWidget {
  Q_OBJECT

 public:
  explicit TEmailAddrFrm(QWidget* parent = nullptr);

  QLabel* Label1;
  QLineEdit* UserNameBox;
  QLabel* Label2;
  QLineEdit* UserEmailBox;
  QLabel* Label4;
  QLineEdit* AVBox;
  QLabel* Label5;
  QLineEdit* FWBox;
  QLabel* Label3;
  QPlainTextEdit* Body;
  QCheckBox* SendLogFile;
  QLabel* Label6;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;

  // While false, every address passes.
  bool EmailChecking = false;

  // The request, as a release of any mouse button over "Create" starts it; with Shift held the
  // fields are not checked.
  void OkBtnMouseUp(bool Shift);

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  // Steps of the request after the checks: false when it stopped with a message.
  bool CheckMailServer();
  void SaveReport(const std::string& installFolder);
};

// The program: the single-instance guard and the administrator test, then the form until it
// closes. Started, when given, gets the form once it is shown.
int RunQVHelp(int argc, char** argv, const std::function<void(TEmailAddrFrm&)>& Started = {});

}  // namespace morvane
