// A scrambled data file whose text is `length` times one byte, made without holding the text:
// after a full flush the compressor forgets what came before, so every mebibyte of the text
// compresses to the same bytes, which are made once and repeated. The stored file is about a
// thousandth of the text.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "foundation/ScrambledGzip.h"

namespace morvane {

inline std::string RepeatedBytesFile(uint64_t length, char byte = '\0') {
  const std::string bytes(1 << 20, byte);
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_RLE) != Z_OK) {
    throw std::runtime_error("Cannot start compression");
  }
  const auto deflated = [&stream, &bytes](size_t count, int flush) {
    std::string out;
    char piece[1 << 16];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(count);
    do {
      stream.next_out = reinterpret_cast<Bytef*>(piece);
      stream.avail_out = sizeof piece;
      deflate(&stream, flush);
      out.append(piece, sizeof piece - stream.avail_out);
    } while (stream.avail_out == 0);
    return out;
  };
  const char header[10] = {'\x1F', '\x8B', 8, 0, 0, 0, 0, 0, 0, 0};
  std::string member(header, sizeof header);
  member += deflated(0, Z_FULL_FLUSH);
  const std::string mebibyte = deflated(bytes.size(), Z_FULL_FLUSH);
  if (deflated(bytes.size(), Z_FULL_FLUSH) != mebibyte) {
    throw std::runtime_error("A mebibyte after a full flush does not repeat");
  }
  uLong crc = crc32(0, nullptr, 0);
  uint64_t left = length;
  for (; left >= bytes.size(); left -= bytes.size()) {
    member += mebibyte;
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  }
  member += deflated(static_cast<size_t>(left), Z_FINISH);
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<size_t>(left));
  deflateEnd(&stream);
  for (uint64_t value : {uint64_t{crc}, length}) {
    for (int i = 0; i < 4; ++i) member += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  ScrambleBytes(member);
  return member;
}

}  // namespace morvane
