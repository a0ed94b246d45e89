// Run-time binding of the four scan engines: libraries found in the newest
// version folder of the installation, every name bound or the load refused
// (-2), unsafe libraries and folders refused (-1), reloads, and the real
// anti-spam and URL-filtering engines driven through the bound pointers.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "KvEngineBinding.h"
#include "KvPathUtil.h"
#include "dynDELVA.h"
#include "dynKORVI.h"
#include "dynNOKSI.h"
#include "dynPLOM.h"
#include "runtime_fixture.h"

namespace {

#ifdef NOKSI_LIBRARY
// When the build names a real engine, the tests copy and bind that one; otherwise the stub stands
// in. The block that calls NKInit and NKGetVersion is compiled only if both this macro and
// PLOM_LIBRARY are defined.
const char* const kNoksiLibrary = NOKSI_LIBRARY;  // the real engine
#else
const char* const kNoksiLibrary = STUB_NOKSI_LIBRARY;
#endif
#ifdef PLOM_LIBRARY
const char* const kPlomLibrary = PLOM_LIBRARY;
#else
const char* const kPlomLibrary = STUB_PLOM_LIBRARY;
#endif

// Which file of the program a bound pointer points into.
std::string LibraryOf(void* address) {
  // dladdr finds the loaded object that holds the address and returns 0 if there is none. The name
  // it gives can be compared with a path returned by Install, while the empty string given for a
  // null or unknown address never equals such a path, so an unbound pointer fails the comparison.
  Dl_info info;
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

// Gives each test its own installation root, named through PostsiftInstallPath. A test fills it
// with Install and InstallData, asks PathFor for the library path and hands that to an engine's
// load function. The bound pointers are shared by the whole process, so a test must not leave an
// engine loaded for the next one.
class EngineBindingTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // The base fixture is set up first because the installation root lies below its dir_.
    install_ = dir_ + "/zrninstall";
    MakeFolder(install_);
    SetIni("PostsiftInstallPath", install_.c_str());
  }
  void TearDown() override {
    // Runs also after an ASSERT has ended the test early, so an engine may or may not be loaded
    // here; unloading one that is not loaded is allowed. The libraries go before the base fixture
    // takes its folder away.
    NOKSI_dynamic_unload();
    PLOM_unload();
    KORVI_dynamic_unload();
    DELVA_dynamic_unload();
    RuntimeTest::TearDown();
  }
  // Makes one level only, so callers create the parents first. The result of mkdir is ignored,
  // which lets a second Install go through folders that are already there.
  static void MakeFolder(const std::string& path) {
    mkdir(path.c_str(), 0755);
    // The umask can take bits from the mode given to mkdir. The explicit chmod makes the folder
    // exactly 0755, also when it existed before, and the refusal tests count on that starting
    // point.
    chmod(path.c_str(), 0755);
  }
  // Copies a library to <install>/<component>/V<version>/<file>, 0755.
  std::string Install(const std::string& component, const std::string& version, const char* source,
                      const std::string& file) {
    std::string folder = install_;
    size_t start = 0;
    std::string path = component + "/V" + version;
    while (start < path.size()) {
      size_t slash = path.find('/', start);
      // The second argument of substr is a count, so the distance from start to the slash is used;
      // the last component has no slash after it and takes the rest.
      folder += "/" + path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      MakeFolder(folder);
      start = slash == std::string::npos ? path.size() : slash + 1;
    }
    std::string target = folder + "/" + file;
    std::ifstream in(source, std::ios::binary);
    // The output stream is a temporary that is closed at the end of this statement. The copy is
    // therefore complete on disk before its mode is set and before a test loads it.
    std::ofstream(target, std::ios::binary) << in.rdbuf();
    chmod(target.c_str(), 0755);
    return target;
  }
  // Copies a data file to <install>/<folder>/<name>, 0644.
  void InstallData(const std::string& folder, const char* source, const std::string& name) {
    // The same walk as in Install, but the caller gives the whole folder, because data may lie in
    // a version folder (pattern/korvi/V1.0.0.1057) or directly in pattern/delva.
    std::string path = install_;
    size_t start = 0;
    while (start < folder.size()) {
      size_t slash = folder.find('/', start);
      path += "/" + folder.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      MakeFolder(path);
      start = slash == std::string::npos ? folder.size() : slash + 1;
    }
    std::ifstream in(source, std::ios::binary);
    std::ofstream(path + "/" + name, std::ios::binary) << in.rdbuf();
    chmod((path + "/" + name).c_str(), 0644);
  }
  static std::string PathFor(int kind, size_t room, const char* file) {
    // The room argument is handed on as given and is separate from the 1024 bytes of the buffer;
    // the tests use 992 for NOKSI and PLOM and 1023 for KORVI and DELVA. The result becomes a
    // std::string before the local buffer goes away.
    char path[1024];
    return KvEngineBinding::LibraryPath(kind, room, file, path, sizeof(path));
  }

