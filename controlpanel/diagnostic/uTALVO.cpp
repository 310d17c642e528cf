/*
 * A hidden diagnostic window that shows console datagrams, captures host names from them and
 * drives the services through their own command lines. The UDP listener created in FormCreate
 * delivers each datagram on its own thread, and the callback queues it onto the window's thread.
 * There IdUDPServer1UDPRead decompresses it, strips a parenthesised prefix, adds it to the bounded
 * memo and, while capturing, records the host. Stopping a capture appends the collected hosts to
 * the capture file. Geometry is stored per user, restored at creation and first show, and saved
 * when a close hides the window.
 */
#include "controlpanel/diagnostic/uTALVO.h"

#include <QCloseEvent>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>
#include <filesystem>
#include <system_error>

#include "controlpanel/dialogs/LogViewer.h"
#include "controlpanel/system/ServiceControl.h"
#include "controlpanel/widgets/MessageDlgCentered.h"
#include "foundation/GzipMember.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "platform/ServiceManager.h"
#include "platform/SystemPaths.h"
#include "platform/UdpListener.h"

namespace morvane {
namespace {

// Per-user key holding the window's outer position and size, read at creation and written on
// close.
constexpr const char* kGeometryKey = "SOFTWARE\\Tarnwick\\Morvane\\QV11";
// Start and stop act on all three names; install, uninstall and start-type changes name only the
// first two.
const std::vector<std::string> kServices = {"talvofsv", "talvolsv", "talvousv"};

// A missing value yields the fallback, so a first run opens at the defaults given in FormCreate.
int ReadGeometry(const char* name, int fallback) {
  return ReadRegVariant(HKEY_CURRENT_USER, kGeometryKey, name, Variant(fallback)).AsInteger();
}

void WriteGeometry(const char* name, int value) {
  WriteRegVariant(HKEY_CURRENT_USER, kGeometryKey, name, Variant(static_cast<int32_t>(value)));
}

// Only regular files count, and errors such as a missing folder read as absent instead of
// throwing.
bool FileExists(const QString& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path.toStdString(), error);
}

// The third field of the text cut at every blank; empty with fewer than two blanks.
QString ThirdField(const QString& text) {
  const QStringList fields = text.split(' ');
  return fields.size() > 2 ? fields[2] : QString();
}

// Reading everything first leaves the position at the end, so the write appends. If the file's
// last line has no newline, CR LF is added first so the new text starts on its own line. Each
// added line ends in CR LF. Returns true only when every byte was written; both callers first
// check that the file exists.
bool AppendLines(const QString& path, const QStringList& lines) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) return false;
  const QByteArray existing = file.readAll();
  QByteArray added;
  if (!existing.isEmpty() && !existing.endsWith('\n')) added += "\r\n";
  for (const QString& line : lines) added += line.toLatin1() + "\r\n";
  return file.write(added) == added.size();
}

}  // namespace

