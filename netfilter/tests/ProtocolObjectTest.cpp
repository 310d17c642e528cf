/*
 * Checks typed protocol objects that each hold a fixed count of byte streams, and text headers
 * that are parsed, edited and carried through those streams. Stream tests write, overwrite in
 * place after a seek, read back through ReadAll and reset, and show that seeks and reads stay
 * within the stream's bounds. Null handles and out-of-range counts give null, zero, false or empty
 * results. Header tests show that parsing ends at the empty line, that lookup and removal ignore
 * case, and that CR or LF in a name or value cannot start a line of its own. pfc_writeHeader and
 * pfc_readHeader carry a header through a stream and back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "netfilter/protocolfilter/ProtocolHeader.h"
#include "netfilter/protocolfilter/ProtocolObject.h"

namespace talvolibp {
namespace {

// The buffer is sized from PFStream_size. The stream is rewound first because the last write or
// seek left the position elsewhere. The string is then cut to the count actually read, and the
// position is left at the end.
std::string ReadAll(PFStream* stream) {
  std::string text(PFStream_size(stream), '\0');
  PFStream_seek(stream, 0, SeekOrigin::kBegin);
  text.resize(PFStream_read(stream, text));
  return text;
}

TEST(ProtocolObject, StreamsAreReadAndRewrittenWhole) {
  // Three streams, so indices 0 to 2 are valid, and both 3 and -1 give null.
  PFObjectPtr object = PFObject_create(kObjectHttpRequest, 3);
  ASSERT_TRUE(object);
  EXPECT_EQ(PFObject_getType(object.get()), kObjectHttpRequest);
  EXPECT_EQ(PFObject_getStreamCount(object.get()), 3);
  EXPECT_FALSE(PFObject_isReadOnly(object.get()));
  EXPECT_EQ(PFObject_getStream(object.get(), 3), nullptr);
  EXPECT_EQ(PFObject_getStream(object.get(), -1), nullptr);

  PFStream* stream = PFObject_getStream(object.get(), 0);
  PFStream_write(stream, std::string_view("GET /old HTTP/1.1"));
  // Offset 5 is just past "GET /", so "new" replaces "old" and the size stays 17 bytes.
  PFStream_seek(stream, 5, SeekOrigin::kBegin);
  PFStream_write(stream, std::string_view("new"));  // overwrites in place
  EXPECT_EQ(ReadAll(stream), "GET /new HTTP/1.1");

  // After a reset the size is 0, so the shorter text written next keeps no tail of the longer one.
  PFStream_reset(stream);
  EXPECT_EQ(PFStream_size(stream), 0u);
  PFStream_write(stream, std::string_view("GET / HTTP/1.0"));
  EXPECT_EQ(ReadAll(stream), "GET / HTTP/1.0");
}

TEST(ProtocolObject, PositionsStayInsideTheStream) {
  PFObjectPtr object = PFObject_create(kObjectMailSent, 1);
  PFStream* stream = PFObject_getStream(object.get(), 0);
  PFStream_write(stream, std::string_view("0123456789"));
  // Extreme offsets show that seek clamps instead of overflowing. From 7, kMax ends at the size,
  // 10. From the end, kMin ends at 0.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(PFStream_seek(stream, 4, SeekOrigin::kBegin), 4u);
  // From 4, an offset of -2 gives 2. From the end at 10, an offset of -3 gives 7.
  EXPECT_EQ(PFStream_seek(stream, -2, SeekOrigin::kCurrent), 2u);
  EXPECT_EQ(PFStream_seek(stream, -3, SeekOrigin::kEnd), 7u);
  EXPECT_EQ(PFStream_seek(stream, kMax, SeekOrigin::kCurrent), 10u);
  EXPECT_EQ(PFStream_seek(stream, kMin, SeekOrigin::kEnd), 0u);
  char buffer[4];
  PFStream_seek(stream, 8, SeekOrigin::kBegin);
  // At position 8 of 10 bytes, a 4-byte buffer gets only 2, and the next read at the end gets 0.
  EXPECT_EQ(PFStream_read(stream, buffer), 2u);  // only what is left
  EXPECT_EQ(PFStream_read(stream, buffer), 0u);
}

TEST(ProtocolObject, RefusesBadCountsAndNullHandles) {
  // Both a negative count and one more than kMaxStreams give an empty pointer.
  EXPECT_FALSE(PFObject_create(kObjectHttpResponse, -1));
  EXPECT_FALSE(PFObject_create(kObjectHttpResponse, kMaxStreams + 1));
  EXPECT_EQ(PFObject_getStreamCount(nullptr), 0);
  EXPECT_EQ(PFObject_getStream(nullptr, 0), nullptr);
  EXPECT_EQ(PFStream_size(nullptr), 0u);
  EXPECT_EQ(PFStream_write(nullptr, std::string_view("x")), 0u);
  EXPECT_FALSE(PFStream_reset(nullptr));
  EXPECT_FALSE(pfc_readHeader(nullptr, PFHeader_create().get()));
  // A lookup on a null header gives a null field, and the value of a null field reads as empty.
  EXPECT_EQ(PFHeaderField_getValue(PFHeader_findFirstField(nullptr, "Host")), "");
}

// The sample mail holds a To value folded onto a tab-led line, a line with no colon, a request
// line, a lowercase name with a padded value, the empty line, and a body line that looks like a
// field.
constexpr const char* kMail =
    "From: Alice <alice@example.com>\r\n"
    "To: bob@example.com,\r\n"
    "\tcarol@example.com\r\n"
    "not a field line\r\n"
    "GET http://example.com/ HTTP/1.1\r\n"
    "subject:  Hello  \r\n"
    "\r\n"
    "Body: not a header\r\n";

TEST(ProtocolHeader, ReadsFieldsUpToTheEmptyLine) {
  PFHeaderPtr header = PFHeader_parse(kMail);
  auto value = [&](const char* name) {
    return PFHeaderField_getValue(PFHeader_findFirstField(header.get(), name));
  };
  EXPECT_EQ(value("from"), "Alice <alice@example.com>");
  // The fold stays in the value with its CRLF and leading tab.
  EXPECT_EQ(value("TO"), "bob@example.com,\r\n\tcarol@example.com");  // the fold kept
  EXPECT_EQ(value("Subject"), "Hello");
  // Text after the empty line is never parsed, so Body is not found and its value is empty.
  EXPECT_EQ(value("Body"), "");
  // The text before the request line's first colon holds a blank, so that line gives no field.
  EXPECT_EQ(PFHeader_findFirstField(header.get(), "GET http"), nullptr);
  // Written out, each field keeps its name as parsed (here "subject"), has one space after the
  // colon and a trimmed value. Lines that are no fields are gone, and an empty line ends the text.
  EXPECT_EQ(HeaderText(header.get()),
            "From: Alice <alice@example.com>\r\n"
            "To: bob@example.com,\r\n"
            "\tcarol@example.com\r\n"
            "subject: Hello\r\n"
            "\r\n");
}

TEST(ProtocolHeader, AddsAndRemovesFieldsInPlace) {
  PFHeaderPtr header = PFHeader_parse(
      "Host: a\r\nUser-Agent: one\r\nAccept: */*\r\n"
      "user-agent: two\r\n\r\n");
  // Position -1 appends, 0 puts the field first and 1 puts it after the first field, which gives
  // X-First, X-Second, Host.
  PFHeader_addField(header.get(), "X-Last", "1", -1);
  PFHeader_addField(header.get(), "X-First", "0", 0);
  PFHeader_addField(header.get(), "X-Second", "2", 1);
  // Removal matches names regardless of case, and -1 removes every match. The result is the count
  // removed: 2 here, and 0 for a missing name.
  EXPECT_EQ(PFHeader_removeFields(header.get(), "USER-AGENT", -1), 2);
  EXPECT_EQ(HeaderText(header.get()),
            "X-First: 0\r\nX-Second: 2\r\nHost: a\r\nAccept: */*\r\nX-Last: 1\r\n\r\n");
  EXPECT_EQ(PFHeader_removeFields(header.get(), "Missing", -1), 0);
}

