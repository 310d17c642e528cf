// The security values: secrets kept only as salted slow hashes of the case-folded text, checks
// that ignore the case of A to Z, and a value an earlier install stored as Base64 taken once.
#include "foundation/PasswordStore.h"

#include <gtest/gtest.h>

#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

class PasswordStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { StartSettingsKey(); }
  std::string Stored(const char* name) {
    return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant("<none>"))
        .AsString();
  }
  void Store(const char* name, const std::string& value) {
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant(value));
  }

  platform::testing::TempRoot root_;
};

TEST_F(PasswordStoreTest, SecretsAreStoredAsSaltedHashesAndCheckedIgnoringCase) {
  SetPassword(" Secret Pa55 ");
  SetAnswer1("Rex");
  SetAnswer2("Blue");
  for (const char* name : {"P1", "A1", "A2"}) {
    const std::string stored = Stored(name);
    EXPECT_TRUE(stored.starts_with("$argon2id$")) << name << ": " << stored;
    // "ecret" is in both " Secret" and its case-folded form, so this finds the plain text
    // whichever case it was kept in.
    EXPECT_EQ(stored.find("ecret"), std::string::npos);
    EXPECT_EQ(stored.find(EncodeBase64(" Secret Pa55 ")), std::string::npos);
  }
  EXPECT_TRUE(HasPassword());
  // Only the case of letters may differ here; the blanks at both ends are compared exactly.
  EXPECT_TRUE(CheckPassword(" sECRET pa55 "));
  EXPECT_FALSE(CheckPassword("Secret Pa55")) << "the blanks belong to the password";
  EXPECT_FALSE(CheckPassword(" Secret Pa56 "));
  EXPECT_TRUE(CheckAnswers("REX", "blue"));
  EXPECT_FALSE(CheckAnswers("rex", "green"));
  EXPECT_FALSE(CheckAnswers("max", "blue"));

  // The same text hashes differently each time: the salt is new.
  SetPassword("same");
  const std::string first = Stored("P1");
  SetPassword("same");
  EXPECT_NE(Stored("P1"), first);
  // The rehashed value still checks with the text in another case.
  EXPECT_TRUE(CheckPassword("SAME"));
}

TEST_F(PasswordStoreTest, BlankTextsEmptyTheValueAndUnsetAnswersMatchOnlyTheirPlaceholders) {
  // Text of only blanks and tabs counts as empty: the password value is emptied and the question
  // falls back to its placeholder.
  SetPassword("   ");
  SetQuestion1(" \t ");
  EXPECT_EQ(Stored("P1"), "");
  EXPECT_FALSE(HasPassword());
  EXPECT_FALSE(CheckPassword("   "));
  EXPECT_FALSE(CheckPassword(""));
  EXPECT_EQ(GetQuestion1(), kQuestion1Placeholder);
  EXPECT_EQ(GetQuestion2(), kQuestion2Placeholder);
  // An unset answer matches its placeholder compared ignoring case, while empty answers do not;
  // the repeated upper-case text fails because it is not the first answer's placeholder.
  EXPECT_TRUE(CheckAnswers("[enter your answer to the first question]", kAnswer2Placeholder));
  EXPECT_FALSE(CheckAnswers("", ""));
  EXPECT_FALSE(CheckAnswers("[ENTER YOUR ANSWER TO THE ABOVE QUESTION]",
                            "[ENTER YOUR ANSWER TO THE ABOVE QUESTION]"));

  SetQuestion1("What was the model of your first car?");
  // Questions are stored as plain Base64, not hashed, so GetQuestion1 can give the text back.
  EXPECT_EQ(Stored("Q1"), EncodeBase64("What was the model of your first car?"));
  EXPECT_EQ(GetQuestion1(), "What was the model of your first car?");
}

TEST_F(PasswordStoreTest, ClearPasswordEmptiesAllFiveValues) {
  SetPassword("pw");
  SetQuestion1("q1");
  SetAnswer1("a1");
  SetQuestion2("q2");
  SetAnswer2("a2");
  ClearPassword();
  for (const char* name : {"P1", "Q1", "A1", "Q2", "A2"}) EXPECT_EQ(Stored(name), "") << name;
  EXPECT_FALSE(HasPassword());
  EXPECT_FALSE(HasAnswer1());
}

TEST_F(PasswordStoreTest, AnEarlierInstallsBase64ValuesAreTakenOnceAndReplacedByHashes) {
  Store("P1", EncodeBase64("OldPass"));
  Store("A1", EncodeBase64("Fido"));
  Store("A2", EncodeBase64("   "));  // blanks only: no answer
  // This first check decodes the planted Base64, compares it ignoring case and rewrites P1 as a
  // hash, which the next check then reads.
  EXPECT_TRUE(CheckPassword("oldpass"));
  EXPECT_TRUE(Stored("P1").starts_with("$argon2id$"));
  EXPECT_TRUE(CheckPassword("OLDPASS")) << "the hash checks as the old text did";
  EXPECT_TRUE(HasAnswer1());
  EXPECT_TRUE(Stored("A1").starts_with("$argon2id$"));
  // An old answer of only blanks counts as no answer, and its value is emptied instead of hashed.
  EXPECT_FALSE(HasAnswer2());
  EXPECT_EQ(Stored("A2"), "");
  // With no second answer stored, only its placeholder matches it.
  EXPECT_TRUE(CheckAnswers("fido", kAnswer2Placeholder));
}

}  // namespace
}  // namespace morvane
