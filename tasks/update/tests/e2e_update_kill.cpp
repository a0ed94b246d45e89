// zrnupd killed with SIGKILL at each stage of a run (download, store,
// deploy, reload) while the scan tasks run: every version folder of the
// engine stays whole (the old one, or the new one with every file), the
// "latest" link names a whole folder, and the next run completes and
// zrnreal scans with the new engine.
#include <signal.h>
#include <unistd.h>

#include <functional>

#include "update_server_fixture.h"

namespace {

const char kNewFolder[] = "V9.800.1030";

class UpdateKillE2E : public UpdateServerTest {
 protected:
  UpdateKillE2E() : UpdateServerTest("zrnupd_kill_e2e") {}

  // Every version folder whole, the latest link on a whole folder.
  void ExpectWholeEngines(const std::string& when) {
    SCOPED_TRACE(when);
    std::string engines = install_ + "/engine/noksi";
    for (const std::string& name : kvu_test::FolderNames(engines)) {
      if (name.empty() || name[0] != 'V') continue;
      if (name == kNewFolder) {
        for (const kvu_test::OfferedFile& file : engine_.files) {
          std::string digest;
          uint64_t size = 0;
          ASSERT_TRUE(kvu::Sha256::OfFile(engines + "/" + name + "/" + file.name, &digest, &size)) << file.name;
          EXPECT_EQ(size, file.content.size()) << file.name;
          EXPECT_EQ(digest, kvu_test::Sha256Of(file.content)) << file.name;
        }
      } else {
        EXPECT_EQ(name, oldFolder_) << "no other version folder";
        EXPECT_TRUE(Exists(engines + "/" + name + "/libnoksi.so"));
      }
    }
    char target[256] = {0};
    ASSERT_GT(readlink((engines + "/latest").c_str(), target, sizeof target - 1), 0);
    std::string latest = target;
    EXPECT_TRUE(latest == kNewFolder || latest == oldFolder_) << latest;
    EXPECT_TRUE(Exists(engines + "/latest/libnoksi.so"));
  }

  kvu_test::OfferedComponent engine_;
  std::string oldFolder_;
};

TEST_F(UpdateKillE2E, AnUpdateKilledAtAnyStageLeavesAWholeComponentAndTheNextRunCompletes) {
  std::string engines = install_ + "/engine/noksi";
  for (const std::string& name : kvu_test::FolderNames(engines)) {
    if (!name.empty() && name[0] == 'V') oldFolder_ = name;
  }
  ASSERT_FALSE(oldFolder_.empty());
  // The engine library as installed, and enough data that each stage of a
  // run takes a while (the deploy stage's copy some tens of milliseconds
  // even on an idle machine, so that a loaded one does not step over it).
  std::string data(128u << 20, '\0');
  uint32_t state = 20261218;
  for (char& c : data) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  engine_ = {2, 0x20000400, {9800, 1030, 0}, 0, 0, 0,
             {{"libnoksi.so", e2e::ReadFile(engines + "/" + oldFolder_ + "/libnoksi.so")}, {"engine.dat", data}}};
  source_->Add(engine_);
  source_->Publish();
  ServeSource({"2"});
  StartServer();

  const std::string download = dir_ + "/zrntemp/px/engine/noksi/" + kNewFolder;
  struct Stage {
    const char* name;
    std::function<bool(size_t)> reached;  // given the debug-log length at the start
  } stages[] = {
      {"download",
       [&](size_t) {
         for (const std::string& name : kvu_test::FolderNames(download))
           if (name.rfind(".kvu-part-", 0) == 0) return true;
         return false;
       }},
      {"store", [&](size_t from) { return DebugLog("zrnupd").find("Class=2:Type=0X20000400: Running=", from) != std::string::npos; }},
      {"deploy", [&](size_t) { return Exists(engines + "/.zrnupd-" + kNewFolder); }},
      {"reload", [&](size_t from) { return DebugLog("zrnupd").find("Reload server task!!!", from) != std::string::npos; }},
  };
  int killed = 0;
  for (const Stage& stage : stages) {
    size_t from = DebugLog("zrnupd").size();
    Console("load zrnupd");
    bool reached = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The deploy stage's folder lives for some tens of milliseconds: the
    // whole debug log is read for the run's end only every 50th look, so
    // that a look stays short on a busy machine.
    for (int look = 1; std::chrono::steady_clock::now() < deadline; ++look) {
      if (stage.reached(from)) {
        reached = true;
        break;
      }
      if (look % 50 == 0 &&
          DebugLog("zrnupd").find("-------------------End-------------------", from) != std::string::npos)
        break;
      usleep(1000);
    }
    std::vector<pid_t> running = TaskProcesses("zrnupd");
    if (reached) {
      for (pid_t pid : running) kill(pid, SIGKILL);
      killed += !running.empty();
    }
    ASSERT_TRUE(e2e::WaitUntil([&] { return TaskProcesses("zrnupd").empty(); }, 120000)) << stage.name;
    EXPECT_TRUE(reached) << stage.name << ": the run ended before this stage\n" << DebugLog("zrnupd").substr(from);
    ExpectWholeEngines(stage.name);
  }
  RecordProperty("kills", killed);

  // The next run completes.
  size_t reloads = CountInLog("Update finished; tasks are reloaded.");
  RunToEnd("load zrnupd", "zrnupd");
  EXPECT_EQ(CountInLog("Update finished; tasks are reloaded."), reloads + 1) << Logs();
  ExpectWholeEngines("after the next run");
  char target[256] = {0};
  ASSERT_GT(readlink((engines + "/latest").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, kNewFolder);
  for (const std::string& name : kvu_test::FolderNames(engines)) EXPECT_NE(name.rfind(".zrnupd-", 0), 0u) << "left over: " << name;
  // zrnreal has reloaded onto the new folder and still finds a virus.
  std::vector<pid_t> scanner = TaskProcesses("zrnreal");
  ASSERT_EQ(scanner.size(), 1u);
  EXPECT_TRUE(e2e::WaitUntil(
      [&] {
        std::string maps = e2e::ReadFile("/proc/" + std::to_string(scanner[0]) + "/maps");
        return maps.find(std::string("/") + kNewFolder + "/libnoksi.so") != std::string::npos;
      },
      30000))
      << "zrnreal maps the new engine";
  EXPECT_TRUE(Quarantined(Deposit("eicar-after", "EICAR after the engine update",
                                  {{"eicar.com", "application/octet-stream", domsim::DemoSamples::Eicar()}})));
}

}  // namespace