TDevForm::TDevForm(int Port, QWidget* parent) : QMainWindow(parent) {
  setObjectName("DevForm");
  setWindowTitle("Morvane 11 Helper Window");
  setFont(QFont("Segoe UI", 8));
  // Shown or hidden, it never keeps the program alive: the program ends with its main window.
  setAttribute(Qt::WA_QuitOnClose, false);
  auto* bar = addToolBar("Tools");
  bar->setMovable(false);
  auto tool = [&](const char* name, const char* text, const char* hint) {
    auto* button = new QToolButton(bar);
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(hint);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addWidget(button);
    return button;
  };
  SetServices = tool("SetServices", "Services", "Set Services");
  // InstantPopup opens PopupMenu2 on any click; the button has no action of its own.
  SetServices->setPopupMode(QToolButton::InstantPopup);
  bar->addSeparator();
  BlockSites = tool("BlockSites", "Block", "Block Web Sites");
  BlockSites->setCheckable(true);
  bar->addSeparator();
  CaptureMode = tool("CaptureMode", "Capture", "Capture Mode");
  CaptureMode->setCheckable(true);
  ExitButton = tool("ExitButton", "Exit", "Exit");

  PopupMenu2 = new QMenu(this);
  PopupMenu2->setObjectName("PopupMenu2");
  auto item = [&](const char* name, const char* text) {
    QAction* action = PopupMenu2->addAction(text);
    action->setObjectName(name);
    return action;
  };
  InstallServices1 = item("InstallServices1", "Install all services");
  StartServices1 = item("StartServices1", "Start all services");
  StopServices1 = item("StopServices1", "Stop all services");
  UninstallServices1 = item("UninstallServices1", "Uninstall all services");
  SetservicestoAutoStartup1 = item("SetservicestoAutoStartup1", "Set all services to auto startup");
  Setservicestomanualstartup1 =
      item("Setservicestomanualstartup1", "Set all services to manual startup");
  SetServices->setMenu(PopupMenu2);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setContextMenuPolicy(Qt::NoContextMenu);
  Memo1->viewport()->installEventFilter(this);
  setCentralWidget(Memo1);
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  setStatusBar(StatusBar1);

  // The default runner discards any result of the launch, so the menu handlers never learn whether
  // a command worked.
  RunServiceCommand = [](const std::string& name, const std::vector<std::string>& arguments) {
    ExecNewProcess(ServiceProgramFile(name), arguments, false);
  };
  // The viewer is created on first use and then reused, so repeated opens show the same window.
  OpenFile = [this](const QString& path) {
    if (!viewer_) viewer_ = std::make_unique<TLogViewer>(this);
    viewer_->LoadFile(path);
    viewer_->show();
  };

  connect(CaptureMode, &QToolButton::clicked, this, &TDevForm::CaptureModeClick);
  // Exit only hides the window; the window and its listener live until destruction.
  connect(ExitButton, &QToolButton::clicked, this, &QWidget::hide);
  connect(InstallServices1, &QAction::triggered, this, &TDevForm::InstallServices1Click);
  connect(StartServices1, &QAction::triggered, this, &TDevForm::StartServices1Click);
  connect(StopServices1, &QAction::triggered, this, &TDevForm::StopServices1Click);
  connect(UninstallServices1, &QAction::triggered, this, &TDevForm::UninstallServices1Click);
  // Only the first two services change start type, and the results are not checked.
  connect(SetservicestoAutoStartup1, &QAction::triggered, this, [this] {
    SetServiceAuto("talvofsv");
    SetServiceAuto("talvolsv");
  });
  connect(Setservicestomanualstartup1, &QAction::triggered, this, [this] {
    SetServiceManual("talvofsv");
    SetServiceManual("talvolsv");
  });
  // Runs last, after every widget exists, because it sets button states and may write to the memo.
  FormCreate(Port);
}

TDevForm::~TDevForm() {
  // Deactivation comes first here, before any member or the base window is destroyed.
  if (listener_) listener_->Deactivate();
}

QString TDevForm::CaptureFileName() {
  return QString::fromStdString(platform::SystemPaths::DataRoot() + "ListMaker/UpdateList.txt");
}

uint16_t TDevForm::ListenerPort() const {
  return listener_ && listener_->Active() ? listener_->Port() : 0;
}