  // Root of the test's installation and the value of PostsiftInstallPath. The refusal test deletes
  // and recreates it between cases; the setup test points the setting at another folder instead.
  std::string install_;
};

// The version numbers are chosen so that comparing them as text would pick the wrong folder: "999"
// sorts after "1234" and "9" after "1013", yet 5.6.1.1234 and 1.2.0.1013 must win.
TEST_F(EngineBindingTest, AllFourEnginesBindFromTheNewestVersionFolder) {
  Install("engine/noksi", "5.6.1.999", kNoksiLibrary, "libnoksi.so");
  std::string noksi = Install("engine/noksi", "5.6.1.1234", kNoksiLibrary, "libnoksi.so");
  std::string plom = Install("engine/plom", "1.0.0.10", kPlomLibrary, "libplom.so");
  Install("engine/korvi", "1.2.0.9", KORVI_LIBRARY, "libkorvi.so");
  std::string korvi = Install("engine/korvi", "1.2.0.1013", KORVI_LIBRARY, "libkorvi.so");
  Install("engine/korvi", "0.9.9.9999", KORVI_LIBRARY, "libkorvi.so");  // major 0: never chosen
  std::string delva = Install("engine/delva", "1.3.0.2048", DELVA_LIBRARY, "libdelva.so");

  EXPECT_EQ(noksi, PathFor(KV_COMPONENT_ENGINE_NOKSI, 992, "libnoksi.so"));
  EXPECT_EQ(korvi, PathFor(KV_COMPONENT_ENGINE_KORVI, 1023, "libkorvi.so"));
  ASSERT_EQ(0, NOKSI_dynamic_load(PathFor(KV_COMPONENT_ENGINE_NOKSI, 992, "libnoksi.so").c_str()));
  ASSERT_EQ(0, PLOM_load(PathFor(KV_COMPONENT_ENGINE_PLOM, 992, "libplom.so").c_str()));
  ASSERT_EQ(0, KORVI_dynamic_load(PathFor(KV_COMPONENT_ENGINE_KORVI, 1023, "libkorvi.so").c_str()));
  ASSERT_EQ(0, DELVA_dynamic_load(PathFor(KV_COMPONENT_ENGINE_DELVA, 1023, "libdelva.so").c_str()));
  EXPECT_TRUE(NOKSI_is_loaded() && PLOM_is_loaded() && KORVI_is_loaded() && DELVA_is_loaded());
  // NOKSI and PLOM are bound to separate sets of pointers although they share names such as
  // NKInit. Asking which file a pointer leads into shows that each set was filled from its own
  // library.
  EXPECT_EQ(noksi, LibraryOf(reinterpret_cast<void*>(dynamic_NKInit)));
  EXPECT_EQ(noksi, LibraryOf(reinterpret_cast<void*>(dynamic_NKSigGetDetectionInfoEx)));
  EXPECT_EQ(plom, LibraryOf(reinterpret_cast<void*>(plom_NKSetConfigEx)));
  EXPECT_EQ(korvi, LibraryOf(reinterpret_cast<void*>(dynamic_KV_AS_scanContent)));
  EXPECT_EQ(delva, LibraryOf(reinterpret_cast<void*>(dynamic_KV_UF_getContainerOpt)));

#if defined(NOKSI_LIBRARY) && defined(PLOM_LIBRARY)
  // The real engines answer through their pointers: a handle each, and the
  // version record.
  NKVERSION version;
  memset(&version, 0, sizeof(version));
  EXPECT_EQ(0, dynamic_NKGetVersion(&version));
  NKCONTEXT handle = 0, plomHandle = 0;
  ASSERT_EQ(0, dynamic_NKInit(0, "ZRN3.0", 0, &handle));
  ASSERT_EQ(0, plom_NKInit(0, "ZRN3.0", 0, &plomHandle));
  EXPECT_NE(0, handle);
  // Each handle goes back to the library that made it, and before the unload below, after which
  // the pointers must not be called.
  dynamic_NKQuit(handle);
  plom_NKQuit(plomHandle);
#endif
  NOKSI_dynamic_unload();
  NOKSI_dynamic_unload();  // twice: harmless
  EXPECT_FALSE(NOKSI_is_loaded());
}

