// What "show tasks" says of zrnhg: that it waits for the management server
// settings while none are usable, and "Idle" once it has logged on (it
// showed "Starting" for as long as it ran).
#include "agent_server_fixture.h"

namespace {

// The status text of the agent's line in a "show tasks" answer.
std::string AgentStatus(const std::string& tasks) {
  size_t at = tasks.find("ZRKQ HGAgent");
  if (at == std::string::npos) return "<no line>";
  size_t start = tasks.find_first_not_of(' ', at + strlen("ZRKQ HGAgent"));
  size_t end = tasks.find('\n', at);
  return start == std::string::npos || start > end ? "" : tasks.substr(start, end - start);
}

TEST_F(AgentServerTest, ShowTasksSaysWhatTheAgentIsDoing) {
  const struct {
    const char* enabled;
    const char* status;
  } cases[] = {
      {"0", "Waiting for the management server settings"},
      {"1", "Idle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.enabled);
    Set("zrn/zrconf.nsf", "HGAgentSettings", {e2e::TextItem("HGEnable", {c.enabled})});
    StartServer();
    Console("load zrnhg");
    std::string tasks;
    EXPECT_TRUE(e2e::WaitUntil([&] { return AgentStatus(tasks = Console("show tasks")) == c.status; }, 30000))
        << tasks << Logs();
    Console("quit");
    e2e::AwaitServerStop(server_);
    server_ = 0;
  }
}

}  // namespace
