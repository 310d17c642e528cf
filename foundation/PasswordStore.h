// The control panel's security values under the settings key: the administrator password and
// two recovery questions with their answers. The password and the answers are kept only as
// salted slow hashes of the text with the letters A to Z folded (every check ignores their
// case), so no program can show, copy or report them; the questions are kept as Base64 text.
// A password or answer stored as Base64 text by an earlier install is replaced by its hash
// the first time it is read.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// The texts the questions read as while unset, and the answers an unset answer matches.
inline constexpr const char* kQuestion1Placeholder =
    "[SELECT FIRST QUESTION TO ASK YOU WHEN RESETTING PASSWORD]";
inline constexpr const char* kAnswer1Placeholder = "[ENTER YOUR ANSWER TO THE FIRST QUESTION]";
inline constexpr const char* kQuestion2Placeholder =
    "[SELECT SECOND QUESTION TO ASK YOU WHEN RESETTING PASSWORD]";
inline constexpr const char* kAnswer2Placeholder = "[ENTER YOUR ANSWER TO THE SECOND QUESTION]";

// What a stored secret is shown as.
inline constexpr const char* kSecretSet = "(set)";
inline constexpr const char* kSecretNotSet = "(not set)";

// A text blank after trimming empties the value; any other is stored exactly as passed.
void SetPassword(std::string_view Text);
void SetQuestion1(std::string_view Text);
void SetAnswer1(std::string_view Text);
void SetQuestion2(std::string_view Text);
void SetAnswer2(std::string_view Text);

bool HasPassword();
bool HasAnswer1();
bool HasAnswer2();
// The question, or its placeholder while unset.
std::string GetQuestion1();
std::string GetQuestion2();

// Whether the text is the stored password, ignoring the case of A to Z; false while none is set.
bool CheckPassword(std::string_view Text);
// Whether both answers match, ignoring the case of A to Z; an unset answer matches only its
// placeholder. The second is looked at only when the first matches.
bool CheckAnswers(std::string_view Answer1, std::string_view Answer2);
// Empties all five values.
void ClearPassword();
// Whether the settings key's value of that name (in any letter case) holds a secret or its hash:
// the password and the two answers, which nothing may show but as kSecretSet or kSecretNotSet.
bool IsSecretValue(std::string_view Name);

// The stored form of a secret: a salted slow hash of the folded text.
std::string HashSecret(std::string_view Text);

}  // namespace morvane