// Follows the order the engine is used in: engine, context, option, rule set, meta object,
// contents, scan, result. A step needs the handle made by an earlier one, so ASSERT stops the test
// at the first failure. Most of these calls report success with a value above 0, not with 0 as the
// load functions do.
TEST_F(EngineBindingTest, AntiSpamEngineWorksThroughTheBoundPointers) {
  Install("engine/korvi", "1.2.0.1013", KORVI_LIBRARY, "libkorvi.so");
  std::string rules = install_ + "/pattern/korvi/V1.0.0.1057";
  InstallData("pattern/korvi/V1.0.0.1057", KORVI_SHIPPED_RULES "/korvi.rules", "korvi.rules");
  ASSERT_EQ(0, KORVI_dynamic_load(PathFor(KV_COMPONENT_ENGINE_KORVI, 1023, "libkorvi.so").c_str()));

  ASSERT_GT(dynamic_KV_AS_initEngine(), 0);
  KV_AS_CTX ctx = nullptr;
  ASSERT_GT(dynamic_KV_AS_initCtx(&ctx), 0);
  const int level = 4;
  ASSERT_NE(0, dynamic_KV_AS_setCtxOption(ctx, 303, &level, 4));
  char folder[1024];
  // The folder found must be the version folder filled above, since the rule set is then read from
  // that same buffer.
  ASSERT_EQ(rules, std::string(KvGetLatestPath(KV_COMPONENT_PATTERN_KORVI, folder, sizeof(folder))));
  KV_AS_RULESET set = nullptr;
  ASSERT_GT(dynamic_KV_AS_initRuleSet(0, folder, folder, &set), 0);
  KV_AS_META meta = nullptr;
  ASSERT_GT(dynamic_KV_AS_initMeta(&meta), 0);
  KV_AS_CONTENT record;
  // Zeroing leaves the fields the test does not set at null or 0. The subject is added without a
  // content type; the same record is then reused for the body with name, text, length and type
  // replaced.
  memset(&record, 0, sizeof(record));
  record.name = "Subject";
  record.content = "Cheap meds";
  record.content_length = 10;
  ASSERT_GT(dynamic_KV_AS_addMetaContent(meta, 101, &record, 248), 0);
  record.name = "body";
  record.content = "viagra from an online pharmacy";
  record.content_length = static_cast<uint32_t>(strlen(record.content));
  record.content_type = "text/plain";
  ASSERT_GT(dynamic_KV_AS_addMetaContent(meta, 101, &record, 248), 0);
  ASSERT_GT(dynamic_KV_AS_scanContent(set, ctx, meta), 0);
  int type = 0, size = 4;
  ASSERT_GT(dynamic_KV_AS_getMetaResult(meta, 101, &type, &size), 0);
  EXPECT_EQ(KV_AS_TYPE_SPAM, type);
  // The spam verdict and this text both come from scanning with the shipped korvi.rules, so a
  // change to those rules can change what is expected here.
  EXPECT_STREQ("S3001,S3002", dynamic_KV_AS_getXHeader(meta, 103));
  // The meta object is emptied and released first, then the rule set, and the engine they were
  // made under goes last.
  dynamic_KV_AS_cleanMeta(meta);
  dynamic_KV_AS_uninitMeta(meta);
  dynamic_KV_AS_uninitRuleSet(set);
  dynamic_KV_AS_uninitEngine();
}

