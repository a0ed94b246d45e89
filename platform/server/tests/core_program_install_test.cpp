// core_program_install_test.cpp - the ICU names of the program version
// folder resolve to the installed ICU, and the entity validator lands in
// the home folder in a mode the DLP engine accepts.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "program_install.h"

namespace {

std::string MakeTemp() {
  char templ[] = "/tmp/program-install-XXXXXX";
  return mkdtemp(templ);
}

TEST(ProgramInstallTest, IcuNamesLoadTheInstalledIcuAndTheValidatorIsCopied) {
  const std::string root = MakeTemp();
  const std::string program = root + "/bin", data = root + "/data", install = root + "/install";
  for (const std::string& folder : {program, data, install, install + "/program"}) mkdir(folder.c_str(), 0777);
  std::ofstream(program + "/libqxe_vxe_dll.so") << "validator";
  chmod((program + "/libqxe_vxe_dll.so").c_str(), 0777);
  std::string error;
  ASSERT_TRUE(domsim::ProgramInstall::Run(program, data, install, DOMSIM_ICU_COMMON, DOMSIM_ICU_I18N, &error))
      << error;
  const std::string version = install + "/program/" + domsim::ProgramInstall::ProgramVersion();
  for (const char* name : {"/libicuuc.so.51", "/libicui18n.so.51"}) {
    void* library = dlopen((version + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, library) << name << ": " << dlerror();
    if (library != nullptr) dlclose(library);
  }
  struct stat info;
  ASSERT_EQ(0, stat((data + "/libqxe_vxe_dll.so").c_str(), &info));
  EXPECT_EQ(0755u, info.st_mode & 07777) << "never group- or world-writable";
  // Setup again over the same folders: links and copy are replaced.
  EXPECT_TRUE(domsim::ProgramInstall::Run(program, data, install, DOMSIM_ICU_COMMON, DOMSIM_ICU_I18N, &error))
      << error;
  EXPECT_EQ(0, system(("rm -rf '" + root + "'").c_str()));
}

}  // namespace
