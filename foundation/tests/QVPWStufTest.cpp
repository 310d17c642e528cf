/*
 * Checks that StartQVPWStuf fills the two security-question lists with twelve fixed questions
 * each, in order, and that a second call does not append them again.
 */
#include "foundation/QVPWStuf.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(QVPWStuf, TwoListsOfTwelveQuestionsBuiltOnce) {
  StartQVPWStuf();
  StartQVPWStuf();  // a second start must not add the questions again
  // ASSERT, so the indexed reads below cannot run past the end of a short list.
  ASSERT_EQ(SecurityQuestions1.size(), 12u);
  ASSERT_EQ(SecurityQuestions2.size(), 12u);
  EXPECT_EQ(SecurityQuestions1.front(), "What was the name of your favorite teacher in school?");
  EXPECT_EQ(SecurityQuestions1[7], "In what year was your mother born?");
  EXPECT_EQ(SecurityQuestions1.back(), "What is the name of your all time favorite TV show?");
  EXPECT_EQ(SecurityQuestions2.front(), "What was your favorite class in school?");
  EXPECT_EQ(SecurityQuestions2[4], "What was the name of your first girlfriend/boyfriend?");
  EXPECT_EQ(SecurityQuestions2.back(), "What is the name of your all time favorite movie?");
}

}  // namespace
}  // namespace morvane
