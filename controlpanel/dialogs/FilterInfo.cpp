/*
 * Shows one help page, fetched over HTTP, in a read-only HTML view with a Copy / Select All
 * context menu. The caller sets PageURL. showEvent then defers FormShow to the event loop, and
 * FormShow fetches the page and closes the dialog with an error box when nothing usable arrives.
 * Clicked links skip the browser's own navigation and go to HTMLHotSpotClick. That handler flushes
 * the resolver cache, loads another help page in place, or hands the address to the desktop.
 */
#include "controlpanel/dialogs/FilterInfo.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include "controlpanel/system/ServiceControl.h"
#include "controlpanel/widgets/MessageDlgCentered.h"
#include "foundation/HttpClient.h"
#include "foundation/OemFile.h"

namespace morvane {
namespace {

// Upper bound for each blocking page fetch in this file.
constexpr std::chrono::seconds kFetchLimit{30};

}  // namespace

// No slash is added, so PageName is used as given, as the path under /dialogs19/english/.
QString HelpPageURL(const QString& PageName) {
  return QString("http://") + kMakerWebHost + "/dialogs19/english/" + PageName;
}

TFilterInfoFrm::TFilterInfoFrm(QWidget* parent) : QDialog(parent) {
  setObjectName("FilterInfoFrm");
  setWindowTitle("Information");
  setFixedSize(640, 520);
  HTML = new QTextBrowser(this);
  HTML->setObjectName("HTML");
  HTML->setGeometry(0, 0, 640, 470);
  // With link following off, anchorClicked is the only path a click takes, so HTMLHotSpotClick
  // decides what every link does.
  HTML->setOpenLinks(false);
  HTML->setContextMenuPolicy(Qt::CustomContextMenu);
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  Copy1 = PopupMenu1->addAction("Copy", QKeySequence("Ctrl+C"));
  Copy1->setObjectName("Copy1");
  SelectAll1 = PopupMenu1->addAction("Select All", QKeySequence("Ctrl+A"));
  SelectAll1->setObjectName("SelectAll1");
  AdvToolButton1 = new QPushButton("Done", this);
  AdvToolButton1->setObjectName("AdvToolButton1");
  AdvToolButton1->setGeometry(540, 480, 92, 30);

  connect(HTML, &QTextBrowser::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(HTML->mapToGlobal(at)); });
  connect(HTML, &QTextBrowser::anchorClicked, this, &TFilterInfoFrm::HTMLHotSpotClick);
  connect(Copy1, &QAction::triggered, this, &TFilterInfoFrm::Copy1Click);
  connect(SelectAll1, &QAction::triggered, this, &TFilterInfoFrm::SelectAll1Click);
  connect(AdvToolButton1, &QPushButton::clicked, this, &QDialog::accept);
}

void TFilterInfoFrm::showEvent(QShowEvent* event) {
  CenterOnMainWindow(this);
  QDialog::showEvent(event);
  // The page is fetched once the window shows, so that a failure can close it.
  QTimer::singleShot(0, this, &TFilterInfoFrm::FormShow);
}

void TFilterInfoFrm::FormShow() {
  HTML->clear();
  // The fetch blocks the UI thread for up to kFetchLimit.
  const HttpAnswer answer = HttpGet(PageURL.toStdString(), kFetchLimit);
  // Both a missing reply and any status other than 200 count as failure.
  if (!answer.received || answer.status != 200) {
    MessageDlgCentered("Could not connect to the Morvane server", TMsgDlgType::mtError, mbOK);
    reject();
    return;
  }
  HTML->setHtml(QString::fromStdString(answer.body));
  HTML->setFocus();
}

void TFilterInfoFrm::HTMLHotSpotClick(const QUrl& target) {
  const QString text = target.toString();
  if (text.compare("ipconfig", Qt::CaseInsensitive) == 0) {
    // The resolver's cache is flushed by the system's resolver service where one runs.
    ExecNewProcess("/usr/bin/resolvectl", {"flush-caches"}, false);
    return;
  }
  // The match is case-insensitive and may sit anywhere in the address. When the fetch fails or
  // returns an empty body, the view stays cleared.
  if (text.toLower().contains("dialogs18")) {
    HTML->clear();
    const HttpAnswer answer = HttpGet(text.toStdString(), kFetchLimit);
    if (answer.received && answer.status == 200 && !answer.body.empty()) {
      HTML->setHtml(QString::fromStdString(answer.body.substr(1)));
      HTML->setFocus();
    }
    return;
  }
  QDesktopServices::openUrl(target);
}

void TFilterInfoFrm::Copy1Click() {
  // QTextCursor::selectedText marks paragraph breaks with U+2029, not with newlines.
  QGuiApplication::clipboard()->setText(HTML->textCursor().selectedText());
}

void TFilterInfoFrm::SelectAll1Click() {
  HTML->selectAll();
}

}  // namespace morvane
