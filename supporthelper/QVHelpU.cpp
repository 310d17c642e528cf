/*
 * Shows the support request form and turns its contents into a password-protected zip on the
 * desktop user's desktop. The form is filled from stored settings; the Create button acts on a
 * mouse release, checks the fields (unless Shift is held), then checks that the support domain has
 * a mail server through the configured DNS server before saving. Saving builds the report, writes
 * its text to a private temporary folder, zips it onto the desktop as the user and then removes
 * the text file. RunQVHelp starts the foundation, runs the start checks, shows the form and runs
 * the Qt event loop.
 */
#include "supporthelper/QVHelpU.h"

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

#include "foundation/LocalDateTime.h"
#include "foundation/OemFile.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "foundation/Startup.h"
#include "foundation/widgets/ProgramStart.h"
#include "foundation/widgets/zyPrevInst.h"
#include "platform/Clock.h"
#include "platform/DesktopUser.h"
#include "platform/DnsQuery.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/SystemPaths.h"
#include "supporthelper/MailServer.h"
#include "supporthelper/SupportReport.h"
#include "supporthelper/SupportUtils.h"

namespace morvane {
namespace {

constexpr int kClientWidth = 636;
constexpr int kClientHeight = 524;
constexpr int kLeft = 16;
// Fields span the client width less a 16 px margin on each side: 636 - 32 = 604 px.
constexpr int kFieldWidth = kClientWidth - 2 * kLeft;
constexpr const char* kCaption = "Morvane";

void ErrorBox(const std::string& text) {
  platform::MessageBox(text, kCaption, platform::MB_OK | platform::MB_ICONERROR);
}

std::string Trim(const QString& text) {
  return text.trimmed().toStdString();
}

// Reads a machine-wide setting under SettingsKeyPath() as text, with fallback handed over as the
// default value.
std::string Setting(const char* name, const char* fallback) {
  return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant(fallback)).AsString();
}

// Every CR, LF or CR LF of the text as CR LF.
std::string WithCrLf(const std::string& text) {
  std::string out;
  // The extra capacity only guesses at added CRs; the output grows as needed beyond it.
  out.reserve(text.size() + text.size() / 32);
  // For example "a\rb\nc\r\n" becomes "a\r\nb\r\nc\r\n": each line break ends up as exactly one CR
  // LF.
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\r') {
      // The LF of a CR LF pair is skipped so the pair is not written twice.
      if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
      out += "\r\n";
    } else if (text[at] == '\n') {
      out += "\r\n";
    } else {
      out += text[at];
    }
  }
  return out;
}

QLabel* AddLabel(QWidget* form, const char* name, const QString& text, int top, int height = 18) {
  auto* label = new QLabel(text, form);
  label->setObjectName(name);
  label->setGeometry(kLeft, top, kFieldWidth, height);
  return label;
}

QLineEdit* AddEdit(QWidget* form, const char* name, int top) {
  auto* edit = new QLineEdit(form);
  edit->setObjectName(name);
  edit->setGeometry(kLeft, top, kFieldWidth, 24);
  return edit;
}

QPushButton* AddButton(QWidget* form, const char* name, const char* text, const char* colour,
                       int left) {
  auto* button = new QPushButton(text, form);
  button->setObjectName(name);
  // All buttons sit on one row 40 px above the bottom edge, at 484 px.
  button->setGeometry(left, kClientHeight - 40, 104, 30);
  // Tool buttons: the mouse presses them, the keyboard never reaches them.
  button->setFocusPolicy(Qt::NoFocus);
  button->setStyleSheet(QString("QPushButton { background-color: %1; color: white; border: none; "
                                "border-radius: 12px; font-weight: bold; }")
                            .arg(colour));
  return button;
}

}  // namespace

bool IsValidEmail(std::string_view Text) {
  if (const size_t colon = Text.find(':'); colon != std::string_view::npos) {
    Text.remove_prefix(colon + 1);
  }
  const size_t at = Text.find('@');
  if (at == std::string_view::npos || Text.find("..") != std::string_view::npos) return false;
  const std::string_view domain = Text.substr(at + 1);
  // The name before the first '@' must not be empty, and the text after it needs at least 4
  // characters.
  if (at == 0 || domain.size() < 4) return false;
  const size_t dot = domain.find('.');
  return dot != std::string_view::npos && dot + 2 < domain.size();
}

