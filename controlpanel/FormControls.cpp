/*
 * Builds labels and buttons as children of the parent, which then owns them, places them at
 * absolute pixel geometry and returns them for wiring.
 */
#include "controlpanel/FormControls.h"

#include <QLabel>
#include <QPushButton>

namespace morvane {

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                  int width) {
  auto* label = new QLabel(text, parent);
  if (name != nullptr) label->setObjectName(name);
  // Height is always 18 pixels; the caller chooses only position and width.
  label->setGeometry(left, top, width, 18);
  return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setGeometry(geometry);
  button->setAutoDefault(false);
  return button;
}

}  // namespace morvane
