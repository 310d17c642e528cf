/*
 * Test helpers that drive Qt windows from a running event loop. ModalAnswers and WatchModalWindows
 * poll QApplication::activeModalWidget on timers: the first clicks the expected buttons in turn,
 * and the second times each modal window; both hand unexpected windows to Refuse, which fails the
 * test and closes the window. The timers also fire inside a box's own exec loop, so a box is
 * answered while the code that opened it waits. Click sends a press and a release that carry the
 * modifier keys. ProcessUntil runs the event loop with a deadline, and BoxesWhileTicking builds on
 * it to advance the settable clock while boxes stay up. A QApplication must exist before any of
 * these run.
 */
#include "controlpanel/tests/WindowTesting.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>

#include "platform/Clock.h"

namespace morvane::testing {

namespace {

// The text a failure names a window by: a box's message, else its title, and its object name.
std::string Named(QWidget* window) {
  // For a box whose text is second, the result is "second" followed by the box's object name in
  // parentheses, and the ModalAnswers test matches that prefix.
  auto* box = qobject_cast<QMessageBox*>(window);
  const QString text = box != nullptr ? box->text() : window->windowTitle();
  return "\"" + text.toStdString() + "\" (" + window->objectName().toStdString() + ")";
}

// Fails the test with the window's text and closes it, so that the code that opened it goes on
// instead of waiting for an answer that will not come.
void Refuse(QWidget* window, const std::string& why) {
  // The failure is non-fatal, so the test goes on once the window is gone.
  ADD_FAILURE() << why << ": " << Named(window);
  // A dialog is rejected so that its exec call returns; other windows are only closed.
  if (auto* dialog = qobject_cast<QDialog*>(window)) {
    dialog->reject();
  } else {
    window->close();
  }
}

}  // namespace

// State shared with the polling timer: the answers still to give and the texts of the windows
// already answered.
struct ModalAnswers::State {
  QStringList buttons;
  QStringList texts;
  QTimer timer;
};

ModalAnswers::ModalAnswers(QStringList buttons) : state_(std::make_shared<State>()) {
  state_->buttons = std::move(buttons);
  State* state = state_.get();
  state->timer.setInterval(20);
  // The lambda holds a raw pointer; the destructor stops the timer, and the timer lives inside
  // State, so it does not fire once the object is gone.
  QObject::connect(&state->timer, &QTimer::timeout, [state] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    // Any modal that opens after the list is used up is refused, as the ModalAnswers test shows
    // with a second box.
    if (state->buttons.isEmpty()) return Refuse(modal, "A window that no answer expects opened");
    QString wanted = state->buttons.front();
    // With Dlg/Yes, only a window named Dlg is answered and any other waits; a slash at index 0
    // leaves the whole text as the button name.
    if (const qsizetype slash = wanted.indexOf('/'); slash > 0) {
      if (modal->objectName() != wanted.left(slash)) return;
      wanted = wanted.mid(slash + 1);
    }
    for (QAbstractButton* button : modal->findChildren<QAbstractButton*>()) {
      // Mnemonic ampersands are dropped, so &Yes matches Yes.
      const QString caption = QString(button->text()).remove('&');
      if (button->objectName() != wanted && caption != wanted) continue;
      if (!button->isVisible() || !button->isEnabled()) continue;
      auto* box = qobject_cast<QMessageBox*>(modal);
      state->texts << (box != nullptr ? box->text() : modal->windowTitle());
      // The text is recorded and the answer used up before the click, so a window the click leads
      // to meets the next answer.
      state->buttons.pop_front();
      button->click();
      return;
    }
  });
  state->timer.start();
}

ModalAnswers::~ModalAnswers() {
  state_->timer.stop();
}
const QStringList& ModalAnswers::Texts() const {
  return state_->texts;
}
bool ModalAnswers::AllAnswered() const {
  return state_->buttons.isEmpty();
}

