// The contacts of each sender: one plain text file per sender in MailDir, "(" + sender +
// ").txt", one recipient a line (CR LF), which only grows.
#pragma once

#include <string_view>

namespace morvane {

// Adds the recipient (the address between the first "<" and the next ">" of To) to the file
// of the sender (the same of From) unless the file lists it already, letters A to Z folded; an
// address without its brackets is empty. The file is made when missing. Senders cannot name a
// file elsewhere and recipients cannot add lines: an address holding a control character, a
// sender holding a "/" or too long for a file name, a recipient longer than a mail address are
// not recorded. False when the file could not be read or written.
bool AddMailContact(std::string_view From, std::string_view To);

}  // namespace morvane
