/*
 * A resizable read-only viewer. LoadFile clears the memo, puts the file name in the caption, and
 * shows at most the last kMaxViewedBytes of the file in a fixed-width font with no line wrapping.
 */
#include "controlpanel/dialogs/LogViewer.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace morvane {

TLogViewer::TLogViewer(QWidget* parent) : QDialog(parent) {
  setObjectName("LogViewer");
  setWindowTitle("Log Viewer");
  resize(720, 480);
  auto* layout = new QVBoxLayout(this);
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName("Memo");
  Memo->setReadOnly(true);
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  layout->addWidget(Memo);
  ExitBtn = new QPushButton("Done", this);
  ExitBtn->setObjectName("ExitBtn");
  ExitBtn->setAutoDefault(false);
  layout->addWidget(ExitBtn, 0, Qt::AlignRight);
  connect(ExitBtn, &QPushButton::clicked, this, &QDialog::accept);
}

bool TLogViewer::LoadFile(const QString& Path) {
  Memo->clear();
  setWindowTitle(QFileInfo(Path).fileName() + " - Log Viewer");
  QFile file(Path);
  // When opening fails, the caption already names the file and the memo stays empty.
  if (!file.open(QIODevice::ReadOnly)) return false;
  // Example: a 10 MiB file is read from offset 2 MiB, so only its last 8 MiB show, and the first
  // shown line may start mid-line.
  if (file.size() > kMaxViewedBytes) file.seek(file.size() - kMaxViewedBytes);
  // The logs are 8-bit text written as the services received it.
  Memo->setPlainText(QString::fromLatin1(file.read(kMaxViewedBytes)));
  // Scrolls the view to the newest lines at the end.
  Memo->moveCursor(QTextCursor::End);
  return true;
}

}  // namespace morvane
