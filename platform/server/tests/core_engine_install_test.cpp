// core_engine_install_test.cpp - engine libraries and engine data land in the
// installation folder as the product's loaders expect them.
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine_install.h"

namespace {

// Runs the engine installer on a throwaway tree under /tmp and checks the permission bits of what
// it leaves behind. The test lays out one engine version and one pattern file, calls Run, and
// reads the results back through ModeOf. Everything hangs below one root, so a single command at
// the end removes it.
std::string MakeTemp() {
  char templ[] = "/tmp/engine-install-XXXXXX";
  if (mkdtemp(templ) == nullptr) {
    std::perror("mkdtemp /tmp/engine-install-XXXXXX");
    std::abort();
  }
  return templ;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

mode_t ModeOf(const std::string& path) {
  struct stat st;
  // The mask drops the file type; a failed stat yields 0, so a file that was not installed fails
  // the checks for 0755 and 0644.
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(EngineInstallTest, CopiesLibrariesAndPatternsWithSafeModes) {
  std::string root = MakeTemp();
  std::string program = root + "/bin", data = root + "/data", install = root + "/install";
  // Parents stand before their children because mkdir makes one level at a time.
  for (const std::string& folder : {program, program + "/engine", program + "/engine/noksi",
                                    program + "/engine/noksi/V9.8.0.1027", data, data + "/noksi", install}) {
    mkdir(folder.c_str(), 0777);
  }
  Write(program + "/engine/noksi/V9.8.0.1027/libnoksi.so", "ELF");
  Write(data + "/noksi/kqz$vpn.002", "#NOKSI-PATTERN version=1\n");
  // chmod ignores the umask, so the source really is 0666 and the 0644 below must come from the
  // installer.
  chmod((data + "/noksi/kqz$vpn.002").c_str(), 0666);
  std::string error;
  ASSERT_TRUE(domsim::EngineInstall::Run(program, data, install, &error)) << error;
  EXPECT_EQ(ModeOf(install + "/engine/noksi/V9.8.0.1027/libnoksi.so"), 0755u);
  EXPECT_EQ(ModeOf(install + "/engine/noksi/V9.8.0.1027"), 0755u);
  EXPECT_EQ(ModeOf(install + "/pattern/noksi/kqz$vpn.002"), 0644u) << "never group- or world-writable";
  EXPECT_EQ(ModeOf(install + "/pattern/noksi"), 0755u);
  // A build without engines installs nothing and is no error.
  EXPECT_TRUE(domsim::EngineInstall::Run(root + "/none", root + "/none", install, &error));
  std::string command = "rm -rf '" + root + "'";
  EXPECT_EQ(system(command.c_str()), 0);
}

}  // namespace
