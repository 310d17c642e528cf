/*
 * Inflates gzip and deflate response bodies with zlib, never producing more than a caller's bound,
 * and trims Accept-Encoding down to the codings it can inflate. Inflater owns one z_stream and
 * reuses it for each stream through inflateReset. Gunzip keeps inflating gzip members until the
 * input runs out. Inflate takes exactly one stream and fails if any bytes follow it. DecodeContent
 * picks the path from the trimmed, case-folded coding and tries zlib-wrapped deflate before bare
 * deflate.
 */
#include "netfilter/streams/ContentDecoding.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "netfilter/streams/HttpHead.h"
#include "platform/FoldedText.h"

namespace netfilter {
namespace {

// Adding 16 to the window bits makes zlib read a gzip wrapper, and negative bits mean bare deflate
// with no header or check value.
constexpr int kGzipWindow = 16 + MAX_WBITS;
constexpr int kZlibWindow = MAX_WBITS;
constexpr int kRawWindow = -MAX_WBITS;

bool IsGzip(std::string_view coding) {
  return platform::EqualsFolded(coding, "gzip") || platform::EqualsFolded(coding, "x-gzip");
}

bool IsDeflate(std::string_view coding) {
  return platform::EqualsFolded(coding, "deflate");
}

class Inflater {
 public:
  // ok_ records whether init succeeded: Stream refuses to run without it and the destructor calls
  // inflateEnd only with it.
  explicit Inflater(int window) { ok_ = inflateInit2(&stream_, window) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates one stream from the front of `input` onto `out`; the input left after its end, or
  // none when it is damaged, cut short or passes the bound.
  std::optional<std::string_view> Stream(std::string_view input, std::string& out,
                                         std::size_t bound) {
    if (!ok_ || inflateReset(&stream_) != Z_OK) return std::nullopt;
    std::array<char, 64 * 1024> piece;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    // avail_in is a uInt, so larger input is fed in slices; fed counts the bytes handed to zlib so
    // far.
    stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size(), UINT32_MAX));
    std::size_t fed = stream_.avail_in;
    for (;;) {
      stream_.next_out = reinterpret_cast<Bytef*>(piece.data());
      stream_.avail_out = piece.size();
      int result = inflate(&stream_, Z_NO_FLUSH);
      std::size_t made = piece.size() - stream_.avail_out;
      // out never passes bound, because every append is checked first, so the subtraction cannot
      // wrap: with bound 100, out 90 and made 20, 20 > 10 gives none.
      if (made > bound - out.size()) return std::nullopt;
      out.append(piece.data(), made);
      if (result == Z_STREAM_END) break;
      if (result == Z_OK || (result == Z_BUF_ERROR && made > 0)) {
        if (stream_.avail_in == 0 && fed < input.size()) {
          std::size_t more = std::min<std::size_t>(input.size() - fed, UINT32_MAX);
          stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + fed));
          stream_.avail_in = static_cast<uInt>(more);
          fed += more;
        } else if (stream_.avail_in == 0 && made == 0) {
          return std::nullopt;  // cut short
        }
        continue;
      }
      return std::nullopt;
    }
    // fed minus what zlib left unread is the offset just past the stream's end.
    return input.substr(fed - stream_.avail_in);
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

std::optional<std::string> Gunzip(std::string_view body, std::size_t bound) {
  Inflater inflater(kGzipWindow);
  std::string out;
  // Each pass inflates one gzip member; any bytes after a member must start another valid member
  // or Stream fails.
  do {
    std::optional<std::string_view> rest = inflater.Stream(body, out, bound);
    if (!rest) return std::nullopt;
    body = *rest;
  } while (!body.empty());
  return out;
}

std::optional<std::string> Inflate(std::string_view body, int window, std::size_t bound) {
  Inflater inflater(window);
  std::string out;
  std::optional<std::string_view> rest = inflater.Stream(body, out, bound);
  if (!rest || !rest->empty()) return std::nullopt;
  return out;
}

}  // namespace

bool DecodableCoding(std::string_view coding) {
  coding = TrimmedBlanks(coding);
  return IsGzip(coding) || IsDeflate(coding);
}

std::optional<std::string> DecodeContent(std::string_view coding, std::string_view body,
                                         std::size_t bound) {
  coding = TrimmedBlanks(coding);
  // An empty gzip body gives none without running zlib.
  if (IsGzip(coding)) return body.empty() ? std::nullopt : Gunzip(body, bound);
  if (!IsDeflate(coding)) return std::nullopt;
  // Servers send "deflate" both with and without the zlib wrapper.
  if (std::optional<std::string> wrapped = Inflate(body, kZlibWindow, bound)) return wrapped;
  return Inflate(body, kRawWindow, bound);
}

std::string NarrowAcceptEncoding(std::string_view value) {
  std::string narrowed;
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    std::string_view item = TrimmedBlanks(value.substr(0, comma));
    value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
    std::string_view coding = TrimmedBlanks(item.substr(0, item.find(';')));
    // Kept items go on verbatim, weights included: "br, gzip;q=0.8, identity" becomes "gzip;q=0.8,
    // identity".
    if (!DecodableCoding(coding) && !platform::EqualsFolded(coding, "identity")) continue;
    if (!narrowed.empty()) narrowed.append(", ");
    narrowed.append(item);
  }
  return narrowed.empty() ? "identity" : narrowed;
}

}  // namespace netfilter
