// exports_test.cpp - the built libraries export exactly the engine interface:
// every name of the binding's lists (libnoksi 256 plus the OLE-embed
// callback, libplom 258 plus it), opened with dlopen as the binding does,
// and nothing else of the engine's inner code.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "noksi/nkapi.h"
#include "sample_files.h"

namespace {

// Only lines that match the pattern in full count as names, so the other lines of a version map
// drop out by themselves. A map that can't be opened gives an empty list, not an error, and it is
// up to the caller to notice that.
std::vector<std::string> NamesOf(const std::string& map) {
  std::ifstream in(std::string(NOKSI_SOURCE_DIR) + "/" + map);
  std::vector<std::string> names;
  std::string line;
  // regex_match tests the whole line: "  NKInit;" gives "NKInit", but a name without indentation,
  // or one followed by a comment, is passed over.
  std::regex entry("^\\s+(NK[A-Za-z0-9]+);$");
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_match(line, match, entry)) names.push_back(match[1]);
  }
  return names;
}

// The one version folder of an engine in the build's engine tree.
std::string LibraryPath(const std::string& engine) {
  std::string folder = std::string(NOKSI_ENGINE_DIR) + "/" + engine;
  std::string version;
  // When the folder can't be opened, `version` stays empty and the path names no library, so the
  // failure shows up at the caller's dlopen.
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      // readdir gives no fixed order and a later match replaces an earlier one, so the result is
      // definite only while a single entry starts with 'V'.
      if (entry->d_name[0] == 'V') version = entry->d_name;
    }
    closedir(dir);
  }
  return folder + "/" + version + "/lib" + engine + ".so";
}

TEST(ExportsTest, EveryBoundNameIsExported) {
  const struct {
    const char* engine;
    const char* map;
    size_t count;
  } engines[] = {{"noksi", "noksi.map", 258}, {"plom", "plom.map", 260}};
  for (const auto& e : engines) {
    SCOPED_TRACE(e.engine);
    std::vector<std::string> names = NamesOf(e.map);
    // The loop over the names checks nothing when the list is empty, so the count is what catches
    // an unread map or a name lost from it.
    EXPECT_EQ(names.size(), e.count);
    void* library = dlopen(LibraryPath(e.engine).c_str(), RTLD_LAZY);
    // Must be fatal: with glibc a null handle is RTLD_DEFAULT, and the dlsym calls below would
    // search the whole process instead of this library.
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string& name : names) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    // This is the mangled form of noksi::InitClamav(), a C++ function that the export list has to
    // keep out.
    EXPECT_EQ(dlsym(library, "_ZN5noksi11InitClamavEv"), nullptr) << "inner code stays hidden";
    bool advanced = std::string(e.engine) == "plom";
    // Comparing presence with the flag tests both directions: libplom must have the name and
    // libnoksi must lack it.
    EXPECT_EQ(dlsym(library, "NKSetConfigEx") != nullptr, advanced);
    EXPECT_EQ(dlsym(library, "NKSetAdvFileInfoCallBackFunc") != nullptr, advanced);
    EXPECT_NE(dlsym(library, "NKSetOleEmbedCallBackFunc"), nullptr);
    dlclose(library);
  }
}

// NKInit is present, so the file loads and looks like an engine; only the two further names tell
// it from a full libplom.
TEST(ExportsTest, IncompleteAdvancedThreatFixtureLacksItsOwnEntryPoints) {
  void* library = dlopen(NOKSI_PLOM_INCOMPLETE, RTLD_LAZY);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_NE(dlsym(library, "NKInit"), nullptr);
  EXPECT_EQ(dlsym(library, "NKSetConfigEx"), nullptr);
  EXPECT_EQ(dlsym(library, "NKSetAdvFileInfoCallBackFunc"), nullptr);
  dlclose(library);
}

