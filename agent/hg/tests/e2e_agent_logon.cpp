// zrnhg as a real process of the simulated server: loaded from the
// console, it logs on to the management server with the description of
// this server, reports its status and product information, answers the
// console, and logs off when it is told to quit.
#include <dirent.h>
#include <strings.h>
#include <time.h>

#include <algorithm>

#include "agent_server_fixture.h"

namespace {

using qn::ManagementPeer;
using qn::PeerRecord;

TEST_F(AgentServerTest, TheAgentLogsOnReportsItsStatusAndLogsOffAtQuit) {
  StartServer();
  StartAgent();
  PeerRecord reg;
  ASSERT_TRUE(peer_.WaitFor(ManagementPeer::KindOf("register"), 1000, &reg));
  EXPECT_EQ(36u, reg.Text(1001).size()) << "a new agent GUID";
  EXPECT_EQ("SLF_PRODUCT_POSTSIFT_IBM", reg.Text(2013));
  EXPECT_EQ(155, reg.Number(2021));
  EXPECT_EQ("Sim01_SimOrg", reg.Text(2009)) << "the entity name from the server name";
  EXPECT_FALSE(reg.Text(2003).empty()) << "the operating system";

  PeerRecord entity, status;
  ASSERT_TRUE(peer_.WaitFor(ManagementPeer::MessageOf(2, 16), 30000, &entity)) << Logs();
  EXPECT_EQ(8001, entity.Number(11));
  EXPECT_EQ(1, entity.Number(2036)) << "zrnreal runs";
  ASSERT_TRUE(peer_.WaitFor(ManagementPeer::MessageOf(0, 1), 30000, &status)) << Logs();
  EXPECT_EQ(1701, status.Number(11));
  EXPECT_EQ(reg.Text(1001), status.Text(1001));
  // All components: the program group, and six patterns and four engines.
  EXPECT_EQ(1u, status.Count(2014));
  EXPECT_EQ(10u, status.Count(2052));

  std::string answer = Console("tell zrnhg status");
  EXPECT_TRUE(e2e::WaitUntil([&] { return Log().find("Registered with 127.0.0.1") != std::string::npos; }, 10000))
      << Logs();

  Console("tell zrnhg quit");
  EXPECT_TRUE(peer_.WaitFor(ManagementPeer::KindOf("logoff"), 30000)) << Logs();
  EXPECT_TRUE(e2e::WaitUntil([&] { return e2e::TaskProcesses(dir_, "zrnhg").empty(); }, 30000)) << Logs();
  EXPECT_NE(std::string::npos, Log().find("Disconnected from management server 127.0.0.1.")) << Log();
}

// A change of the connection settings while logged on: the agent
// unregisters, logs on again and sends a full status.
TEST_F(AgentServerTest, ChangedSettingsMakeTheAgentUnregisterAndLogOnAgain) {
  StartServer();
  StartAgent();
  ASSERT_TRUE(peer_.WaitFor(ManagementPeer::MessageOf(0, 1), 30000)) << Logs();
  Set("zrn/zrconf.nsf", "HGAgentSettings", {e2e::TextItem("HGUser", {"admin"})});
  // The configuration-change signal; other tasks replace it with their own
  // stamps now and then, so it is given again until the agent acts on it.
  int64_t stamp = static_cast<int64_t>(time(nullptr)) + 5;
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        MQHANDLE queue = 0;
        if (MQOpen("KV_CONFIG_QUEUE", 0, &queue) != NOERROR) return false;
        int64_t old = 0;
        WORD length = 0;
        while (MQGet(queue, &old, sizeof old, 0, 0, &length) == NOERROR) {
        }
        ++stamp;
        MQPut(queue, 1, &stamp, sizeof stamp, 0);
        MQClose(queue, 0);
        return peer_.WaitFor(ManagementPeer::KindOf("unregister"), 1000);
      },
      30000))
      << Logs();
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        std::vector<PeerRecord> all = peer_.Records();
        auto unregistered = std::find_if(all.begin(), all.end(), [](const PeerRecord& r) { return r.kind == "unregister"; });
        return std::count_if(unregistered, all.end(), [](const PeerRecord& r) { return r.kind == "register"; }) == 1 &&
               std::count_if(unregistered, all.end(),
                             [](const PeerRecord& r) { return r.kind == "message" && r.subtype == 1; }) >= 1;
      },
      30000))
      << Logs();
}

// The pid files of zrnhg in zrntemp.
std::vector<std::string> AgentPidFiles(const std::string& dir) {
  std::vector<std::string> names;
  DIR* folder = opendir((dir + "/zrntemp").c_str());
  while (dirent* entry = folder ? readdir(folder) : nullptr) {
    std::string name = entry->d_name;
    if (strncasecmp(name.c_str(), "zrnhg{", 6) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".pid")
      names.push_back(name);
  }
  if (folder) closedir(folder);
  return names;
}

// A second zrnhg loaded while one runs refuses to run: it says so, stops,
// and leaves no pid file; the first keeps its pid file, stays logged on and
// still answers the console.
TEST_F(AgentServerTest, ASecondInstanceRefusesToRunBesideTheFirst) {
  StartServer();
  StartAgent();
  const std::vector<pid_t> first = e2e::TaskProcesses(dir_, "zrnhg");
  ASSERT_EQ(1u, first.size());
  ASSERT_EQ(1u, AgentPidFiles(dir_).size());
  Console("load zrnhg");
  ASSERT_TRUE(e2e::WaitUntil(
      [&] { return DebugLog().find("Unable to run multiple ZRNhg instances.") != std::string::npos; }, 30000))
      << Logs();
  ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::TaskProcesses(dir_, "zrnhg") == first; }, 30000)) << Logs();
  std::vector<std::string> pidFiles = AgentPidFiles(dir_);
  ASSERT_EQ(1u, pidFiles.size());
  EXPECT_NE(std::string::npos, pidFiles[0].find("{" + std::to_string(first[0]) + "}")) << pidFiles[0];
  size_t before = Log().size();
  Console("tell zrnhg status");
  EXPECT_TRUE(e2e::WaitUntil(
      [&] { return Log().size() > before && Log().find("Registered with 127.0.0.1", before) != std::string::npos; },
      10000))
      << Logs();
  std::vector<PeerRecord> all = peer_.Records();
  EXPECT_EQ(1, std::count_if(all.begin(), all.end(), [](const PeerRecord& r) { return r.kind == "register"; }));
  EXPECT_EQ(0, std::count_if(all.begin(), all.end(),
                             [](const PeerRecord& r) { return r.kind == "logoff" || r.kind == "unregister"; }));
}

}  // namespace
