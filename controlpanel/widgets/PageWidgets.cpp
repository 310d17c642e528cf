/*
 * Helpers that create child widgets at fixed geometry for hand-laid pages. Labels are always 18
 * pixels high, with an optional object name. Every button made here has autoDefault off. An Apply
 * button starts disabled, with a grey disabled caption. A swatch is a framed box that fills its
 * own background with one colour. SetButtonColour changes only the active and inactive caption
 * colours, so the disabled grey set by MakeApplyButton stays in force.
 */
#include "controlpanel/widgets/PageWidgets.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace morvane {
namespace {

// The caption of an Apply button that has nothing to apply.
const QColor kAppliedColour(178, 178, 178);

}  // namespace

// Text that needs more than the 18-pixel height is clipped rather than growing the label.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                  int width) {
  auto* label = new QLabel(text, parent);
  if (name != nullptr) label->setObjectName(name);
  label->setGeometry(left, top, width, 18);
  return label;
}

QLabel* MakeHeading(QWidget* parent, const QString& text, int left, int top, int width) {
  QLabel* heading = MakeLabel(parent, nullptr, text, left, top, width);
  // The bold weight comes from a style sheet, which takes precedence over the parent's font for
  // this label.
  heading->setStyleSheet("font-weight: bold");
  return heading;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setGeometry(geometry);
  button->setAutoDefault(false);
  return button;
}

// The grey lives in the Disabled group, so enabling the button shows whatever active colour
// SetButtonColour gave it.
QPushButton* MakeApplyButton(QWidget* parent, const char* name, QRect geometry) {
  QPushButton* button = MakeButton(parent, name, "Apply", geometry);
  QPalette palette = button->palette();
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, kAppliedColour);
  button->setPalette(palette);
  button->setEnabled(false);
  return button;
}

QFrame* Swatch(QWidget* parent, const QColor& color, const QRect& geometry) {
  auto* swatch = new QFrame(parent);
  swatch->setGeometry(geometry);
  swatch->setFrameShape(QFrame::Box);
  // Without autoFillBackground the frame would not paint the Window colour set below.
  swatch->setAutoFillBackground(true);
  QPalette palette = swatch->palette();
  palette.setColor(QPalette::Window, color);
  swatch->setPalette(palette);
  return swatch;
}

void SetButtonColour(QPushButton* button, const QColor& colour) {
  QPalette palette = button->palette();
  // The Disabled group is left alone, so a disabled Apply button keeps its grey caption.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::ButtonText, colour);
  }
  button->setPalette(palette);
}

}  // namespace morvane
