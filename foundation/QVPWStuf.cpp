/*
 * Fills the two global question lists with twelve fixed English questions each, to be offered as
 * two separate picks of recovery questions. A list is filled only while it is empty, so calling
 * StartQVPWStuf again keeps whatever a list already holds, including entries a caller put there.
 */
#include "foundation/QVPWStuf.h"

namespace morvane {

TStringList SecurityQuestions1;
TStringList SecurityQuestions2;

void StartQVPWStuf() {
  // The test is emptiness, not a flag: a list that a caller has cleared is filled again at the
  // next call.
  if (SecurityQuestions1.empty()) {
    SecurityQuestions1 = {
        "What was the name of your favorite teacher in school?",
        "What was the model of your first car?",
        "Where did you work in your first job?",
        "What was the name of your first boss?",
        "What was the name of your first pet?",
        "What was the name of your best friend as a child?",
        "In what city was your mother born?",
        "In what year was your mother born?",
        "What was your favorite food as a child?",
        "What was your favorite book as a child?",
        "What is the name of your favorite actor?",
        "What is the name of your all time favorite TV show?",
    };
  }
  if (SecurityQuestions2.empty()) {
    SecurityQuestions2 = {
        "What was your favorite class in school?",
        "What color was your first car?",
        "In what country was your first car manufactured?",
        "What was the brand name of your first bicycle?",
        "What was the name of your first girlfriend/boyfriend?",
        "In what city was your father born?",
        "In what year was your father born?",
        "What was your favorite musical group as a child?",
        "What was your favorite toy as a child?",
        "What was your favorite TV show as a child?",
        "What is the name of your favorite actress?",
        "What is the name of your all time favorite movie?",
    };
  }
}

}  // namespace morvane
