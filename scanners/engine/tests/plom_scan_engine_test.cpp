// The advanced-threat engine wrapper against the libplom stand-in that
// "domsim setup" installs: start with the patterns and both callbacks, the
// version texts from the static handle, the start faults (no engine folder,
// a libplom of an older kind, an engine refusing the advanced-file-
// information callback, no main pattern), and objects of both wrappers made
// and used on eight threads at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "dynPLOM.h"
#include "engine_wrapper_fixture.h"

namespace {

using noksi_test::Eicar;

class PlomEngineTest : public EngineWrapperTest {};

TEST_F(PlomEngineTest, StartsWithPatternsAndBothCallbacks) {
  ASSERT_EQ(0, PLOMScanEngine::StaticInit(0));
  EXPECT_TRUE(PLOMScanEngine::IsStaticInitSuccess());
  EXPECT_NE(0, PLOMScanEngine::StaticHandle());
  // V2.1.0.1013; the pattern texts come from the static handle, which always
  // has the patterns.
  EXPECT_EQ("2.1.1013", VersionText(&PLOMScanEngine::GetEngineVersion));
  EXPECT_EQ("18.951.00", VersionText(&PLOMScanEngine::GetPatternVersion));
  EXPECT_EQ("2.501.00", VersionText(&PLOMScanEngine::GetKVAPatternVersion));
  EXPECT_EQ("1.001.00", VersionText(&PLOMScanEngine::GetKVBlackPatternVersion));
  EXPECT_EQ("1.002.00", VersionText(&PLOMScanEngine::GetKVWhitePatternVersion));

  PLOMScanEngine engine(0);
  ASSERT_TRUE(engine.IsInstanceInitSuccess());
  EXPECT_NE(PLOMScanEngine::StaticHandle(), engine.GetRunningHandle());

  // An executable inside a zip: the layer-begin records reach the
  // advanced-file-information callback with the scan parameter, the
  // detection of EICAR beside it the per-file callback.
  std::string zip = noksi_test::MakeArchive({{"setup.exe", noksi_test::PeExecutable()}, {"eicar.com", Eicar()}},
                                            noksi_test::ArchiveKind::kZip);
  ScanRecord record;
  EXPECT_EQ(0, ScanBytes(engine, zip, &record, "bundle.zip"));
  EXPECT_EQ(std::vector<unsigned>{1u}, record.executableLayers);
  EXPECT_GE(record.layerRecords, 3) << "the zip and both members";
  EXPECT_EQ(std::vector<std::string>{"Eicar_test_file"}, record.viruses);
  EXPECT_EQ(std::set<long>{engine.GetRunningHandle()}, record.handles);

  // SetConfigEx reaches the object's handle (a rule flag the engine knows).
  NKCONFIGEX_RULE macroRule = {"HEUR_HAS_MACRO", 1};
  EXPECT_EQ(0, engine.SetConfigEx(NKCFG_PLOM_RULE_FLAG, &macroRule, nullptr));
}

// Faults of the installation or of the engine: no handle, nothing half
// started, the version texts empty, objects not ready.
TEST_F(PlomEngineTest, StartFaultsLeaveNoStaticHandle) {
  struct Case {
    const char* what;
    std::function<void()> breakIt;
    unsigned short expected;
  };
  const std::vector<Case> cases = {
      {"no engine/plom version folder",
       [this] { ASSERT_EQ(0, system(("rm -rf '" + Install() + "/engine/plom'").c_str())); },
       PLOMScanEngine::kEngineNotBound},
      {"libplom without its own entry points",
       [this] { InstallLibrary("plom", "9.0.0.1", PLOM_INCOMPLETE_LIBRARY, "libplom.so"); },
       PLOMScanEngine::kEngineNotBound},
      {"engine refusing the advanced-file-information callback",
       [this] { InstallLibrary("plom", "9.0.0.1", PLOM_WITHOUT_AFI_LIBRARY, "libplom.so"); },
       PLOMScanEngine::kNoStaticHandle},
      {"no main pattern file",
       [this] {
         ASSERT_EQ(0, unlink(Pattern("kqz$vpn.001").c_str()));
         ASSERT_EQ(0, unlink(Pattern("kqz$vpn.002").c_str()));
       },
       PLOMScanEngine::kNoStaticHandle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PLOMScanEngine::StaticCleanup();
    ScannerTest::TearDown();
    ScannerTest::SetUp();
    c.breakIt();
    EXPECT_EQ(c.expected, PLOMScanEngine::StaticInit(0));
    EXPECT_FALSE(PLOMScanEngine::IsStaticInitSuccess());
    EXPECT_EQ(0, PLOMScanEngine::StaticHandle());
    EXPECT_EQ("", VersionText(&PLOMScanEngine::GetEngineVersion));
    EXPECT_EQ("", VersionText(&PLOMScanEngine::GetPatternVersion));
    EXPECT_EQ("", VersionText(&PLOMScanEngine::GetKVWhitePatternVersion));
    PLOMScanEngine engine(0);
    EXPECT_FALSE(engine.IsInstanceInitSuccess());
    EXPECT_EQ(0, engine.GetRunningHandle());
  }
}

// The order the virus filter uses: advanced-threat engine first, then the
// virus-scan engine without patterns (virus scan off); clean-up in the same
// order. After it every getter answers empty without calling an engine.
TEST_F(PlomEngineTest, BothEnginesStartAndStopInTheFiltersOrder) {
  ASSERT_EQ(0, PLOMScanEngine::StaticInit(0));
  ASSERT_EQ(0, NOKSIScanEngine::StaticInit(0, false));
  EXPECT_EQ("", VersionText(&NOKSIScanEngine::GetPatternVersion));
  EXPECT_EQ("18.951.00", VersionText(&PLOMScanEngine::GetPatternVersion));
  {
    PLOMScanEngine advanced(0);
    NOKSIScanEngine typesOnly(0);
    ASSERT_TRUE(advanced.IsInstanceInitSuccess());
    ASSERT_TRUE(typesOnly.IsInstanceInitSuccess());
    ScanRecord record;
    EXPECT_EQ(0, ScanBytes(advanced, Eicar(), &record));
    EXPECT_EQ(1u, record.viruses.size());
  }
  EXPECT_EQ(0, PLOMScanEngine::StaticCleanup());
  EXPECT_EQ(0, NOKSIScanEngine::StaticCleanup());
  EXPECT_FALSE(PLOM_is_loaded());
  EXPECT_EQ("", VersionText(&PLOMScanEngine::GetEngineVersion));
  EXPECT_EQ("", VersionText(&PLOMScanEngine::GetKVAPatternVersion));
}

// An object of an engine that was never started, or was cleaned up, is not
// ready and answers every operation with the engine's bad-handle code: the
// binding's pointers must not be followed into a closed library.
TEST_F(PlomEngineTest, ObjectsOfAnUnboundEngineAnswerBadHandle) {
  ASSERT_EQ(0, PLOMScanEngine::StaticInit(0));
  PLOMScanEngine::StaticCleanup();  // the pointers now point into a closed library
  PLOMScanEngine engine(0);
  ASSERT_FALSE(engine.IsInstanceInitSuccess());
  std::string data = Eicar();
  _NKHANDLE* resource = nullptr;
  NKVERSION version;
  NKDTYPE type;
  unsigned long patternVersion = 0;
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"SetTempPath", [&] { return engine.SetTempPath(0, dir_.c_str()); }},
      {"SetDecompressLayer", [&] { return engine.SetDecompressLayer(3); }},
      {"OpenResource",
       [&] {
         return engine.OpenResource(data.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(data.size()), &resource);
       }},
      {"GetVersion", [&] { return engine.GetVersion(&version); }},
      {"DataType", [&] { return engine.DataType(0, data.data(), static_cast<int>(data.size()), &type); }},
      {"GetCurrentPatternFileInternalVersion",
       [&] { return engine.GetCurrentPatternFileInternalVersion(&patternVersion); }},
      {"SetConfigEx", [&] { return engine.SetConfigEx(NKCFG_PLOM_RULE_FLAG, nullptr, nullptr); }},
  };
  for (const auto& call : calls) EXPECT_EQ(NK_ERR_BAD_HANDLE, call.second()) << call.first;
  EXPECT_EQ(nullptr, resource);
}

