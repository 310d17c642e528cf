/*
 * Tests the scrambled gzip data files and the layers beneath them: encode and decode round trips,
 * whole replacement by concurrent writers, kept permissions, detection of damage and truncation,
 * and the bound on inflated text. It also covers the chunked DataFileLines reader,
 * GzipMemberReader fed in pieces, and the line splitting shared by SetListText and LineSplitter.
 * Expected failures are checked both by exception type and by the list left unchanged afterwards.
 */
#include "foundation/CompressStuff.h"

#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/GzipMember.h"
#include "foundation/ScrambledGzip.h"
#include "foundation/tests/RepeatedBytes.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

using platform::testing::ReadFile;

// Each test gets a fresh TempRoot, and Path and Write address files under it, so no file carries
// over between tests.
class DataFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return root_.Path() + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    root_.WriteFile(name, bytes);
  }
  platform::testing::TempRoot root_;
};

TEST_F(DataFileTest, RoundTripGivesTheSourceLinesAndEncodingsAreIdentical) {
  // Mixes CR LF, lone LF, lone CR, an empty line and a last line without an end, so that every
  // ending style is split.
  Write("list.txt", "adult.example\r\n.ending.example\nsecond\rthird\r\n\r\nlast");
  EncodeDataFile(Path("list.txt"), Path("list.dat"));
  // Encoding the same source twice must give identical bytes, so the encoding depends only on the
  // text.
  EncodeDataFile(Path("list.txt"), Path("again.dat"));
  EXPECT_EQ(ReadFile(Path("list.dat")), ReadFile(Path("again.dat")));

  // The prefilled line shows that DecodeDataFile replaces the list rather than appending to it.
  TStringList lines = {"old content"};
  DecodeDataFile(Path("list.dat"), lines);
  EXPECT_EQ(lines,
            (TStringList{"adult.example", ".ending.example", "second", "third", "", "last"}));
}

TEST_F(DataFileTest, ThreadsOfOneProcessReplaceTheSameFileWhole) {
  // The service thread and a handler's thread may write one file at the same moment: each
  // replacement is whole, and neither fails for the other's.
  std::vector<std::string> texts(2);
  for (size_t writer = 0; writer < texts.size(); ++writer) {
    // Five thousand lines per source make each write long enough to overlap with the other
    // thread's writes.
    for (int i = 0; i < 5000; ++i) {
      texts[writer] += "writer" + std::to_string(writer) + ".line" + std::to_string(i) + "\r\n";
    }
    Write("data/source" + std::to_string(writer) + ".txt", texts[writer]);
  }
  std::atomic<int> failures{0};
  // Both threads increment failures, which is why it is atomic. Each thread replaces the shared
  // file 300 times.
  auto encode = [&](size_t writer) {
    for (int round = 0; round < 300; ++round) {
      try {
        EncodeDataFile(Path("data/source" + std::to_string(writer) + ".txt"),
                       Path("data/shared.dat"));
      } catch (const EDataFileError&) {
        ++failures;
      }
    }
  };
  std::thread first(encode, 0);
  std::thread second(encode, 1);
  first.join();
  second.join();
  EXPECT_EQ(failures, 0);
  const std::string stored = ReadFile(Path("data/shared.dat"));
  // The final file must be exactly one writer's encoding, never a mix of the two.
  EXPECT_TRUE(stored == EncodeDataBytes(texts[0]) || stored == EncodeDataBytes(texts[1]));
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Path("data"))) {
    ++files;
  }
  EXPECT_EQ(files, 3u) << "the two sources and the data file: no temporary file is left";
}

TEST_F(DataFileTest, AReplacedFileKeepsItsPermissions) {
  auto mode = [&](const std::string& name) {
    return std::filesystem::status(Path(name)).permissions() & std::filesystem::perms::all;
  };
  using std::filesystem::perms;
  Write("list.txt", "host.example\r\n");
  // The umask can only be read by setting it, so it is set to 0 and restored at once. With a umask
  // of 022 a new file is expected as 0644, and with 077 as 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EncodeDataFile(Path("list.txt"), Path("list.dat"));
  EXPECT_EQ(mode("list.dat"), static_cast<perms>(0644 & ~mask)) << "a new file";
  // After the mode is narrowed by hand, encoding over the file must keep that mode rather than
  // reapply the default.
  for (perms kept : {perms::owner_read | perms::owner_write,
                     perms::owner_read | perms::owner_write | perms::group_read}) {
    std::filesystem::permissions(Path("list.dat"), kept);
    EncodeDataFile(Path("list.txt"), Path("list.dat"));
    EXPECT_EQ(mode("list.dat"), kept);
  }
}

