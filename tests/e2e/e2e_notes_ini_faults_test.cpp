// A server whose notes.ini cannot be read, or holds no settings of a
// server, must not start: on an empty set of settings it would run without
// its name and its ServerTasks (no scan task) and deliver mail unscanned.
// Each case damages the notes.ini of a set-up product server and starts
// the real server program: it must end at once with an error that names
// the file, and start no task.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "program_runner.h"

namespace {

const std::string kBin = DOMSIM_BIN_DIR;
const uid_t kOtherUser = 65534;  // nobody

struct IniDamage {
  const char* name;
  // Damages the notes.ini at `path`.
  std::function<void(const std::string& path)> damage;
  // Runs the server as another user than root: root reads a file of mode
  // 000 all the same.
  bool asOtherUser;
  // A part of the error the server must print.
  const char* error;
};

void PrintTo(const IniDamage& damage, std::ostream* out) { *out << damage.name; }

std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

void Replace(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class NotesIniFaultsE2E : public ::testing::TestWithParam<IniDamage> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrn_ini_e2e_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::string output;
    ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/domsim", {"setup", dir_, "--product"}, &output)) << output;
    ASSERT_NE(std::string::npos, e2e::ReadFile(dir_ + "/notes.ini").find("ServerName=")) << "a named server first";
  }
  void TearDown() override {
    if (!HasFailure()) std::system(("chmod -R u+rwX '" + dir_ + "' && rm -rf '" + dir_ + "'").c_str());
  }
  // Starts the server program; true and its exit code and output when it
  // ended by itself (a server that starts runs on and is stopped here).
  bool RunServer(bool asOtherUser, int* code, std::string* output) {
    std::string outFile = dir_ + ".out";
    unlink(outFile.c_str());
    pid_t server;
    if (asOtherUser && geteuid() == 0) {
      // The data directory belongs to the server's user, as installed.
      EXPECT_EQ(0, std::system(("chown -R " + std::to_string(kOtherUser) + ":" + std::to_string(kOtherUser) + " '" +
                                dir_ + "'")
                                   .c_str()));
      std::string ids = std::to_string(kOtherUser);
      server = domsim::ProgramRunner::Start(
          "/usr/bin/setpriv",
          {"--reuid=" + ids, "--regid=" + ids, "--clear-groups", kBin + "/server", dir_, "--no-stdin", "--grace", "2"},
          outFile);
    } else {
      server = domsim::ProgramRunner::Start(kBin + "/server", {dir_, "--no-stdin", "--grace", "2"}, outFile);
    }
    EXPECT_NE(0, server);
    bool ended = domsim::ProgramRunner::WaitFor(server, 10000, code);
    if (!ended) {
      std::string answer, error;
      kill(server, SIGTERM);
      if (!domsim::ProgramRunner::WaitFor(server, 10000, code)) {
        kill(server, SIGKILL);
        domsim::ProgramRunner::WaitFor(server, 5000, code);
      }
    }
    *output = e2e::ReadFile(outFile);
    unlink(outFile.c_str());
    return ended;
  }

  std::string dir_;
};

TEST_P(NotesIniFaultsE2E, TheServerRefusesToStartAndNamesTheFile) {
  const IniDamage& c = GetParam();
  std::string ini = dir_ + "/notes.ini";
  c.damage(ini);
  int code = 0;
  std::string output;
  ASSERT_TRUE(RunServer(c.asOtherUser, &code, &output)) << "the server started on a damaged notes.ini:\n" << output;
  EXPECT_NE(0, code) << output;
  EXPECT_NE(std::string::npos, output.find(ini)) << output;
  EXPECT_NE(std::string::npos, output.find(c.error)) << output;
  std::string console = e2e::ReadFile(dir_ + "/console.log");
  EXPECT_EQ(std::string::npos, console.find("Server started")) << console;
  EXPECT_EQ(std::string::npos, console.find("Router: started")) << console;
}

const IniDamage kDamages[] = {
    {"ModeZeroForTheServersUser", [](const std::string& path) { chmod(path.c_str(), 0); }, true,
     "Permission denied"},
    {"ADirectory",
     [](const std::string& path) {
       unlink(path.c_str());
       mkdir(path.c_str(), 0755);
     },
     false, "is a directory"},
    {"RandomBytes", [](const std::string& path) { Replace(path, RandomBytes(4096, 41)); }, false,
     "is not a text file"},
    {"GarbageAfterTheSettings",
     [](const std::string& path) {
       std::ofstream(path, std::ios::binary | std::ios::app) << RandomBytes(512, 7);
     },
     false, "is not a text file"},
    {"Empty", [](const std::string& path) { Replace(path, ""); }, false, "has no [Notes] section"},
    {"CutBeforeTheSection",
     [](const std::string& path) { Replace(path, e2e::ReadFile(path).substr(0, 3)); }, false,
     "has no [Notes] section"},
    {"TextWithoutAServerName",
     [](const std::string& path) { Replace(path, "[Notes]\nServerTasks=Router,zrnemf,zrnreal\n"); }, false,
     "names no server (ServerName)"},
};

INSTANTIATE_TEST_SUITE_P(Damages, NotesIniFaultsE2E, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<IniDamage>& info) { return std::string(info.param.name); });

}  // namespace