void TDevForm::FormCreate(int Port) {
  // The stored outer size is corrected for the frame at the first show; this resize only gives a
  // size until then.
  move(ReadGeometry("HLeft", 100), ReadGeometry("HTop", 100));
  outerSize_ = QSize(ReadGeometry("HWidth", 492), ReadGeometry("HHeight", 400));
  resize(outerSize_);
  // The button shows checked when the stored BLKON flag is false; a missing value reads as true
  // and leaves it unchecked.
  BlockSites->setChecked(
      !ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "BLKON", Variant(true)).AsBoolean());

  // The listener's thread hands each datagram to the window's thread; datagrams still queued
  // when the window goes are dropped with it.
  listener_ = std::make_unique<platform::UdpListener>(
      [this](std::string_view datagram, const sockaddr_in&, std::uint32_t) {
        // The bytes are copied into the queued call, which runs later on the window's thread after
        // this callback has returned.
        QMetaObject::invokeMethod(
            this,
            [this, bytes = QByteArray(datagram.data(), static_cast<qsizetype>(datagram.size()))] {
              IdUDPServer1UDPRead(bytes);
            },
            Qt::QueuedConnection);
      },
      [](std::exception_ptr error) {
        // Rethrowing recovers the message; only std::exception types are logged.
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          WriteDebugLog(std::string("Console listener: ") + e.what());
        }
      });
  try {
    // Binds on all interfaces. With Port 0 the listener picks the port, and ListenerPort reports
    // it.
    listener_->Activate("0.0.0.0", Port);
  } catch (const std::exception& error) {
    // Another program holds the port: the window still works, without the console lines.
    AddMemoLine(QString("Console port %1 cannot be used (%2); console lines are not shown.")
                    .arg(Port)
                    .arg(QString::fromLocal8Bit(error.what())));
  }

  // With a capture file present, capture starts off while the button shows checked, because
  // checked means not capturing, as CaptureModeClick keeps it. Without the file, capture is
  // disabled, since the file is never created.
  if (FileExists(CaptureFileName())) {
    capturing_ = false;
    CaptureMode->setChecked(true);
  } else {
    CaptureMode->setEnabled(false);
  }
}

// Selects from the document start to the start of the second block and deletes it, which removes
// the first line with its separator, then keeps the count in step.
void TDevForm::DropOldestLine() {
  QTextCursor cursor(Memo1->document());
  cursor.movePosition(QTextCursor::Start);
  cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  --memoLines_;
}

void TDevForm::AddMemoLine(const QString& Text) {
  // Keeps the memo at kMemoLines: at 1001 lines the oldest goes before the new one is added, so
  // the count stays at 1001.
  if (memoLines_ >= kMemoLines) DropOldestLine();
  Memo1->appendPlainText(Text);
  ++memoLines_;
}

void TDevForm::IdUDPServer1UDPRead(const QByteArray& Datagram) {
  if (memoLines_ >= kMemoLines) DropOldestLine();
  QString text;
  try {
    // Only gzip-compressed datagrams are console lines; the decompressed bytes are read as
    // Latin-1.
    text = QString::fromLatin1(GzipDecompressDatagram(Datagram.toStdString()));
  } catch (const EGzipError&) {
    return;  // not a console line (the ad blocker's plain copies, strangers)
  }
  // A leading tag and the character after it are removed. In "(svc) text" the ')' sits at 4, so 6
  // characters go and "text" is left. Without a ')', only the '(' goes.
  if (text.startsWith('(')) {
    const qsizetype close = text.indexOf(')');
    text.remove(0, close < 0 ? 1 : close + 2);
  }
  AddMemoLine(text);
  if (capturing_ && text.contains("access:", Qt::CaseInsensitive)) {
    QString host = ThirdField(text);
    if (host.startsWith("www.", Qt::CaseInsensitive)) host.remove(0, 4);
    host = host.trimmed();
    if (captureList_.size() < kMaxCaptured && !captureList_.contains(host, Qt::CaseInsensitive)) {
      captureList_.append(host);
    }
  }
}

void TDevForm::CaptureModeClick() {
  // Each click flips capturing. Starting clears the list; stopping appends it to the file and
  // shows the file. The check mark is set opposite to capturing, which overrides the click's own
  // toggle.
  capturing_ = !capturing_;
  CaptureMode->setChecked(!capturing_);
  if (capturing_) {
    captureList_.clear();
  } else {
    WriteBuffer();
  }
}

void TDevForm::WriteBuffer() {
  const QString path = CaptureFileName();
  // Without the capture file nothing is written or shown. A failed append is logged, but the file
  // is still opened.
  if (!FileExists(path)) return;
  if (!AppendLines(path, captureList_)) WriteDebugLog("Capture list not written: " + path.toStdString());
  OpenFile(path);
}

bool TDevForm::eventFilter(QObject* watched, QEvent* event) {
  // Watches the memo's viewport, where mouse releases arrive. The event always continues to the
  // base filter, so selection still works.
  if (watched == Memo1->viewport() && event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    Memo1MouseUp(mouse->button(), mouse->modifiers());
  }
  return QMainWindow::eventFilter(watched, event);
}

