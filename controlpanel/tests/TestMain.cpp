// The window tests run offscreen, under one application object for the whole program, and no
// box left unanswered holds them.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>

#include "controlpanel/tests/WindowTesting.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  morvane::testing::WatchModalWindows(std::chrono::seconds(30));
  return RUN_ALL_TESTS();
}
