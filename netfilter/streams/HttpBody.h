// The framing of one HTTP/1.x body: a length, chunks, or everything up to the close. Reads the
// body off the connection's bytes in pieces of any size and gives its data, de-chunked; holds no
// more than one chunk-size or trailer line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace netfilter {

class HttpBody {
 public:
  enum class Framing { kNone, kLength, kChunked, kToClose };

  HttpBody() = default;
  static HttpBody None() { return HttpBody(Framing::kNone, 0); }
  static HttpBody Length(std::uint64_t length) { return HttpBody(Framing::kLength, length); }
  static HttpBody Chunked() { return HttpBody(Framing::kChunked, 0); }
  static HttpBody ToClose() { return HttpBody(Framing::kToClose, 0); }

  struct Step {
    std::size_t consumed = 0;
    std::string_view data;  // body data within the consumed bytes, if any
  };
  // Reads from the front of `input` until one piece of data or the body's end; `data` points
  // into `input`.
  Step Read(std::string_view input);

  // The connection closed: a body read to the close ends here.
  void Closed();

  Framing framing() const { return framing_; }
  bool done() const { return state_ == State::kDone; }
  bool bad() const { return state_ == State::kBad; }
  // Data bytes of the chunk being read that are still to come.
  std::uint64_t LeftInChunk() const { return state_ == State::kData ? left_ : 0; }

 private:
  enum class State { kSize, kData, kDataEnd, kTrailer, kDone, kBad };

  HttpBody(Framing framing, std::uint64_t length);
  std::size_t ReadLine(std::string_view input, bool& complete);
  void EndSizeLine();

  Framing framing_ = Framing::kNone;
  State state_ = State::kDone;
  std::uint64_t left_ = 0;
  std::string line_;  // a chunk-size or trailer line not yet ended
};

}  // namespace netfilter
