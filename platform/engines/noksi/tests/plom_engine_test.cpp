// plom_engine_test.cpp - what the advanced-threat build adds: the
// advanced-file-information callback with a layer record per file and
// member, the macro rule of NKSetConfigEx and the aggressive level.
#include <gtest/gtest.h>

#include <cstring>

#include "noksi/nkapi.h"
#include "sample_files.h"
#include "scan_recorder.h"

using namespace noksi_test;

namespace {

// What the callback gathers during one test: a string for each layer-begin record, in the order of
// arrival, and a flag that stays set once a malformed record was seen. Tests compare the whole
// list, so order and count matter as much as content.
struct AfiLog {
  std::vector<std::string> layers;  // "<layer>:<file type>:<name>"
  bool badRecord = false;
};

// RecordAfi uses this without a null check, so SetUp points it at the fixture's log_ before a test
// can register the callback.
AfiLog* g_log = nullptr;  // set by each test; callbacks run on the test's thread

// Walks the linked list of records handed over in one call. The sanity check covers records of any
// type, while only AFI_LAYER_BGN_ID records add a line to the log.
int RecordAfi(NKCONTEXT, _NKAFIH* records, void*) {
  for (_NKAFIH* record = records; record != nullptr; record = record->next) {
    if (record->size != sizeof(_NKAFIH) || record->status != AFI_STATUS_VALID || record->version != 1) {
      g_log->badRecord = true;
    }
    if (record->type == AFI_LAYER_BGN_ID) {
      g_log->layers.push_back(std::to_string(record->layer) + ":" + std::to_string(record->fileType) + ":" +
                              record->fileName);
    }
  }
  return 0;
}

class PlomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CopyShippedPatterns(patterns_.path());
    ASSERT_EQ(NKInit(0, "ZRN3.0", 0, &h_), NK_OK);
    NKSetPatternPath(h_, patterns_.path().c_str());
    ASSERT_EQ(NKReadVirusPattern(h_, 0, nullptr, nullptr), NK_OK);
    Recorder::Install(h_);
    g_log = &log_;
  }
  void TearDown() override { NKQuit(h_); }

  // Scans a buffer under the display name "mail.zip", which is the name the layer 0 record is
  // expected to carry. RESOURCE only points at the two strings and the handle, so they must live
  // until the scan returns.
  void Scan(const std::string& data, Recorder* recorder) {
    NKHANDLE* handle = nullptr;
    NKOpenResource(data.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(data.size()), &handle);
    std::string path = "[n/a]", name = "mail.zip";
    RESOURCE resource = {&path[0], &name[0], handle, NK_RESOURCE_MEMORY, 0};
    EXPECT_EQ(NKScanResource(h_, &resource, recorder), NK_OK);
    NKCloseResource(handle);
  }

  TempFolder patterns_;
  NKCONTEXT h_ = 0;
  AfiLog log_;
};

// Scans the same zip before and after enabling the record type, so the setting is the only
// difference between the empty log and the full one.
TEST_F(PlomTest, LayerRecordsOnlyOnceEnabled) {
  ASSERT_EQ(NKSetAdvFileInfoCallBackFunc(h_, RecordAfi), NK_OK);
  std::string zip = MakeArchive({{"run.exe", PeExecutable()}, {"a.ps1", "Write-Host hi"}}, ArchiveKind::kZip);
  Recorder before;
  Scan(zip, &before);
  EXPECT_TRUE(log_.layers.empty()) << "AFI_LAYER_BGN_ID is off until configured";

  ASSERT_EQ(NKSetConfig(h_, NKCFG_AFI_ENABLE, AFI_LAYER_BGN_ID, nullptr), NK_OK);
  Recorder after;
  Scan(zip, &after);
  // The zip itself is layer 0 and its members are layer 1, in archive order: "1:7:run.exe" is a
  // member of file type 7.
  EXPECT_EQ(log_.layers, (std::vector<std::string>{"0:0:mail.zip", "1:7:run.exe", "1:0:a.ps1"}));
  EXPECT_FALSE(log_.badRecord);
  // The count lies one past the last record type, so it must be refused as an id.
  EXPECT_EQ(NKSetConfig(h_, NKCFG_AFI_ENABLE, AFI_TYPE_COUNT, nullptr), NK_ERR_BAD_PARAM);
}

TEST_F(PlomTest, MacroRuleTurnsOnTheMacroHeuristicAlone) {
  Recorder off;
  Scan(WordDocument(true), &off);
  EXPECT_EQ(off.Detection(), nullptr);
  NKCONFIGEX_RULE rule = {"HEUR_HAS_MACRO", 1};
  ASSERT_EQ(NKSetConfigEx(h_, NKCFG_PLOM_RULE_FLAG, &rule, nullptr), NK_OK);
  Recorder on;
  Scan(WordDocument(true), &on);
  ASSERT_NE(on.Detection(), nullptr);
  // Only the first five characters are compared, so the rest of the detection name may change.
  EXPECT_EQ(on.Detection()->virus.compare(0, 5, "HEUR_"), 0);
  Recorder exe;
  Scan(MakeArchive({{"run.exe", PeExecutable()}}, ArchiveKind::kZip), &exe);
  EXPECT_EQ(exe.Detection(), nullptr) << "the executable heuristic needs the heuristic switch";

  // An unknown rule name and an unknown option are both "not supported"; a known option with a
  // null rule is a bad parameter.
  NKCONFIGEX_RULE unknown = {"HEUR_NO_SUCH_RULE", 1};
  EXPECT_EQ(NKSetConfigEx(h_, NKCFG_PLOM_RULE_FLAG, &unknown, nullptr), NK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(NKSetConfigEx(h_, 0x1010009, &rule, nullptr), NK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(NKSetConfigEx(h_, NKCFG_PLOM_RULE_FLAG, nullptr, nullptr), NK_ERR_BAD_PARAM);
  EXPECT_EQ(NKSetConfig(h_, NKCFG_PLOM_AGGRESSIVE_LEVEL, 3, nullptr), NK_OK);
}

TEST_F(PlomTest, VersionIsTheAdvancedThreatEngines) {
  NKVERSION version;
  ASSERT_EQ(NKGetVersion(&version), NK_OK);
  EXPECT_EQ(version.major, 2);
  EXPECT_EQ(version.minor, 1);
  EXPECT_EQ(version.build, 1013);
}

}  // namespace
