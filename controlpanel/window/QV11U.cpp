/*
 * Builds and runs the control panel's main window. The window has six tab pages, service buttons
 * that start, stop, restart or uninstall three service programs, and timers that refresh the
 * status labels. Most state lives in values under SettingsKeyPath: FormCreate and FormShow read
 * them, and FormClose writes them back. Mouse releases on the service buttons and on several
 * labels are caught in eventFilter and deferred with a zero-delay timer, then dispatched by the
 * Shift, Ctrl and Alt modifiers. The two-second status tick, UpdateButtons, rewrites the standard
 * hosts text while filtering is suspended or stopped, and tickHostsFailure_ keeps the same write
 * failure from being reported on every tick.
 */
#include "controlpanel/window/QV11U.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <filesystem>

#include "controlpanel/diagnostic/uTALVO.h"
#include "controlpanel/dialogs/DatePicker.h"
#include "controlpanel/dialogs/FilterInfo.h"
#include "controlpanel/dialogs/InfoDialog.h"
#include "controlpanel/dialogs/PleaseWait.h"
#include "controlpanel/dialogs/RDDNSu.h"
#include "controlpanel/pages/AccessTimesPage.h"
#include "controlpanel/pages/CountriesPage.h"
#include "controlpanel/pages/FiltersPage.h"
#include "controlpanel/pages/OptionsPage.h"
#include "controlpanel/pages/UserDefinedPage.h"
#include "controlpanel/system/HostsFile.h"
#include "controlpanel/system/LatestVersion.h"
#include "controlpanel/system/ServiceControl.h"
#include "controlpanel/widgets/MessageDlgCentered.h"
#include "controlpanel/widgets/PageWidgets.h"
#include "controlpanel/widgets/ZqZYRTimeMgmtGrid.h"
#include "controlpanel/window/LogMenu.h"
#include "controlpanel/window/WindowTimer.h"
#include "foundation/FlogFunctions.h"
#include "foundation/LocalDateTime.h"
#include "foundation/LoggerUDP.h"
#include "foundation/OemFile.h"
#include "foundation/OsDetect.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "foundation/SharedSettings.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/SystemResult.h"

namespace morvane {

// One service button of the main page: what it starts and stops and what it says.
struct ServiceButton {
  // A pointer to a member of the window that selects which button the row drives; ShowServiceState
  // applies it with this->*.
  QPushButton* TForm1::*button;
  const char* service;  // as the service manager knows it
  const char* caption;  // the first line; the second says "Active" or "Inactive"
  const char* stopQuestion;  // nullptr: stopped without asking
  const char* stopFlag;      // set before the administrator stops the service
  const char* manualLabel;   // in the question about the next start of the computer
  const char* logName;       // in "... service deactivated successfully"
  bool filter;               // BLKON and the hosts file follow this service
};

namespace {

// Only this row has filter set. The update row below has no stop question, so the updater stops
// without asking.
constexpr ServiceButton kFilterButton{&TForm1::ServiceBtn,
                                      "TALVOFSV",
                                      "Content Filter",
                                      "Are you sure you want to deactivate filtering?",
                                      "CANSTA",
                                      "the content filter",
                                      "Filter",
                                      true};
constexpr ServiceButton kLogButton{&TForm1::LoggingBtn,
                                   "TALVOLSV",
                                   "Activity Logger",
                                   "Are you sure you want to deactivate logging?",
                                   "CANSTB",
                                   "logging",
                                   "Logging",
                                   false};
constexpr ServiceButton kUpdateButton{
    &TForm1::UpdateBtn, "TALVOUSV", "Update Manager", nullptr, "CANSTC", "the filter updater",
    "Update",           false};
// This order is the order in which UpdateButtons refreshes the buttons on each tick.
constexpr const ServiceButton* kServiceButtons[] = {&kFilterButton, &kLogButton, &kUpdateButton};

// The suspend items of the filter button's menu.
struct SuspendItem {
  const char* name;
  const char* caption;
  int minutes;
};
// The minutes go to SuspendFor; for example, "Suspend for 1 hour" stores an end 60 minutes from
// the moment of the click.
constexpr SuspendItem kSuspendItems[] = {
    {"Suspendfor15minutes1", "Suspend for 15 minutes", 15},
    {"Suspendfor30minutes1", "Suspend for 30 minutes", 30},
    {"Suspendfor1hour1", "Suspend for 1 hour", 60},
    {"Suspendfor2hours1", "Suspend for 2 hours", 120},
    {"Suspendfor4hours1", "Suspend for 4 hours", 240},
};

const QColor kRunningColor(0, 106, 0);
const QColor kStoppedColor(255, 0, 0);
const QColor kSuspendedColor(25, 79, 132);

// Every read goes to HKEY_LOCAL_MACHINE under SettingsKeyPath, and the fallback is returned when
// the value is absent.
Variant ReadSetting(const std::string& name, const Variant& fallback) {
  return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, fallback);
}

void WriteSetting(const std::string& name, const Variant& value) {
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, value);
}

// A counter shown as the filter service stored it; a malformed text shows -1.
QString ScrambledCounter(const ScrambledIntSetting& counter) {
  return QString::number(ReadSetting(counter));
}

// Reads the value named QV from a subkey of the settings key and gives "Never" when it is absent.
// FormShow treats that text, in any case, as a sign of a new install.
QString UpdateStamp(const char* subkey) {
  return QString::fromStdString(
      ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath() + "\\" + subkey, "QV", Variant("Never"))
          .AsString());
}

// Sends the same line to the debug log and to the console log.
void DebugLine(const std::string& text) {
  WriteDebugLog(text);
  SendConsoleLog(text);
}

