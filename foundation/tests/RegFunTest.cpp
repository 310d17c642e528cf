/*
 * Tests the registry helpers against the settings store under a temporary root. ReadRegVariant and
 * WriteRegVariant map Variant types to registry kinds and back, and the Read...Setting helpers
 * read a value and write it back in its stored form. The Base64 and scrambled-integer codecs are
 * tested too, including malformed text. Stored reads the raw registry value under the test key, so
 * each test sees exactly what was written.
 */
#include "foundation/RegFun.h"

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

using platform::RegRoot;
using platform::RegStatus;
using platform::RegValue;

class RegFunTest : public ::testing::Test {
 protected:
  // Reads the raw value under kKey; a missing value comes back as an empty RegValue{}, which the
  // tests compare against.
  RegValue Stored(std::string_view name, HKEY root = HKEY_LOCAL_MACHINE) {
    RegValue value;
    platform::Registry::Machine().ReadValue(static_cast<RegRoot>(root), kKey, name, value);
    return value;
  }
  static constexpr const char* kKey = "SOFTWARE\\Test\\TALVO";
  platform::testing::TempRoot root_;
};

TEST_F(RegFunTest, MissingBase64ValueIsCreatedWithItsDefaultOnWriteBack) {
  Variant read = ReadRegVariant(HKEY_LOCAL_MACHINE, kKey, "LHost", EncodeBase64("127.0.0.1"));
  // Reading a missing value returns the default and creates nothing; the key appears only with the
  // write-back below.
  EXPECT_FALSE(platform::Registry::Machine().KeyExists(RegRoot::LocalMachine, kKey));
  std::string host = DecodeBase64(read.AsString());
  EXPECT_EQ(host, "127.0.0.1");
  WriteRegVariant(HKEY_LOCAL_MACHINE, kKey, "LHost", EncodeBase64(host));
  EXPECT_EQ(Stored("LHost"), RegValue::String("MTI3LjAuMC4x"));
}

