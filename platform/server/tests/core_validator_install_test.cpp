// core_validator_install_test.cpp - the entity validator lands in the home
// folder in a mode the DLP engine accepts, and the ICU names of the program
// version folder resolve to the installed ICU.
#include <cstdio>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "install_tree.h"
#include "validator_install.h"

namespace {

// Installs the entity validator and the ICU names into temporary folders and checks that both can
// be used from there. The first test runs ValidatorInstall without a source, with one, and again
// over its own result. The second lets InstallTree build a program version folder and loads the
// libraries through it.
std::string MakeTemp() {
  char templ[] = "/tmp/validator-install-XXXXXX";
  if (mkdtemp(templ) == nullptr) {
    std::perror("mkdtemp /tmp/validator-install-XXXXXX");
    std::abort();
  }
  return templ;
}

TEST(ValidatorInstallTest, ValidatorIsCopiedUnwritableByOthersAndAgainOverItself) {
  const std::string root = MakeTemp();
  const std::string program = root + "/bin", data = root + "/data";
  for (const std::string& folder : {program, data}) mkdir(folder.c_str(), 0777);
  std::string error;
  // A program folder without the library installs none.
  ASSERT_TRUE(domsim::ValidatorInstall::Run(program, data, &error)) << error;
  struct stat info;
  // The success of the run above must not come with a file, so stat has to fail here.
  EXPECT_NE(0, stat((data + "/libqxe_vxe_dll.so").c_str(), &info));
  std::ofstream(program + "/libqxe_vxe_dll.so") << "validator";
  // The source is made writable for everybody, so 0755 on the copy proves that Run sets the mode
  // itself instead of taking it over.
  chmod((program + "/libqxe_vxe_dll.so").c_str(), 0777);
  ASSERT_TRUE(domsim::ValidatorInstall::Run(program, data, &error)) << error;
  ASSERT_EQ(0, stat((data + "/libqxe_vxe_dll.so").c_str(), &info));
  EXPECT_EQ(0755u, info.st_mode & 07777) << "never group- or world-writable";
  EXPECT_TRUE(domsim::ValidatorInstall::Run(program, data, &error)) << error;
  EXPECT_EQ(0, system(("rm -rf '" + root + "'").c_str()));
}

TEST(ValidatorInstallTest, IcuNamesOfTheProgramFolderLoadTheInstalledIcu) {
  const std::string root = MakeTemp();
  mkdir((root + "/program").c_str(), 0755);
  std::string error;
  ASSERT_TRUE(domsim::InstallTree::Complete(
      root, "5.6.1.4751", {{"libicuuc.so.51", DOMSIM_LIBICUUC}, {"libicui18n.so.51", DOMSIM_LIBICUI18N}}, &error))
      << error;
  for (const char* name : {"/libicuuc.so.51", "/libicui18n.so.51"}) {
    // The path goes through "latest" and not 5.6.1.4751, so this also checks that "latest" leads
    // to the completed version. RTLD_NOW binds all symbols at once, so an unresolved one fails
    // here and not at a later call.
    void* library = dlopen((root + "/program/latest" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, library) << name << ": " << dlerror();
    if (library != nullptr) dlclose(library);
  }
  EXPECT_EQ(0, system(("rm -rf '" + root + "'").c_str()));
}

}  // namespace
