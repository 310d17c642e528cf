/*
 * A frameless top-level note whose raised, bold label fills the whole 242 by 64 window. It is
 * centred on the main window on every show, before the base handler runs.
 */
#include "controlpanel/dialogs/PleaseWait.h"

#include <QLabel>

#include "controlpanel/widgets/MessageDlgCentered.h"

namespace morvane {

TPleaseWait::TPleaseWait(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName("PleaseWait");
  setFixedSize(242, 64);
  auto* panel = new QLabel("Saving Settings...", this);
  panel->setObjectName("Panel1");
  panel->setGeometry(0, 0, 242, 64);
  panel->setAlignment(Qt::AlignCenter);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Raised);
  QFont font = panel->font();
  font.setBold(true);
  panel->setFont(font);
}

void TPleaseWait::showEvent(QShowEvent* event) {
  CenterOnMainWindow(this);
  QWidget::showEvent(event);
}

}  // namespace morvane