// A caption as the buttons carry it: "\n\r" ends its first line.
QString Caption(const char* text) {
  // For example, "Content Filter\n\rActive" becomes "Content Filter\nActive", so that the button
  // shows two lines without a stray carriage return.
  return QString(text).replace("\n\r", "\n");
}

// The drop-down arrow on a service button's right edge opens its menu; the rest of the button is
// the service switch.
void AddMenuArrow(QPushButton* button, QMenu* menu, const char* name) {
  auto* arrow = new QToolButton(button);
  arrow->setObjectName(name);
  arrow->setArrowType(Qt::DownArrow);
  arrow->setAutoRaise(true);
  // The arrow is 20 pixels wide, 4 pixels in from the right edge and inset 4 pixels top and
  // bottom. On a 260 by 56 button it sits at x 236 with a height of 48. The geometry is taken from
  // the button's size at the time of the call.
  arrow->setGeometry(button->width() - 24, 4, 20, button->height() - 8);
  arrow->setMenu(menu);
  arrow->setPopupMode(QToolButton::InstantPopup);
  // Hides the extra menu indicator, because the down arrow already marks the menu.
  arrow->setStyleSheet("QToolButton::menu-indicator { image: none; }");
}

void Show(QPushButton* button, const char* caption, const QColor& color) {
  button->setText(Caption(caption));
  SetButtonColour(button, color);
}

// Sets the wait cursor for the lifetime of a scope and restores it on every exit, including a
// thrown exception.
struct BusyCursor {
  BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// Sets exists to false and returns 0 for a missing folder, so that the caller can tell a missing
// folder from an empty one. Only regular files are counted, including those in subfolders.
std::uintmax_t FolderSize(const std::string& folder, bool& exists) {
  std::error_code error;
  exists = std::filesystem::is_directory(folder, error);
  std::uintmax_t total = 0;
  if (!exists) return 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file(error)) total += entry.file_size(error);
  }
  return total;
}

// An input box proposing the current number: Cancel keeps it, an answer that is no number gives
// the fallback.
int AskNumber(QWidget* parent, const QString& title, const QString& prompt, int current,
              int fallback) {
  // For example, with a current value of 30: Cancel gives 30, " 45 " gives 45 after trimming, and
  // "abc" gives the fallback.
  QInputDialog box(parent);
  box.setObjectName("InputBox");
  box.setWindowTitle(title);
  box.setLabelText(prompt);
  box.setTextValue(QString::number(current));
  const QString answer =
      box.exec() == QDialog::Accepted ? box.textValue() : QString::number(current);
  bool number = false;
  const int value = answer.trimmed().toInt(&number);
  return number ? value : fallback;
}

}  // namespace