TEST_F(DataFileTest, MemberIsPlainGzipUnderTheScramble) {
  std::string member = GzipCompress("hello\r\n");
  // The explicit length is needed because the literal holds zero bytes. The bytes are the gzip
  // magic number, deflate as the method, and zero flags, time, extra flags and OS byte.
  const std::string header("\x1F\x8B\x08\0\0\0\0\0\0\0", 10);
  EXPECT_EQ(member.substr(0, 10), header);

  // zlib's own gzip reader accepts it.
  z_stream stream{};
  // Adding 16 to MAX_WBITS makes zlib expect a gzip wrapper instead of a zlib one.
  ASSERT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
  char out[64];
  stream.next_in = reinterpret_cast<Bytef*>(member.data());
  stream.avail_in = static_cast<uInt>(member.size());
  stream.next_out = reinterpret_cast<Bytef*>(out);
  stream.avail_out = sizeof out;
  // The 64-byte buffer holds all of the output, so a single Z_FINISH call must reach the end of
  // the stream.
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(std::string(out, stream.total_out), "hello\r\n");
  inflateEnd(&stream);

  std::string stored = EncodeDataBytes("hello\r\n");
  // Unscrambling the stored bytes yields exactly the gzip member, so the scramble is the only
  // layer around it.
  UnscrambleBytes(stored);
  EXPECT_EQ(stored, member);
}

TEST_F(DataFileTest, AnyChangedByteFailsAndLeavesTheListAlone) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "host" + std::to_string(i) + ".example\r\n";
  const std::string stored = EncodeDataBytes(text);
  // The positions run from the first byte to the last, including the middle and near the end.
  for (size_t position : {size_t{0}, size_t{3}, size_t{12}, stored.size() / 2, stored.size() - 5,
                          stored.size() - 1}) {
    std::string damaged = stored;
    // XOR with 0x01 flips only the lowest bit, so each damaged copy differs from the good one by a
    // single bit.
    damaged[position] = static_cast<char>(damaged[position] ^ 0x01);
    Write("damaged.dat", damaged);
    TStringList lines = {"kept"};
    try {
      DecodeDataFile(Path("damaged.dat"), lines);
      ADD_FAILURE() << "no error for a change at " << position;
    } catch (const EDataFileError& error) {
      // The error text must name the file that failed.
      EXPECT_NE(std::string(error.what()).find("damaged.dat"), std::string::npos);
    }
    EXPECT_EQ(lines, TStringList{"kept"}) << position;
  }
}

TEST_F(DataFileTest, MemberWithOptionalHeaderPartsIsRead) {
  std::string plain = GzipCompress("one\r\ntwo\r\n");
  std::string member = plain.substr(0, 10);
  member[3] = 0x02 | 0x04 | 0x08 | 0x10;  // FHCRC FEXTRA FNAME FCOMMENT
  // Gzip order after the fixed header: an extra field with its little-endian length of 3 and then
  // "xyz", the name and the comment each ending in a zero byte, and last the two bytes of the
  // header check.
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
  // A zero-length file fails, unlike the 20-byte encoding of an empty text, which decodes to no
  // lines.
  EXPECT_THROW(DecodeDataFile(Path("zero.dat"), lines), EDataFileError);
  EXPECT_THROW(DecodeDataFile(Path("missing.dat"), lines), EDataFileError);
  EXPECT_THROW(EncodeDataFile(Path("missing.txt"), Path("out.dat")), EDataFileError);
  EXPECT_EQ(lines, TStringList{"x"});
}

