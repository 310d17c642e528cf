/*
 * Records which recipients each sender has written to. AddMailContact takes the bracketed
 * addresses from From and To and turns away unsafe ones. Under one mutex, LookUp reads the
 * sender's file in chunks, compares each line with the recipient, and notes whether the file ends
 * on a line break. The append then relies on that result, so the lookup and the append must happen
 * under the same lock.
 */
#include "filtersvc/mail/MailContacts.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "filtersvc/lists/FilterText.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/StringList.h"

namespace morvane {
namespace {

constexpr size_t kMaxAddress = 254;
constexpr size_t kMaxFileName = 255;
constexpr size_t kReadChunk = 64 * 1024;

// Contact files have no writer but this module: the lock keeps two mails of one sender from
// losing each other's recipient.
std::mutex contactFilesMutex;

std::string_view BracketedAddress(std::string_view text) {
  const size_t open = text.find('<');
  if (open == std::string_view::npos) return {};
  const size_t close = text.find('>', open + 1);
  if (close == std::string_view::npos) return {};
  return text.substr(open + 1, close - open - 1);
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

struct TContactLookup {
  bool listed = false;
  // A missing or empty file keeps this true, so nothing is written before the first recipient.
  bool endsLine = true;  // an append starts on a line of its own
};

// Nothing when the file exists and cannot be read.
std::optional<TContactLookup> LookUp(const std::string& path, std::string_view recipient) {
  TContactLookup lookup;
  std::error_code error;
  // A missing file gives a default lookup, so the append creates the file.
  if (!std::filesystem::exists(path, error)) {
    if (error) return std::nullopt;
    return lookup;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  const auto visit = [&](std::string_view line) {
    if (EqualsFolded(line, recipient)) lookup.listed = true;
  };
  LineSplitter splitter;
  std::string chunk(kReadChunk, '\0');
  while (file && !lookup.listed) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::string_view piece(chunk.data(), static_cast<size_t>(file.gcount()));
    // A final read of zero bytes keeps the previous chunk's verdict.
    if (!piece.empty()) lookup.endsLine = piece.back() == '\n' || piece.back() == '\r';
    splitter.Feed(piece, visit);
  }
  if (file.bad()) return std::nullopt;
  splitter.Finish(visit);
  return lookup;
}

}  // namespace

bool AddMailContact(std::string_view From, std::string_view To) {
  const std::string_view sender = BracketedAddress(From);
  const std::string_view recipient = BracketedAddress(To);
  const std::string name = "(" + std::string(sender) + ").txt";
  if (name.size() > kMaxFileName || sender.find('/') != std::string_view::npos ||
      HasControlCharacter(sender) || recipient.size() > kMaxAddress ||
      HasControlCharacter(recipient)) {
    // A turned-away address counts as success: nothing is recorded, but nothing failed.
    return true;
  }
  const std::string path = MailDir.Get() + name;

  std::lock_guard lock(contactFilesMutex);
  const std::optional<TContactLookup> lookup = LookUp(path, recipient);
  if (!lookup) return false;
  if (lookup->listed) return true;
  std::ofstream file(path, std::ios::binary | std::ios::app);
  // Without this, a last line lacking its break would run into the new recipient.
  if (!lookup->endsLine) file << "\r\n";
  file << recipient << "\r\n";
  file.flush();
  return static_cast<bool>(file);
}

}  // namespace morvane