TEST_F(EngineBindingTest, UrlFilteringEngineReadsTheInstalledRatingTable) {
  Install("engine/delva", "1.3.0.2048", DELVA_LIBRARY, "libdelva.so");
  // The rating table goes straight into pattern/delva with no version folder, unlike the anti-spam
  // rules. The test never passes its path to the engine.
  InstallData("pattern/delva", DELVA_SHIPPED_RATINGS, "delva.ratings");
  ASSERT_EQ(0, DELVA_dynamic_load(PathFor(KV_COMPONENT_ENGINE_DELVA, 1023, "libdelva.so").c_str()));
  KV_UF_ENGINE_INIT start = {0, {0, 0}, 3};
  ASSERT_GT(dynamic_KV_UF_initEngEx(nullptr, 0, &start), 0);
  char version[64];
  ASSERT_GT(dynamic_KV_UF_getPatternVersion(version, sizeof(version)), 0);
  // This is the version of the shipped table. EnginesInstalledBySetupBind expects the same text,
  // so a new table means changing both places.
  EXPECT_STREQ("2026.12.01", version);
  KV_UF_CONTAINER container = nullptr;
  KV_UF_CONTAINER_INIT init = {".", "ZRKQ50", "ZQJ"};
  ASSERT_GT(dynamic_KV_UF_initContainer(&container, &init, 24), 0);
  KV_UF_CTX ctx = nullptr;
  ASSERT_GT(dynamic_KV_UF_initCtx2(container, &ctx), 0);
  KV_UF_URLREQ_INFO request;
  memset(&request, 0, sizeof(request));
  request.host = "c2.botnet.test";
  // Host and path are given apart, each with its length without the ending zero: "c2.botnet.test"
  // has 14 characters and "gate.php" has 8. The path carries no leading slash.
  request.host_length = 14;
  request.path = "gate.php";
  request.path_length = 8;
  request.extra = "";
  ASSERT_GT(dynamic_KV_UF_rateURLCtx(ctx, 0, &request, 56), 0);
  KV_UF_RATING_DATA_EX result;
  // Rating a URL leaves the answer in the context; it is fetched in a second call with the same
  // index, 0.
  ASSERT_GT(dynamic_KV_UF_getResult(ctx, 0, &result, 116), 0);
  EXPECT_EQ(91, result.categories[0]);
  EXPECT_EQ(5, result.score);
  // The call that takes a whole URL is bound like the others but answers that it is not supported,
  // so callers have to go through a container and a context.
  EXPECT_EQ(KV_UF_E_NOT_SUPPORTED, dynamic_KV_UF_rateURL(nullptr, "http://c2.botnet.test/", nullptr));
  // Released in the reverse order of creation: the context, the container it was made from, then
  // the engine.
  dynamic_KV_UF_uninitCtx2(&ctx);
  dynamic_KV_UF_uninitContainer(&container);
  dynamic_KV_UF_uninitEngEx();
}