TEmailAddrFrm::TEmailAddrFrm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("EmailAddrFrm");
  setWindowTitle("Generate Support Request File");
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint);
  setFixedSize(kClientWidth, kClientHeight);
  setFont(QFont("Segoe UI", 9));

  Label1 = AddLabel(this, "Label1", "Please enter Your Name", 12);
  UserNameBox = AddEdit(this, "UserNameBox", 32);
  Label2 = AddLabel(this, "Label2", "Please enter Your Email Address", 64);
  UserEmailBox = AddEdit(this, "UserEmailBox", 84);
  Label4 = AddLabel(this, "Label4", "What Anti-Virus Program is Installed?", 116);
  AVBox = AddEdit(this, "AVBox", 136);
  Label5 = AddLabel(this, "Label5", "What Firewall Program is Installed?", 168);
  FWBox = AddEdit(this, "FWBox", 188);
  Label3 = AddLabel(this, "Label3",
                    "Descibe your problem or question\nPlease be as descriptive as possible and "
                    "give us as much detail as you can.",
                    220, 36);
  Body = new QPlainTextEdit(this);
  Body->setObjectName("Body");
  Body->setGeometry(kLeft, 258, kFieldWidth, 144);
  Body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Body->setTabChangesFocus(true);
  SendLogFile = new QCheckBox("Include Current Morvane Log File in Message", this);
  SendLogFile->setObjectName("SendLogFile");
  SendLogFile->setGeometry(kLeft, 408, kFieldWidth, 20);
  SendLogFile->setChecked(true);
  Label6 = AddLabel(this, "Label6",
                    "This support request message may include personal information including "
                    "email addresses, user names and browsing history. We need this information "
                    "to help resolve your problem. If this is not acceptable, please click on the "
                    "Cancel button.",
                    432, 48);
  Label6->setWordWrap(true);
  // Create sits 12 px left of Cancel: 636 - 16 - 208 - 12 = 400 px, Cancel at 636 - 16 - 104 = 516
  // px.
  OkBtn = AddButton(this, "OkBtn", "Create", "#2e9e3e", kClientWidth - kLeft - 2 * 104 - 12);
  CancelBtn = AddButton(this, "CancelBtn", "Cancel", "#c8312b", kClientWidth - kLeft - 104);

  // The buttons take no focus, so the tab order runs through the fields and the check box only.
  setTabOrder(UserNameBox, UserEmailBox);
  setTabOrder(UserEmailBox, AVBox);
  setTabOrder(AVBox, FWBox);
  setTabOrder(FWBox, Body);
  setTabOrder(Body, SendLogFile);
  // Create has no clicked connection; the filter acts on its mouse release and reads the Shift
  // state from that event.
  OkBtn->installEventFilter(this);
  connect(CancelBtn, &QPushButton::clicked, this, &QWidget::close);
  FormCreate();
}

void TEmailAddrFrm::FormCreate() {
  // With this set, the email address is checked whenever Create is pressed without Shift.
  EmailChecking = true;
  UserNameBox->setText(QString::fromStdString(Setting("TSUser", "")));
  UserEmailBox->setText(QString::fromStdString(Setting("TSEmail", "")));
  AVBox->setText(QString::fromStdString(Setting("TSAV", "")));
  FWBox->setText(QString::fromStdString(Setting("TSFW", "")));
}

void TEmailAddrFrm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormShow();
}

void TEmailAddrFrm::FormShow() {
  // Centred on the primary screen's available area; with no primary screen the window stays where
  // it was placed.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  UserNameBox->setFocus();
}

bool TEmailAddrFrm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == OkBtn && event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // A release outside the button, as when the press is dragged off it, does nothing.
    if (OkBtn->rect().contains(mouse->position().toPoint())) {
      OkBtnMouseUp((mouse->modifiers() & Qt::ShiftModifier) != 0);
    }
  }
  // The event is passed on after handling, so the button still sees its release.
  return QWidget::eventFilter(watched, event);
}

void TEmailAddrFrm::OkBtnMouseUp(bool Shift) {
  std::string installFolder = Setting("InstallPath", AppDir.Get().c_str());
  // Trailing spaces go, then exactly one trailing '/' is ensured: "/opt/app  " becomes
  // "/opt/app/". A value of only spaces leaves the empty string, which becomes "/".
  installFolder.erase(installFolder.find_last_not_of(' ') + 1);
  if (installFolder.empty() || installFolder.back() != '/') installFolder += '/';

  // Shift skips the completeness and email checks but not the mail server check.
  if (!Shift) {
    if (Trim(AVBox->text()).empty() || Trim(FWBox->text()).empty() ||
        Trim(Body->toPlainText()).empty()) {
      ErrorBox("Please complete all information before sending.");
      return;
    }
    if (EmailChecking && !IsValidEmail(Trim(UserEmailBox->text()))) {
      ErrorBox("Sorry, this is not a valid email address.");
      UserEmailBox->setFocus();
      return;
    }
  }
  if (!CheckMailServer()) return;
  SaveReport(installFolder);
}

