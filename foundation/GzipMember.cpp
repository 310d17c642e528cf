#include "foundation/GzipMember.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace morvane {
namespace {

constexpr unsigned char kHeader[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0};
constexpr size_t kTrailerSize = 8;
constexpr uint8_t FHCRC = 0x02, FEXTRA = 0x04, FNAME = 0x08, FCOMMENT = 0x10;

// Inflating a member of more than 4 GB would make the length check meaningless anyway.
constexpr size_t kMaxReserve = size_t{1} << 30;

void PutLittleEndian32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t GetLittleEndian32(std::string_view bytes) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
  return value;
}

class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&stream_, 6, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw EGzipError("Cannot start compression");
    }
  }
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

// Position of the deflate data after the header and the optional parts its flags announce.
size_t SkipHeader(std::string_view member) {
  if (member.size() < 10 || static_cast<uint8_t>(member[0]) != 0x1F ||
      static_cast<uint8_t>(member[1]) != 0x8B || member[2] != 8) {
    throw EGzipError("Not gzip data: bad header");
  }
  uint8_t flags = static_cast<uint8_t>(member[3]);
  if (flags >= 32) throw EGzipError("Not gzip data: unknown header flags");
  size_t position = 10;
  if (flags & FEXTRA) {
    if (member.size() < position + 2) throw EGzipError("Truncated gzip header");
    size_t length =
        static_cast<uint8_t>(member[position]) | static_cast<uint8_t>(member[position + 1]) << 8;
    position += 2 + length;
  }
  for (uint8_t textFlag : {FNAME, FCOMMENT}) {
    if ((flags & textFlag) == 0) continue;
    size_t end = position < member.size() ? member.find('\0', position) : std::string_view::npos;
    if (end == std::string_view::npos) throw EGzipError("Truncated gzip header");
    position = end + 1;
  }
  if (flags & FHCRC) position += 2;
  if (position > member.size()) throw EGzipError("Truncated gzip header");
  return position;
}

}  // namespace

std::string GzipCompress(std::string_view text) {
  if (text.size() > UINT32_MAX / 2) throw EGzipError("Text too large to compress");
  // Setting up a compressor costs far more than a log line's compression: each thread keeps
  // one and resets it.
  thread_local Deflater deflater;
  deflateReset(deflater.get());
  std::string member(reinterpret_cast<const char*>(kHeader), sizeof kHeader);
  size_t bound = deflateBound(deflater.get(), text.size());
  member.resize(sizeof kHeader + bound);
  deflater->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  deflater->avail_in = static_cast<uInt>(text.size());
  deflater->next_out = reinterpret_cast<Bytef*>(member.data() + sizeof kHeader);
  deflater->avail_out = static_cast<uInt>(bound);
  if (deflate(deflater.get(), Z_FINISH) != Z_STREAM_END) throw EGzipError("Compression failed");
  member.resize(sizeof kHeader + deflater->total_out);
  PutLittleEndian32(member, static_cast<uint32_t>(crc32_z(
                                0, reinterpret_cast<const Bytef*>(text.data()), text.size())));
  PutLittleEndian32(member, static_cast<uint32_t>(text.size()));
  return member;
}

std::string GzipDecompress(std::string_view member) {
  if (member.size() > UINT32_MAX) throw EGzipError("Gzip data too large");
  size_t position = SkipHeader(member);
  std::string_view deflated = member.substr(position);

  // The trailer's length is a hint only: it is checked, not trusted.
  std::string text;
  if (member.size() >= position + kTrailerSize) {
    size_t hint = GetLittleEndian32(member.substr(member.size() - 4));
    text.reserve(std::min({hint, deflated.size() * 1032, kMaxReserve}));
  }
  text.resize(std::max<size_t>(text.capacity(), 256));

  Inflater inflater;
  inflater->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  inflater->avail_in = static_cast<uInt>(deflated.size());
  size_t produced = 0;
  int rc;
  do {
    if (produced == text.size()) text.resize(text.size() * 2);
    inflater->next_out = reinterpret_cast<Bytef*>(text.data() + produced);
    inflater->avail_out = static_cast<uInt>(std::min<size_t>(text.size() - produced, UINT32_MAX));
    uInt before = inflater->avail_out;
    rc = inflate(inflater.get(), Z_NO_FLUSH);
    produced += before - inflater->avail_out;
    if (rc == Z_BUF_ERROR && inflater->avail_in == 0) throw EGzipError("Truncated gzip data");
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      throw EGzipError(std::string("Corrupt gzip data: ") +
                       (inflater->msg != nullptr ? inflater->msg : zError(rc)));
    }
  } while (rc != Z_STREAM_END);
  text.resize(produced);

  size_t trailer = position + deflated.size() - inflater->avail_in;
  if (member.size() < trailer + kTrailerSize) throw EGzipError("Truncated gzip data");
  uint32_t crc =
      static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
  if (GetLittleEndian32(member.substr(trailer)) != crc) throw EGzipError("Gzip CRC mismatch");
  if (GetLittleEndian32(member.substr(trailer + 4)) != static_cast<uint32_t>(text.size())) {
    throw EGzipError("Gzip length mismatch");
  }
  return text;
}

}  // namespace morvane
