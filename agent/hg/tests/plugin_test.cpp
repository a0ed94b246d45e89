// The plug-in's entry, its command line, the dispatch of command ids and
// the registration reply, against the agent host object.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CommandProcessor.h"
#include "ProductLibrary.h"
#include "ZrkqGlobals.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "qn/QnAgentHost.h"

namespace {

TEST(PluginEntry, HandsOutItsCallbacksAndAnnouncedCommands) {
  qn::AgentHost host("5.0.0.1053 test host", 0);
  ProLibInfo info = {};
  info.reserved = &info;
  EXPECT_EQ(0, PL_ProLibInfo(&host, &info));
  EXPECT_EQ(&host, g_hHandle);
  EXPECT_EQ(&Mod_Main, info.modMain);
  EXPECT_EQ(&Cmd_Handler, info.cmdHandler);
  EXPECT_EQ(nullptr, info.reserved);
  std::vector<uint32_t> announced;
  for (const uint32_t* id = info.commandTable; *id != 0; ++id) announced.push_back(*id);
  EXPECT_EQ((std::vector<uint32_t>{1103, 1101, 1107, 1009, 2111, 2113}), announced);
}

TEST(PluginEntry, ParseArgumentCutsTheCommandLine) {
  const struct {
    const char* line;
    std::vector<std::string> tokens;
  } cases[] = {
      {"zrnhg -debug 3", {"zrnhg", "-debug", "3"}},
      {"zrnhg a b c d e", {"zrnhg", "a", "b", "c"}},
      {"zrnhg \"two words\" x", {"zrnhg", "two words", "x"}},
      {"zrnhg  x", {"zrnhg", "", "x"}},
      {"pre\"quoted", {"quoted"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    char* tokens[4] = {nullptr, nullptr, nullptr, nullptr};
    int count = ParseArgument(&line[0], tokens);
    ASSERT_EQ(static_cast<int>(c.tokens.size()), count);
    for (int i = 0; i < count; ++i) EXPECT_EQ(c.tokens[i], tokens[i]);
  }
}

// Every command id reaches its handler and answers its code; a command
// outside the announced table is dispatched as well.
TEST(PluginCommands, EachIdAnswersItsResult) {
  qn::AgentHost host("5.0.0.1053 test host", 0);
  ProLibInfo info = {};
  PL_ProLibInfo(&host, &info);
  const struct {
    uint32_t id;
    int result;
  } cases[] = {{1001, 0},    {1003, 0},    {1005, 0},    {1007, 0},    {1011, 0},    {1013, 0},
               {1015, 0},    {1105, 0},    {2002, 3001}, {2003, 3001}, {2005, 3001}, {2007, 3001},
               {2105, 0},    {2107, 0},    {2119, 0},    {2503, 0},    {4001, 0},    {4002, 0},
               {4003, 0},    {7505, 0},    {9999, 0},    {1009, 0},    {2113, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // No message: the deploy and alert handlers answer at once.
    bool needsMessage = c.id == 2002 || c.id == 2003;
    qn::Message message, reply;
    EXPECT_EQ(c.result, Cmd_Handler(c.id, needsMessage ? &message : nullptr, &reply));
  }
}

TEST(PluginCommands, LogOffAndUnregisterPushTheAgentGuid) {
  qn::AgentHost host("5.0.0.1053 test host", 0);
  ProLibInfo info = {};
  PL_ProLibInfo(&host, &info);
  wcscpy(wszAgentGUID, L"11111111-2222-3333-4444-555555555555");
  for (uint32_t id : {2002u, 2003u}) {
    qn::Message message, reply;
    EXPECT_EQ(3001, Cmd_Handler(id, &message, &reply));
    ASSERT_EQ(1u, message.pushed().size());
    EXPECT_EQ(1001u, message.pushed()[0].id);
    EXPECT_EQ("11111111-2222-3333-4444-555555555555", qn::Wire::TextOf(message.pushed()[0]));
  }
}

TEST(PluginCommands, RegistrationMakesOneAgentGuidAndKeepsIt) {
  qn::AgentHost host("5.0.0.1053 test host", 0);
  ProLibInfo info = {};
  PL_ProLibInfo(&host, &info);
  std::string first;
  for (int round = 0; round < 2; ++round) {
    qn::Message message, reply;
    EXPECT_EQ(3001, Cmd_Handler(2001, &message, &reply));
    ASSERT_FALSE(message.pushed().empty());
    const qn::Item& guid = message.pushed()[0];
    EXPECT_EQ(1001u, guid.id);
    std::string text = qn::Wire::TextOf(guid);
    EXPECT_EQ(36u, text.size());
    if (round == 0) first = text;
    EXPECT_EQ(first, text) << "the stored GUID is reused";
    // The reply ends with the pattern group 3002 (six entries) and the
    // engine group 3003 (three entries).
    int components = 0;
    for (const qn::Item& item : message.pushed())
      if (item.id == 2052) ++components;
    EXPECT_EQ(9, components);
  }
  wchar_t stored[37] = {0};
  int size = sizeof stored;
  ASSERT_EQ(0, host.GetInfo(QN_INFO_AGENT_GUID, stored, &size));
  EXPECT_EQ(first, qn::Wire::Utf8(stored));
}

// notes.ini HGDebug opens the framework's own debug log one level below
// its value (at most 3); 0, a negative value or no number opens none. A
// framework line of level 2 (a message send) reaches the log from HGDebug 3.
TEST(PluginDebugLog, HGDebugSetsTheFrameworkLevel) {
  char pattern[] = "/tmp/zrnhg-debuglog-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string dir = pattern;
  ASSERT_EQ(0, mkdir((dir + "/zrntemp").c_str(), 0775));
  std::ofstream(dir + "/notes.ini") << "[Notes]\n";
  setenv("NOTES_DATA_DIR", dir.c_str(), 1);
  ASSERT_EQ(NOERROR, NotesInitExtended(0, nullptr));
  const std::string log = dir + "/zrntemp/zrnhg.dbg";
  const struct {
    const char* value;  // null: no HGDebug at all
    int level;
  } cases[] = {{nullptr, -1}, {"0", -1},  {"-2", -1}, {"debug", -1}, {"1", 0},
               {"2", 1},      {"3", 2},   {"4", 3},   {"7", 3},      {"99999999999999999999", 3}};
  qn::AgentHost host("5.0.0.1053 test host", 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(none)");
    Qn_DebugLog_ChangeModeAndLevel(0, -1);  // the framework log off again
    unlink(log.c_str());
    OSSetEnvironmentVariable("HGDebug", c.value);
    EXPECT_EQ(c.level, OpenFrameworkDebugLog(dir.c_str()));
    QN_MSG message = nullptr;
    ASSERT_EQ(0, Qn_Msg_CreateHandle(&message));
    Qn_Msg_Send(&host, message, 0, 1);
    Qn_Msg_CloseHandle(message);
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    EXPECT_EQ(c.level >= 2, text.str().find("send class 0 subtype 1") != std::string::npos) << text.str();
  }
  Qn_DebugLog_ChangeModeAndLevel(0, -1);
  NotesTerm();
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
