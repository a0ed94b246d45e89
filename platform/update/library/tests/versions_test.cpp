// Version texts of the update library: what each text reads as and how the
// numbers are written back (the update task names folders and stores
// versions with these texts, so they must read back to the same numbers).
#include <gtest/gtest.h>

#include "kvpexline/kvupdate.h"

namespace {

// Checks the version functions against tables of texts and numbers: reading engine and program
// texts, writing them back, the separate virus pattern form, and comparison. A version is held as
// one number in thousandths, so "9.8" and "9.800" both read as 9800, with the build kept beside
// it. A text that breaks the form is expected to read as zeros.
TEST(KvuVersionTest, EngineAndProgramTextsReadAsVersionAndBuild) {
  struct Case {
    const char* text;
    uint32_t version, build, third;
  } cases[] = {
      {"9.8.1001", 9800, 1001, 0},     {"9.800.1001", 9800, 1001, 0}, {"9.85.1001", 9850, 1001, 0},
      {"9.005.1001", 9005, 1001, 0},   {"7.1.1062", 7100, 1062, 0},   {"10.0.1039", 10000, 1039, 0},
      {"9.8.0.1027", 9800, 1027, 0},   {"5.6.1.3100", 5600, 3100, 1}, {"9.8-1001", 9800, 1001, 0},
      {"5.6", 5600, 0, 0},             {"", 0, 0, 0},                 {"9", 0, 0, 0},
      {"9.8.x", 0, 0, 0},              {"9..1001", 0, 0, 0},          {"9.8000.1", 0, 0, 0},
      {"1.2.3.4.5", 0, 0, 0},          {"9.8.99999999999", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tag_Version v = KvuMakeVersionBuild(c.text);
    EXPECT_EQ(v.version, c.version);
    EXPECT_EQ(v.build, c.build);
    EXPECT_EQ(v.third, c.third);
  }
  EXPECT_EQ(KvuMakeVersionBuild(nullptr).version, 0u);
}

// The third part is not written: {5600, 3100, 1} becomes "5.6.3100". Reading back therefore loses
// the 1, and the round trip holds only because KvuCompareVersion ignores that part.
TEST(KvuVersionTest, VersionTextsReadBackToTheSameNumbers) {
  struct Case {
    tag_Version version;
    const char* versionText;
    const char* versionBuildText;
  } cases[] = {
      {{9800, 1001, 0}, "9.8", "9.8.1001"},   {{9850, 1001, 0}, "9.85", "9.85.1001"},
      {{9005, 7, 0}, "9.005", "9.005.7"},     {{9000, 1, 0}, "9.0", "9.0.1"},
      {{5600, 3100, 1}, "5.6", "5.6.3100"},   {{0, 0, 0}, "0.0", "0.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.versionBuildText);
    char text[64];
    KvuMakeVersionString(c.version.version, text, sizeof text);
    EXPECT_STREQ(text, c.versionText);
    KvuMakeVersionBuildString(c.version, text, sizeof text);
    EXPECT_STREQ(text, c.versionBuildText);
    tag_Version back = KvuMakeVersionBuild(text);
    EXPECT_EQ(KvuCompareVersion(back, c.version), 0);
  }
  // Five bytes hold four characters and the terminator, so "9.8.1001" must stop after its second
  // dot.
  char small[5];
  KvuMakeVersionBuildString({9800, 1001, 0}, small, sizeof small);
  EXPECT_STREQ(small, "9.8.");  // cut, terminated
}

// A pattern version packs three parts into decimal places: "18.952.07" is 18 * 100000 + 952 * 100
// + 7 = 1895207. A middle part of 1000 or a last part of 100 would spill into its neighbour, so
// such texts must read as 0.
TEST(KvuVersionTest, VirusPatternTextsReadBothWays) {
  struct Case {
    const char* text;
    uint32_t version;
  } cases[] = {
      {"18.951.00", 1895100}, {"18.952.07", 1895207}, {"1895100", 1895100}, {"0.001.00", 100},
      {"18.1000.00", 0},      {"18.951.100", 0},      {"18.951", 0},        {"a.b.c", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(KvuMakeNoksiPtnVersion(c.text).version, c.version);
  }
  char text[32];
  KvuMakeNoksiPtnVersionString({1895207, 0, 0}, text, sizeof text);
  EXPECT_STREQ(text, "18.952.07");
  EXPECT_EQ(KvuMakeNoksiPtnVersion(text).version, 1895207u);
}

TEST(KvuVersionTest, VersionsCompareByVersionThenBuildNeverByTheThirdPart) {
  EXPECT_EQ(KvuCompareVersion({9800, 1030, 0}, {9800, 1027, 5}), 1);
  // The version decides before the build, so 2000 against 1 does not help 9700.
  EXPECT_EQ(KvuCompareVersion({9700, 2000, 0}, {9800, 1, 0}), -1);
  EXPECT_EQ(KvuCompareVersion({9800, 1030, 1}, {9800, 1030, 2}), 0);
}

}  // namespace
