/*
 * Lays out the Remote Logging dialog: an explanatory text, an IPv4 box, a Default button that
 * fills in kDefaultLogHost, and OK/Cancel. OK does not accept directly; it passes the dialog and
 * the address box to AcceptWhenComplete. The caller reads IPBox after exec.
 */
#include "controlpanel/dialogs/IPDlg.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "controlpanel/widgets/IPv4Edit.h"
#include "controlpanel/widgets/MessageDlgCentered.h"

namespace morvane {

TIPDlg::TIPDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("IPDlg");
  setWindowTitle("Remote Logging");
  setFixedSize(400, 190);
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  // A standard network-drive icon from the current style, scaled to 40 by 40 pixels.
  Image1->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(40, 40));
  Image1->setGeometry(12, 12, 44, 44);
  auto* text = new QLabel(
      "You may instruct Morvane to send log entries to a network server or other computer. "
      "Please provide the IP address of the logging computer in the box below. You will need "
      "to have the logging service installed on the network computer in order to receive and "
      "record log entries.",
      this);
  text->setWordWrap(true);
  text->setStyleSheet("color: navy");
  text->setGeometry(66, 8, 324, 96);
  IPBox = new TIPv4Edit(this);
  IPBox->setObjectName("IPBox");
  IPBox->setGeometry(66, 112, 150, 24);
  SpeedButton4 = new QPushButton("Default", this);
  SpeedButton4->setObjectName("SpeedButton4");
  SpeedButton4->setToolTip("Set to Default Settings");
  SpeedButton4->setGeometry(224, 111, 70, 26);
  // Autodefault is off here and on Cancel, so pressing Enter while either has focus does not press
  // it.
  SpeedButton4->setAutoDefault(false);
  OKBtn = new QPushButton("OK", this);
  OKBtn->setObjectName("OKBtn");
  OKBtn->setGeometry(206, 150, 88, 30);
  CancelBtn = new QPushButton("Cancel", this);
  CancelBtn->setObjectName("CancelBtn");
  CancelBtn->setGeometry(302, 150, 88, 30);
  CancelBtn->setAutoDefault(false);
  connect(SpeedButton4, &QPushButton::clicked, this, [this] { IPBox->SetAddress(kDefaultLogHost); });
  // Accepting is left to AcceptWhenComplete, which receives the address box along with the dialog.
  connect(OKBtn, &QPushButton::clicked, this, [this] { AcceptWhenComplete(this, IPBox); });
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TIPDlg::showEvent(QShowEvent* event) {
  // Centred on the main window each time it is shown, before the base handler runs.
  CenterOnMainWindow(this);
  QDialog::showEvent(event);
}

}  // namespace morvane