// The build order matters here. The pages and buttons must exist before the connections, the event
// filters and the logging arrow use them, and FormCreate runs last because it fills widgets on
// every page.
TForm1::TForm1(TFilterInfoFrm* FilterInfoFrm, TInfoDlg* InfoDlg, TPleaseWait* PleaseWait,
               QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      filterInfoFrm_(FilterInfoFrm),
      infoDlg_(InfoDlg),
      pleaseWait_(PleaseWait),
      timePicker_(new TTimePicker(this)) {
  setObjectName("Form1");
  setWindowTitle("Morvane Control Panel ");
  setFont(QFont("Segoe UI", 8));
  auto* client = new QWidget(this);
  setCentralWidget(client);
  // The window has a fixed size because all child geometry below uses absolute pixel positions.
  setFixedSize(678, 599);

  Pager1 = new QTabWidget(client);
  Pager1->setObjectName("Pager1");
  Pager1->setGeometry(0, 0, 678, 542);
  MainPage = new QWidget;
  MainPage->setObjectName("MainPage");
  Pager1->addTab(MainPage, "Main");
  FiltersPage = new TFiltersPage(*this);
  Pager1->addTab(FiltersPage, "Content Filters");
  AllowedPage = new TUserDefinedPage(*this);
  Pager1->addTab(AllowedPage, "User Defined");
  CCPage = new TCountriesPage;
  Pager1->addTab(CCPage, "Countries");
  AdvOfficePage2 = new TAccessTimesPage;
  Pager1->addTab(AdvOfficePage2, "Access Times");
  PWPage = new QWidget;
  PWPage->setObjectName("PWPage");
  Pager1->addTab(PWPage, "Options");

  AdvPanel1 = new QFrame(client);
  AdvPanel1->setObjectName("AdvPanel1");
  AdvPanel1->setGeometry(0, 542, 678, 57);
  AdvPanel1->setFrameShape(QFrame::StyledPanel);
  ExitBtn = MakeButton(AdvPanel1, "ExitBtn", "Done", QRect(566, 13, 100, 32));

  BuildMainPage();
  BuildOtherPages();
  // This is created after BuildMainPage because its arrow is placed on LoggingBtn, and its restart
  // hook shows the new state on the filter button.
  LogPopup = new TLogMenu(this);
  LogPopup->RestartFilter = [this] { RestartFilterFromDialog(); };
  AddMenuArrow(LoggingBtn, LogPopup, "LogPopupBtn");

  // Timer1 refreshes counters every 10 seconds and Timer2 updates the buttons every 2 seconds.
  // Timer3 checks for a newer version; the first Timer2 tick that finds the window visible enables
  // it.
  Timer1 = new TTimer(this, 10000, true);
  Timer2 = new TTimer(this, 2000, true);
  Timer3 = new TTimer(this, 300000, false);
  Timer1->OnTimer = [this] { Timer1Timer(); };
  Timer2->OnTimer = [this] { Timer2Timer(); };
  Timer3->OnTimer = [this] { Timer3Timer(); };

  connect(Pager1, &QTabWidget::currentChanged, this, &TForm1::Pager1Changed);
  connect(ExitBtn, &QPushButton::clicked, this, &TForm1::ExitBtnClick);
  connect(SpeedButton1, &QPushButton::clicked, this, &TForm1::SpeedButton1Click);
  connect(SpeedButton3, &QPushButton::clicked, this, &TForm1::SpeedButton3Click);
  connect(SpeedButton7, &QPushButton::clicked, this, [this] { ShowInformation("aboutdns.html"); });
  // These widgets report their mouse releases through eventFilter, which reads the keyboard
  // modifiers that select what a click does.
  for (QWidget* watched :
       std::initializer_list<QWidget*>{ServiceBtn, LoggingBtn, UpdateBtn, SpeedButton2, Label20,
                                     Label29, DnsRedirection, Label13, Label9}) {
    watched->installEventFilter(this);
  }
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::BuildMainPage() {
  auto* stats = new QGroupBox("Filter Statistics", MainPage);
  stats->setGeometry(8, 8, 318, 300);
  MakeLabel(stats, nullptr, "Last Full Filter Update:", 10, 24);
  StatusLabel = MakeLabel(stats, "StatusLabel", "", 170, 24, 140);
  MakeLabel(stats, nullptr, "New filters installed:", 10, 44);
  FiltersUpdated = MakeLabel(stats, "FiltersUpdated", "", 170, 44, 140);
  MakeLabel(stats, nullptr, "Last Delta Filter Update:", 10, 64);
  DeltaLabel = MakeLabel(stats, "DeltaLabel", "", 170, 64, 140);
  MakeLabel(stats, nullptr, "Todays Statistics", 10, 96)->setStyleSheet("font-weight: bold");
  Label20 = MakeLabel(stats, "Label20", "Blocked:", 10, 116);
  Label20->setCursor(Qt::PointingHandCursor);
  BlockedLbl = MakeLabel(stats, "BlockedLbl", "", 170, 116, 140);
  MakeLabel(stats, nullptr, "Allowed:", 10, 136);
  AllowedLbl = MakeLabel(stats, "AllowedLbl", "", 170, 136, 140);
  Label13 = MakeLabel(stats, "Label13", "Component Versions", 10, 168);
  Label13->setStyleSheet("font-weight: bold");
  MakeLabel(stats, nullptr, "Control Panel:", 10, 188);
  CPLabel = MakeLabel(stats, "CPLabel", "", 170, 188, 140);
  Label9 = MakeLabel(stats, "Label9", "Content Filter:", 10, 208);
  ContentLbl = MakeLabel(stats, "ContentLbl", "", 170, 208, 140);
  MakeLabel(stats, nullptr, "Activity Logger:", 10, 228);
  LoggerLbl = MakeLabel(stats, "LoggerLbl", "", 170, 228, 140);
  MakeLabel(stats, nullptr, "Update Manager:", 10, 248);
  UpdateLbl = MakeLabel(stats, "UpdateLbl", "", 170, 248, 140);
  MakeLabel(stats, nullptr, "System Core:", 10, 268);
  DriverLbl = MakeLabel(stats, "DriverLbl", "", 170, 268, 140);

  Label29 = MakeLabel(MainPage, "Label29", "General Information", 344, 8, 300);
  Label29->setStyleSheet("font-weight: bold");
  auto serviceButton = [&](const char* name, int top) {
    QPushButton* button =
        MakeButton(MainPage, name, "Checking Status...", QRect(344, top, 260, 56));
    QFont font = button->font();
    font.setPointSize(11);
    font.setBold(true);
    button->setFont(font);
    return button;
  };
  ServiceBtn = serviceButton("ServiceBtn", 32);
  UpdateBtn = serviceButton("UpdateBtn", 100);
  LoggingBtn = serviceButton("LoggingBtn", 168);
  DnsRedirection = serviceButton("DnsRedirection", 236);
  SpeedButton2 = MakeButton(MainPage, "SpeedButton2", "?", QRect(612, 46, 28, 28));
  SpeedButton1 = MakeButton(MainPage, "SpeedButton1", "?", QRect(612, 114, 28, 28));
  SpeedButton3 = MakeButton(MainPage, "SpeedButton3", "?", QRect(612, 182, 28, 28));
  SpeedButton7 = MakeButton(MainPage, "SpeedButton7", "?", QRect(612, 250, 28, 28));
  ProgressBar = new QProgressBar(MainPage);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setGeometry(344, 300, 260, 16);
  ProgressBar->setRange(0, 30);
  ProgressBar->hide();

  AdvPopupMenu1 = new QMenu(this);
  AdvPopupMenu1->setObjectName("AdvPopupMenu1");
  // Each lambda keeps a reference into the static kSuspendItems table, which lives for the whole
  // program.
  for (const SuspendItem& item : kSuspendItems) {
    QAction* action = AdvPopupMenu1->addAction(item.caption);
    action->setObjectName(item.name);
    connect(action, &QAction::triggered, this, [this, &item] { SuspendFor(item.minutes); });
  }
  CancelSuspend1 = AdvPopupMenu1->addAction("Cancel Suspend");
  CancelSuspend1->setObjectName("CancelSuspend1");
  // Stays disabled until UpdateButtons finds a suspension that is still running.
  CancelSuspend1->setEnabled(false);
  connect(CancelSuspend1, &QAction::triggered, this, &TForm1::CancelSuspend1Click);
  QAction* separator = AdvPopupMenu1->addSeparator();
  separator->setObjectName("N1");
  separator->setVisible(false);
  FilterSecureWebSites1 = AdvPopupMenu1->addAction("Filter Secure Web Sites");
  FilterSecureWebSites1->setObjectName("FilterSecureWebSites1");
  FilterSecureWebSites1->setCheckable(true);
  FilterSecureWebSites1->setVisible(false);
  AddMenuArrow(ServiceBtn, AdvPopupMenu1, "ServiceBtnArrow");

  // These hidden editors hold the two hosts-file texts; HostsWriteFailure writes one of them to
  // the hosts file.
  HostsStandard = new QPlainTextEdit(QString::fromStdString(HostsStandardText()), MainPage);
  HostsStandard->setObjectName("HostsStandard");
  HostsStandard->hide();
  HostsSafeSearch = new QPlainTextEdit(QString::fromStdString(HostsSafeSearchText()), MainPage);
  HostsSafeSearch->setObjectName("HostsSafeSearch");
  HostsSafeSearch->hide();
}

void TForm1::BuildOtherPages() {
  Options = new OptionsPage(PWPage);
  Options->setGeometry(0, 0, 678, 520);
}

void TForm1::FormCreate() {
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) SpeedUpTimer();
            if (state == Qt::ApplicationInactive) SlowDownTimer();
          });
  // A window made while the application is already active sees no activation of its own.
  if (QGuiApplication::applicationState() == Qt::ApplicationActive) SpeedUpTimer();
  // Clears QXInstalled on every start of the window.
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath() + "\\QX", "QXInstalled", Variant(false));
  const std::string ui = SettingsKeyPath() + "\\UI";
  // Restores the window position that FormClose saved, with 100, 100 when nothing is stored.
  move(ReadRegVariant(HKEY_LOCAL_MACHINE, ui, "Left", Variant(100)).AsInteger(),
       ReadRegVariant(HKEY_LOCAL_MACHINE, ui, "Top", Variant(100)).AsInteger());
  setWindowTitle(QString::fromStdString("Morvane 2020 v" + ControlPanelVersion()));

  // Read now but used only at the end, when the filters page starts with this user.
  const QString storedUser = QString::fromStdString(
      ReadRegVariant(HKEY_LOCAL_MACHINE, ui, "User", Variant("")).AsString());
  CPLabel->setText(QString::fromStdString(ControlPanelVersion()));
  try {
    Options->SetWebSite(QString::fromStdString(GetSupportURL()));
  } catch (const std::exception& error) {
    // The rest of the set-up must still run, or closing would write unloaded values back.
    DebugLine(std::string("oem.dat cannot be read: ") + error.what());
  }
  ReadCounters();
  AdvOfficePage2->LoadSchedule();

  auto version = [](const char* program) {
    const std::string found = ProgramFileVersion(ServiceProgramFile(program));
    return QString::fromStdString(found.empty() ? "Not found" : found);
  };
  ContentLbl->setText(version("talvofsv"));
  LoggerLbl->setText(version("talvolsv"));
  UpdateLbl->setText(version("talvousv"));
  // The bitness chooses the driver file. When the 64-bit driver has no readable version, the label
  // shows "(x64)" rather than "Not found".
  const bool x64 = TOSInfo::Is64BitSystem();
  if (x64) setWindowTitle(windowTitle() + " (x64)");
  const std::string driver =
      ProgramFileVersion(DriversDir.Get() + (x64 ? "qvnf64.sys" : "qvnf32.sys"));
  DriverLbl->setText(QString::fromStdString(!driver.empty() ? driver
                                            : x64           ? "(x64)"
                                                            : "Not found"));

  WriteSetting(shared::LOGALL, ReadSetting(shared::LOGALL));
  FilterSecureWebSites1->setChecked(ReadSetting(shared::BLKSSL));
  FiltersPage->Start(storedUser);
  AllowedPage->LoadLists();
  CCPage->LoadCountries();
  raise();
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Only shows that the program requests run FormShow; a show raised by the window system, such as
  // restoring a window, is skipped.
  if (!event->spontaneous()) FormShow();
}

