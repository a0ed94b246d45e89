// The external entity validator library beside the data file: loaded with
// its three entry points, asked for validators 16 and up, refused when its
// file could be changed by others, and unloaded at shutdown.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "match_test_support.h"
#include "qxe/qxeEntityValidation.h"

namespace {

const char kData[] = "SSN-GROUP-TOTAL=1\n1\t99\nPHONE-NUMBER-AREA-CODE-TOTAL=0\n";

void copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

}  // namespace

TEST(ExternalValidator, LoadedBesideTheDataFile) {
  CoreLogCapture capture;
  TempFolder folder;
  copyFile(VXE_LIBRARY, folder.path() + "/libqxe_vxe_dll.so");
  chmod((folder.path() + "/libqxe_vxe_dll.so").c_str(), 0755);
  const std::string data = folder.file("etyv", kData);
  ASSERT_EQ(0, initializeEntityValidation(data.c_str()));
  ASSERT_TRUE(isExternalEntityValidatorLoaded());
  EXPECT_EQ(1, validateEntityValue(16, "1-1", 3));
  EXPECT_EQ(0, validateEntityValue(16, "1-2", 3));
  EXPECT_EQ(0, validateEntityValue(17, "x", 1));
  EXPECT_EQ(1, validateEntityValue(40, "x", 1));
  EXPECT_EQ(1, validateEntityValue(2, "79927398713", 11));  // built-in ones stay built in

  // The library was told its folder (RTLD_LOCAL: look it up by handle).
  void* handle = dlopen((folder.path() + "/libqxe_vxe_dll.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, handle);
  auto state = reinterpret_cast<const char* (*)(int*)>(dlsym(handle, "vxe_test_state"));
  ASSERT_NE(nullptr, state);
  int frees = -1;
  EXPECT_EQ(folder.path() + "/", std::string(state(&frees)));
  EXPECT_EQ(0, frees);
  EXPECT_EQ(0, shutdownEntityValidation());
  EXPECT_EQ(1, state(&frees) ? frees : -1);
  dlclose(handle);
  EXPECT_FALSE(isExternalEntityValidatorLoaded());
  EXPECT_EQ(1, validateEntityValue(17, "x", 1));  // no library: accepted
}

TEST(ExternalValidator, RefusedWhenOthersMayChangeIt) {
  CoreLogCapture capture;
  TempFolder folder;
  const std::string library = folder.path() + "/libqxe_vxe_dll.so";
  copyFile(VXE_LIBRARY, library);
  chmod(library.c_str(), 0777);
  const std::string data = folder.file("etyv", kData);
  EXPECT_EQ(-1, initializeEntityValidation(data.c_str()));
  EXPECT_TRUE(CoreLogCapture::contains("loadExternalEntityValidator fail"));
  EXPECT_FALSE(isExternalEntityValidatorLoaded());

  // A file that is not a library, and one that lacks the entry points.
  chmod(library.c_str(), 0644);
  std::ofstream(library, std::ios::trunc) << "not a library";
  EXPECT_EQ(-1, initializeEntityValidation(data.c_str()));
  EXPECT_TRUE(CoreLogCapture::contains("LoadLibrary"));
  QxeVxeLibrary* cell = nullptr;
  EXPECT_EQ(-1, loadExternalEntityValidator(&cell, nullptr));  // no search through the environment
  EXPECT_EQ(nullptr, cell);
  shutdownEntityValidation();
}
