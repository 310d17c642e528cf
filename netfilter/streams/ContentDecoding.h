// The content codings that filters must see through: gzip and deflate response bodies are
// inflated, within a bound, and requests are kept from asking for any other coding.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace netfilter {

// A body that would inflate past this is passed on as it came. Ample for any page a filter
// reads; it caps what one hostile body can make the cutter hold.
inline constexpr std::size_t kMaxDecodedBody = 64 * 1024 * 1024;

// True for a Content-Encoding value that DecodeContent reads.
bool DecodableCoding(std::string_view coding);

// The inflated body of a "gzip" (one or more members) or "deflate" (zlib or bare deflate) body;
// none when it is damaged, has bytes after its end, or passes `bound`.
std::optional<std::string> DecodeContent(std::string_view coding, std::string_view body,
                                         std::size_t bound = kMaxDecodedBody);

// An Accept-Encoding value narrowed to the codings DecodeContent reads, their weights kept;
// "identity" when nothing is left, since an absent field would allow every coding.
std::string NarrowAcceptEncoding(std::string_view value);

}  // namespace netfilter
