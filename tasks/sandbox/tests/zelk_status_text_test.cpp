// The sandbox task's status when its analysis is off: the line names the
// analysis server, or says that none is set (it left a blank before).
#include "zelk_fixture.h"
#include "ZelkSupport.h"

namespace {

TEST_F(ZelkTest, TheDisabledStatusNamesTheServerOrSaysThereIsNone) {
  const struct {
    const char* server;
    const char* line;
  } cases[] = {
      {"sandbox.example.test", "Sandbox analysis through sandbox.example.test is disabled."},
      {"", "Sandbox analysis is disabled: no analysis server is set."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, ZelkDisabledStatusText(c.server)) << c.server;
}

}  // namespace
