// Tracing library: the level switch gates lines, the id functions name every
// line, dumps take the count before the buffer, the DLP sink follows the
// switch, and lines written from many threads at once stay whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lb_debug/lb_debug.h"

namespace {

// Runs the tracing library against a real file in a fresh temporary folder and checks the text
// that lands there. The fixture directs the output to that file and installs fixed process and
// thread ids, so the tests can spell out whole line prefixes. Switch and output are shared by the
// whole process, which is why the teardown resets both before the next test starts.
int fakePid() { return 4242; }
int fakeTid() { return 77; }

// TraceDLPLog takes a va_list, which only a variadic function can build, hence this wrapper.
int callDlpSink(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = TraceDLPLog(level, "dlp/x.cpp", 3, format, args);
  va_end(args);
  return rc;
}

class TraceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/lbdebugXXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the template must be a writable
    // array.
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/trace.log";
    ASSERT_EQ(InitDebug(path_.c_str(), fakePid, fakeTid, nullptr, nullptr), 1);
  }
  void TearDown() override {
    SetFlag(0, 0);
    // Opening another output makes the library close trace.log before it is deleted; the null
    // functions bring back the library's own ids.
    InitDebug("/dev/null", nullptr, nullptr, nullptr, nullptr);
    // rmdir removes only an empty folder, so the file goes first.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string contents() const {
    // Reading while the library still has the file open works because it flushes after every line.
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::string dir_, path_;
};

TEST_F(TraceFile, LevelSwitchGatesLinesAndIdsNameThem) {
  EXPECT_EQ(IsEnable(20), 0);  // off until switched on
  TraceA("a/b/file.cpp", 7, 20, "hidden %d", 1);
  SetFlag(1, 60);
  // The limit is inclusive: with level 60 set, 60 passes and 61 is the first refused.
  struct Case {
    int level;
    int enabled;
  } cases[] = {{20, 1}, {60, 1}, {61, 0}, {80, 0}};
  for (const Case& c : cases) EXPECT_EQ(IsEnable(c.level), c.enabled) << c.level;
  TraceA("a/b/file.cpp", 7, 60, "shown %d #<%s>#", 2, "f()");
  TraceA("a/b/file.cpp", 8, 80, "too detailed");
  const unsigned char bytes[3] = {1, 2, 0xff};
  DumpA("x.cpp", 1, 60, sizeof bytes, bytes);
  // Enable 0 wins over the level, even over 80.
  SetFlag(0, 80);
  EXPECT_EQ(IsEnable(20), 0);
  std::string all = contents();
  EXPECT_EQ(all.find("hidden"), std::string::npos);
  EXPECT_EQ(all.find("too detailed"), std::string::npos);
  EXPECT_NE(all.find("[4242][77][60][file.cpp:7] shown 2 #<f()>#"), std::string::npos) << all;
  EXPECT_NE(all.find("00000000  01 02 ff"), std::string::npos) << all;
}

TEST_F(TraceFile, DlpSinkFollowsTheSwitch) {
  EXPECT_EQ(isEnableDLPLog("any"), 0);
  callDlpSink(2, "off %s", "error");
  // Level 20 lets the engine's error (2) through but not its debug line (1), which needs 80.
  SetFlag(1, 20);
  EXPECT_EQ(isEnableDLPLog("any"), 0);  // debug lines need the detailed level
  callDlpSink(2, "engine error %d", 5);
  callDlpSink(1, "engine debug");
  SetFlag(1, 80);
  EXPECT_EQ(isEnableDLPLog("any"), 1);
  callDlpSink(1, "engine detail");
  std::string all = contents();
  EXPECT_EQ(all.find("off error"), std::string::npos);
  EXPECT_NE(all.find("[DLP 2] engine error 5"), std::string::npos) << all;
  EXPECT_EQ(all.find("engine debug"), std::string::npos);
  EXPECT_NE(all.find("[DLP 1] engine detail"), std::string::npos) << all;
}

TEST_F(TraceFile, LinesFromManyThreadsStayWhole) {
  const int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // Each thread stores the same values, so tracing never goes off and no line may be
        // missing.
        SetFlag(1, 80);  // switch changes race with the lines
        TraceA("t.cpp", t, 40, "thread %d line %d end", t, i);
      }
    });
  for (auto& th : threads) th.join();
  std::istringstream lines(contents());
  std::string line;
  int whole = 0;
  while (std::getline(lines, line)) {
    // A line mixed with another would lose its prefix or its ending; this check also ensures there
    // are four characters to cut off below.
    ASSERT_EQ(line.rfind("[4242][77][40][t.cpp:", 0), 0u) << line;
    ASSERT_EQ(line.substr(line.size() - 4), " end") << line;
    ++whole;
  }
  // 8 threads with 200 lines each must give 1600 lines.
  EXPECT_EQ(whole, kThreads * kLines);
}

}  // namespace
