// The window tests' answers to boxes end every box: one that no answer expects fails the test
// with its text instead of waiting for ever.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "controlpanel/tests/WindowTesting.h"
#include "controlpanel/widgets/MessageDlgCentered.h"

namespace morvane {
namespace {

TEST(ModalAnswers, ABoxThatNoAnswerExpectsFailsTheTestWithItsTextAndCloses) {
  testing::ModalAnswers answers({"OK"});
  EXPECT_EQ(MessageDlgCentered("first", TMsgDlgType::mtInformation, mbOK), mrOk);
  EXPECT_NONFATAL_FAILURE(MessageDlgCentered("second", TMsgDlgType::mtError, mbOK),
                          "A window that no answer expects opened: \"second\"");
  EXPECT_EQ(answers.Texts(), QStringList{"first"});
}

}  // namespace
}  // namespace morvane
