// What the window tests share: answering modal boxes from a timer, mouse events carrying their
// buttons and modifier keys, and the pictures of the windows.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace morvane::testing {

// Answers the next modal windows in turn, each by clicking the push button whose object name or
// caption is given, or "window/button" to answer only the window of that object name; records
// each window's text (a box's message, else its title). A window that opens once every answer
// is used fails the test with its text and is closed.
class ModalAnswers {
 public:
  explicit ModalAnswers(QStringList buttons);
  ~ModalAnswers();
  const QStringList& Texts() const;
  bool AllAnswered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A press, moves and a release of the left button as the platform delivers them.
void MousePress(QWidget* widget, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void MouseMove(QWidget* widget, QPoint at, Qt::MouseButtons buttons);
void MouseRelease(QWidget* widget, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void Click(QWidget* widget, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void Click(QWidget* widget, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// From now on, a modal window that stays up unanswered for the limit fails the test with its
// text and is closed: no test waits for ever on a box.
void WatchModalWindows(std::chrono::milliseconds limit);

// Runs the event loop until the condition holds or the limit passes; whether it holds.
bool ProcessUntil(const std::function<bool()>& done, int limitMs = 20000);

// Runs the action, then lets `ticks` seconds of the settable clock pass, one every 10 ms, while
// the boxes that open stay up; then answers each with OK. The text of every box that opened, in
// order, `opened` seeing each when it first shows; none, and a failure, when the ticks or the
// boxes did not end within the time limit. A box without OK fails the test and is closed.
std::optional<QStringList> BoxesWhileTicking(int ticks, const std::function<void()>& action,
                                             const std::function<void(QWidget*)>& opened = {});

// Writes the window's picture as build/screenshots/<name>.png.
void Screenshot(QWidget* window, const QString& name);

}  // namespace morvane::testing