TEST_F(RegFunTest, SettingsReadTheSystemWayAreWrittenBack) {
  // ReadBase64Setting returns the decoded default and stores it Base64-encoded.
  EXPECT_EQ(ReadBase64Setting(HKEY_LOCAL_MACHINE, kKey, "CHost", "127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(Stored("CHost"), RegValue::String("MTI3LjAuMC4x"));

  EXPECT_EQ(ReadScrambledIntSetting(HKEY_LOCAL_MACHINE, kKey, "LPort", 6012), 6012);
  const RegValue first = Stored("LPort");
  // The stored 6012 wins over the new default 1.
  EXPECT_EQ(ReadScrambledIntSetting(HKEY_LOCAL_MACHINE, kKey, "LPort", 1), 6012);
  EXPECT_NE(Stored("LPort"), first);  // a fresh random word at every write
  WriteRegVariant(HKEY_LOCAL_MACHINE, kKey, "LPort", Variant("damaged"));
  // Text that does not decode reads as -1, and that -1 is what gets written back, as the next line
  // checks.
  EXPECT_EQ(ReadScrambledIntSetting(HKEY_LOCAL_MACHINE, kKey, "LPort", 6012), -1);
  EXPECT_EQ(DecodeScrambledInt(Stored("LPort").data), -1);

  EXPECT_EQ(ReadPlainSetting(HKEY_LOCAL_MACHINE, kKey, "NetWaitTime", Variant(30)), Variant(30));
  // A plain integer setting is stored as a DWORD.
  EXPECT_EQ(Stored("NetWaitTime"), RegValue::Dword(30));
}

TEST_F(RegFunTest, EachVariantTypeIsWrittenAsItsRegistryKind) {
  struct Case {
    const char* name;
    Variant value;
    std::optional<RegValue> stored;  // nothing written when empty
  };
  // Integer kinds up to 32 bits become DWORDs with their bits kept, so smallint -2 is stored as
  // 0xFFFFFFFE. An int64 of 30 is written but one of 2^40 is not. Null, ShortInt and an empty
  // Variant write nothing. Double and currency become eight raw bytes, and strings stay strings.
  const Case cases[] = {
      {"smallint", Variant::Typed(varSmallint, -2), RegValue::Dword(0xFFFFFFFE)},
      {"integer", Variant(6012), RegValue::Dword(6012)},
      {"byte", Variant::Typed(varByte, 200), RegValue::Dword(200)},
      {"word", Variant::Typed(varWord, 65535), RegValue::Dword(65535)},
      {"longword", Variant::Typed(varLongWord, 7), RegValue::Dword(7)},
      {"longwordhigh", Variant::Typed(varLongWord, 0x80000000), RegValue::Dword(0x80000000)},
      {"longwordmax", Variant::Typed(varLongWord, 0xFFFFFFFF), RegValue::Dword(0xFFFFFFFF)},
      {"int64", Variant::Typed(varInt64, 30), RegValue::Dword(30)},
      {"int64big", Variant::Typed(varInt64, int64_t{1} << 40), std::nullopt},
      {"bool", Variant(true), RegValue::Dword(1)},
      {"null", Variant::Null(), std::nullopt},
      {"shortint", Variant::Typed(varShortInt, 5), std::nullopt},
      {"empty", Variant(), std::nullopt},
      {"double", Variant(1.5), RegValue::Binary(std::string("\0\0\0\0\0\0\xF8\x3F", 8))},
      {"currency", Variant::Currency(15000),
       RegValue::Binary(std::string("\x98\x3A\0\0\0\0\0\0", 8))},
      {"string", Variant("text"), RegValue::String("text")},
  };
  for (const Case& c : cases) {
    WriteRegVariant(HKEY_LOCAL_MACHINE, kKey, c.name, c.value);
    // value_or makes the write-nothing cases expect the empty value of a missing entry.
    EXPECT_EQ(Stored(c.name), c.stored.value_or(RegValue{})) << c.name;
  }
}

TEST_F(RegFunTest, ReadsFollowTheDefaultsKind) {
  WriteRegVariant(HKEY_LOCAL_MACHINE, kKey, "dword", Variant(42));
  WriteRegVariant(HKEY_LOCAL_MACHINE, kKey, "text", Variant("hello"));
  WriteRegVariant(HKEY_LOCAL_MACHINE, kKey, "double", Variant(2.25));
  WriteRegVariant(HKEY_LOCAL_MACHINE, kKey, "date", Variant::Date(46000.5));
  WriteRegVariant(HKEY_LOCAL_MACHINE, kKey, "currency", Variant::Currency(-12345));
  // Four raw bytes written directly, to see how a binary whose length does not fit the default's
  // type is read.
  platform::Registry::Machine().WriteValue(RegRoot::LocalMachine, kKey, "short",
                                           RegValue::Binary("1234"));
  // An expandable string, read back below as %x% with nothing expanded.
  platform::Registry::Machine().WriteValue(RegRoot::LocalMachine, kKey, "expand",
                                           RegValue::String("%x%", platform::RegType::ExpandSz));

  struct Case {
    const char* name;
    Variant defaultValue;
    Variant expected;
  };
  // The default's type decides how the stored data is read. Byte, Word and Null defaults read the
  // DWORD as a 32-bit integer, and a Boolean default reads 42 as true. A ShortInt or string
  // default, a string stored under an integer default, and the four-byte binary under a Double
  // default all return the default.
  const Case cases[] = {
      {"dword", Variant::Typed(varByte, 1), Variant(42)},  // widened to a 32-bit integer
      {"dword", Variant::Typed(varWord, 1), Variant(42)},
      {"dword", Variant::Null(), Variant(42)},
      {"dword", Variant(false), Variant(true)},
      {"dword", Variant::Typed(varShortInt, 9), Variant::Typed(varShortInt, 9)},
      {"dword", Variant("default"), Variant("default")},  // wrong registry type
      {"text", Variant(7), Variant(7)},
      {"text", Variant("x"), Variant("hello")},
      {"expand", Variant("x"), Variant("%x%")},
      {"double", Variant(0.0), Variant(2.25)},
      {"double", Variant::Single(0), Variant(2.25)},
      {"date", Variant::Date(0), Variant::Date(46000.5)},
      {"currency", Variant::Currency(0), Variant::Currency(-12345)},
      {"short", Variant(1.0), Variant(1.0)},  // binary of another length
      {"missing", Variant(3), Variant(3)},
  };
  for (const Case& c : cases) {
    Variant read = ReadRegVariant(HKEY_LOCAL_MACHINE, kKey, c.name, c.defaultValue);
    EXPECT_EQ(read, c.expected) << c.name << " with default type " << c.defaultValue.Type();
  }
}

TEST_F(RegFunTest, RootsOutsideThePredefinedRangeUseTheCurrentUser) {
  // Root 0 and a root value above the predefined range both land under the current user, storing
  // the root's value as a 32-bit DWORD.
  for (HKEY root : {HKEY(0), HKEY(0x80000007)}) {
    WriteRegVariant(root, kKey, "v", Variant(static_cast<int32_t>(root)));
    EXPECT_EQ(Stored("v", HKEY_CURRENT_USER), RegValue::Dword(root)) << root;
    EXPECT_EQ(ReadRegVariant(root, kKey, "v", Variant(-1)).AsInt64(), static_cast<int32_t>(root));
  }
  // Nothing reached the local machine root.
  EXPECT_EQ(Stored("v", HKEY_LOCAL_MACHINE), RegValue{});
}

TEST(Base64, EncodesAndDecodesAsTheStandardAlphabet) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"\xFF\xFE", "//4="},
      {"127.0.0.1", "MTI3LjAuMC4x"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(EncodeBase64(plain), encoded);
    EXPECT_EQ(DecodeBase64(encoded), plain);
  }
}