void TForm1::FormShow() {
  Pager1->setCurrentIndex(0);
  Options->Load();

  ReadUpdateStamps();
  // These flags stay true while the window is open; FormClose sets them back to false.
  for (const char* flag : {"CANSTA", "CANSTB", "CANSTC"}) WriteSetting(flag, Variant(true));
  std::error_code missing;
  if (DevForm && std::filesystem::exists(CfgDir.Get() + "logdebug.dat", missing)) DevForm->show();

  bool filtExists = false;
  const std::uintmax_t filtBytes = FolderSize(FiltDir.Get(), filtExists);
  // A report is sent when the full-update stamp reads "never" in any case, or when the filter
  // folder exists but holds zero bytes. A missing folder alone does not count.
  if (StatusLabel->text().compare("never", Qt::CaseInsensitive) == 0 ||
      (filtExists && filtBytes == 0)) {
    SendReport("New Install");
  }
}

void TForm1::ReadCounters() {
  AllowedLbl->setText(ScrambledCounter(shared::STA));
  BlockedLbl->setText(ScrambledCounter(shared::STB));
}

void TForm1::ReadUpdateStamps() {
  StatusLabel->setText(UpdateStamp("UPF"));
  DeltaLabel->setText(UpdateStamp("UPC"));
  FiltersUpdated->setText(QString::number(ReadSetting("LUNUM", Variant(0)).AsInteger()));
}

