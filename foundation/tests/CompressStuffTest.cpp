#include "foundation/CompressStuff.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include "foundation/GzipMember.h"
#include "foundation/ScrambledGzip.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

using platform::testing::ReadFile;

class DataFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return root_.Path() + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    root_.WriteFile(name, bytes);
  }
  platform::testing::TempRoot root_;
};

TEST_F(DataFileTest, RoundTripGivesTheSourceLinesAndEncodingsAreIdentical) {
  Write("list.txt", "adult.example\r\n.ending.example\nsecond\rthird\r\n\r\nlast");
  EncodeDataFile(Path("list.txt"), Path("list.dat"));
  EncodeDataFile(Path("list.txt"), Path("again.dat"));
  EXPECT_EQ(ReadFile(Path("list.dat")), ReadFile(Path("again.dat")));

  TStringList lines = {"old content"};
  DecodeDataFile(Path("list.dat"), lines);
  EXPECT_EQ(lines,
            (TStringList{"adult.example", ".ending.example", "second", "third", "", "last"}));
}

TEST_F(DataFileTest, MemberIsPlainGzipUnderTheScramble) {
  std::string member = GzipCompress("hello\r\n");
  const std::string header("\x1F\x8B\x08\0\0\0\0\0\0\0", 10);
  EXPECT_EQ(member.substr(0, 10), header);

  // zlib's own gzip reader accepts it.
  z_stream stream{};
  ASSERT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
  char out[64];
  stream.next_in = reinterpret_cast<Bytef*>(member.data());
  stream.avail_in = static_cast<uInt>(member.size());
  stream.next_out = reinterpret_cast<Bytef*>(out);
  stream.avail_out = sizeof out;
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(std::string(out, stream.total_out), "hello\r\n");
  inflateEnd(&stream);

  std::string stored = EncodeDataBytes("hello\r\n");
  UnscrambleBytes(stored);
  EXPECT_EQ(stored, member);
}

TEST_F(DataFileTest, AnyChangedByteFailsAndLeavesTheListAlone) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "host" + std::to_string(i) + ".example\r\n";
  const std::string stored = EncodeDataBytes(text);
  for (size_t position : {size_t{0}, size_t{3}, size_t{12}, stored.size() / 2, stored.size() - 5,
                          stored.size() - 1}) {
    std::string damaged = stored;
    damaged[position] = static_cast<char>(damaged[position] ^ 0x01);
    Write("damaged.dat", damaged);
    TStringList lines = {"kept"};
    try {
      DecodeDataFile(Path("damaged.dat"), lines);
      ADD_FAILURE() << "no error for a change at " << position;
    } catch (const EDataFileError& error) {
      EXPECT_NE(std::string(error.what()).find("damaged.dat"), std::string::npos);
    }
    EXPECT_EQ(lines, TStringList{"kept"}) << position;
  }
}

TEST_F(DataFileTest, MemberWithOptionalHeaderPartsIsRead) {
  std::string plain = GzipCompress("one\r\ntwo\r\n");
  std::string member = plain.substr(0, 10);
  member[3] = 0x02 | 0x04 | 0x08 | 0x10;  // FHCRC FEXTRA FNAME FCOMMENT
  member += std::string("\x03\x00xyz", 5) + std::string("list.txt\0", 9) +
            std::string("comment\0", 8) + std::string("\x12\x34", 2);
  member += plain.substr(10);
  ScrambleBytes(member);
  Write("named.dat", member);
  TStringList lines;
  DecodeDataFile(Path("named.dat"), lines);
  EXPECT_EQ(lines, (TStringList{"one", "two"}));
}

TEST_F(DataFileTest, EmptySourceAndEmptyOrMissingFiles) {
  Write("empty.txt", "");
  EncodeDataFile(Path("empty.txt"), Path("empty.dat"));
  EXPECT_EQ(ReadFile(Path("empty.dat")).size(), 20u);  // header, empty deflate block, trailer
  TStringList lines = {"x"};
  DecodeDataFile(Path("empty.dat"), lines);
  EXPECT_TRUE(lines.empty());

  Write("zero.dat", "");
  lines = {"x"};
  EXPECT_THROW(DecodeDataFile(Path("zero.dat"), lines), EDataFileError);
  EXPECT_THROW(DecodeDataFile(Path("missing.dat"), lines), EDataFileError);
  EXPECT_THROW(EncodeDataFile(Path("missing.txt"), Path("out.dat")), EDataFileError);
  EXPECT_EQ(lines, TStringList{"x"});
}

TEST(GzipMember, MalformedMembersNeverReadOutside) {
  const std::string good = GzipCompress(std::string(5000, 'a') + "tail");
  // Every prefix is truncated; none may crash or succeed.
  for (size_t length = 0; length < good.size(); ++length) {
    EXPECT_THROW(GzipDecompress(good.substr(0, length)), EGzipError) << length;
  }
  std::string flags = good;
  flags[3] = 32;
  EXPECT_THROW(GzipDecompress(flags), EGzipError);
  std::string unterminatedName = good.substr(0, 10);
  unterminatedName[3] = 0x08;
  unterminatedName += "name-without-end";
  EXPECT_THROW(GzipDecompress(unterminatedName), EGzipError);
  std::string hugeExtra = good.substr(0, 10) + "\xFF\xFF";
  hugeExtra[3] = 0x04;
  EXPECT_THROW(GzipDecompress(hugeExtra), EGzipError);
  std::string wrongLength = good;
  wrongLength[wrongLength.size() - 1] ^= 1;
  EXPECT_THROW(GzipDecompress(wrongLength), EGzipError);
}

TEST(StringList, LineEndings) {
  const std::pair<std::string, TStringList> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"\r\n", {""}},
      {std::string("a\r\nb\0c\r\n", 8), {"a", "b"}},
  };
  for (const auto& [text, lines] : cases) {
    TStringList list = {"previous"};
    SetListText(list, text);
    EXPECT_EQ(list, lines) << testing::PrintToString(text);
  }
  EXPECT_EQ(ListText({"a", "", "b"}), "a\r\n\r\nb\r\n");
}

}  // namespace
}  // namespace morvane
