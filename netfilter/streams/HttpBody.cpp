/*
 * Follows the framing of one HTTP/1.x body as a state machine. The constructor picks the start
 * state from the framing. Read moves through chunk-size lines, the line ending chunk data and
 * trailer lines, gathering each in line_ through ReadLine, and returns as soon as it has one piece
 * of data. Callers therefore call it repeatedly. kDone and kBad are final, and Closed ends a body
 * that runs to the close.
 */
#include "netfilter/streams/HttpBody.h"

#include <algorithm>

#include "platform/HexDigit.h"

namespace netfilter {
namespace {

// A chunk-size line with its extensions, or one trailer field.
constexpr std::size_t kMaxFramingLine = 8 * 1024;
// Fifteen hex digits stay below 2^60, so the size sum cannot overflow before the count is checked.
constexpr std::size_t kMaxChunkDigits = 15;

}  // namespace

HttpBody::HttpBody(Framing framing, std::uint64_t length) : framing_(framing), left_(length) {
  switch (framing) {
    case Framing::kNone:
      state_ = State::kDone;
      break;
    case Framing::kLength:
      // A zero length is done before any input.
      state_ = length == 0 ? State::kDone : State::kData;
      break;
    case Framing::kChunked:
      state_ = State::kSize;
      break;
    case Framing::kToClose:
      state_ = State::kData;
      break;
  }
}

std::size_t HttpBody::ReadLine(std::string_view input, bool& complete) {
  std::size_t end = input.find('\n');
  complete = end != std::string_view::npos;
  std::size_t used = complete ? end + 1 : input.size();
  // The limit counts the line gathered so far; past 8 KiB the body turns bad and nothing of this
  // input is consumed.
  if (line_.size() + used > kMaxFramingLine) {
    state_ = State::kBad;
    return 0;
  }
  // The newline is left out; a trailing CR is kept and stripped or matched later.
  line_.append(input.substr(0, complete ? end : used));
  return used;
}

void HttpBody::EndSizeLine() {
  std::string_view line = line_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t digits = 0;
  std::uint64_t size = 0;
  for (; digits < line.size() && platform::HexDigitValue(line[digits]) >= 0; ++digits) {
    size = size * 16 + static_cast<std::uint64_t>(platform::HexDigitValue(line[digits]));
  }
  std::string_view after = line.substr(digits);
  // After the digits only an extension or blank may follow: "1a;x=y" gives a chunk of 26 bytes.
  bool extensionOnly =
      after.empty() || after.front() == ';' || after.front() == ' ' || after.front() == '\t';
  line_.clear();
  if (digits == 0 || digits > kMaxChunkDigits || !extensionOnly) {
    state_ = State::kBad;
    return;
  }
  left_ = size;
  // The zero-size chunk leads to the trailer.
  state_ = size == 0 ? State::kTrailer : State::kData;
}

HttpBody::Step HttpBody::Read(std::string_view input) {
  Step step;
  while (step.consumed < input.size()) {
    std::string_view rest = input.substr(step.consumed);
    switch (state_) {
      case State::kDone:
      case State::kBad:
        return step;
      case State::kData: {
        if (framing_ == Framing::kToClose) {
          step.data = rest;
          step.consumed += rest.size();
          return step;
        }
        // Chunk data is used up, so the empty line after it must come next.
        if (left_ == 0) {
          state_ = framing_ == Framing::kChunked ? State::kDataEnd : State::kDone;
          break;
        }
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, rest.size()));
        step.data = rest.substr(0, take);
        step.consumed += take;
        left_ -= take;
        if (left_ == 0 && framing_ == Framing::kLength) state_ = State::kDone;
        return step;
      }
      case State::kDataEnd: {
        bool complete = false;
        step.consumed += ReadLine(rest, complete);
        if (state_ == State::kBad) return step;
        if (!complete) break;
        // Anything but an empty line after chunk data makes the framing unreadable.
        bool empty = line_.empty() || line_ == "\r";
        line_.clear();
        state_ = empty ? State::kSize : State::kBad;
        break;
      }
      case State::kSize: {
        bool complete = false;
        step.consumed += ReadLine(rest, complete);
        if (state_ == State::kBad) return step;
        if (complete) EndSizeLine();
        break;
      }
      case State::kTrailer: {
        bool complete = false;
        step.consumed += ReadLine(rest, complete);
        if (state_ == State::kBad) return step;
        if (!complete) break;
        // Trailer fields are discarded; the empty line ends the body.
        bool empty = line_.empty() || line_ == "\r";
        line_.clear();
        if (empty) {
          state_ = State::kDone;
          return step;
        }
        break;
      }
    }
  }
  // A length body whose last data came in this call, or a chunk whose data ended, may be done
  // without more input.
  if (state_ == State::kData && left_ == 0 && framing_ == Framing::kLength) state_ = State::kDone;
  return step;
}

void HttpBody::Closed() {
  // Only a body read to the close can end this way; others keep their state.
  if (framing_ == Framing::kToClose && state_ == State::kData) state_ = State::kDone;
}

}  // namespace netfilter
