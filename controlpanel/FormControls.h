// Controls placed as the forms lay them out: at their pixel positions, named by their fields.
#pragma once

#include <QRect>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace morvane {

// A one-line label; a null name leaves it unnamed.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                  int width = 160);
// A button that never becomes the default button of its window.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, QRect geometry);

}  // namespace morvane