void TForm1::closeEvent(QCloseEvent* event) {
  // An ignored close event keeps the window open, and FormClose runs only when closing goes ahead.
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

// In each question, OK keeps the window open and Ignore lets it close. When both questions are
// asked, the answer to the filter question decides.
bool TForm1::FormCloseQuery() {
  bool allowed = true;
  if (Options->PWChanged) {
    allowed = MessageDlgCentered(
                  "Your password settings have changed. Please check your settings "
                  "and click the \"Save\" button when you are finished changing "
                  "them.",
                  TMsgDlgType::mtWarning, mbOK | mbIgnore) == mrIgnore;
  }
  if (FiltersPage->FiltersChanged) {
    allowed = MessageDlgCentered(
                  "Your filter settings have changed. Please check your settings "
                  "and click the \"Save\" button when you are finished changing "
                  "them.",
                  TMsgDlgType::mtWarning, mbOK | mbIgnore) == mrIgnore;
  }
  return allowed;
}

// Saves lists whose Save button is still enabled, then the position, the selected user and the
// schedule. It then clears the CANST flags and starts import_root_cert without waiting, if that
// file exists.
void TForm1::FormClose() {
  ShowPleaseWait();
  if (AllowedPage->SaveGoodFilter->isEnabled()) AllowedPage->SaveGoodFilterClick();
  if (AllowedPage->SaveBadFilter->isEnabled()) AllowedPage->SaveBadFilterClick();
  ShowPleaseWait();
  const std::string ui = SettingsKeyPath() + "\\UI";
  WriteRegVariant(HKEY_LOCAL_MACHINE, ui, "Left", Variant(static_cast<int32_t>(x())));
  WriteRegVariant(HKEY_LOCAL_MACHINE, ui, "Top", Variant(static_cast<int32_t>(y())));
  WriteRegVariant(HKEY_LOCAL_MACHINE, ui, "User",
                  Variant(FiltersPage->ComboUsers->currentText().toStdString()));
  AdvOfficePage2->SaveSchedule();
  for (const char* flag : {"CANSTA", "CANSTB", "CANSTC"}) WriteSetting(flag, Variant(false));
  const std::string importer = AppDir.Get() + "import_root_cert";
  std::error_code error;
  if (std::filesystem::is_regular_file(importer, error)) ExecNewProcess(importer, {}, false);
  HidePleaseWait();
}

void TForm1::ShowPleaseWait() {
  pleaseWait_->show();
  // Processing events lets the wait box paint before the blocking work that follows.
  QApplication::processEvents();
}

void TForm1::HidePleaseWait() {
  pleaseWait_->hide();
  QApplication::processEvents();
}

// Every 10 seconds, refreshes the counters, the update stamps and the title; the refresh drops the
// " (x64)" suffix that FormCreate added.
void TForm1::Timer1Timer() {
  ReadCounters();
  ReadUpdateStamps();
  setWindowTitle(QString::fromStdString("Morvane 2020 v" + ControlPanelVersion()));
}

void TForm1::Timer2Timer() {
  // While the window is hidden, the tick does nothing, so neither the buttons nor the hosts file
  // are touched.
  if (!isVisible()) return;
  UpdateButtons();
  Timer3->SetEnabled(true);
}

void TForm1::Timer3Timer() {
  // The first check comes five minutes after it is enabled; every later check comes an hour apart.
  Timer3->SetInterval(3600000);
  std::string version = CPLabel->text().toStdString();
  // GetLatestVersion reports through version, which is shown only when a developer window exists.
  if (GetLatestVersion(version) && DevForm) {
    DevForm->AddMemoLine(QString::fromStdString("Latest version:" + version));
  }
}

void TForm1::StopTimer() {
  Timer2->SetEnabled(false);
}
void TForm1::StartTimer() {
  Timer2->SetEnabled(true);
}
// An active application polls every second and an inactive one every 30 seconds; the interval set
// in the constructor applies until the first change of state.
void TForm1::SpeedUpTimer() {
  Timer2->SetInterval(1000);
}
void TForm1::SlowDownTimer() {
  Timer2->SetInterval(30000);
}

void TForm1::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    // Minimizing stops the status tick. It starts again only when the window leaves a minimized
    // state, not on other state changes.
    if (isMinimized()) {
      StopTimer();
    } else if (change->oldState() & Qt::WindowMinimized) {
      StartTimer();
    }
  }
  QMainWindow::changeEvent(event);
}

// The page left stays in front while its question is asked; the new one comes only when allowed.
void TForm1::Pager1Changed(int index) {
  // The quiet flag ignores the currentChanged signals caused by this handler's own setCurrentIndex
  // calls.
  if (quietPageChange_) return;
  ShowPageQuietly(currentPage_);
  bool allow = true;
  Pager1Changing(allow);
  if (!allow) return;
  currentPage_ = index;
  ShowPageQuietly(index);
}

void TForm1::ShowPageQuietly(int index) {
  // The flag is raised around the switch so that the signal it emits returns at once instead of
  // asking again.
  quietPageChange_ = true;
  Pager1->setCurrentIndex(index);
  quietPageChange_ = false;
}

// The checks run in order, and the first two return at once. For example, leaving Countries with
// Apply still enabled and answering No leaves AllowChange false, so the page stays.
void TForm1::Pager1Changing(bool& AllowChange) {
  QWidget* leaving = Pager1->widget(currentPage_);
  const QString unsaved =
      " Please check your settings and click the \"Save\" button when you "
      "are finished changing them.";
  auto ask = [&](const QString& what) {
    return MessageDlgCentered("Your " + what + " settings have changed." + unsaved,
                              TMsgDlgType::mtWarning, mbOK | mbIgnore) == mrIgnore;
  };
  if (leaving == FiltersPage && FiltersPage->FiltersChanged) {
    AllowChange = ask("filter");
    if (AllowChange) FiltersPage->FiltersChanged = false;
    return;
  }
  if (AllowedPage->HasUnappliedLists()) {
    AllowChange = ask("custom filter");
    if (AllowChange) FiltersPage->FiltersChanged = false;
    return;
  }
  // While no password change is pending, every change of page disables the password edits.
  if (!Options->PWChanged) Options->TogglePWEdits(false);
  if (leaving == PWPage && Options->PWChanged && Options->PWBox->isEnabled()) {
    AllowChange = ask("password");
    // PWChanged is cleared whatever the answer, so the next change of page does not ask again.
    Options->PWChanged = false;
  }
  if (AllowChange && leaving == CCPage && CCPage->btnCCApply->isEnabled()) {
    AllowChange = MessageDlgCentered(
                      "You did not apply your changes.\r\n\r\nDo you want to leave "
                      "this page anyway?",
                      TMsgDlgType::mtWarning, mbYes | mbNo) == mrYes;
    if (AllowChange) {
      // Reloading the countries discards the choices that were not applied.
      CCPage->DisableCCApply();
      CCPage->LoadCountries();
    }
  }
}