TEST_F(EngineBindingTest, MissingNameRefusesTheLibraryAndACompleteOneBindsAfterwards) {
  // The libraries in this test are loaded by the path Install returns, so the choice of the newest
  // version plays no part in the results.
  std::string partialKorvi = Install("engine/korvi", "1.0.0.1", STUB_KORVI_PARTIAL_LIBRARY, "libkorvi.so");
  EXPECT_EQ(-2, KORVI_dynamic_load(partialKorvi.c_str()));
  EXPECT_FALSE(KORVI_is_loaded());
  // The names before the missing one were stored; they are not used.
  EXPECT_NE(nullptr, reinterpret_cast<void*>(dynamic_KV_AS_startLog));
  std::string korvi = Install("engine/korvi", "1.0.0.2", KORVI_LIBRARY, "libkorvi.so");
  // The refused load before this one must leave nothing behind that stops a complete library from
  // binding.
  EXPECT_EQ(0, KORVI_dynamic_load(korvi.c_str()));

  std::string partialNoksi = Install("engine/noksi", "1.0.0.1", STUB_NOKSI_PARTIAL_LIBRARY, "libnoksi.so");
  EXPECT_EQ(-2, NOKSI_dynamic_load(partialNoksi.c_str()));
  EXPECT_FALSE(NOKSI_is_loaded());
  // The result is -2 and not -1: the file and its folders pass the checks, but the names of this
  // engine are not in it.
  EXPECT_EQ(-2, DELVA_dynamic_load(partialNoksi.c_str()));  // not a URL-filtering engine at all

  // A library without NKSetConfigEx binds as libnoksi but not as libplom.
  std::string noksiOnly = Install("engine/plom", "1.0.0.1", STUB_NOKSI_LIBRARY, "libplom.so");
  // One file is given to both bindings. It has what NOKSI asks for, so the PLOM refusal that
  // follows can come only from the names PLOM needs on top.
  EXPECT_EQ(0, NOKSI_dynamic_load(noksiOnly.c_str()));
  EXPECT_EQ(-2, PLOM_load(noksiOnly.c_str()));
  EXPECT_FALSE(PLOM_is_loaded());
#ifdef PLOM_INCOMPLETE_LIBRARY
  // The same with the real advanced-threat engine built without its two own
  // entry points.
  std::string olderPlom = Install("engine/plom", "1.0.0.2", PLOM_INCOMPLETE_LIBRARY, "libplom.so");
  EXPECT_EQ(-2, PLOM_load(olderPlom.c_str()));
  EXPECT_FALSE(PLOM_is_loaded());
  // Binding the same file as NOKSI shows that the file itself is acceptable and that the missing
  // entry points caused the refusal.
  EXPECT_EQ(0, NOKSI_dynamic_load(olderPlom.c_str()));
#endif
}

TEST_F(EngineBindingTest, NoVersionFolderGivesTheBareFileNameAndMinusOne) {
  MakeFolder(install_ + "/engine");
  MakeFolder(install_ + "/engine/korvi");
  // Without a usable version folder the folder part comes out empty, and joining it with a slash
  // and the file name leaves "/libkorvi.so". Callers get a path that looks absolute, and the load
  // has to turn it down.
  EXPECT_EQ("/libkorvi.so", PathFor(KV_COMPONENT_ENGINE_KORVI, 1023, "libkorvi.so"));
  EXPECT_EQ(-1, KORVI_dynamic_load("/libkorvi.so"));
  Install("engine/korvi", "0.9.0.1", KORVI_LIBRARY, "libkorvi.so");
  // A folder with major version 0 counts as none, so the answer is the same as before the library
  // was installed.
  EXPECT_EQ("/libkorvi.so", PathFor(KV_COMPONENT_ENGINE_KORVI, 1023, "libkorvi.so"));
  EXPECT_FALSE(KORVI_is_loaded());
}