// Eight scan threads, each holding one object of each wrapper as the
// virus filter does: handles made, used and ended at the same time on both
// engines (their NKInit and NKQuit serialised on the one engine lock).
TEST_F(PlomEngineTest, BothWrappersOnEightThreadsAtOnce) {
  ASSERT_EQ(0, PLOMScanEngine::StaticInit(0));
  ASSERT_EQ(0, NOKSIScanEngine::StaticInit(0, true));
  const std::string eicar = Eicar();
  const std::string exeZip =
      noksi_test::MakeArchive({{"tool.exe", noksi_test::PeExecutable()}}, noksi_test::ArchiveKind::kZip);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 3; ++round) {
        PLOMScanEngine advanced(0);
        NOKSIScanEngine virus(0);
        if (!advanced.IsInstanceInitSuccess() || !virus.IsInstanceInitSuccess()) {
          ++failures;
          continue;
        }
        for (int i = 0; i < 4; ++i) {
          ScanRecord a, v;
          if (ScanBytes(advanced, exeZip, &a) != 0 || ScanBytes(virus, eicar, &v) != 0) ++failures;
          if (a.executableLayers.size() != 1 || !a.viruses.empty()) ++failures;
          if (v.viruses.size() != 1 || v.layerRecords != 0) ++failures;
          if (a.handles != std::set<long>{advanced.GetRunningHandle()}) ++failures;
          if (v.handles != std::set<long>{virus.GetRunningHandle()}) ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
}

}  // namespace
