/*
 * Tests that NoteIgnoredError, called inside a catch block, passes the place and the current
 * exception's text to the sink set by SetIgnoredErrorSink. It also tests that NoteIgnoredError
 * throws nothing, whether there is no sink or the sink itself fails.
 */
#include "platform/IgnoredError.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
namespace {

// Lines the Collect sink received, cleared before each test.
std::vector<std::string> noted;

void Collect(std::string_view line) {
  noted.emplace_back(line);
}

void Throwing(std::string_view) {
  throw std::runtime_error("the sink fails");
}

class IgnoredErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { noted.clear(); }
  // Leaves no sink pointing at this file's functions for later tests.
  void TearDown() override { SetIgnoredErrorSink(nullptr); }
};

TEST_F(IgnoredErrorTest, TheSinkGetsWhereAndWhatOfEveryKindOfError) {
  SetIgnoredErrorSink(Collect);
  try {
    throw std::runtime_error("disk full");
  } catch (...) {
    NoteIgnoredError("the daily file");
  }
  try {
    throw 42;
  } catch (...) {
    NoteIgnoredError("a task");
  }
  // A thrown value that is no std::exception gets a fixed text in place of what().
  EXPECT_EQ(noted, (std::vector<std::string>{
                       "Ignored in the daily file: disk full",
                       "Ignored in a task: an error that is no std::exception"}));
}

TEST_F(IgnoredErrorTest, WithoutASinkOrWithAFailingOneNothingRaises) {
  try {
    throw std::runtime_error("lost");
  } catch (...) {
    NoteIgnoredError("nowhere");
  }
  SetIgnoredErrorSink(Throwing);
  try {
    throw std::runtime_error("lost again");
  } catch (...) {
    EXPECT_NO_THROW(NoteIgnoredError("a failing sink"));
  }
  EXPECT_TRUE(noted.empty());
}

}  // namespace
}  // namespace platform
