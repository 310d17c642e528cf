// The small widget makers the main window and its pages build their fixed layouts with.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace morvane {

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                  int width = 160);
QLabel* MakeHeading(QWidget* parent, const QString& text, int left, int top, int width);
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, QRect geometry);
// An "Apply" button, disabled until there is something to apply; disabled, its caption is grey
// whatever colour it was given.
QPushButton* MakeApplyButton(QWidget* parent, const char* name, QRect geometry);
// A small framed square of one colour, as the schedule legends show.
QFrame* Swatch(QWidget* parent, const QColor& color, const QRect& geometry);
// The colour of an enabled button's caption, as the buttons of this window show their state.
void SetButtonColour(QPushButton* button, const QColor& colour);

// The colour of an Apply button that has something to apply.
inline const QColor kApplyColour(2, 91, 145);

}  // namespace morvane