std::vector<std::string> LinesOf(const DataFileLines& file) {
  std::vector<std::string> lines;
  file.ForEachLine([&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

// Texts whose line ends, CR LF pairs and zero byte fall on every chunk boundary of the sizes
// below, with a line longer than a chunk.
std::vector<std::string> ChunkingTexts() {
  std::string mixed;
  const char* const ends[] = {"\r\n", "\n", "\r", "\r\n\r\n", "\n\r"};
  // Line i is i % 23 copies of the letter 'a' + i % 26, followed by ends[i % 5]. For example, i =
  // 24 gives one 'y' followed by "\n\r".
  for (int i = 0; i < 150; ++i) mixed += std::string(i % 23, 'a' + i % 26) + ends[i % 5];
  // The cases include zero bytes, which end the text, and a line of 300 characters, longer than
  // every chunk size except the largest.
  return {"",
          "one",
          "\r\n",
          "a\r\nb\nc\rd\r\n",
          "\r\r\n\n\r",
          std::string("x\r\ny\0z\r\n", 8),
          std::string("\0after", 6),
          std::string(300, 'q') + "\r\ntail",
          mixed,
          mixed + std::string("\r\0\nlost", 7)};
}

TEST_F(DataFileTest, ChunkedLinesAreTheWholeTextsLinesAtAnyChunkSize) {
  for (const std::string& text : ChunkingTexts()) {
    Write("list.dat", EncodeDataBytes(text));
    TStringList whole;
    DecodeDataFile(Path("list.dat"), whole);
    // Sizes from 1 to 17 put a chunk boundary inside every short ending, while 65536 holds each
    // text whole.
    for (size_t chunk : {1, 2, 3, 5, 16, 17, 100, 65536}) {
      const DataFileLines file(Path("list.dat"), chunk);
      // Count must already agree with the whole decode before any line is walked.
      EXPECT_EQ(file.Count(), whole.size()) << testing::PrintToString(text) << " chunk " << chunk;
      EXPECT_EQ(LinesOf(file), whole) << testing::PrintToString(text) << " chunk " << chunk;
    }
  }
}

// A megabyte that inflates to a gigabyte of zeros: every reader of data files, the filter
// service's streaming one included, gives up at the same bound.
TEST_F(DataFileTest, EveryReaderStopsAtTheTextBound) {
  Write("bound.dat", RepeatedBytesFile(kMaxDataFileText));
  // Text of exactly the bound is still accepted. It holds only zero bytes, and a zero byte ends
  // the text, so no line results.
  EXPECT_EQ(DataFileLines(Path("bound.dat")).Count(), 0u) << "a zero byte ends the text";

  const std::string bomb = RepeatedBytesFile(uint64_t{1} << 30);
  // The file stays under two megabytes, so the refusal comes from the inflated size and not from
  // the file's size.
  ASSERT_LT(bomb.size(), 2u << 20);
  Write("bomb.dat", bomb);
  const std::string refused = "Gzip text longer than " + std::to_string(kMaxDataFileText);
  // Fails the test if read returns normally. Otherwise the message must contain the refusal phrase
  // with the bound's number.
  const auto expectRefused = [&](const std::function<void()>& read, const char* reader) {
    try {
      read();
      ADD_FAILURE() << reader << " took the bomb";
    } catch (const EDataFileError& error) {
      EXPECT_NE(std::string(error.what()).find(refused), std::string::npos) << error.what();
    }
  };
  TStringList lines = {"kept"};
  expectRefused([&] { DecodeDataFile(Path("bomb.dat"), lines); }, "DecodeDataFile");
  EXPECT_EQ(lines, TStringList{"kept"});
  // DataFileLines refuses in its constructor, before any line could be handed over.
  expectRefused([&] { DataFileLines file(Path("bomb.dat")); }, "DataFileLines");
  expectRefused([&] { CheckDataBytes(bomb, "bomb.dat", [](std::string_view) {}); },
                "CheckDataBytes");
}

TEST_F(DataFileTest, ChunkedReadingFailsOnOpeningForAnyDamage) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "host" + std::to_string(i) + ".example\r\n";
  const std::string stored = EncodeDataBytes(text);
  std::vector<std::string> damaged;
  for (size_t position : {size_t{0}, size_t{3}, size_t{12}, stored.size() / 2, stored.size() - 5,
                          stored.size() - 1}) {
    damaged.push_back(stored);
    damaged.back()[position] = static_cast<char>(damaged.back()[position] ^ 0x01);
  }
  // Truncations run from the empty file to one byte short of the whole.
  for (size_t length : {size_t{0}, size_t{9}, stored.size() / 2, stored.size() - 1}) {
    damaged.push_back(stored.substr(0, length));
  }
  for (const std::string& bytes : damaged) {
    Write("damaged.dat", bytes);
    // The small chunk and the whole-file chunk must both fail at construction, so the check does
    // not depend on chunk size.
    for (size_t chunk : {7, 65536}) {
      try {
        DataFileLines file(Path("damaged.dat"), chunk);
        ADD_FAILURE() << "no error for " << bytes.size() << " bytes, chunk " << chunk;
      } catch (const EDataFileError& error) {
        EXPECT_NE(std::string(error.what()).find("damaged.dat"), std::string::npos);
      }
    }
  }
  EXPECT_THROW(DataFileLines(Path("missing.dat")), EDataFileError);
}

TEST_F(DataFileTest, ChunkedReadingKeepsToTheCheckedFile) {
  Write("list.dat", EncodeDataBytes("old one\r\nold two\r\n"));
  // The system's writers rename a new file over the old: the open file stays the checked one.
  const DataFileLines renamedOver(Path("list.dat"), 5);
  Write("new.dat", EncodeDataBytes("new\r\n"));
  std::filesystem::rename(Path("new.dat"), Path("list.dat"));
  EXPECT_EQ(LinesOf(renamedOver), (TStringList{"old one", "old two"}));

  // Written in place after the check: no line of either text is handed over.
  const DataFileLines rewritten(Path("list.dat"), 5);
  Write("list.dat", EncodeDataBytes("other\r\nlines\r\n"));
  TStringList seen;
  EXPECT_THROW(rewritten.ForEachLine([&seen](std::string_view line) { seen.emplace_back(line); }),
               EDataFileError);
  EXPECT_TRUE(seen.empty());
}

TEST(GzipMember, MalformedMembersNeverReadOutside) {
  const std::string good = GzipCompress(std::string(5000, 'a') + "tail");
  // Every prefix is truncated; none may crash or succeed.
  for (size_t length = 0; length < good.size(); ++length) {
    EXPECT_THROW(GzipDecompress(good.substr(0, length)), EGzipError) << length;
  }
  std::string flags = good;
  // The value 32 sets bit 5 of the flag byte, which gzip reserves.
  flags[3] = 32;
  EXPECT_THROW(GzipDecompress(flags), EGzipError);
  std::string unterminatedName = good.substr(0, 10);
  unterminatedName[3] = 0x08;
  unterminatedName += "name-without-end";
  EXPECT_THROW(GzipDecompress(unterminatedName), EGzipError);
  // The extra flag with a length of 0xFFFF but no bytes after it must fail instead of reading past
  // the end.
  std::string hugeExtra = good.substr(0, 10) + "\xFF\xFF";
  hugeExtra[3] = 0x04;
  EXPECT_THROW(GzipDecompress(hugeExtra), EGzipError);
  std::string wrongLength = good;
  // The last byte of a member is the high byte of the stored length, so the inflated size no
  // longer matches.
  wrongLength[wrongLength.size() - 1] ^= 1;
  EXPECT_THROW(GzipDecompress(wrongLength), EGzipError);
}

TEST(GzipMember, ADatagramIsOneMemberThatInflatesUpToTheBoundAndNoFurther) {
  // The bound is inclusive: exactly kMaxDatagramText inflates, and one byte more is refused.
  const std::string longest(kMaxDatagramText, 'x');
  EXPECT_EQ(GzipDecompressDatagram(GzipCompress(longest)), longest);
  EXPECT_THROW(GzipDecompressDatagram(GzipCompress(longest + "y")), EGzipError);
  // Eight kilobytes that would give eight megabytes.
  const std::string bomb = GzipCompress(std::string(8 << 20, '\0'));
  ASSERT_LT(bomb.size(), 8200u);
  EXPECT_THROW(GzipDecompressDatagram(bomb), EGzipError);
  // Twelve bytes is a complete header followed by a cut stream.
  EXPECT_THROW(GzipDecompressDatagram(GzipCompress("line").substr(0, 12)), EGzipError);
  // A datagram must be exactly one member, so bytes after the trailer are refused.
  EXPECT_THROW(GzipDecompressDatagram(GzipCompress("line") + "more"), EGzipError)
      << "bytes after the trailer";
}

TEST(GzipMember, AMemberInflatesUpToItsBoundAndNoFurther) {
  const std::string member = GzipCompress(std::string(100000, 'x'));
  // The bound is inclusive: 100000 is accepted, 99999 is refused, and a bound of 0 admits only an
  // empty text.
  EXPECT_EQ(GzipDecompress(member, 100000).size(), 100000u);
  EXPECT_THROW(GzipDecompress(member, 99999), EGzipError);
  EXPECT_THROW(GzipDecompress(member, 0), EGzipError);
  EXPECT_EQ(GzipDecompress(GzipCompress(""), 0), "");
}

TEST(GzipMember, PiecewiseReadingGivesTheWholeReadersText) {
  std::string text = std::string(5000, 'a') + "tail";
  for (int i = 0; i < 3000; ++i) text += std::to_string(i * 7919 % 10007) + "\r\n";
  // A member with every optional header part, so that pieces cut the header anywhere.
  const std::string plain = GzipCompress(text);
  std::string member = plain.substr(0, 10);
  member[3] = 0x02 | 0x04 | 0x08 | 0x10;
  member += std::string("\x03\x00xyz", 5) + std::string("list.txt\0", 9) +
            std::string("comment\0", 8) + std::string("\x12\x34", 2) + plain.substr(10);
  ASSERT_EQ(GzipDecompress(member), text);

  // Bytes after the member must never reach the text. Feeding stops once Complete is true, even
  // when the member ends partway through a piece.
  const std::string withJunk = member + "bytes after the member";
  for (size_t piece : {1, 2, 3, 7, 4096}) {
    for (size_t textPiece : {1, 5, 65536}) {
      GzipMemberReader reader(textPiece);
      std::string got;
      for (size_t at = 0; at < withJunk.size() && !reader.Complete(); at += piece) {
        std::string_view bytes = std::string_view(withJunk).substr(at, piece);
        // For each piece, Read is called until it returns no text. Each return must be no longer
        // than the reader's text piece size.
        for (std::string_view out; !(out = reader.Read(bytes)).empty();) {
          EXPECT_LE(out.size(), textPiece);
          got += out;
        }
      }
      reader.Finish();
      EXPECT_EQ(got, text) << piece << " " << textPiece;
      EXPECT_EQ(reader.TextLength(), text.size());
    }
  }

  // Cut anywhere, it is truncated.
  for (size_t length : {size_t{5}, size_t{20}, member.size() / 2, member.size() - 1}) {
    GzipMemberReader reader(64);
    std::string_view bytes = std::string_view(member).substr(0, length);
    while (!reader.Read(bytes).empty()) {
    }
    // A member cut anywhere, whether in the header, the middle or the last byte, makes Finish
    // throw.
    EXPECT_THROW(reader.Finish(), EGzipError) << length;
  }
}

TEST(StringList, LineEndings) {
  // Each case pairs a text with the lines it must give. CR, LF and CR LF each end one line, a zero
  // byte ends the text, and a final line end adds no empty line.
  const std::pair<std::string, TStringList> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"\r\n", {""}},
      {std::string("a\r\nb\0c\r\n", 8), {"a", "b"}},
      {std::string("a\r\0\nb", 5), {"a"}},
      {"a\r\n\r\nb\r", {"a", "", "b"}},
      // Longer lines, with control bytes below CR and bytes that are CR or LF plus 0x80.
      {"\t\x01\x0B\x0C\x0E\x1F tab and controls\r\nsecond line, longer\n\x7F",
       {"\t\x01\x0B\x0C\x0E\x1F tab and controls", "second line, longer", "\x7F"}},
      {"\x8D\x8A\xFF\x80\x8D\x8A\xFF\x80\x8D\r\xFF\x0D\x0A\x8A\x8D\x0E\x0D",
       {"\x8D\x8A\xFF\x80\x8D\x8A\xFF\x80\x8D", "\xFF", "\x8A\x8D\x0E"}},
      {"0123456\r\n89abcdef\r0123456789abcdefg\n\n",
       {"0123456", "89abcdef", "0123456789abcdefg", ""}},
  };
  for (const auto& [text, lines] : cases) {
    // The prefilled line shows that SetListText replaces the list.
    TStringList list = {"previous"};
    SetListText(list, text);
    EXPECT_EQ(list, lines) << testing::PrintToString(text);
    // Handed over in pieces, so that every line end, CR LF pair and zero byte is cut.
    for (size_t piece = 1; piece <= text.size(); ++piece) {
      TStringList pieced;
      const auto add = [&pieced](std::string_view line) { pieced.emplace_back(line); };
      LineSplitter splitter;
      for (size_t at = 0; at < text.size(); at += piece) {
        splitter.Feed(std::string_view(text).substr(at, piece), add);
      }
      splitter.Finish(add);
      EXPECT_EQ(pieced, lines) << testing::PrintToString(text) << " in pieces of " << piece;
    }
  }
  // ListText ends every line with CR LF. Because a final line end adds no line, reading its output
  // with SetListText gives back the same three lines.
  EXPECT_EQ(ListText({"a", "", "b"}), "a\r\n\r\nb\r\n");
}

}  // namespace
}  // namespace morvane