void TDevForm::Memo1MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift) {
  // Only Ctrl with the right button appends the trimmed selection, as one line, to an existing
  // capture file; the write result is ignored.
  if (Button != Qt::RightButton || !(Shift & Qt::ControlModifier)) return;
  const QString path = CaptureFileName();
  if (!FileExists(path)) return;
  AppendLines(path, {Memo1->textCursor().selectedText().trimmed()});
}

void TDevForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The stored size is applied only at the first show that has a window handle, because the frame
  // margins are known only then. The stored value is an outer size, so the client area is shrunk
  // by the frame; clearing it keeps later shows from resizing.
  if (outerSize_.isEmpty() || windowHandle() == nullptr) return;
  const QMargins frame = windowHandle()->frameMargins();
  resize(outerSize_.shrunkBy(frame));
  outerSize_ = QSize();
}

// Stores the frame position and outer size, which is what FormCreate and showEvent read back. The
// close is refused and the window hidden, so it keeps its memo and listener.
void TDevForm::closeEvent(QCloseEvent* event) {
  WriteGeometry("HLeft", x());
  WriteGeometry("HTop", y());
  WriteGeometry("HWidth", frameGeometry().width());
  WriteGeometry("HHeight", frameGeometry().height());
  event->ignore();
  hide();
}

// A service counts as running only when the query succeeds and reports Running; a failed query
// counts as not running.
bool TDevForm::IsServiceRunning(const std::string& Name) {
  platform::ServiceStatus status;
  return platform::ServiceManager::QueryServiceStatus(Name, status) == platform::ERROR_SUCCESS &&
         status.state == platform::ServiceState::Running;
}

bool TDevForm::IsServiceInstalled(const std::string& Name) {
  return platform::ServiceManager::ServiceExists(Name);
}

bool TDevForm::SetServiceAuto(const std::string& Name) {
  return SetServiceStartAuto(Name);
}

bool TDevForm::SetServiceManual(const std::string& Name) {
  return SetServiceStartDemand(Name);
}

void TDevForm::InstallServices1Click() {
  // A missing program file gets an error box and is skipped; an already installed service is left
  // alone.
  for (const char* name : {"talvofsv", "talvolsv"}) {
    const std::string program = ServiceProgramFile(name);
    if (!FileExists(QString::fromStdString(program))) {
      MessageDlgCentered(QString::fromStdString("Service " + program + " not found."),
                         TMsgDlgType::mtError, mbOK);
    } else if (!IsServiceInstalled(name)) {
      RunServiceCommand(name, {"/install"});
    }
  }
}

void TDevForm::StartServices1Click() {
  // Commands go only to services in the opposite state, so a running service gets no second start.
  for (const std::string& name : kServices) {
    if (!IsServiceRunning(name)) RunServiceCommand(name, {"/start"});
  }
}

void TDevForm::StopServices1Click() {
  for (const std::string& name : kServices) {
    if (IsServiceRunning(name)) RunServiceCommand(name, {"/stop"});
  }
}

void TDevForm::UninstallServices1Click() {
  // Only an answer of No cancels.
  if (MessageDlgCentered("This will remove the filtering capabilities and will require a reboot "
                         "of your computer.\r\n\r\nDo you want to proceed?",
                         TMsgDlgType::mtWarning, mbNo | mbOK) == mrNo) {
    return;
  }
  std::error_code error;
  // The driver file is removed first; a missing file or a failed removal is absorbed by the error
  // code.
  std::filesystem::remove(DriversDir.Get() + "qvnf32.sys", error);
  // For each service, stop is issued before uninstall; the default runner waits for neither.
  RunServiceCommand("talvofsv", {"/stop"});
  RunServiceCommand("talvofsv", {"/uninstall"});
  RunServiceCommand("talvolsv", {"/stop"});
  RunServiceCommand("talvolsv", {"/uninstall"});
  MessageDlgCentered("You must reboot for the changes to take effect.",
                     TMsgDlgType::mtInformation, mbOK);
}

}  // namespace morvane
