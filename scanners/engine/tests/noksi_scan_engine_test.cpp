// The virus-scan engine wrapper against the libnoksi stand-in that
// "domsim setup" installs: start with and without patterns, the faults of an
// installation (no engine folder, no or corrupt pattern files, a missing
// optional pattern), objects and their own handles, rule settings reaching
// only the object's handle, clean-up and restart, parallel scans; and the
// version texts and pattern-file move of the shared support code.
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "../KvScanEngineSupport.h"
#include "KvStatusInfo.h"
#include "dynNOKSI.h"
#include "engine_wrapper_fixture.h"

namespace {

using noksi_test::Eicar;

class NoksiEngineTest : public EngineWrapperTest {};

// The static version getters, for tables.
struct VersionGetter {
  const char* what;
  // The result is ignored by the tests, which judge a getter by the text it leaves in the buffer.
  int (*get)(char*, unsigned long);
};
// GetEngineVersion is left out on purpose: it gives a text without patterns too, while these four
// must then give an empty one.
const VersionGetter kNoksiPatternGetters[] = {
    {"main", &NOKSIScanEngine::GetPatternVersion},
    {"spyware", &NOKSIScanEngine::GetKVAPatternVersion},
    {"black list", &NOKSIScanEngine::GetKVBlackPatternVersion},
    {"white list", &NOKSIScanEngine::GetKVWhitePatternVersion},
};

// Checks a normal start from the outside in: flags and static handle, version texts, then two
// objects alive at once and real scans through one of them.
TEST_F(NoksiEngineTest, StartsWithPatternsAndGivesEveryObjectItsOwnHandle) {
  ASSERT_EQ(0, NOKSIScanEngine::StaticInit(0, true));
  EXPECT_TRUE(NOKSIScanEngine::IsStaticInitSuccess());
  EXPECT_TRUE(NOKSIScanEngine::IsPatternLoaded());
  EXPECT_NE(0, NOKSIScanEngine::StaticHandle());

  // The installed engine is V9.8.0.1027: major, minor and build.
  EXPECT_EQ("9.8.1027", VersionText(&NOKSIScanEngine::GetEngineVersion));
  // The text splits the number before its last two and last five digits, so 18.951.00 stands for
  // 1895100 and 2.501.00 for 250100.
  EXPECT_EQ("18.951.00", VersionText(&NOKSIScanEngine::GetPatternVersion));
  EXPECT_EQ("2.501.00", VersionText(&NOKSIScanEngine::GetKVAPatternVersion));
  EXPECT_EQ("1.001.00", VersionText(&NOKSIScanEngine::GetKVBlackPatternVersion));
  EXPECT_EQ("1.002.00", VersionText(&NOKSIScanEngine::GetKVWhitePatternVersion));

  NOKSIScanEngine first(0), second(0);
  ASSERT_TRUE(first.IsInstanceInitSuccess());
  ASSERT_TRUE(second.IsInstanceInitSuccess());
  // A set drops duplicates, so a size of 3 proves that the static handle and the two objects'
  // handles all differ.
  std::set<long> handles = {NOKSIScanEngine::StaticHandle(), first.GetRunningHandle(), second.GetRunningHandle()};
  EXPECT_EQ(3u, handles.size()) << "one handle per object besides the static one";

  // The object's handle shares the main and the further patterns and runs
  // the registered callback with the scan parameter.
  struct Case {
    const char* what;
    std::string data;
    std::vector<std::string> viruses;
  };
  // The three rows cover the main pattern, one further pattern and no match. The spyware row would
  // find nothing if the object's handle shared the main pattern alone.
  const std::vector<Case> cases = {
      {"EICAR", Eicar(), {"Eicar_test_file"}},
      {"spyware marker (xwaptn.)", std::string("x ") + noksi_test::kAdwareMarker + " y", {"SPYW_TEST.Adware"}},
      {"plain text", "nothing to see here", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScanRecord record;
    EXPECT_EQ(0, ScanBytes(first, c.data, &record));
    // Compares the whole list, so an extra or repeated detection fails as well as a missing one.
    EXPECT_EQ(c.viruses, record.viruses);
    // Holds for the plain text too: the callback must have run there, on this handle, or the set
    // would be empty.
    EXPECT_EQ(std::set<long>{first.GetRunningHandle()}, record.handles);
  }
}

// Starting without patterns counts as success, for the static level and for objects; what needs
// patterns then reports their absence instead of a result.
TEST_F(NoksiEngineTest, WithoutPatternsOnlyTheEngineVersionAndFileTypesAreThere) {
  ASSERT_EQ(0, NOKSIScanEngine::StaticInit(NK_CHARENV_JAPANESE, false));
  // The character environment is the engine's, for every handle: the last
  // handle made sets it.
  EXPECT_EQ(NK_CHARENV_JAPANESE, dynamic_NKGetCharacterEnvType());
  EXPECT_TRUE(NOKSIScanEngine::IsStaticInitSuccess());
  EXPECT_FALSE(NOKSIScanEngine::IsPatternLoaded());
  EXPECT_EQ("9.8.1027", VersionText(&NOKSIScanEngine::GetEngineVersion));
  for (const VersionGetter& getter : kNoksiPatternGetters) {
    // VersionText puts "stale" into the buffer first, so an empty text proves that the getter
    // wrote its terminator and did not just return.
    EXPECT_EQ("", VersionText(getter.get)) << getter.what;
  }

  // The constructor takes no pattern argument; it follows the false given to StaticInit, which is
  // why it succeeds here.
  NOKSIScanEngine engine(NK_CHARENV_CHINESE);
  ASSERT_TRUE(engine.IsInstanceInitSuccess());
  EXPECT_EQ(NK_CHARENV_CHINESE, dynamic_NKGetCharacterEnvType());
  ScanRecord record;
  EXPECT_EQ(NK_ERR_NO_PATTERN_LOADED, ScanBytes(engine, Eicar(), &record)) << "no patterns: an error, not clean";
  EXPECT_TRUE(record.viruses.empty());

  std::string exe = noksi_test::PeExecutable();
  NKDTYPE type = {0, 0};
  // File type detection reads the bytes alone and must work on a handle that has no patterns.
  ASSERT_EQ(0, engine.DataType(engine.GetRunningHandle(), exe.data(), static_cast<int>(exe.size()), &type));
  EXPECT_EQ(NKDT_EXE, type.type);
}

// Installations the engine cannot start from: nothing is half started.
TEST_F(NoksiEngineTest, BrokenInstallationsStartNothing) {
  struct Case {
    const char* what;
    std::function<void()> breakIt;
    unsigned short expected;
    // False when the start fails at binding, true when it fails later, at the static handle:
    // StaticInit does not unload the library in that case.
    bool staysBound;
  };
  const std::vector<Case> cases = {
      {"no engine/noksi version folder",
       [this] { ASSERT_EQ(0, system(("rm -rf '" + Install() + "/engine/noksi'").c_str())); },
       NOKSIScanEngine::kEngineNotBound, false},
      {"no main pattern file",
       [this] {
         // Both files have to go. With .002 alone removed, the engine would take .001 as the next
         // older file and the start would succeed.
         ASSERT_EQ(0, unlink(Pattern("kqz$vpn.001").c_str()));
         ASSERT_EQ(0, unlink(Pattern("kqz$vpn.002").c_str()));
       },
       NOKSIScanEngine::kNoStaticHandle, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row needs an unbound engine and an undamaged installation. The clean-up comes first
    // because the row before may have left the library bound; the base class's TearDown and SetUp
    // then renew the directory without touching the registered callbacks.
    NOKSIScanEngine::StaticCleanup();
    ScannerTest::TearDown();
    ScannerTest::SetUp();
    c.breakIt();
    EXPECT_EQ(c.expected, NOKSIScanEngine::StaticInit(0, true));
    EXPECT_FALSE(NOKSIScanEngine::IsStaticInitSuccess());
    EXPECT_FALSE(NOKSIScanEngine::IsPatternLoaded());
    EXPECT_EQ(0, NOKSIScanEngine::StaticHandle());
    EXPECT_EQ(c.staysBound, NOKSI_is_loaded());
    // Must be empty even in the row where the library stays bound: a bound library without a
    // static handle gives no version.
    EXPECT_EQ("", VersionText(&NOKSIScanEngine::GetEngineVersion));
    EXPECT_EQ("", VersionText(&NOKSIScanEngine::GetPatternVersion));
    NOKSIScanEngine engine(0);
    EXPECT_FALSE(engine.IsInstanceInitSuccess());
    EXPECT_EQ(0, engine.GetRunningHandle());
  }
}

// The read meets .002 first, gets the corrupt error, renames the file and tries again, now with
// .001. The start then succeeds with the older version.
TEST_F(NoksiEngineTest, CorruptNewestMainPatternIsMovedAsideAndTheOlderOneLoaded) {
  unsigned olderVersion = PatternFileVersion(Pattern("kqz$vpn.001"));
  // PatternFileVersion gives 0 for a file without a version line, which would make the comparison
  // below meaningless.
  ASSERT_NE(0u, olderVersion);
  WriteFile("zrninstall/pattern/noksi/kqz$vpn.002", "this is not a pattern file\n");
  // An occupied target name: the rename has to replace this file, and the content check below
  // tells the two apart.
  WriteFile("zrninstall/pattern/noksi/kqz$vpn.002.corrupted", "moved aside by an earlier start\n");

  ASSERT_EQ(0, NOKSIScanEngine::StaticInit(0, true));
  EXPECT_FALSE(noksi_test::FileExists(Pattern("kqz$vpn.002")));
  EXPECT_EQ("this is not a pattern file\n", ReadFile(Pattern("kqz$vpn.002.corrupted")));
  char expected[32];
  // The expected text is built from the number in the older file's own header, so the test does
  // not depend on a fixed version.
  KvStatusInfo::FormatVersionToDotStr(olderVersion, expected, sizeof(expected));
  EXPECT_EQ(expected, VersionText(&NOKSIScanEngine::GetPatternVersion));

  NOKSIScanEngine engine(0);
  ASSERT_TRUE(engine.IsInstanceInitSuccess());
  // The two markers tell the pattern files apart by what they detect, which confirms the version
  // text by actual scans.
  ScanRecord oldOnly, newOnly;
  ScanBytes(engine, noksi_test::kOldPatternMarker, &oldOnly);
  ScanBytes(engine, noksi_test::kNewPatternMarker, &newOnly);
  EXPECT_EQ(1u, oldOnly.viruses.size()) << "the older file is the one in use";
  EXPECT_TRUE(newOnly.viruses.empty());
}

// Two passes move .002 and then .001; the third attempt finds no file, and that error ends the
// loop. The start fails, but both files keep their content under the new names.
TEST_F(NoksiEngineTest, EveryMainPatternFileCorruptFailsTheStartAfterMovingThemAll) {
  WriteFile("zrninstall/pattern/noksi/kqz$vpn.001", "garbage one\n");
  WriteFile("zrninstall/pattern/noksi/kqz$vpn.002", "garbage two\n");
  EXPECT_EQ(NOKSIScanEngine::kNoStaticHandle, NOKSIScanEngine::StaticInit(0, true));
  EXPECT_FALSE(NOKSIScanEngine::IsStaticInitSuccess());
  EXPECT_EQ("garbage one\n", ReadFile(Pattern("kqz$vpn.001.corrupted")));
  EXPECT_EQ("garbage two\n", ReadFile(Pattern("kqz$vpn.002.corrupted")));
  // The further patterns were never touched.
  EXPECT_TRUE(noksi_test::FileExists(Pattern("kvwhite.001")));
}

// Further patterns that cannot be read are only logged, so the start goes on. The missing one
// shows as an empty version text while the main and black list versions stay as usual.
TEST_F(NoksiEngineTest, MissingWhiteListPatternIsOptional) {
  ASSERT_EQ(0, unlink(Pattern("kvwhite.001").c_str()));
  ASSERT_EQ(0, NOKSIScanEngine::StaticInit(0, true));
  EXPECT_EQ("", VersionText(&NOKSIScanEngine::GetKVWhitePatternVersion));
  EXPECT_EQ("1.001.00", VersionText(&NOKSIScanEngine::GetKVBlackPatternVersion));
  EXPECT_EQ("18.951.00", VersionText(&NOKSIScanEngine::GetPatternVersion));
  NOKSIScanEngine engine(0);
  EXPECT_TRUE(engine.IsInstanceInitSuccess());
}

// An object takes its handle in the constructor or not at all. One made before StaticInit has to
// be replaced, not reused, once the engine is running.
TEST_F(NoksiEngineTest, ObjectMadeBeforeTheStartStaysNotReady) {
  // Held by pointer so that it can be destroyed at a chosen moment, here while the engine is
  // running.
  auto early = std::make_unique<NOKSIScanEngine>(0);
  EXPECT_FALSE(early->IsInstanceInitSuccess());
  EXPECT_EQ(0, early->GetRunningHandle());
  ASSERT_EQ(0, NOKSIScanEngine::StaticInit(0, true));
  EXPECT_FALSE(early->IsInstanceInitSuccess()) << "not ready for its whole life";
  early.reset();  // ends no engine handle: it has none
  NOKSIScanEngine late(0);
  EXPECT_TRUE(late.IsInstanceInitSuccess());
}

// After the clean-up the library is closed: a getter that still called the
// engine would crash here.
TEST_F(NoksiEngineTest, CleanupEndsTheEngineAndARestartWorksAgain) {
  ASSERT_EQ(0, NOKSIScanEngine::StaticInit(0, true));
  { NOKSIScanEngine engine(0); }
  EXPECT_EQ(0, NOKSIScanEngine::StaticCleanup());
  EXPECT_FALSE(NOKSI_is_loaded());
  EXPECT_FALSE(NOKSIScanEngine::IsStaticInitSuccess());
  EXPECT_EQ(0, NOKSIScanEngine::StaticHandle());
  EXPECT_EQ("", VersionText(&NOKSIScanEngine::GetEngineVersion));
  for (const VersionGetter& getter : kNoksiPatternGetters) {
    EXPECT_EQ("", VersionText(getter.get)) << getter.what;
  }

  // A reload: start again, scan again.
  ASSERT_EQ(0, NOKSIScanEngine::StaticInit(0, true));
  NOKSIScanEngine engine(0);
  ScanRecord record;
  EXPECT_EQ(0, ScanBytes(engine, Eicar(), &record));
  // A detection, not just a successful start, shows that the second start loaded the patterns
  // again.
  EXPECT_EQ(1u, record.viruses.size());
}

// Each rule setting goes to the object's own handle: another object and the
// static handle keep theirs.
TEST_F(NoksiEngineTest, RuleSettingsReachOnlyTheObjectsOwnHandle) {
  ASSERT_EQ(0, NOKSIScanEngine::StaticInit(0, true));
  NOKSIScanEngine configured(0), other(0);
  ASSERT_TRUE(configured.IsInstanceInitSuccess());
  ASSERT_TRUE(other.IsInstanceInitSuccess());

  struct Setting {
    const char* what;
    std::function<int(KvScanEngine&)> set;
    // Reads the value from the engine by handle, past the wrapper, so a setter that used the wrong
    // handle is noticed.
    std::function<int(long)> get;
    // Must differ from the engine's default; the loop asserts this for each row.
    int value;
  };
  const std::vector<Setting> settings = {
      {"decompress layer", [](KvScanEngine& e) { return e.SetDecompressLayer(2); },
       [](long h) { return dynamic_NKGetDecompressLayer(h); }, 2},
      {"extract size limit", [](KvScanEngine& e) { return e.SetExtractFileSizeLimit(12345); },
       [](long h) { return dynamic_NKGetExtractFileSizeLimit(h); }, 12345},
      {"extract archives", [](KvScanEngine& e) { return e.SetExtractArchiveFlag(0); },
       [](long h) { return dynamic_NKGetExtractArchiveFlag(h); }, 0},
      {"smart decompress", [](KvScanEngine& e) { return e.SetSmartDecompressFlag(0); },
       [](long h) { return dynamic_NKGetSmartDecompressFlag(h); }, 0},
      {"clean zip", [](KvScanEngine& e) { return e.SetCleanZipFlag(1); },
       [](long h) { return dynamic_NKGetCleanZipFlag(h); }, 1},
      {"strip macros", [](KvScanEngine& e) { return e.SetStripMacroFlag(1); },
       [](long h) { return dynamic_NKGetStripMacroFlag(h); }, 1},
      {"generic macro scan", [](KvScanEngine& e) { return e.SetScanGenericMacroFlag(1); },
       [](long h) { return dynamic_NKGetScanGenericMacroFlag(h); }, 1},
      {"heuristic level", [](KvScanEngine& e) { return e.SetHeuristicLevel(4); },
       [](long h) { return dynamic_NKGetHeuristicLevel(h); }, 4},
      {"virus action", [](KvScanEngine& e) { return e.SetVirusAction(3); },
       [](long h) { return dynamic_NKGetVirusAction(h); }, 3},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.what);
    // Read anew for each row from the object that is never configured. For the layer row,
    // configured must change to 2 while other and the static handle still report this value.
    int before = s.get(other.GetRunningHandle());
    // Without a difference, a setter that did nothing would pass the checks below.
    ASSERT_NE(s.value, before) << "the table must change the default";
    // Any non-negative result is accepted as success; the value read back decides whether the
    // setting arrived.
    EXPECT_GE(s.set(configured), 0);
    EXPECT_EQ(s.value, s.get(configured.GetRunningHandle()));
    EXPECT_EQ(before, s.get(other.GetRunningHandle()));
    EXPECT_EQ(before, s.get(NOKSIScanEngine::StaticHandle()));
  }

  // The temporary folder goes to the object's handle whatever handle the
  // caller passes.
  std::string folder = dir_ + "/zrntemp";
  // Passes the other object's handle on purpose: the folder must still arrive at configured, and
  // other must not get it.
  EXPECT_EQ(0, configured.SetTempPath(other.GetRunningHandle(), folder.c_str()));
  char got[512] = {0};
  dynamic_NKGetTempPath(configured.GetRunningHandle(), got, sizeof(got));
  EXPECT_EQ(folder, got);
  char otherGot[512] = {0};
  dynamic_NKGetTempPath(other.GetRunningHandle(), otherGot, sizeof(otherGot));
  EXPECT_NE(folder, otherGot);
}

// The layer limit of one rule changes what that object finds in nested
// archives, and only there.
TEST_F(NoksiEngineTest, DecompressLayerOfOneObjectLimitsOnlyItsScans) {
  ASSERT_EQ(0, NOKSIScanEngine::StaticInit(0, true));
  NOKSIScanEngine shallow(0), deep(0);
  ASSERT_EQ(0, shallow.SetDecompressLayer(1));
  ASSERT_EQ(0, deep.SetDecompressLayer(5));
  // The file lies two archives deep: a limit of 1 stops before it, a limit of 5 reaches it.
  std::string nested = ZipInZip("eicar.com", Eicar());

  ScanRecord limited, full;
  ScanBytes(shallow, nested, &limited, "nested.zip");
  ScanBytes(deep, nested, &full, "nested.zip");
  EXPECT_TRUE(limited.viruses.empty());
  // Searches the list instead of comparing it whole, so other codes reported in the same scan do
  // not matter.
  EXPECT_NE(limited.errors.end(), std::find(limited.errors.begin(), limited.errors.end(), NK_ERR_TOO_MANY_LAYERS))
      << "too deep is reported, not passed as clean";
  EXPECT_EQ(std::vector<std::string>{"Eicar_test_file"}, full.viruses);
}

// Eight scan threads, each with its own object: made, used and ended at the
// same time. Every callback runs on the thread's own handle and reports
// into its own record.
TEST_F(NoksiEngineTest, ObjectsOnEightThreadsScanInParallel) {
  ASSERT_EQ(0, NOKSIScanEngine::StaticInit(0, true));
  // Built before the threads start and only read by them, so they need no lock.
  const std::string eicar = Eicar();
  const std::string nested = ZipInZip("eicar.com", eicar);
  // The threads just count what went wrong; the one check is made on the main thread after all
  // have ended.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads run; the rest is captured
    // by reference and outlives the threads through the join below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // A new object in every round makes handles start and end while other threads are
        // scanning.
        NOKSIScanEngine engine(0);
        if (!engine.IsInstanceInitSuccess()) {
          ++failures;
          continue;
        }
        // Deep enough for the two archive layers of the nested sample; a lower limit could hide
        // the file and count as a failure.
        engine.SetDecompressLayer(5);
        for (int i = 0; i < 6; ++i) {
          ScanRecord record;
          // Alternates clean and infected data, shifted by thread. For t = 0 the infected scans
          // are i = 0 (nested), 2 and 4 (plain); for t = 1 they are i = 1, 5 (plain) and 3
          // (nested).
          bool infected = (i + t) % 2 == 0;
          // The expression yields a temporary string, which the const reference keeps alive to the
          // end of this pass.
          const std::string& data = infected ? (i % 3 == 0 ? nested : eicar) : std::string("clean text");
          if (ScanBytes(engine, data, &record) != 0) ++failures;
          if (record.viruses.size() != (infected ? 1u : 0u)) ++failures;
          // A callback that ran on another thread's handle would add a second entry or a different
          // one.
          if (record.handles != std::set<long>{engine.GetRunningHandle()}) ++failures;
        }
      }
    });
  }
  // Must come before the count is read and before the captured locals go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
}

