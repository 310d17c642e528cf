/*
 * Writes and reads single gzip members around zlib's raw deflate streams and builds the header and
 * trailer itself. GzipCompress prepends a preset header, deflates in one call with a per-thread
 * compressor and appends the CRC-32 and length. Reading goes through GzipMemberReader, whose State
 * steps through Header, Body, Trailer and Done. HeaderReader takes the header piece by piece,
 * Inflate turns input into text one buffer at a time while updating the running CRC and length,
 * and TakeTrailer compares both with the trailer. GzipDecompress and GzipDecompressDatagram drive
 * a reader over a whole buffer and call Finish to demand a complete member.
 */
#include "foundation/GzipMember.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace morvane {
namespace {

// The ten header bytes written before every compressed member; when reading, Advance checks the
// first three of them.
constexpr unsigned char kHeader[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0};
constexpr size_t kTrailerSize = 8;
// Header flag bits; Advance refuses a flags byte of 32 or more.
constexpr uint8_t FHCRC = 0x02, FEXTRA = 0x04, FNAME = 0x08, FCOMMENT = 0x10;

// Inflating a member of more than 4 GB would make the length check meaningless anyway.
constexpr size_t kMaxReserve = size_t{1} << 30;

// Appends the low byte first, as the trailer fields are stored: 0x12345678 appends 78 56 34 12.
void PutLittleEndian32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads the first four bytes, lowest first; the caller must pass at least four.
uint32_t GetLittleEndian32(std::string_view bytes) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
  return value;
}

class Deflater {
 public:
  Deflater() {
    // Negative window bits make zlib write raw deflate with no zlib header or checksum, since this
    // file writes the gzip framing itself.
    if (deflateInit2(&stream_, 6, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw EGzipError("Cannot start compression");
    }
  }
  // Ends the stream on every exit path, including when a later step throws.
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  z_stream* operator->() { return &stream_; }
  z_stream* get() { return &stream_; }

 private:
  z_stream stream_{};
};

class Inflater {
 public:
  Inflater() {
    // Raw inflate as well, so the gzip header and trailer never pass through zlib.
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw EGzipError("Cannot start decompression");
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream* operator->() { return &stream_; }
  z_stream* get() { return &stream_; }

 private:
  z_stream stream_{};
};

// The header, read as it arrives: the fixed part, then the optional parts its flags announce,
// in their order.
class HeaderReader {
 public:
  bool Done() const { return part_ == Part::Done; }
  // Takes what the header still needs of `bytes`; returns how many it took.
  size_t Take(std::string_view bytes);
  // Raises unless the header is whole.
  void Finish() const {
    if (!Done()) throw EGzipError("Truncated gzip header");
  }

 private:
  enum class Part { Fixed, ExtraLength, Extra, Name, Comment, HeaderCrc, Done };
  void Advance();