// As the scan tasks do: engines loaded and started on one thread, then every
// scan thread with its own meta object and its own URL container and context.
TEST_F(EngineBindingTest, ScanThreadsUseTheBoundEnginesAtOnce) {
  Install("engine/korvi", "1.2.0.1013", KORVI_LIBRARY, "libkorvi.so");
  Install("engine/delva", "1.3.0.2048", DELVA_LIBRARY, "libdelva.so");
  InstallData("pattern/delva", DELVA_SHIPPED_RATINGS, "delva.ratings");
  ASSERT_EQ(0, KORVI_dynamic_load(PathFor(KV_COMPONENT_ENGINE_KORVI, 1023, "libkorvi.so").c_str()));
  ASSERT_EQ(0, DELVA_dynamic_load(PathFor(KV_COMPONENT_ENGINE_DELVA, 1023, "libdelva.so").c_str()));
  ASSERT_GT(dynamic_KV_AS_initEngine(), 0);
  KV_AS_CTX ctx = nullptr;
  ASSERT_GT(dynamic_KV_AS_initCtx(&ctx), 0);
  KV_AS_RULESET rules = nullptr;
  // The rules are read straight from the shipped folder, so this test installs none.
  ASSERT_GT(dynamic_KV_AS_initRuleSet(0, KORVI_SHIPPED_RULES, KORVI_SHIPPED_RULES, &rules), 0);
  KV_UF_ENGINE_INIT start = {0, {0, 0}, 3};
  ASSERT_GT(dynamic_KV_UF_initEngEx(nullptr, 0, &start), 0);

  // The threads count failures rather than assert, because an ASSERT inside the lambda would leave
  // only the lambda and not the test.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The lambda captures by reference. That holds because the threads are joined before the rule
    // set and context they share are released or go out of scope. The meta object, container and
    // rating context belong to one thread.
    threads.emplace_back([&] {
      KV_AS_META meta = nullptr;
      KV_UF_CONTAINER container = nullptr;
      KV_UF_CTX rating = nullptr;
      KV_UF_CONTAINER_INIT init = {".", "ZRKQ50", "ZQJ"};
      if (dynamic_KV_AS_initMeta(&meta) <= 0 || dynamic_KV_UF_initContainer(&container, &init, 24) <= 0 ||
          dynamic_KV_UF_initCtx2(container, &rating) <= 0) {
        ++wrong;
        return;
      }
      for (int i = 0; i < 20; ++i) {
        KV_AS_CONTENT record;
        memset(&record, 0, sizeof(record));
        record.name = "body";
        record.content = "You have won! Claim your prize at http://malware.test/x";
        record.content_length = static_cast<uint32_t>(strlen(record.content));
        record.content_type = "text/plain";
        int type = 0, size = 4;
        if (dynamic_KV_AS_addMetaContent(meta, 101, &record, 248) <= 0 ||
            dynamic_KV_AS_scanContent(rules, ctx, meta) <= 0 ||
            dynamic_KV_AS_getMetaResult(meta, 101, &type, &size) <= 0 || type != KV_AS_TYPE_UNKNOWN) {
          ++wrong;  // 2.5 spam points: under the threshold
        }
        // The meta object serves 20 rounds, so it is emptied after each one, failed or not, before
        // the next round adds its content.
        dynamic_KV_AS_cleanMeta(meta);
        KV_UF_URLREQ_INFO request;
        memset(&request, 0, sizeof(request));
        request.host = "malware.test";
        request.host_length = 12;
        request.path = "x";
        request.path_length = 1;
        request.extra = "";
        KV_UF_RATING_DATA_EX result;
        if (dynamic_KV_UF_rateURLCtx(rating, 0, &request, 56) <= 0 ||
            dynamic_KV_UF_getResult(rating, 0, &result, 116) <= 0 || result.categories[0] != 12) {
          ++wrong;
        }
      }
      dynamic_KV_UF_uninitCtx2(&rating);
      dynamic_KV_UF_uninitContainer(&container);
      dynamic_KV_AS_uninitMeta(meta);
    });
  }
  // All threads must be finished before the engines are shut down below, since they call through
  // the same pointers.
  for (std::thread& thread : threads) thread.join();
  // A round can add one for the anti-spam part and one for the rating, so the count can reach 4 x
  // 20 x 2 = 160; its size tells a rare failure from a constant one.
  EXPECT_EQ(0, wrong.load());
  dynamic_KV_UF_uninitEngEx();
  dynamic_KV_AS_uninitRuleSet(rules);
  dynamic_KV_AS_uninitEngine();
}

