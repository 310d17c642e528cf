// Typed values of the scrambled INI file beside the program.
#include "foundation/OemFile.h"

#include <gtest/gtest.h>

#include "foundation/CompressStuff.h"
#include "foundation/QVFolderStuff.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

class OemFileTest : public ::testing::Test {
 protected:
  // Writes oem.dat scrambled by EncodeDataBytes. The [oem] section has spaces around one "=" and a
  // value that is not a number.
  void SetUp() override {
    root_.WriteFile("oem.dat",
                    EncodeDataBytes("[General]\r\nName=x\r\n[oem]\r\n"
                                    "VendorSupportURLDisplay = support.example.net\r\n"
                                    "Count=12\r\nRatio=1.5\r\nShown=1\r\nBad=twelve\r\n"));
  }
  Variant Read(const char* section, const char* key, const Variant& fallback) {
    return ReadScrambledIniValue(root_.Path() + "oem.dat", section, key, fallback);
  }

  platform::testing::TempRoot root_;
};

TEST_F(OemFileTest, TheDefaultsTypeChoosesTheReader) {
  // Section and key match without regard to case, and the spaces around the value are dropped.
  EXPECT_EQ(Read("OEM", "vendorsupporturldisplay", Variant("d")), Variant("support.example.net"));
  // The fallback's type chooses how the text is read: integer, double, or boolean, where "1" gives
  // true. Text that does not parse, or a missing key, section or file, gives the fallback.
  EXPECT_EQ(Read("OEM", "Count", Variant(0)), Variant(12));
  EXPECT_EQ(Read("OEM", "Ratio", Variant(0.0)), Variant(1.5));
  EXPECT_EQ(Read("OEM", "Shown", Variant(false)), Variant(true));
  EXPECT_EQ(Read("OEM", "Bad", Variant(7)), Variant(7)) << "not a number";
  EXPECT_EQ(Read("OEM", "Missing", Variant("d")), Variant("d"));
  EXPECT_EQ(Read("Other", "Count", Variant(3)), Variant(3));
  // A typed fallback yields a value of the same type.
  EXPECT_EQ(Read("OEM", "Count", Variant::Typed(varShortInt, 4)), Variant::Typed(varShortInt, 4));
  EXPECT_EQ(ReadScrambledIniValue(root_.Path() + "none.dat", "OEM", "Count", Variant(5)),
            Variant(5));
}

TEST_F(OemFileTest, TheSupportAddressAndADamagedFile) {
  InitFolders();
  // GetSupportURL reads oem.dat from AppDir.
  AppDir.Set(root_.Path());
  EXPECT_EQ(GetSupportURL(), "support.example.net");
  root_.WriteFile("oem.dat", "not scrambled");
  // A file that cannot be unscrambled throws EDataFileError, while a folder without the file gives
  // kMakerWebHost.
  EXPECT_THROW(GetSupportURL(), EDataFileError);
  AppDir.Set(root_.Path() + "elsewhere/");
  EXPECT_EQ(GetSupportURL(), kMakerWebHost);
}

}  // namespace
}  // namespace morvane
