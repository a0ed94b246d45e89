// virus_settings_test.cpp - the virus filter's settings read from a rule's
// configuration keys: defaults, letter switches, limits and lists.
#include <gtest/gtest.h>

#include "KvZELKScanSettings.h"
#include "nsf_test_fixture.h"
#include "virus_rule_keys.h"

namespace {

// Checks how KvZELKScanSettings::Load turns the text values of a rule's configuration keys into
// typed settings. Each test builds a VirusRuleKeys on the fixture's database, writes values
// through Scan, Unscan or Set, calls Load and compares the public fields of the settings object.
// The database is opened after the base set-up and closed before the base tear-down, so keys built
// inside a test body go out of scope while it is still open. Several tests load the same settings
// object twice to show what a second Load replaces and what it keeps.
class VirusSettingsTest : public DataDirTest {
 protected:
  VirusSettingsTest() : DataDirTest("zrnvirusset") {}
  void SetUp() override {
    DataDirTest::SetUp();
    db_ = CreateOpen("rules.nsf");
  }
  void TearDown() override {
    NSFDbClose(db_);
    DataDirTest::TearDown();
  }
  DBHANDLE db_ = NULLHANDLE;
};

// The test sets no values, so these are the fallbacks the later tests rely on when a letter or
// threshold is not accepted. The size limit 31457280 is 30 * 1024 * 1024 bytes.
TEST_F(VirusSettingsTest, DefaultsOfAnEmptyRule) {
  VirusRuleKeys keys(db_);
  KvZELKScanSettings s;
  ASSERT_EQ(0, s.Load(keys.rule(), keys.scan()));
  EXPECT_TRUE(s.loaded);
  EXPECT_FALSE(s.enabled);
  EXPECT_FALSE(s.includeMode);
  EXPECT_TRUE(s.compressedScan && s.compressedClean && s.quillnet && s.oleScan);
  EXPECT_TRUE(s.stripMacro);
  EXPECT_FALSE(s.genericMacro);
  EXPECT_EQ(1, s.cleanableAction);
  EXPECT_EQ(5, s.uncleanableAction);
  EXPECT_EQ(3, s.categoryAction[kZELKTrojanWorm]);
  EXPECT_EQ(3, s.unscanAction[kZELKMaxFileSize]);
  EXPECT_EQ(2, s.unscanAction[kZELKPassword]);
  EXPECT_EQ(31457280u, s.extractSizeLimit);
  EXPECT_EQ(5u, s.decompressLayers);
  EXPECT_EQ(5, s.zelkAction);
  EXPECT_EQ(keys.unscan(), s.unscanKey);
}

// Load reports 44001 when the UnscanFile key is absent, yet the VirusScan values are already in
// the object. A caller that sees this status therefore holds partly filled settings with a null
// unscanKey.
TEST_F(VirusSettingsTest, MissingUnscanFileKeyKeepsWhatWasRead) {
  VirusRuleKeys keys(db_, false);
  keys.Scan("Enabled", "Y");
  keys.Scan("CleanableAction", "D");
  KvZELKScanSettings s;
  EXPECT_EQ(44001, s.Load(keys.rule(), keys.scan()));
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(nullptr, s.unscanKey);
}

TEST_F(VirusSettingsTest, LettersMapToActions) {
  struct Case {
    const char* key;
    const char* value;
    // A pointer to member lets one loop check a different field for each row.
    int KvZELKScanSettings::*field;
    int expected;
  };
  // Rows pair accepted values with ones that fall back: HeuristicLevel "4" is kept as 4, while "5"
  // gives 2. A letter valid for one action may not be for another, as "C" leaves UncleanableAction
  // at its default 5.
  const Case cases[] = {
      {"CleanableAction", "B", &KvZELKScanSettings::cleanableAction, 4},
      {"CleanableAction", "Q", &KvZELKScanSettings::cleanableAction, 5},
      {"CleanableAction", "x", &KvZELKScanSettings::cleanableAction, 1},
      {"UncleanableAction", "D", &KvZELKScanSettings::uncleanableAction, 3},
      {"UncleanableAction", "C", &KvZELKScanSettings::uncleanableAction, 5},
      {"MacroAction", "P", &KvZELKScanSettings::macroAction, 2},
      {"MacroAction", "Z", &KvZELKScanSettings::macroAction, 1},
      {"ZELKAction", "X", &KvZELKScanSettings::zelkAction, 5},
      {"ZELKAction", "B", &KvZELKScanSettings::zelkAction, 4},
      {"HeuristicLevel", "4", &KvZELKScanSettings::heuristicLevel, 4},
      {"HeuristicLevel", "5", &KvZELKScanSettings::heuristicLevel, 2},
      {"NotifyChoice", "7", &KvZELKScanSettings::notifyChoice, 1},
      {"ZELKScanLevel", "3", &KvZELKScanSettings::zelkScanLevel, 3},
  };
  // New keys and settings for each row keep one row's value from deciding the result of the next.
  for (const Case& c : cases) {
    VirusRuleKeys keys(db_);
    keys.Scan(c.key, c.value);
    KvZELKScanSettings s;
    ASSERT_EQ(0, s.Load(keys.rule(), keys.scan()));
    EXPECT_EQ(c.expected, s.*c.field) << c.key << "=" << c.value;
  }
}

TEST_F(VirusSettingsTest, ThresholdsAreBoundedAndReadOnlyWhenEnabled) {
  struct Case {
    const char* enabled;
    const char* sizeKb;
    const char* layers;
    uint32_t size;
    uint32_t depth;
  };
  // Sizes are given in KB and stored in bytes: "10" becomes 10 * 1024 = 10240. Zero is raised to 1
  // KB and one layer, and 25 layers are cut to 20. With the switches at "N" the same zeros are
  // ignored and the defaults remain.
  const Case cases[] = {
      {"Y", "0", "0", 1024u, 1u},
      {"Y", "10", "25", 10240u, 20u},
      {"Y", "2048", "3", 2097152u, 3u},
      {"N", "0", "0", 31457280u, 5u},
  };
  for (const Case& c : cases) {
    VirusRuleKeys keys(db_);
    keys.Unscan("MaxFileSizeEnabled", c.enabled);
    keys.Unscan("MaxCompressLevelEnabled", c.enabled);
    keys.Unscan("MaxFileSizeThreshold", c.sizeKb);
    keys.Unscan("MaxCompressLevelThreshold", c.layers);
    KvZELKScanSettings s;
    ASSERT_EQ(0, s.Load(keys.rule(), keys.scan()));
    EXPECT_EQ(c.size, s.extractSizeLimit) << c.enabled << " " << c.sizeKb;
    EXPECT_EQ(c.depth, s.decompressLayers) << c.enabled << " " << c.layers;
  }
}

TEST_F(VirusSettingsTest, NameListsAndTrueTypes) {
  VirusRuleKeys keys(db_);
  keys.Set(keys.scan(), "FileExtExclude", {"*.exe", "readme.txt"});
  keys.Set(keys.scan(), "FileTypeExclude", {"7,1", "18,", "bad"});
  KvZELKScanSettings s;
  ASSERT_EQ(0, s.Load(keys.rule(), keys.scan()));
  // A "*.ext" entry goes to the extension list and a full name to the name list, both upper-cased
  // with a comma at each end.
  EXPECT_EQ(",EXE,", s.extensionList);
  EXPECT_EQ(",README.TXT,", s.fileNameList);
  // "bad" yields no entry, so three values give two types; the empty subtype in "18," is read as 0
  // here.
  ASSERT_EQ(2u, s.fileTypeExclude.size());
  EXPECT_EQ(7, s.fileTypeExclude[0].type);
  EXPECT_EQ(1, s.fileTypeExclude[0].subtype);
  EXPECT_EQ(0, s.fileTypeExclude[1].subtype);

  // Include mode ("att" in any case) reads the include list, never the type list.
  keys.Scan("FileScanChoice", "att");
  // The exclude values are still on the key, so the checks below also prove that the second Load
  // clears the earlier lists.
  keys.Set(keys.scan(), "FileExtInclude", {"*.doc"}, true);
  ASSERT_EQ(0, s.Load(keys.rule(), keys.scan()));
  EXPECT_TRUE(s.includeMode);
  EXPECT_EQ(",DOC,", s.extensionList);
  EXPECT_EQ("", s.fileNameList);
  EXPECT_TRUE(s.fileTypeExclude.empty());

  // Sandbox true types: an empty subtype means any subtype.
  keys.Scan("ZELKAttachmentFILETYPE", "1");
  keys.Set(keys.scan(), "AttTypeGroup2", {"5,", "7,3"});
  ASSERT_EQ(0, s.Load(keys.rule(), keys.scan()));
  ASSERT_EQ(2u, s.zelkRealTypes.size());
  EXPECT_EQ(-1, s.zelkRealTypes[0].subtype);
  EXPECT_EQ(3, s.zelkRealTypes[1].subtype);
}

// Aggressive mode stays on throughout, so UsesPLOM follows Enabled here. Without
// NotifyActionCriteria the criteria are "PQB"; a stored value replaces them.
TEST_F(VirusSettingsTest, EngineChoiceAndNotifyCriteria) {
  VirusRuleKeys keys(db_);
  keys.Scan("Enabled", "N");
  keys.Scan("ZELKEnableAggressiveMode", "1");
  keys.Scan("NotifyChoice", "2");
  KvZELKScanSettings s;
  ASSERT_EQ(0, s.Load(keys.rule(), keys.scan()));
  EXPECT_FALSE(s.UsesPLOM());
  EXPECT_EQ("PQB", s.notifyCriteria);
  keys.Scan("Enabled", "1");
  keys.Set(keys.scan(), "NotifyActionCriteria", {"D"}, true);
  ASSERT_EQ(0, s.Load(keys.rule(), keys.scan()));
  EXPECT_TRUE(s.UsesPLOM());
  EXPECT_EQ("D", s.notifyCriteria);
}

TEST_F(VirusSettingsTest, NotifyTemplatesSurviveAMissingNotifyKey) {
  VirusRuleKeys keys(db_);
  keys.Set(keys.notify(), "AdminSubject", {"Virus in %SUBJECT%"});
  KvZELKScanSettings s;
  ASSERT_EQ(0, s.Load(keys.rule(), keys.scan()));
  EXPECT_EQ("Virus in %SUBJECT%", s.notifyTemplates[0]);
  // With a null rule Load still succeeds, and the template read by the first Load is left in
  // place.
  ASSERT_EQ(0, s.Load(nullptr, keys.scan()));  // the filter key stands for every key
  EXPECT_EQ("Virus in %SUBJECT%", s.notifyTemplates[0]);
}

}  // namespace