// What "domsim setup" installs binds: the four engines from the installation
// folder it lays out, the anti-spam rules and the URL rating table with them.
TEST_F(EngineBindingTest, EnginesInstalledBySetupBind) {
  std::string data = dir_ + "/setup";
  std::string command = std::string(DOMSIM_BIN_DIR) + "/domsim setup '" + data + "' > /dev/null 2>&1";
  ASSERT_EQ(0, system(command.c_str()));
  // Replaces the empty root made by SetUp with the one the setup command has just laid out.
  SetIni("PostsiftInstallPath", (data + "/zrninstall").c_str());
  // NOKSI and PLOM are not called afterwards, so a failure here may be recorded and passed over.
  // KORVI and DELVA are used below through their pointers and need ASSERT.
  EXPECT_EQ(0, NOKSI_dynamic_load(PathFor(KV_COMPONENT_ENGINE_NOKSI, 992, "libnoksi.so").c_str()));
  EXPECT_EQ(0, PLOM_load(PathFor(KV_COMPONENT_ENGINE_PLOM, 992, "libplom.so").c_str()));
  ASSERT_EQ(0, KORVI_dynamic_load(PathFor(KV_COMPONENT_ENGINE_KORVI, 1023, "libkorvi.so").c_str()));
  ASSERT_EQ(0, DELVA_dynamic_load(PathFor(KV_COMPONENT_ENGINE_DELVA, 1023, "libdelva.so").c_str()));

  ASSERT_GT(dynamic_KV_AS_initEngine(), 0);
  char folder[1024];
  ASSERT_NE(nullptr, KvGetLatestPath(KV_COMPONENT_PATTERN_KORVI, folder, sizeof(folder)));
  KV_AS_RULESET rules = nullptr;
  EXPECT_GT(dynamic_KV_AS_initRuleSet(0, folder, folder, &rules), 0) << folder;
  // A failed EXPECT above lets the test run on, so the rule set may still be null here.
  if (rules) dynamic_KV_AS_uninitRuleSet(rules);
  dynamic_KV_AS_uninitEngine();

  KV_UF_ENGINE_INIT start = {0, {0, 0}, 3};
  ASSERT_GT(dynamic_KV_UF_initEngEx(nullptr, 0, &start), 0);
  char version[64] = {0};
  EXPECT_GT(dynamic_KV_UF_getPatternVersion(version, sizeof(version)), 0);
  EXPECT_STREQ("2026.12.01", version);
  dynamic_KV_UF_uninitEngEx();
}

struct RefusalCase {
  const char* name;
  // Spoils the fresh installation in one way and returns the path to load, which can differ from
  // the library's own path when a folder was renamed or a link is involved.
  std::function<std::string(const std::string& library, const std::string& install)> prepare;  // path to load
};

TEST_F(EngineBindingTest, UnsafeLibrariesAndFoldersAreRefused) {
  const RefusalCase cases[] = {
      {"library_group_writable",
       [](const std::string& l, const std::string&) {
         chmod(l.c_str(), 0775);
         return l;
       }},
      {"library_world_writable",
       [](const std::string& l, const std::string&) {
         // 0757 leaves the group without write permission, so this case rests on the bit for
         // others alone, just as 0775 above rests on the group's bit.
         chmod(l.c_str(), 0757);
         return l;
       }},
      {"version_folder_group_writable",
       [](const std::string& l, const std::string& i) {
         // The library keeps its 0755, so the refusal has to come from the folder's mode. The next
         // cases move up one folder at a time to the installation root.
         chmod((i + "/engine/korvi/V1.2.0.1").c_str(), 0775);
         return l;
       }},
      {"component_folder_world_writable",
       [](const std::string& l, const std::string& i) {
         chmod((i + "/engine/korvi").c_str(), 0777);
         return l;
       }},
      {"kind_folder_group_writable",
       [](const std::string& l, const std::string& i) {
         chmod((i + "/engine").c_str(), 0775);
         return l;
       }},
      {"installation_folder_world_writable",
       [](const std::string& l, const std::string& i) {
         chmod(i.c_str(), 0777);
         return l;
       }},
      {"major_version_zero",
       [](const std::string&, const std::string& i) {
         std::string zero = i + "/engine/korvi/V0.9.0.1";
         // Renaming keeps the file and the modes as they were; the folder's name is the one thing
         // that changes.
         rename((i + "/engine/korvi/V1.2.0.1").c_str(), zero.c_str());
         return zero + "/libkorvi.so";
       }},
      {"not_a_version_folder",
       [](const std::string&, const std::string& i) {
         std::string plain = i + "/engine/korvi/current";
         rename((i + "/engine/korvi/V1.2.0.1").c_str(), plain.c_str());
         return plain + "/libkorvi.so";
       }},
      {"relative_path", [](const std::string&, const std::string&) { return std::string("V1.2.0.1/libkorvi.so"); }},
      {"dot_dot_component",
       [](const std::string&, const std::string& i) { return i + "/engine/korvi/../korvi/V1.2.0.1/libkorvi.so"; }},
      {"version_folder_linked_from_a_writable_folder",
       [](const std::string&, const std::string& i) {
         std::string korvi = i + "/engine/korvi";
         // The folder the link leads to has an acceptable mode. What is open is the folder that
         // holds the link, so the check cannot look at the resolved path alone.
         std::string real = i + "/real";
         rename((korvi + "/V1.2.0.1").c_str(), real.c_str());
         symlink(real.c_str(), (korvi + "/V1.2.0.1").c_str());
         chmod(korvi.c_str(), 0777);  // anyone could re-point the link
         return korvi + "/V1.2.0.1/libkorvi.so";
       }},
      {"link_into_a_writable_folder",
       [](const std::string& l, const std::string& i) {
         std::string open = i + "/drop";
         mkdir(open.c_str(), 0777);
         chmod(open.c_str(), 0777);
         std::string copy = open + "/libkorvi.so";
         std::ifstream in(l, std::ios::binary);
         std::ofstream(copy, std::ios::binary) << in.rdbuf();
         // The reverse of the case before: the link lies in closed folders and the copy itself is
         // 0755, but the folder that holds the copy is open to everyone.
         chmod(copy.c_str(), 0755);
         unlink(l.c_str());
         symlink(copy.c_str(), l.c_str());
         return l;
       }},
      {"not_a_regular_file",
       [](const std::string& l, const std::string&) {
         unlink(l.c_str());
         // A folder takes the library's name, with a mode that would be accepted, so the kind of
         // file decides.
         mkdir(l.c_str(), 0755);
         return l;
       }},
  };
  for (const RefusalCase& c : cases) {
    std::string library = Install("engine/korvi", "1.2.0.1", KORVI_LIBRARY, "libkorvi.so");
    std::string path = c.prepare(library, install_);
    EXPECT_EQ(-1, KORVI_dynamic_load(path.c_str())) << c.name;
    EXPECT_FALSE(KORVI_is_loaded()) << c.name;
    std::string reason;
    // Asking the check directly ties the -1 to the file and folder rules rather than to a failure
    // while opening the library.
    EXPECT_FALSE(KvEngineBinding::IsTrustedLibrary(path.c_str(), &reason)) << c.name;
    // Back to a clean installation for the next case.
    std::string command = "chmod -R u+w,go-w '" + install_ + "' && rm -rf '" + install_ + "'";
    ASSERT_EQ(0, system(command.c_str())) << c.name;
    // The command above removed the root itself, and Install creates folders below the root but
    // not the root.
    MakeFolder(install_);
  }
}

