/*
 * Shows MessageText in a read-only memo with an always-on scroll bar; the text is reloaded with
 * normalized line breaks on every show.
 */
#include "controlpanel/dialogs/InfoDialog.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include "controlpanel/widgets/MessageDlgCentered.h"

namespace morvane {

TInfoDlg::TInfoDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("InfoDlg");
  setWindowTitle("Information");
  setFixedSize(420, 260);
  Msg = new QPlainTextEdit(this);
  Msg->setObjectName("Msg");
  Msg->setReadOnly(true);
  Msg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Msg->setGeometry(8, 8, 404, 200);
  ExitBtn = new QPushButton("Done", this);
  ExitBtn->setObjectName("ExitBtn");
  ExitBtn->setGeometry(320, 220, 92, 30);
  connect(ExitBtn, &QPushButton::clicked, this, &QDialog::accept);
}

void TInfoDlg::showEvent(QShowEvent* event) {
  // "\n\r", "\r\n", a lone CR and a lone LF each end one line.
  QString text = MessageText;
  // CRLF is replaced first so it collapses to one break instead of two, and lone CRs are converted
  // last. Example: "a\r\nb\rc" becomes "a\nb\nc".
  text.replace("\r\n", "\n").replace("\n\r", "\n").replace('\r', '\n');
  Msg->setPlainText(text);
  CenterOnMainWindow(this);
  QDialog::showEvent(event);
}

}  // namespace morvane
