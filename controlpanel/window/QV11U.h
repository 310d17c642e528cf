// The main window: its pages, the statistics and version labels of the main page, the service
// buttons, the guard against leaving unsaved edits, and the three window timers whose pace
// follows the application (active, inactive, minimised).
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>

#include "controlpanel/pages/PageHost.h"

class QAction;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QWidget;

namespace morvane {

class TAccessTimesPage;
class TCountriesPage;
class OptionsPage;
class TDevForm;
class TFilterInfoFrm;
class TFiltersPage;
class TInfoDlg;
class TLogMenu;
class TPleaseWait;
class TTimePicker;
class TTimer;
class TUserDefinedPage;
struct ServiceButton;

class TForm1 : public QMainWindow, private TPageHost {
  Q_OBJECT

 public:
  TForm1(TFilterInfoFrm* FilterInfoFrm, TInfoDlg* InfoDlg, TPleaseWait* PleaseWait,
         QWidget* parent = nullptr);
  ~TForm1() override;

  QTabWidget* Pager1;
  QWidget* MainPage;
  TFiltersPage* FiltersPage;
  TUserDefinedPage* AllowedPage;
  TCountriesPage* CCPage;
  TAccessTimesPage* AdvOfficePage2;
  QWidget* PWPage;
  QFrame* AdvPanel1;
  QPushButton* ExitBtn;
  // Main page.
  QLabel* StatusLabel;
  QLabel* FiltersUpdated;
  QLabel* DeltaLabel;
  QLabel* Label20;  // "Blocked:"
  QLabel* BlockedLbl;
  QLabel* AllowedLbl;
  QLabel* Label13;  // "Component Versions"
  QLabel* CPLabel;
  QLabel* Label9;  // "Content Filter:"
  QLabel* ContentLbl;
  QLabel* LoggerLbl;
  QLabel* UpdateLbl;
  QLabel* DriverLbl;
  QLabel* Label29;
  QPushButton* ServiceBtn;
  QPushButton* LoggingBtn;
  QPushButton* UpdateBtn;
  QPushButton* DnsRedirection;
  QPushButton* SpeedButton2;
  QPushButton* SpeedButton1;
  QPushButton* SpeedButton3;
  QPushButton* SpeedButton7;
  QProgressBar* ProgressBar;
  QPlainTextEdit* HostsStandard;
  QPlainTextEdit* HostsSafeSearch;
  // The suspend menu of ServiceBtn, opened from its arrow.
  QMenu* AdvPopupMenu1;
  QAction* CancelSuspend1;
  QAction* FilterSecureWebSites1;
  TLogMenu* LogPopup;
  OptionsPage* Options;
  // The diagnostic window, set by the program before the window is shown.
  TDevForm* DevForm = nullptr;

  TTimer* Timer1;
  TTimer* Timer2;
  TTimer* Timer3;

  // Service control: service names as the service manager knows them ("TALVOFSV", ...).
  bool IsServiceRunning(const QString& Name);
  bool StartService(const QString& Name);
  bool StopService(const QString& Name, bool Wait);
  bool RestartService(const QString& Name);
  bool UninstallService(const QString& Name);
  bool SetServiceAuto(const QString& Name);
  bool SetServiceManual(const QString& Name, const QString& Label);
  void UpdateButtons();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMainPage();
  void BuildOtherPages();
  void FormCreate();
  void FormShow();
  bool FormCloseQuery();
  void FormClose();
  void Timer1Timer();
  void Timer2Timer();
  void Timer3Timer();
  void Pager1Changing(bool& AllowChange);
  void Pager1Changed(int index);
  // Shows a page without the page-change guard.
  void ShowPageQuietly(int index);
  void ExitBtnClick();
  void SpeedButton1Click();
  void SpeedButton2MouseUp(Qt::KeyboardModifiers Shift);
  void SpeedButton3Click();
  void SpeedButton4Click();
  void SpeedButton8Click();
  void ServiceButtonMouseUp(const ServiceButton& Row, Qt::KeyboardModifiers Shift);
  void UpdateBtnMouseUp(Qt::KeyboardModifiers Shift);
  void DnsRedirectionMouseUp(Qt::KeyboardModifiers Shift);
  // After a dialog changed what the filter service reads at start.
  void RestartFilterFromDialog();
  void ShowServiceState(const ServiceButton& Row, bool Running);
  // The suspend menu.
  void SuspendFor(int Minutes);
  void CancelSuspend1Click();
  // TPageHost
  void ShowInformation(const QString& PageName) override;
  bool WriteHostsText(bool SafeSearch) override;
  void ShowPleaseWait() override;
  void HidePleaseWait() override;
  TTimePicker& TimePicker() override { return *timePicker_; }
  // The application hooks.
  void StopTimer();
  void StartTimer();
  void SpeedUpTimer();
  void SlowDownTimer();

  void ShowMessageWindow(const QString& Text);
  void ReadCounters();
  void ReadUpdateStamps();
  void WriteSafeSearchWhenAdult();
  // Why the hosts file could not take the text; "" when it has it.
  std::string HostsWriteFailure(bool SafeSearch);
  // The standard text at every status tick.
  void KeepHostsStandard();

  TFilterInfoFrm* filterInfoFrm_;
  TInfoDlg* infoDlg_;
  TPleaseWait* pleaseWait_;
  TTimePicker* timePicker_;
  int currentPage_ = 0;
  bool quietPageChange_ = false;
  bool closing_ = false;
  // The failure of the last write of the hosts file, either text, shown once: the status tick
  // writes the standard text every second.
  std::string tickHostsFailure_;
};

}  // namespace morvane