bool TEmailAddrFrm::CheckMailServer() {
  std::string address;
  try {
    address = ReadScrambledIniValue(AppDir.Get() + "oem.dat", "OEM", "VendorSupportUser",
                                    Variant(kVendorSupportUserDefault))
                  .AsString();
  } catch (const std::exception& error) {
    ErrorBox(error.what());
    return false;
  }
  // The domain is everything after the first '@'; with no '@', npos + 1 wraps to 0 and the whole
  // value is used.
  const std::string domain = address.substr(address.find('@') + 1);
  try {
    // The DNS server comes from the kSupportDnsSetting setting; the reply counts only as a yes or
    // no here.
    if (LookupMailServer(Setting(kSupportDnsSetting, kSupportDnsDefault), domain) ==
        kNoMailServer) {
      ErrorBox("DNS Error. Could not locate the Morvane mail server");
      return false;
    }
  } catch (const platform::DnsQueryError& error) {
    ErrorBox(std::string("DNS Error:\r\n\r\n") + error.what());
    return false;
  }
  return true;
}

void TEmailAddrFrm::SaveReport(const std::string& installFolder) {
  const std::optional<platform::Account> user = platform::DesktopUser();
  if (!user) {
    ErrorBox("The desktop user who started this program has no account on this computer.");
    return;
  }
  const std::string tempFolder = platform::SystemPaths::ServiceTempDir();
  // An empty fault text means the folder is ready; any other text ends the save before anything is
  // written.
  if (const std::string fault = platform::MakePrivateFolder(tempFolder); !fault.empty()) {
    ErrorBox("The report cannot be written safely: " + fault);
    return;
  }
  // The wait cursor is restored once the temporary text file has been removed.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  SupportRequest request{UserNameBox->text().toStdString(), UserEmailBox->text().toStdString(),
                         AVBox->text().toStdString(),       FWBox->text().toStdString(),
                         Body->toPlainText().toStdString(), installFolder};
  const SupportReport report = BuildSupportReport(request, *user);
  // Only the whole-day part of the local date-time value is kept, and it names the text file.
  const auto day = static_cast<int32_t>(std::floor(ToLocalDateTime(platform::Clock::Now())));
  const std::string textFile = tempFolder + EncodeScrambledInt(day) + ".txt";
  std::string failure;
  // A non-zero result is an errno value for strerror; the file is readable and writable by its
  // owner only.
  if (const int written = platform::ReplaceFileContents(textFile, WithCrLf(report.Text), 0600)) {
    failure = textFile + ": " + std::strerror(written);
  } else {
    try {
      const std::string desktop = platform::DesktopFolderOf(*user);
      {
        // The folder is created as the user so that it belongs to them; its error is ignored here.
        platform::ActingAs acting(*user);
        std::error_code ignored;
        std::filesystem::create_directories(desktop, ignored);
      }
      // The zip takes the text file and three empty entries, with the password from settings, on
      // behalf of the user.
      ZipWithPassword(desktop + kSupportZipName, {textFile, "", "", ""},
                      Setting(kZipPasswordSetting, kZipPasswordDefault), &*user);
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  // The report's text never outlives the request, written or not; the debug log goes only with
  // a kept report.
  unlink(textFile.c_str());
  QApplication::restoreOverrideCursor();
  if (!failure.empty()) {
    ErrorBox(failure);
    return;
  }
  // The debug log is deleted only once the zip has been saved.
  DeleteReportedDebugLog(report);
  platform::MessageBox(std::string("A file named Send To Morvane.zip has been saved to your "
                                   "desktop\r\nPlease send this file to ") +
                           kSupportAddress,
                       kCaption, platform::MB_OK | platform::MB_ICONINFORMATION);
  close();
}

int RunQVHelp(int argc, char** argv, const std::function<void(TEmailAddrFrm&)>& Started) {
  // The foundation and the previous-instance check are started before the QApplication exists.
  StartFoundation(WithLogSenders::kNo);
  StartPrevInst();
  QApplication application(argc, argv);
  // A value from the start checks is the exit code, and the form is then never shown.
  if (const std::optional<int> end = RunStartChecks()) return *end;
  TEmailAddrFrm form;
  form.show();
  // Started gets the form once it is shown and before the event loop runs.
  if (Started) Started(form);
  return application.exec();
}

}  // namespace morvane