// ---- shared support: version texts and the pattern-file move ----

TEST(ScanEngineSupportTest, VersionTexts) {
  struct Case {
    const char* what;
    std::function<void(char*, unsigned long)> write;
    // The length the function is told, not the real size of the buffer, which is 64 bytes in every
    // row.
    unsigned long len;
    std::string expected;
  };
  // The third field, 0, does not appear in the expected text 8.1.1012: the text skips it and ends
  // with the fourth.
  NKVERSION engine = {8, 1, 0, 1012, "8.1.0.1012"};
  auto pattern = [](unsigned v) {
    // v is captured by value, since the returned function is called long after pattern() has
    // ended.
    return [v](char* buf, unsigned long len) { KvScanEngineSupport::PatternVersionText(v, buf, len); };
  };
  auto engineText = [&engine](char* buf, unsigned long len) {
    KvScanEngineSupport::EngineVersionText(engine, buf, len);
  };
  // 1234567 is cut from the right into 67, 345 and 12. Zero keeps its padding and gives 0.000.00,
  // and a length of 5 leaves four characters, 12.3, and the terminator.
  const std::vector<Case> cases = {
      {"pattern 1234567", pattern(1234567), 64, "12.345.67"},
      {"pattern 0", pattern(0), 64, "0.000.00"},
      {"pattern cut to len-1 bytes", pattern(1234567), 5, "12.3"},
      {"one byte: only the terminator", pattern(1234567), 1, ""},
      {"no room: buffer untouched", pattern(1234567), 0, "stale"},
      {"engine {8,1,0,1012}: first, second and fourth field", engineText, 64, "8.1.1012"},
  };
  for (const Case& c : cases) {
    // Filled again for each row, so that the zero-length row can prove that nothing was written.
    char buffer[64] = "stale";
    c.write(buffer, c.len);
    EXPECT_EQ(c.expected, buffer) << c.what;
  }
}