TEST(Base64, DecoderRejectsNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9vYg", "foo"},  // characters after the last group of four are ignored
      {"Zm!9v", "fo"},    // "!" counts as no character: three in the group
      {"Z===", ""},       // one character yields nothing
      {"Zm9v====Zg==", "foof"},
      {"\x80\xFF**", ""},
  };
  // Padding in the middle does not stop decoding, as Zm9v====Zg== giving foof shows, and input
  // with no alphabet character gives an empty string.
  for (const auto& [encoded, plain] : cases) EXPECT_EQ(DecodeBase64(encoded), plain) << encoded;
}

TEST(ScrambledInt, EncodingHidesTheNumberAndHasNoZeroDigit) {
  std::string previous;
  for (int i = 0; i < 50; ++i) {
    // Each call yields sixteen characters from 1-9 and A-F, differs from the previous call's text,
    // and decodes back to 6012.
    std::string text = EncodeScrambledInt(6012);
    ASSERT_EQ(text.size(), 16u);
    EXPECT_EQ(text.find_first_not_of("123456789ABCDEF"), std::string::npos) << text;
    EXPECT_NE(text, previous);
    EXPECT_EQ(DecodeScrambledInt(text), 6012);
    previous = text;
  }
  // The extremes INT32_MIN and INT32_MAX round-trip through both encoders as well.
  for (int32_t value : {0, -1, 1, INT32_MIN, INT32_MAX, 168}) {
    EXPECT_EQ(DecodeScrambledInt(EncodeScrambledInt(value)), value);
    EXPECT_EQ(DecodeScrambledInt(EncodeScrambledIntOnce(value)), value);
  }
}

TEST(ScrambledInt, KnownTextsDecode) {
  // r = 0: mask = ByteSwap(NOT 0) = FFFFFFFF.
  EXPECT_EQ(DecodeScrambledInt("00000000FFFFE883"), 6012);
  // r = 1: 2r = 2, NOT = FFFFFFFD, byte-swapped FDFFFFFF.
  EXPECT_EQ(DecodeScrambledInt("00000001FDFFFFFF"), 0);
  // A lower-case letter ends the reading of its half: "0000000a" reads as 0.
  EXPECT_EQ(DecodeScrambledInt("0000000aFFFFE883"), 6012);
}

TEST(ScrambledInt, MalformedTextsDecodeAsMinusOne) {
  for (std::string_view text :
       {"", "123456789ABCDEF", "123456789ABCDEF12", "123456789ABCDEFG", "12345678 ABCDEF1"}) {
    // Lengths 0, 15 and 17, a G, and a blank in place of a digit all give -1.
    EXPECT_EQ(DecodeScrambledInt(text), -1) << text;
  }
}

}  // namespace
}  // namespace morvane