void TForm1::ExitBtnClick() {
  if (CCPage->btnCCApply->isEnabled() &&
      MessageDlgCentered("You did not apply your changes.\r\n\r\nDo you want to exit anyway?",
                         TMsgDlgType::mtWarning, mbYes | mbNo) != mrYes) {
    return;
  }
  // close() passes through closeEvent, so FormCloseQuery still asks about unsaved settings.
  close();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    auto* widget = static_cast<QWidget*>(watched);
    // A release counts as a click only inside the widget, so dragging off a button before
    // releasing does nothing.
    if (widget->rect().contains(mouse->position().toPoint())) {
      const Qt::KeyboardModifiers shift = mouse->modifiers();
      // The handlers ask questions in modal boxes: they run once the button has been released.
      std::function<void()> handler;
      if (watched == ServiceBtn) {
        handler = [this, shift] { ServiceButtonMouseUp(kFilterButton, shift); };
      }
      // Shift on the log button is the logging menu's "Log to Network Computer".
      if (watched == LoggingBtn) {
        handler = [this, shift] {
          if (shift & Qt::ShiftModifier) {
            LogPopup->LogtoRemoteComputer1Click();
          } else {
            ServiceButtonMouseUp(kLogButton, shift);
          }
        };
      }
      if (watched == UpdateBtn) handler = [this, shift] { UpdateBtnMouseUp(shift); };
      if (watched == SpeedButton2) handler = [this, shift] { SpeedButton2MouseUp(shift); };
      if (watched == DnsRedirection) handler = [this, shift] { DnsRedirectionMouseUp(shift); };
      if (watched == Label13) handler = [this, shift] {
        if (shift & Qt::ShiftModifier) {
          EditRedirectURL(this);
        } else {
          ShowInformation("morvanefilters.html");
        }
      };
      // Label9 reacts only to a Ctrl-click; a plain click has no handler.
      if (watched == Label9 && (shift & Qt::ControlModifier)) handler = [this] {
        RunDnsRedirection(this, [this] { RestartFilterFromDialog(); }, TDnsEntry::CtrlClick);
      };
      if (watched == Label20) handler = [this] { LogPopup->ViewCurrentLogFile1Click(); };
      if (watched == Label29 && (shift & Qt::ShiftModifier) && DevForm) handler = [this] {
        DevForm->show();
      };
      // The handler runs after this event has been handled, once the button is already up.
      if (handler) QTimer::singleShot(0, this, handler);
    }
  }
  // The event is always passed on, so the buttons' own clicked signals still fire.
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::ShowInformation(const QString& PageName) {
  // One shared information dialog is reused; exec blocks until the user closes it.
  filterInfoFrm_->PageURL = HelpPageURL(PageName);
  filterInfoFrm_->exec();
}

void TForm1::ShowMessageWindow(const QString& Text) {
  infoDlg_->MessageText = Text;
  infoDlg_->exec();
}

void TForm1::SpeedButton1Click() {
  ShowMessageWindow(
      "This button will activate or deactivate automated filter updates. \n\rPlease "
      "note that filters are updated as available. There may be some periods when "
      "you will not see any activity.");
}

void TForm1::SpeedButton3Click() {
  ShowMessageWindow(
      "This button will activate or deactivate activity and search term logging. "
      "\n\rClick on the down arrow on the right hand side for various logging "
      "features and options");
}


void TForm1::SpeedButton2MouseUp(Qt::KeyboardModifiers Shift) {
  if (!(Shift & Qt::ShiftModifier)) {
    ShowInformation("contentfilter.html");
    return;
  }
  // When the answer is not a number, 30 seconds is stored; Cancel stores the current value again.
  const int current = ReadSetting(shared::NetWaitTime);
  const int seconds = AskNumber(this, "Change Startup Wait Time",
                                "Enter the number of seconds to wait", current, 30);
  WriteSetting(shared::NetWaitTime, seconds);
}

bool TForm1::IsServiceRunning(const QString& Name) {
  // Running means a process with the service program's file name exists; the service manager is
  // not asked.
  return IsProcessRunning(
      std::filesystem::path(ServiceProgramFile(Name.toStdString())).filename().string());
}

bool TForm1::StartService(const QString& Name) {
  BusyCursor busy;
  bool result = true;
  if (!IsServiceRunning(Name)) {
    // The program starts itself with /start, without waiting, and the result is the running check
    // made right after that.
    ExecNewProcess(ServiceProgramFile(Name.toStdString()), {"/start"}, false);
    result = IsServiceRunning(Name);
    if (result) SendConsoleLog("Service is running");
  }
  return result;
}

bool TForm1::StopService(const QString& Name, bool Wait) {
  // The bar is reset and shown before any check, and it is hidden on every exit.
  ProgressBar->setValue(0);
  ProgressBar->show();
  QApplication::processEvents();
  BusyCursor busy;
  bool result = false;
  if (IsServiceRunning(Name)) {
    ExecNewProcess(ServiceProgramFile(Name.toStdString()), {"/stop"}, Wait);
    // Up to 31 polls one second apart, each moving the bar, whose range is 0 to 30. Success comes
    // as soon as the program path is no longer listed.
    for (int poll = 0; poll <= 30; ++poll) {
      ProgressBar->setValue(poll);
      QApplication::processEvents();
      if (!IsProgramPathListed(Name.toStdString())) {
        result = true;
        break;
      }
      platform::Clock::Sleep(std::chrono::milliseconds(1000));
    }
  }
  ProgressBar->hide();
  return result;
}

