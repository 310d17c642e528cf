/*
 * Keeps one instance running per lock name. StartPrevInst takes an exclusive, non-blocking flock
 * and keeps the descriptor open, so the lock drops only when the process ends. The first instance
 * then serves a local socket beside the lock file. A later instance connects, sends the default
 * title and waits to be disconnected; the first raises its own window only if its display name
 * still equals that title. StartPrevInst must run before the other calls, which read the state it
 * leaves.
 */
#include "foundation/widgets/zyPrevInst.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <filesystem>

#include "platform/SystemPaths.h"

namespace morvane {
namespace {

int lockFile = -1;
bool firstInstance = false;
QLocalServer* server = nullptr;

std::string DefaultTitle() {
  return std::filesystem::path(platform::SystemPaths::AppExe()).stem().string();
}

QString SocketPath() {
  return QString::fromStdString(platform::SystemPaths::LockDir() + GetPrevInstMutexName() +
                                ".socket");
}

void BringForward() {
  QWidget* window = QApplication::activeModalWidget();
  if (window == nullptr) window = QApplication::activeWindow();
  // With no active window, the last visible top-level widget in Qt's list is taken.
  if (window == nullptr) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible()) window = top;
    }
  }
  if (window == nullptr) return;
  if (window->isMinimized()) window->showNormal();
  window->raise();
  window->activateWindow();
}

void AnswerLaterInstance(QLocalSocket* socket) {
  QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
    // The later instance names the title it looks for; a window retitled since does not match.
    if (QString::fromUtf8(socket->readAll()) == QApplication::applicationDisplayName()) {
      BringForward();
    }
    socket->disconnectFromServer();
  });
  QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
}

}  // namespace

std::string GetPrevInstMutexName() {
  return "PREVINST:" + DefaultTitle();
}

void StartPrevInst() {
  const std::string folder = platform::SystemPaths::LockDir();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  lockFile = open((folder + GetPrevInstMutexName()).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  firstInstance = lockFile >= 0 && flock(lockFile, LOCK_EX | LOCK_NB) == 0;
}

bool IsFirstInstance() {
  return firstInstance;
}

void ListenForLaterInstances() {
  if (!firstInstance || server != nullptr) return;
  // Clears a socket file left by an earlier first instance that ended without closing its server,
  // which would otherwise make listen fail.
  QLocalServer::removeServer(SocketPath());
  server = new QLocalServer(qApp);
  QObject::connect(server, &QLocalServer::newConnection, server, [] {
    while (QLocalSocket* socket = server->nextPendingConnection()) AnswerLaterInstance(socket);
  });
  server->listen(SocketPath());
}

void ActivatePrevInstance() {
  if (firstInstance) {
    BringForward();
    return;
  }
  QLocalSocket socket;
  socket.connectToServer(SocketPath());
  // Each step waits up to a second. Waiting for the disconnect keeps this instance alive until the
  // first has read the title, and any failure just returns.
  if (!socket.waitForConnected(1000)) return;
  socket.write(QByteArray::fromStdString(DefaultTitle()));
  socket.waitForBytesWritten(1000);
  socket.waitForDisconnected(1000);
}

}  // namespace morvane