// Calls the rename directly, without an engine: an occupied target, both spellings of the folder,
// a missing source and a path that is too long.
TEST(ScanEngineSupportTest, MovingACorruptPatternFile) {
  noksi_test::TempFolder folder;
  noksi_test::WriteFile(folder.File("kqz$vpn.003"), "bad");
  noksi_test::WriteFile(folder.File("kqz$vpn.003.corrupted"), "older bad");
  // With and without the closing "/" of the folder.
  EXPECT_EQ(0, KvScanEngineSupport::MoveCorruptPattern((folder.path() + "/").c_str(), "kqz$vpn.003"));
  // The content must be "bad", not "older bad": the newly moved file has replaced the earlier one.
  EXPECT_EQ("bad", noksi_test::ReadFile(folder.File("kqz$vpn.003.corrupted")));
  noksi_test::WriteFile(folder.File("kqz$vpn.004"), "bad too");
  EXPECT_EQ(0, KvScanEngineSupport::MoveCorruptPattern(folder.path().c_str(), "kqz$vpn.004"));
  EXPECT_TRUE(noksi_test::FileExists(folder.File("kqz$vpn.004.corrupted")));

  // A file that does not exist is reported with the errno of the failed rename, which ReadPattern
  // hands on as its own result.
  EXPECT_EQ(ENOENT, KvScanEngineSupport::MoveCorruptPattern(folder.path().c_str(), "kqz$vpn.009"));
  // A path past the limit is refused, not cut (a cut path names another file).
  std::string deep = folder.path() + "/" + std::string(2100, 'd');
  EXPECT_EQ(ENAMETOOLONG, KvScanEngineSupport::MoveCorruptPattern(deep.c_str(), "kqz$vpn.001"));
}

}  // namespace
