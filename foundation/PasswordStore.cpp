/*
 * Keeps the password, the answers and the questions as values under the settings key in
 * HKEY_LOCAL_MACHINE. Secrets pass through Folded and HashSecret on the way in, and through Folded
 * and crypto_pwhash_str_verify on the way out, so stored and checked texts fold alike. Every read
 * of a secret goes through StoredHash, which can rewrite an older Base64 value as a hash, so even
 * the Has and Check calls may write to the store.
 */
#include "foundation/PasswordStore.h"

#include <sodium.h>

#include <stdexcept>

#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "foundation/zyString.h"
#include "platform/FoldedText.h"

namespace morvane {
namespace {

// The prefix of the strings crypto_pwhash_str makes; a stored value without it is taken as the
// older Base64 form.
constexpr std::string_view kHashPrefix = "$argon2";

std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = platform::FoldCase(c);
  return folded;
}

std::string ReadStored(const char* name) {
  return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant("")).AsString();
}

void WriteStored(const char* name, const std::string& value) {
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant(value));
}

void SetSecret(const char* name, std::string_view text) {
  WriteStored(name, IsEmptyStr(text) ? std::string() : HashSecret(text));
}

// The stored hash of a secret, empty while unset. A text an earlier install stored as Base64
// is hashed and the hash written over it, so it is read in the clear this once only.
std::string StoredHash(const char* name) {
  std::string stored = ReadStored(name);
  if (stored.empty() || stored.starts_with(kHashPrefix)) return stored;
  const std::string text = DecodeBase64(stored);
  // A Base64 text that decodes to blanks is stored as empty, so the secret becomes unset.
  stored = IsEmptyStr(text) ? std::string() : HashSecret(text);
  WriteStored(name, stored);
  return stored;
}

bool Matches(const std::string& hash, std::string_view text) {
  const std::string folded = Folded(text);
  return crypto_pwhash_str_verify(hash.c_str(), folded.data(), folded.size()) == 0;
}

bool CheckAnswer(const char* name, const char* placeholder, std::string_view answer) {
  const std::string hash = StoredHash(name);
  // With no stored answer, only the placeholder matches, in any letter case, so an empty answer
  // never passes.
  if (hash.empty()) return platform::EqualsFolded(answer, placeholder);
  return Matches(hash, answer);
}

std::string GetQuestion(const char* name, const char* placeholder) {
  const std::string stored = ReadStored(name);
  return stored.empty() ? placeholder : DecodeBase64(stored);
}

void SetQuestion(const char* name, std::string_view text) {
  WriteStored(name, IsEmptyStr(text) ? std::string() : EncodeBase64(text));
}

}  // namespace

std::string HashSecret(std::string_view Text) {
  // sodium_init may be called again after a success, so each hash starts it; only a failure stops
  // hashing.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  const std::string folded = Folded(Text);
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, folded.data(), folded.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("out of memory while hashing a secret");
  }
  return hash;
}

void SetPassword(std::string_view Text) {
  SetSecret("P1", Text);
}
void SetQuestion1(std::string_view Text) {
  SetQuestion("Q1", Text);
}
void SetAnswer1(std::string_view Text) {
  SetSecret("A1", Text);
}
void SetQuestion2(std::string_view Text) {
  SetQuestion("Q2", Text);
}
void SetAnswer2(std::string_view Text) {
  SetSecret("A2", Text);
}

bool HasPassword() {
  return !StoredHash("P1").empty();
}
bool HasAnswer1() {
  return !StoredHash("A1").empty();
}
bool HasAnswer2() {
  return !StoredHash("A2").empty();
}

std::string GetQuestion1() {
  return GetQuestion("Q1", kQuestion1Placeholder);
}
std::string GetQuestion2() {
  return GetQuestion("Q2", kQuestion2Placeholder);
}

bool CheckPassword(std::string_view Text) {
  const std::string hash = StoredHash("P1");
  // Unlike an answer, an unset password has no placeholder to match: every text is refused.
  return !hash.empty() && Matches(hash, Text);
}

bool CheckAnswers(std::string_view Answer1, std::string_view Answer2) {
  return CheckAnswer("A1", kAnswer1Placeholder, Answer1) &&
         CheckAnswer("A2", kAnswer2Placeholder, Answer2);
}

void ClearPassword() {
  for (const char* name : {"P1", "Q1", "A1", "Q2", "A2"}) WriteStored(name, "");
}

// Q1 and Q2 are left out: the questions are kept as Base64 and shown as themselves.
bool IsSecretValue(std::string_view Name) {
  return platform::EqualsFolded(Name, "P1") || platform::EqualsFolded(Name, "A1") ||
         platform::EqualsFolded(Name, "A2");
}

}  // namespace morvane