// Returns false and reports the service name in capitals only when stopping or starting throws;
// otherwise it returns true.
bool TForm1::RestartService(const QString& Name) {
  BusyCursor busy;
  const std::string upper = Name.toUpper().toStdString();
  try {
    StopService(Name, true);
  } catch (const std::exception&) {
    MessageDlgCentered(QString::fromStdString("Could not stop the service: " + upper),
                       TMsgDlgType::mtError, mbOK);
    DebugLine("Could not stop service: " + upper);
    return false;
  }
  try {
    StartService(Name);
  } catch (const std::exception&) {
    MessageDlgCentered(QString::fromStdString("Could not start the service: " + upper),
                       TMsgDlgType::mtError, mbOK);
    DebugLine("Could not start service: " + upper);
    return false;
  }
  return true;
}

bool TForm1::UninstallService(const QString& Name) {
  BusyCursor busy;
  StopService(Name, true);
  // Waits for /uninstall to finish, then judges success only by the service program no longer
  // running.
  ExecNewProcess(ServiceProgramFile(Name.toStdString()), {"/uninstall"}, true);
  if (IsServiceRunning(Name)) {
    DebugLine("Could not uninstall service: " + Name.toUpper().toStdString());
    return false;
  }
  return true;
}

bool TForm1::SetServiceAuto(const QString& Name) {
  return SetServiceStartAuto(Name.toStdString());
}