TEST_F(EngineBindingTest, ReloadOpensTheLibraryAfreshAndFindsANewerVersion) {
  std::string first = Install("engine/korvi", "1.2.0.1", KORVI_LIBRARY, "libkorvi.so");
  ASSERT_EQ(0, KORVI_dynamic_load(PathFor(KV_COMPONENT_ENGINE_KORVI, 1023, "libkorvi.so").c_str()));
  // Loading again while the library is loaded must succeed too, without an unload in between.
  ASSERT_EQ(0, KORVI_dynamic_load(PathFor(KV_COMPONENT_ENGINE_KORVI, 1023, "libkorvi.so").c_str()));
  EXPECT_EQ(first, LibraryOf(reinterpret_cast<void*>(dynamic_KV_AS_initEngine)));
  std::string second = Install("engine/korvi", "1.2.1.1", KORVI_LIBRARY, "libkorvi.so");
  ASSERT_EQ(0, KORVI_dynamic_load(PathFor(KV_COMPONENT_ENGINE_KORVI, 1023, "libkorvi.so").c_str()));
  EXPECT_EQ(second, LibraryOf(reinterpret_cast<void*>(dynamic_KV_AS_initEngine)));
  int major = 0;
  // The parts of the version the caller does not want may be passed as null.
  EXPECT_GT(dynamic_KV_AS_getEngineVer(&major, nullptr, nullptr, nullptr), 0);
  KORVI_dynamic_unload();
  KORVI_dynamic_unload();
  EXPECT_FALSE(KORVI_is_loaded());
  // A failed reload leaves nothing loaded.
  chmod(second.c_str(), 0777);
  EXPECT_EQ(-1, KORVI_dynamic_load(second.c_str()));
  EXPECT_FALSE(KORVI_is_loaded());
}

}  // namespace