TEST(ProtocolHeader, ValuesCannotStartFieldsOfTheirOwn) {
  PFHeaderPtr header = PFHeader_create();
  // The expected text shows each CRLF turned into two spaces and a lone LF into one, in names and
  // values alike, so no injected text begins a line.
  PFHeader_addField(header.get(), "Referer", "http://a/\r\nSet-Cookie: x=1\nLocation: b", -1);
  PFHeader_addField(header.get(), "Bad\r\nName", "v", -1);
  EXPECT_EQ(HeaderText(header.get()),
            "Referer: http://a/  Set-Cookie: x=1 Location: b\r\n"
            "Bad  Name: v\r\n\r\n");
}

TEST(ProtocolHeader, ANameWithACarriageReturnIsNoField) {
  // Written out, the carriage return would be a blank and the line a fold of the field before.
  PFHeaderPtr header = PFHeader_parse("Host: a\r\n\rX-Evil: b\r\nX\rY: c\r\nAccept: */*\r\n\r\n");
  // The lines whose names hold a CR ("\rX-Evil" and "X\rY") are dropped whole, and the fields
  // around them survive.
  EXPECT_EQ(HeaderText(header.get()), "Host: a\r\nAccept: */*\r\n\r\n");
}

TEST(ProtocolHeader, TravelsThroughAStream) {
  PFObjectPtr response = PFObject_create(kObjectHttpResponse, 3);
  PFStream* block = PFObject_getStream(response.get(), 1);
  PFHeaderPtr header = PFHeader_create();
  EXPECT_FALSE(pfc_readHeader(block, header.get())) << "an empty stream holds no header";

  PFHeader_addField(header.get(), "Content-Type", "text/html; charset=utf-8", -1);
  // Writing produces the same text that HeaderText gives for the header.
  ASSERT_TRUE(pfc_writeHeader(block, header.get()));
  EXPECT_EQ(ReadAll(block), "Content-Type: text/html; charset=utf-8\r\n\r\n");

  PFHeaderPtr again = PFHeader_create();
  // The stale field must be gone after the read, so reading replaces what the header held instead
  // of adding to it.
  PFHeader_addField(again.get(), "Stale", "1", -1);
  // ReadAll left the position at the end, yet the read still finds the header.
  ASSERT_TRUE(pfc_readHeader(block, again.get()));
  EXPECT_EQ(HeaderText(again.get()), HeaderText(header.get()));
}

}  // namespace
}  // namespace talvolibp