TEST(ExportsTest, BothEnginesLoadSideBySideAndAgainAfterUnload) {
  void* noksi = dlopen(LibraryPath("noksi").c_str(), RTLD_LAZY);
  void* plom = dlopen(LibraryPath("plom").c_str(), RTLD_LAZY);
  ASSERT_NE(noksi, nullptr);
  ASSERT_NE(plom, nullptr);
  using Init = int (*)(int, const char*, long, long*);
  using Quit = int (*)(long);
  long a = 0, b = 0;
  ASSERT_EQ(reinterpret_cast<Init>(dlsym(noksi, "NKInit"))(0, "ZRN3.0", 0, &a), 0);
  ASSERT_EQ(reinterpret_cast<Init>(dlsym(plom, "NKInit"))(0, "ZRN3.0", 0, &b), 0);
  // `a` came from libnoksi, so libplom must refuse it. The refusal must also leave the handle
  // intact, because the next line still closes it successfully in its own library.
  EXPECT_EQ(reinterpret_cast<Quit>(dlsym(plom, "NKQuit"))(a), -7) << "each library has its own handles";
  EXPECT_EQ(reinterpret_cast<Quit>(dlsym(noksi, "NKQuit"))(a), 0);
  EXPECT_EQ(reinterpret_cast<Quit>(dlsym(plom, "NKQuit"))(b), 0);
  dlclose(plom);
  // libnoksi stays open during the reload, so a fresh start of libplom is tested beside a library
  // that is still in use.
  void* again = dlopen(LibraryPath("plom").c_str(), RTLD_LAZY);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(reinterpret_cast<Init>(dlsym(again, "NKInit"))(0, "ZRN3.0", 0, &b), 0);
  dlclose(again);
  dlclose(noksi);
}

#ifdef NOKSI_DOMSIM
// "domsim setup" lays the engines and patterns out as the product finds them;
// the installed libnoksi, opened from there, detects with the installed patterns.
TEST(ExportsTest, SetUpInstallationScansWithTheInstalledEngine) {
  noksi_test::TempFolder root;
  std::string data = root.File("data");
  std::string command = std::string(NOKSI_DOMSIM) + " setup '" + data + "' > /dev/null";
  ASSERT_EQ(system(command.c_str()), 0);
  std::string install = data + "/zrninstall";
  std::string folder = install + "/engine/noksi";
  std::string version;
  for (const std::string& name : noksi_test::ListFolder(folder)) {
    if (name[0] == 'V') version = name;
  }
  ASSERT_FALSE(version.empty());
  void* library = dlopen((folder + "/" + version + "/libnoksi.so").c_str(), RTLD_LAZY);
  ASSERT_NE(library, nullptr) << dlerror();
  auto init = reinterpret_cast<int (*)(int, const char*, long, long*)>(dlsym(library, "NKInit"));
  auto setPath = reinterpret_cast<int (*)(long, const char*)>(dlsym(library, "NKSetPatternPath"));
  auto read = reinterpret_cast<int (*)(long, long, const char*, void*)>(dlsym(library, "NKReadVirusPattern"));
  auto setCallback = reinterpret_cast<int (*)(long, int (*)(long, NKPFCB*, int, int*))>(
      dlsym(library, "NKSetProcessFileCallBackFunc"));
  auto scan = reinterpret_cast<int (*)(long, RESOURCE*, void*)>(dlsym(library, "NKScanResource"));
  auto quit = reinterpret_cast<int (*)(long)>(dlsym(library, "NKQuit"));
  long h = 0;
  // The order matters: NKInit fills the handle, then the pattern folder is set on it, and only
  // then are the patterns read, all before the scan.
  ASSERT_EQ(init(0, "ZRN3.0", 0, &h), 0);
  ASSERT_EQ(setPath(h, (install + "/pattern/noksi").c_str()), 0);
  ASSERT_EQ(read(h, 0, nullptr, nullptr), 0);
  // A lambda without captures converts to the plain function pointer the engine takes. The result
  // therefore travels through userData, which is the &found given to NKScanResource.
  setCallback(h, [](long, NKPFCB* block, int, int*) {
    if (block->status > 0) *static_cast<std::string*>(block->userData) = block->virusName;
    return 0;
  });
  std::string path = root.File("eicar.com");
  noksi_test::WriteFile(path, noksi_test::Eicar());
  std::string found;
  RESOURCE resource = {&path[0], &path[0], nullptr, NK_RESOURCE_FILE, 0};
  // The scan returns 0 although the file is detected; the detection itself is seen only through
  // the callback.
  EXPECT_EQ(scan(h, &resource, &found), 0);
  EXPECT_EQ(found, "Eicar_test_file");
  quit(h);
  dlclose(library);
}
#endif

}  // namespace
