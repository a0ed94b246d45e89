// Engine installation of "domsim setup": the layout the tasks look for, the
// modes the engine binding insists on, and engines that were not built.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine_install.h"

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(EngineInstall, EnginesAndTheirDataLandInVersionFoldersWithSafeModes) {
  char pattern[] = "/tmp/domsim_engines_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  std::string root = pattern;
  std::string program = root + "/bin", data = root + "/data", install = root + "/zrninstall";
  mkdir(program.c_str(), 0755);
  mkdir(install.c_str(), 0777);  // as a permissive umask would leave it
  chmod(install.c_str(), 0777);
  std::ofstream(program + "/libkorvi.so") << "ELF";  // libdelva.so not built
  mkdir(data.c_str(), 0755);
  for (const char* folder : {"/korvi", "/korvi/pattern", "/korvi/pattern/V1.0.0.1057", "/delva"})
    mkdir((data + folder).c_str(), 0755);
  std::ofstream(data + "/korvi/pattern/V1.0.0.1057/korvi.rules") << "rules";
  std::ofstream(data + "/delva/delva.ratings") << "ratings";

  std::string error;
  ASSERT_TRUE(domsim::EngineInstall::Run(install, program, data, &error)) << error;
  EXPECT_EQ(0755u, ModeOf(install + "/engine/korvi/V1.2.0.1013/libkorvi.so"));
  EXPECT_EQ(0755u, ModeOf(install + "/engine/korvi/V1.2.0.1013"));
  EXPECT_EQ(0755u, ModeOf(install));
  EXPECT_EQ(0644u, ModeOf(install + "/pattern/korvi/V1.0.0.1057/korvi.rules"));
  EXPECT_EQ(0u, ModeOf(install + "/engine/delva/V1.3.0.2048/libdelva.so"));  // not built: left out
  EXPECT_EQ(0644u, ModeOf(install + "/engine/delva/V1.3.0.2048/delva.ratings"));
  std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
