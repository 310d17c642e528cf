// The hidden diagnostic window: the console lines that the services and the control panel send
// to the console port, a capture of host names out of them into a list file, and a menu that
// installs, starts, stops and uninstalls the services and sets their start type.
#pragma once

#include <QMainWindow>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QPlainTextEdit;
class QStatusBar;
class QToolButton;

namespace platform {
class UdpListener;
}

namespace morvane {

class TLogViewer;

inline constexpr int kConsolePort = 6014;
// The memo keeps this many texts; each further one first drops the oldest.
inline constexpr int kMemoLines = 1001;
// Host names a capture keeps; later ones are dropped, so a flood of console lines cannot grow it.
inline constexpr int kMaxCaptured = 10000;

class TDevForm : public QMainWindow {
  Q_OBJECT

 public:
  // Listens on the port (kConsolePort; 0 picks a free one for tests) from now until destruction.
  explicit TDevForm(int Port = kConsolePort, QWidget* parent = nullptr);
  ~TDevForm() override;

  QToolButton* SetServices;
  QToolButton* BlockSites;
  QToolButton* CaptureMode;
  QToolButton* ExitButton;
  QPlainTextEdit* Memo1;
  QStatusBar* StatusBar1;
  QMenu* PopupMenu2;
  QAction* InstallServices1;
  QAction* StartServices1;
  QAction* StopServices1;
  QAction* UninstallServices1;
  QAction* SetservicestoAutoStartup1;
  QAction* Setservicestomanualstartup1;

  // Runs one of the services' own command lines: the program of that service name in the
  // program folder with its arguments, without a shell and without waiting. Tests replace it.
  std::function<void(const std::string& Name, const std::vector<std::string>& Arguments)>
      RunServiceCommand;
  // Where the captured list is shown; the control panel's own viewer unless a test replaces it.
  std::function<void(const QString& Path)> OpenFile;

  // The bound port; 0 when the port could not be bound.
  uint16_t ListenerPort() const;
  // One received datagram (GUI thread).
  void IdUDPServer1UDPRead(const QByteArray& Datagram);
  // A line the control panel itself adds to the memo.
  void AddMemoLine(const QString& Text);
  const QStringList& CaptureList() const { return captureList_; }

  bool IsServiceRunning(const std::string& Name);
  bool IsServiceInstalled(const std::string& Name);
  bool SetServiceAuto(const std::string& Name);
  bool SetServiceManual(const std::string& Name);
  void WriteBuffer();

  // The capture file, under the data root: appended to, never created.
  static QString CaptureFileName();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate(int Port);
  void CaptureModeClick();
  void InstallServices1Click();
  void StartServices1Click();
  void StopServices1Click();
  void UninstallServices1Click();
  void Memo1MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift);
  void DropOldestLine();

  bool capturing_ = false;  // GUI thread only, as is everything of the window
  QStringList captureList_;
  int memoLines_ = 0;
  // The stored outer size, applied once the frame is known: at the first show.
  QSize outerSize_;
  std::unique_ptr<TLogViewer> viewer_;
  std::unique_ptr<platform::UdpListener> listener_;  // last: stops before the window goes
};

}  // namespace morvane
