// Tracing library: switches gate the output; lines reach the chosen file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "lb_debug/lb_debug.h"

TEST(LbDebug, SwitchesGateTraceLinesAndDumps) {
  char dir[] = "/tmp/lbdebugXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/trace.log";
  ASSERT_EQ(InitDebug(path.c_str()), 1);
  EXPECT_EQ(IsEnable(60), 0);
  TraceA("a/b/file.cpp", 7, 60, "hidden %d", 1);
  SetFlag(60, 1);
  EXPECT_EQ(IsEnable(60), 1);
  TraceA("a/b/file.cpp", 7, 60, "shown %d #<%s>#", 2, "f()");
  const unsigned char bytes[3] = {1, 2, 0xff};
  DumpA("x.cpp", 1, 60, bytes, 3);
  SetFlag(60, 0);
  SetFlag(300, 1);  // out of range: ignored
  EXPECT_EQ(IsEnable(300), 0);
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str().find("hidden"), std::string::npos);
  EXPECT_NE(all.str().find("[60][file.cpp:7] shown 2 #<f()>#"), std::string::npos);
  EXPECT_NE(all.str().find(" 01 02 ff"), std::string::npos);
  unlink(path.c_str());
  rmdir(dir);
}
