#include "filtersvc/mail/MailMessage.h"

#include <algorithm>
#include <cstdint>

namespace morvane {

std::optional<std::string> ReadMessage(talvolibp::PFObject* Object, size_t Limit) {
  talvolibp::PFStream* stream = talvolibp::PFObject_getStream(Object, 0);
  if (stream == nullptr) return std::nullopt;
  const uint64_t size = std::min<uint64_t>(talvolibp::PFStream_size(stream), Limit);
  // Read from the start, whatever position an earlier reader left.
  talvolibp::PFStream_seek(stream, 0, talvolibp::SeekOrigin::kBegin);
  std::string message(static_cast<size_t>(size), '\0');
  message.resize(talvolibp::PFStream_read(stream, message));
  return message;
}

std::string_view HeaderBlock(std::string_view Message) {
  constexpr std::string_view kHeaderEnd = "\r\n\r\n";
  const size_t end = Message.substr(0, kMaxMessageHead).find(kHeaderEnd);
  if (end == std::string_view::npos) return {};
  return Message.substr(0, end + kHeaderEnd.size());
}

std::string LineValue(std::string_view Value) {
  if (Value.size() <= kMaxLineValue) return std::string(Value);
  return std::string(Value.substr(0, kMaxLineValue)) + "...";
}

}  // namespace morvane
