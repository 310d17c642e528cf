// QVHelp with a user at its form: fills the fields from the arguments (name, e-mail address,
// anti-virus, firewall, problem, then "shift" to hold Shift), presses "Create" with the mouse and
// closes the form if it is still open. The process-level tests run it as they would run QVHelp.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "supporthelper/QVHelpU.h"

int main(int argc, char** argv) {
  const std::vector<std::string> fields(argv + 1, argv + argc);
  auto field = [&fields](size_t index) {
    return QString::fromStdString(index < fields.size() ? fields[index] : std::string());
  };
  return morvane::RunQVHelp(1, argv, [&](morvane::TEmailAddrFrm& form) {
    QTimer::singleShot(0, &form, [&form, field, shift = fields.size() > 5 && fields[5] == "shift"] {
      QTest::keyClicks(form.UserNameBox, field(0));
      QTest::keyClicks(form.UserEmailBox, field(1));
      QTest::keyClicks(form.AVBox, field(2));
      QTest::keyClicks(form.FWBox, field(3));
      form.Body->setPlainText(field(4));
      QTest::mouseClick(form.OkBtn, Qt::LeftButton, shift ? Qt::ShiftModifier : Qt::NoModifier);
      form.close();
    });
  });
}