  Part part_ = Part::Fixed;
  uint8_t flags_ = 0;
  uint8_t field_[sizeof kHeader] = {};  // the fixed part or the extra field's length
  size_t have_ = 0;                     // bytes of a part of known size taken
  size_t need_ = sizeof kHeader;        // that size
};

size_t HeaderReader::Take(std::string_view bytes) {
  size_t used = 0;
  // Stops as soon as the header is complete even if bytes remain, so the body starts exactly after
  // it.
  while (!Done() && used < bytes.size()) {
    const std::string_view rest = bytes.substr(used);
    if (part_ == Part::Name || part_ == Part::Comment) {
      const size_t zero = rest.find('\0');
      // Name and comment have no length field: without a terminator in this piece, the whole piece
      // is consumed and the search goes on in the next.
      if (zero == std::string_view::npos) return bytes.size();
      used += zero + 1;
      Advance();
      continue;
    }
    // A part of known size may span pieces: have_ counts what was already taken, so a fixed part
    // split 4 + 6 completes on the second call.
    const size_t taken = std::min(rest.size(), need_ - have_);
    if (part_ == Part::Fixed || part_ == Part::ExtraLength) {
      // Only the fixed part and the extra length are stored; the extra field's bytes and the
      // header CRC are skipped unread.
      std::copy_n(rest.data(), taken, field_ + have_);
    }
    have_ += taken;
    used += taken;
    if (have_ == need_) Advance();
  }
  return used;
}

// Checks the part just read and moves on to the next part the flags announce.
void HeaderReader::Advance() {
  // Nonzero only right after the extra length was read; the Extra case below uses it within this
  // same call.
  size_t extraLength = 0;
  if (part_ == Part::Fixed) {
    if (field_[0] != 0x1F || field_[1] != 0x8B || field_[2] != 8) {
      throw EGzipError("Not gzip data: bad header");
    }
    flags_ = field_[3];
    if (flags_ >= 32) throw EGzipError("Not gzip data: unknown header flags");
  } else if (part_ == Part::ExtraLength) {
    // Stored low byte first.
    extraLength = field_[0] | field_[1] << 8;
  }
  for (;;) {
    // Moves through the parts in enum order, skipping each whose flag is off; with no flags it
    // runs straight to Done.
    part_ = static_cast<Part>(static_cast<int>(part_) + 1);
    have_ = 0;
    switch (part_) {
      case Part::ExtraLength:
        need_ = 2;
        if (flags_ & FEXTRA) return;
        break;
      case Part::Extra:
        need_ = extraLength;
        // An extra field of length 0 has nothing to read and is skipped.
        if (need_ > 0) return;
        break;
      case Part::Name:
        if (flags_ & FNAME) return;
        break;
      case Part::Comment:
        if (flags_ & FCOMMENT) return;
        break;
      case Part::HeaderCrc:
        need_ = 2;
        if (flags_ & FHCRC) return;
        break;
      case Part::Fixed:
      case Part::Done:
        return;
    }
  }
}

}  // namespace

std::string GzipCompress(std::string_view text) {
  // Keeps the text and its deflateBound within the 32-bit counts zlib's stream fields take.
  if (text.size() > UINT32_MAX / 2) throw EGzipError("Text too large to compress");
  // Setting up a compressor costs far more than a log line's compression: each thread keeps
  // one and resets it.
  thread_local Deflater deflater;
  // Clears what the previous call on this thread left and keeps the compressor's allocations.
  deflateReset(deflater.get());
  std::string member(reinterpret_cast<const char*>(kHeader), sizeof kHeader);
  // deflateBound gives room for one Z_FINISH call to finish, so anything but Z_STREAM_END below is
  // a failure.
  size_t bound = deflateBound(deflater.get(), text.size());
  member.resize(sizeof kHeader + bound);
  deflater->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  deflater->avail_in = static_cast<uInt>(text.size());
  deflater->next_out = reinterpret_cast<Bytef*>(member.data() + sizeof kHeader);
  deflater->avail_out = static_cast<uInt>(bound);
  if (deflate(deflater.get(), Z_FINISH) != Z_STREAM_END) throw EGzipError("Compression failed");
  // Shrinks the string to the bytes actually written; total_out counts only this member since the
  // reset.
  member.resize(sizeof kHeader + deflater->total_out);
  PutLittleEndian32(member, static_cast<uint32_t>(crc32_z(
                                0, reinterpret_cast<const Bytef*>(text.data()), text.size())));
  // The trailer stores the length modulo 2^32; the size check above keeps it exact here.
  PutLittleEndian32(member, static_cast<uint32_t>(text.size()));
  return member;
}

std::string GzipDecompress(std::string_view member, uint64_t maxText) {
  // The trailer's length is a hint only: it is checked, not trusted.
  std::string text;
  // Only a buffer long enough for a header and trailer has a trailer length to peek at.
  if (member.size() >= sizeof kHeader + kTrailerSize) {
    const size_t hint = GetLittleEndian32(member.substr(member.size() - 4));
    // The reservation is capped four ways (the hint, a multiple of the input size, 1 GiB and
    // maxText), so a forged length field cannot force a large allocation.
    text.reserve(std::min<uint64_t>({hint, member.size() * 1032, kMaxReserve, maxText}));
  }
  GzipMemberReader reader(GzipMemberReader::kTextPieceSize, maxText);
  // Read returns pieces until the bytes are used up or the member is complete; Finish then raises
  // on a truncated member.
  for (std::string_view piece; !(piece = reader.Read(member)).empty();) text.append(piece);
  reader.Finish();
  return text;
}

std::string GzipDecompressDatagram(std::string_view datagram) {
  std::string text;
  // Setting up an inflater costs more than inflating a line: each thread keeps one reader.
  thread_local GzipMemberReader reader(GzipMemberReader::kTextPieceSize, kMaxDatagramText);
  // Resetting at the start clears whatever a datagram that threw partway left behind.
  reader.Reset();
  for (std::string_view piece; !(piece = reader.Read(datagram)).empty();) text.append(piece);
  reader.Finish();
  // Read stops after the trailer without taking more bytes, so anything left in datagram is
  // trailing data.
  if (!datagram.empty()) throw EGzipError("Bytes after the gzip trailer");
  return text;
}

struct GzipMemberReader::State {
  enum class Step { Header, Body, Trailer, Done };

  // The piece size becomes zlib's 32-bit avail_out, hence the clamp to 1..UINT32_MAX; a size of 0
  // would let no inflate produce text.
  State(size_t textPieceSize, uint64_t textBound)
      : textSize(std::clamp<size_t>(textPieceSize, 1, UINT32_MAX)),
        text(new char[textSize]),
        maxText(textBound) {}
  size_t Inflate(std::string_view& bytes);
  void TakeTrailer(std::string_view& bytes);