void WatchModalWindows(std::chrono::milliseconds limit) {
  struct Watch {
    QPointer<QWidget> window;
    QElapsedTimer shown;
  };
  // The timer is parented to the application, so it lasts for the whole run.
  auto* timer = new QTimer(QCoreApplication::instance());
  auto watch = std::make_shared<Watch>();
  QObject::connect(timer, &QTimer::timeout, [watch, limit] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) {
      watch->window = nullptr;
      return;
    }
    // A new modal starts its clock on the first poll that sees it; with a 30 s limit and 100 ms
    // polls, it is refused within about 100 ms after 30 s.
    if (watch->window != modal) {
      watch->window = modal;
      watch->shown.start();
      return;
    }
    if (watch->shown.elapsed() < limit.count()) return;
    // The window is forgotten before it is refused, so the next one is timed afresh.
    watch->window = nullptr;
    Refuse(modal, "A window stayed unanswered for " + std::to_string(limit.count()) + " ms");
  });
  timer->start(100);
}

namespace {

void Send(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
          Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, buttons,
                    modifiers);
  QApplication::sendEvent(widget, &event);
}

}  // namespace

void MousePress(QWidget* widget, QPoint at, Qt::KeyboardModifiers modifiers) {
  Send(widget, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, modifiers);
}

void MouseMove(QWidget* widget, QPoint at, Qt::MouseButtons buttons) {
  Send(widget, QEvent::MouseMove, at, Qt::NoButton, buttons, Qt::NoModifier);
}

void MouseRelease(QWidget* widget, QPoint at, Qt::KeyboardModifiers modifiers) {
  // After a release no button is held, hence NoButton as the held buttons.
  Send(widget, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, modifiers);
}

void Click(QWidget* widget, QPoint at, Qt::KeyboardModifiers modifiers) {
  MousePress(widget, at, modifiers);
  MouseRelease(widget, at, modifiers);
}

void Click(QWidget* widget, Qt::KeyboardModifiers modifiers) {
  Click(widget, widget->rect().center(), modifiers);
}

bool ProcessUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  // The condition is checked before any events run, so one that is already true returns at once;
  // the limit is checked only between passes of up to 20 ms.
  while (!done()) {
    if (elapsed.elapsed() > limitMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

std::optional<QStringList> BoxesWhileTicking(int ticks, const std::function<void()>& action,
                                             const std::function<void(QWidget*)>& opened) {
  QStringList boxes;
  int ticked = 0;
  QTimer driver;
  // The driver also fires inside a box's own event loop, which is how the ticks go on while a box
  // stays up.
  QObject::connect(&driver, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The seen property marks a box so that it is recorded once, however many polls see it.
    if (box != nullptr && !box->property("seen").toBool()) {
      box->setProperty("seen", true);
      boxes << box->text();
      if (opened) opened(box);
    }
    if (ticked < ticks) {
      ++ticked;
      platform::Clock::Advance(std::chrono::seconds(1));
      return;
    }
    // After the last tick, each box still up is answered with OK.
    if (box == nullptr) return;
    for (QAbstractButton* button : box->findChildren<QAbstractButton*>()) {
      if (button->text().remove('&') == "OK") return button->click();
    }
    Refuse(box, "A box without OK opened while ticking");
  });
  driver.start(10);
  // The action runs after the driver has started, so a box the action opens and waits on is still
  // recorded and ticked under.
  if (action) action();
  if (!ProcessUntil(
          [&] { return ticked == ticks && QApplication::activeModalWidget() == nullptr; })) {
    ADD_FAILURE() << "The ticks and their boxes did not end: " << ticked << " ticks of " << ticks
                  << ", boxes " << boxes.join(" | ").toStdString();
    return std::nullopt;
  }
  return boxes;
}

void Screenshot(QWidget* window, const QString& name) {
  const QString folder = QString(MORVANE_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  // Views lay out their items on a zero timer after a show or a page change.
  QCoreApplication::processEvents();
  window->grab().save(folder + "/" + name + ".png");
}

}  // namespace morvane::testing