// Answering Yes returns false and leaves the start type as it is; No sets the service to start on
// demand.
bool TForm1::SetServiceManual(const QString& Name, const QString& Label) {
  if (MessageDlgCentered(
          "Would you like " + Label + " to be active next time you restart your computer?",
          TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes) {
    return false;
  }
  return SetServiceStartDemand(Name.toStdString());
}

std::string TForm1::HostsWriteFailure(bool SafeSearch) {
  const QPlainTextEdit* memo = SafeSearch ? HostsSafeSearch : HostsStandard;
  // Saved line by line, each ended by CR LF.
  std::string text;
  // Every line gets CR LF, and the last pair is then cut off. "a\nb" becomes "a\r\nb", and an
  // empty editor gives "\r\n", cut back to an empty text.
  for (const QString& line : memo->toPlainText().split('\n')) text += line.toStdString() + "\r\n";
  text.resize(text.size() - 2);
  try {
    morvane::WriteHostsText(text);
  } catch (const std::exception& error) {
    // The exception's text is the failure; an empty string means the write succeeded.
    return error.what();
  }
  return {};
}

bool TForm1::WriteHostsText(bool SafeSearch) {
  const std::string failure = HostsWriteFailure(SafeSearch);
  // The status tick writes the same file beneath this box, whichever text this was: it knows
  // the failure told.
  tickHostsFailure_ = failure;
  if (failure.empty()) return true;
  MessageDlgCentered(QString::fromStdString(failure), TMsgDlgType::mtError, mbOK);
  return false;
}

void TForm1::KeepHostsStandard() {
  const std::string failure = HostsWriteFailure(false);
  // A failure equal to the last one reported, including repeated success, shows no box, so a
  // failing write does not open a box on every tick.
  if (failure == tickHostsFailure_) return;
  // Kept before the box is shown: the ticks go on beneath it.
  tickHostsFailure_ = failure;
  if (!failure.empty()) {
    MessageDlgCentered(QString::fromStdString(failure), TMsgDlgType::mtError, mbOK);
  }
}

void TForm1::WriteSafeSearchWhenAdult() {
  // The safe-search text is written only while the first category box is checked; otherwise
  // nothing is written.
  if (FiltersPage->Categories[0]->isChecked()) WriteHostsText(true);
}

void TForm1::ShowServiceState(const ServiceButton& Row, bool Running) {
  const std::string caption =
      std::string(Row.caption) + "\n\r" + (Running ? "Active" : "Inactive");
  Show(this->*Row.button, caption.c_str(), Running ? kRunningColor : kStoppedColor);
}

void TForm1::ServiceButtonMouseUp(const ServiceButton& Row, Qt::KeyboardModifiers Shift) {
  const QString service = Row.service;
  // After the administrator's restart or uninstall, filtering is meant on again once the
  // service runs: the standard hosts text, whatever the adult box says.
  auto filterOnAgain = [&] {
    if (!Row.filter) return;
    WriteSetting(shared::BLKON, true);
    WriteHostsText(false);
  };
  // Ctrl restarts the service, Alt uninstalls it, and a plain click toggles it between running and
  // stopped.
  if (Shift & Qt::ControlModifier) {
    if (RestartService(service)) {
      ShowServiceState(Row, true);
      filterOnAgain();
    }
  } else if (Shift & Qt::AltModifier) {
    if (UninstallService(service)) {
      ShowServiceState(Row, false);
      MessageDlgCentered("Service has been deactivated successfully.", TMsgDlgType::mtInformation,
                         mbOK);
      DebugLine(std::string(Row.logName) + " service deactivated successfully");
      filterOnAgain();
    }
  } else if (IsServiceRunning(service)) {
    // Declining the stop question keeps filtering on: BLKON is written true again, and the
    // safe-search text is written when the first category is checked.
    if (Row.stopQuestion != nullptr &&
        MessageDlgCentered(Row.stopQuestion, TMsgDlgType::mtWarning, mbYes | mbNo) != mrYes) {
      if (Row.filter) {
        WriteSetting(shared::BLKON, true);
        WriteSafeSearchWhenAdult();
      }
      ShowServiceState(Row, true);
      return;
    }
    // The row's flag is set before the stop begins and stays set even when the stop fails.
    WriteSetting(Row.stopFlag, Variant(true));
    if (StopService(service, false)) {
      if (Row.filter) WriteSetting(shared::BLKON, false);
      SetServiceManual(service, Row.manualLabel);
      ShowServiceState(Row, false);
      // After a stop, the standard hosts text replaces any safe-search text.
      if (Row.filter) WriteHostsText(false);
    } else {
      ShowServiceState(Row, true);
      DebugLine(std::string("Could not stop service: ") + Row.service);
    }
  } else if (StartService(service)) {
    SetServiceAuto(service);
    ShowServiceState(Row, true);
    if (Row.filter) {
      // After a start, the hosts text follows the first category box, and BLKON is set after the
      // write.
      WriteHostsText(FiltersPage->Categories[0]->isChecked());
      WriteSetting(shared::BLKON, true);
    }
  } else {
    // When the start fails, only the colour changes to red; the caption keeps its last text.
    SetButtonColour(this->*Row.button, kStoppedColor);
    DebugLine(std::string("Could not start service: ") + Row.service);
    if (Row.filter) WriteHostsText(false);
  }
}

void TForm1::UpdateBtnMouseUp(Qt::KeyboardModifiers Shift) {
  // Shift with Ctrl asks for the update interval, with 24 hours when the answer is not a number.
  // Ctrl with Alt but no Shift writes UN. Every other click goes to the common service handling.
  const bool ctrl = Shift & Qt::ControlModifier, alt = Shift & Qt::AltModifier;
  if ((Shift & Qt::ShiftModifier) && ctrl) {
    const int current = ReadSetting(shared::NextUpdate);
    const int hours =
        AskNumber(this, "Filter Update Interval", "Filter Update Interval in Hours:", current, 24);
    WriteSetting(shared::NextUpdate, hours);
  } else if (ctrl && alt) {
    WriteSetting(shared::UN, 5);
    MessageDlgCentered("Your filter update will commence within 60 seconds.",
                       TMsgDlgType::mtInformation, mbOK);
  } else {
    ServiceButtonMouseUp(kUpdateButton, Shift);
  }
}

// The end replaces any earlier one. The hosts file of this moment is kept for the filter
// service to put back when filtering is on again; meanwhile the standard text holds.
void TForm1::SuspendFor(int Minutes) {
  // For example, 15 minutes stores an end a quarter of an hour from now. A failed copy is only
  // logged, and the standard text is still written.
  WriteSetting(shared::UnBlkTime, platform::Clock::Now() + std::chrono::minutes(Minutes));
  const std::string hosts = HostsFileName();
  if (const int error = platform::CopyFileOver(hosts, HostsDir.Get() + "QVstate"); error != 0) {
    DebugLine("The hosts file could not be kept in QVstate: " + platform::ErrorText(error));
  }
  WriteHostsText(false);
}

void TForm1::CancelSuspend1Click() {
  // An end equal to now makes the next tick find no suspension, because a suspension needs an end
  // strictly later than the current time.
  WriteSetting(shared::UnBlkTime, platform::Clock::Now());
}

void TForm1::RestartFilterFromDialog() {
  if (RestartService(kFilterButton.service)) ShowServiceState(kFilterButton, true);
}

void TForm1::DnsRedirectionMouseUp(Qt::KeyboardModifiers Shift) {
  if (Shift & Qt::ShiftModifier) {
    // Shift-click only shows the system locale's language and territory.
    const QLocale system = QLocale::system();
    QMessageBox::information(this, windowTitle(),
                             QLocale::languageToString(system.language()) + " (" +
                                 QLocale::territoryToString(system.territory()) + ")");
    return;
  }
  const std::optional<bool> redirecting =
      RunDnsRedirection(this, [this] { RestartFilterFromDialog(); });
  // With no result, the DNS button keeps its current look.
  if (!redirecting) return;
  if (*redirecting) {
    Show(DnsRedirection, "DNS Redirection\n\rActive", kRunningColor);
  } else {
    Show(DnsRedirection, "DNS Redirection\n\rInactive", kSuspendedColor);
  }
}

void TForm1::UpdateButtons() {
  for (const ServiceButton* row : kServiceButtons) {
    const bool running = IsServiceRunning(row->service);
    // A running filter shows either suspended or active, and the Cancel Suspend item follows that
    // state. A stopped filter, or a running one that is suspended, gets the standard hosts text on
    // each tick.
    if (row->filter && running) {
      const auto until = ReadSetting(shared::UnBlkTime, platform::Clock::Now());
      // An empty stored end counts as not suspended, and so does an end that has already passed.
      const bool suspended = until && *until > platform::Clock::Now();
      if (suspended) {
        Show(ServiceBtn, "Content Filter\n\rSuspended", kSuspendedColor);
        KeepHostsStandard();
      } else {
        ShowServiceState(*row, true);
      }
      CancelSuspend1->setEnabled(suspended);
      continue;
    }
    ShowServiceState(*row, running);
    if (row->filter) {
      KeepHostsStandard();
      CancelSuspend1->setEnabled(false);
    }
  }
  // The DNS button follows the stored RDDNS value on every tick, whatever RunDnsRedirection last
  // showed.
  if (ReadSetting("RDDNS", Variant(false)).AsBoolean()) {
    Show(DnsRedirection, "DNS Redirection\n\rActive", kRunningColor);
  } else {
    Show(DnsRedirection, "DNS Redirection\n\rInactive", kSuspendedColor);
  }
}

}  // namespace morvane