  Step step = Step::Header;
  HeaderReader header;
  Inflater inflater;
  const size_t textSize;
  const std::unique_ptr<char[]> text;
  const uint64_t maxText;
  uint32_t crc = 0;
  uint64_t length = 0;
  char trailer[kTrailerSize] = {};
  size_t trailerHave = 0;
};

// One inflate of `bytes`, not empty, into the text buffer; returns the text it gave.
size_t GzipMemberReader::State::Inflate(std::string_view& bytes) {
  // Offers at most UINT32_MAX bytes per call; Read's loop offers the rest later.
  const size_t offered = std::min<size_t>(bytes.size(), UINT32_MAX);
  inflater->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  inflater->avail_in = static_cast<uInt>(offered);
  inflater->next_out = reinterpret_cast<Bytef*>(text.get());
  inflater->avail_out = static_cast<uInt>(textSize);
  const int rc = inflate(inflater.get(), Z_NO_FLUSH);
  const size_t taken = offered - inflater->avail_in;
  const size_t produced = textSize - inflater->avail_out;
  bytes.remove_prefix(taken);
  if (rc == Z_STREAM_END) {
    step = Step::Trailer;
  } else if ((rc != Z_OK && rc != Z_BUF_ERROR) || (taken == 0 && produced == 0)) {
    throw EGzipError(std::string("Corrupt gzip data: ") +
                     (inflater->msg != nullptr ? inflater->msg : zError(rc)));
  }
  // Written as a subtraction so it cannot overflow, since length never passes maxText: with
  // maxText 65536 and 60000 produced, a piece of 5537 bytes raises.
  if (produced > maxText - length) {
    throw EGzipError("Gzip text longer than " + std::to_string(maxText) + " bytes");
  }
  // The CRC and length cover all text produced so far, for TakeTrailer's check and for TextCrc and
  // TextLength.
  crc = static_cast<uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(text.get()), produced));
  length += produced;
  return produced;
}

void GzipMemberReader::State::TakeTrailer(std::string_view& bytes) {
  // The trailer may arrive split across calls; it is checked only once all eight bytes are in.
  const size_t taken = std::min(bytes.size(), kTrailerSize - trailerHave);
  std::copy_n(bytes.data(), taken, trailer + trailerHave);
  bytes.remove_prefix(taken);
  trailerHave += taken;
  if (trailerHave < kTrailerSize) return;
  const std::string_view whole(trailer, kTrailerSize);
  if (GetLittleEndian32(whole) != crc) throw EGzipError("Gzip CRC mismatch");
  // The length field holds the text size modulo 2^32, so the count is cut to 32 bits before
  // comparing.
  if (GetLittleEndian32(whole.substr(4)) != static_cast<uint32_t>(length)) {
    throw EGzipError("Gzip length mismatch");
  }
  step = Step::Done;
}

GzipMemberReader::GzipMemberReader(size_t textPieceSize, uint64_t maxText)
    : state_(std::make_unique<State>(textPieceSize, maxText)) {}

GzipMemberReader::~GzipMemberReader() = default;

std::string_view GzipMemberReader::Read(std::string_view& bytes) {
  State& state = *state_;
  for (;;) {
    // Loops until it has text to return, the input runs out, or the member is done.
    switch (state.step) {
      case State::Step::Header:
        if (bytes.empty()) return {};
        bytes.remove_prefix(state.header.Take(bytes));
        if (state.header.Done()) state.step = State::Step::Body;
        break;
      case State::Step::Body:
        if (bytes.empty()) return {};
        // An inflate that gave no text, such as one that only reached the stream end, goes round
        // again to act on the new step.
        if (const size_t produced = state.Inflate(bytes); produced > 0) {
          return std::string_view(state.text.get(), produced);
        }
        break;
      case State::Step::Trailer:
        if (bytes.empty()) return {};
        state.TakeTrailer(bytes);
        break;
      // Once complete, any further bytes stay in the caller's view untouched.
      case State::Step::Done:
        return {};
    }
  }
}

bool GzipMemberReader::Complete() const {
  return state_->step == State::Step::Done;
}

void GzipMemberReader::Finish() const {
  // The header is checked first, so a cut inside the header reports as a truncated header rather
  // than truncated data.
  state_->header.Finish();
  if (!Complete()) throw EGzipError("Truncated gzip data");
}

uint32_t GzipMemberReader::TextCrc() const {
  return state_->crc;
}

uint64_t GzipMemberReader::TextLength() const {
  return state_->length;
}

void GzipMemberReader::Reset() {
  State& state = *state_;
  // inflateReset keeps zlib's allocated window, so a reused reader does not set up a new inflater.
  if (inflateReset(state.inflater.get()) != Z_OK) throw EGzipError("Cannot restart decompression");
  state.step = State::Step::Header;
  // The text buffer and its size are kept; only the progress through the member is cleared.
  state.header = HeaderReader();
  state.crc = 0;
  state.length = 0;
  state.trailerHave = 0;
}

}  // namespace morvane
