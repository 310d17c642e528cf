// QV11B with an administrator at its main window: says which windows are shown, then presses
// "Done" with the mouse. The process-level tests run it as they would run QV11B.
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <cstdio>

#include "controlpanel/QV11BProgram.h"
#include "controlpanel/diagnostic/uTALVO.h"
#include "controlpanel/window/QV11U.h"

int main(int argc, char** argv) {
  return morvane::RunQV11B(argc, argv, [](morvane::TForm1& window) {
    QTimer::singleShot(0, &window, [&window] {
      std::printf("main window shown\n");
      if (window.DevForm && window.DevForm->isVisible()) std::printf("diagnostic window shown\n");
      std::fflush(stdout);
      QTest::mouseClick(window.ExitBtn, Qt::LeftButton);
    });
  });
}
