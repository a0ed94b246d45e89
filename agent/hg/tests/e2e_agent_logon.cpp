// zrnhg as a real process of the simulated server: loaded from the
// console, it logs on to the management server with the description of
// this server, reports its status and product information, answers the
// console, and logs off when it is told to quit.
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

}  // namespace
