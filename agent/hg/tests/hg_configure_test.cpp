// The connection settings as the configuration database holds them: what
// is handed to the agent framework, and which configuration changes count.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "CommandProcessor.h"
#include "HgConfigure.h"
#include "KvConfigSignal.h"
#include "ProductLibrary.h"
#include "StringPool.h"
#include "document_items.h"
#include "notes_handles.h"
#include "notes/mq.h"
#include "notes/nsfitem.h"
#include "notes_runtime.h"
#include "program_runner.h"
#include "qn/ManagementPeer.h"
#include "qn/QnAgentHost.h"

namespace {

class HgConfigureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrnhg-configure-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::string output;
    ASSERT_EQ(0, domsim::ProgramRunner::Run(std::string(DOMSIM_BIN_DIR) + "/domsim", {"setup", dir_}, &output))
        << output;
    ASSERT_EQ(NOERROR, runtime_.Open(dir_));
    ASSERT_TRUE(peer_.Start());
    ProLibInfo info = {};
    PL_ProLibInfo(&host_, &info);
    Set({e2e::TextItem("HGEnable", {"1"}), e2e::TextItem("HGServer", {"127.0.0.1"}),
         e2e::TextItem("HGPort", {std::to_string(peer_.port())}), e2e::TextItem("HGHttps", {"0"})});
  }
  void TearDown() override {
    HgConfigure::Uninit();
    peer_.Stop();
    runtime_.Close();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void Set(const std::vector<e2e::DocumentItem>& items) {
    STATUS status = NOERROR;
    EXPECT_EQ(1, e2e::SetDocumentItems("zrn/zrconf.nsf", "HGAgentSettings", items, &status));
    EXPECT_EQ(NOERROR, status);
  }
  // A configuration change stamped later than any seen so far.
  static void SignalChange() {
    MQHANDLE queue = 0;
    ASSERT_EQ(NOERROR, MQOpen(KV_CONFIG_QUEUE, 0, &queue));
    int64_t stamp = 0;
    WORD length = 0;
    while (MQGet(queue, &stamp, sizeof stamp, 0, 0, &length) == NOERROR) {
    }
    stamp = static_cast<int64_t>(time(nullptr)) + 10 + changes_++;
    MQPut(queue, 1, &stamp, sizeof stamp, 0);
    MQClose(queue, 0);
  }

  std::string dir_;
  e2e::NotesRuntime runtime_;
  qn::ManagementPeer peer_;
  qn::AgentHost host_{"5.0.0.1053 test host", 0};
  static int changes_;
};

int HgConfigureTest::changes_ = 0;

TEST_F(HgConfigureTest, EnabledSettingsAreReadAndAccepted) {
  HgConfigure* configure = HgConfigure::GetInstance();
  const HgSettingsBlock& block = configure->settings();
  EXPECT_EQ(1, block.enabled);
  EXPECT_STREQ(L"127.0.0.1", block.server);
  EXPECT_EQ(peer_.port(), block.port);
  EXPECT_EQ(1, block.protocol);
  EXPECT_EQ(0, block.proxyOn);
  EXPECT_EQ(0, configure->IsHgInfoAvail());
  EXPECT_TRUE(host_.HasSettings());
}

TEST_F(HgConfigureTest, APasswordWithoutAUserIsNotHandedOver) {
  Set({e2e::TextItem("HGUser", {""}), e2e::TextItem("HGPassword", {"secret"})});
  peer_.RequireCredentials("admin", "secret");
  HgConfigure* configure = HgConfigure::GetInstance();
  EXPECT_STREQ(L"", configure->settings().password);
  EXPECT_NE(0, configure->IsHgInfoAvail()) << "no credentials reached the server";
  Set({e2e::TextItem("HGUser", {"admin"})});
  SignalChange();
  EXPECT_EQ(1, configure->CheckUpdatePolicy());
  EXPECT_EQ(0, configure->IsHgInfoAvail());
}

TEST_F(HgConfigureTest, OnlyChangedSettingsCountAsAChange) {
  HgConfigure* configure = HgConfigure::GetInstance();
  EXPECT_EQ(0, configure->CheckUpdatePolicy()) << "no signal";
  SignalChange();
  EXPECT_EQ(0, configure->CheckUpdatePolicy()) << "a signal, the same settings";
  Set({e2e::TextItem("UseProxy", {"Y"}), e2e::TextItem("Useotherproxy", {"1"}),
       e2e::TextItem("ProxyAddress", {"proxy.test"}), e2e::TextItem("ProxyPort", {"3128"}),
       e2e::TextItem("Protocol", {"2"})});
  SignalChange();
  ASSERT_EQ(1, configure->CheckUpdatePolicy());
  EXPECT_EQ(1, configure->settings().proxyOn);
  EXPECT_EQ(3, configure->settings().proxyProtocol) << "SOCKS5";
  EXPECT_EQ(3128, configure->settings().proxyPort);
  EXPECT_STREQ(L"proxy.test", configure->settings().proxyAddress);
  Set({e2e::TextItem("UseProxy", {"N"})});
  SignalChange();
  EXPECT_EQ(1, configure->CheckUpdatePolicy());
  EXPECT_EQ(0, configure->settings().proxyOn);
  Set({e2e::TextItem("HGEnable", {"0"})});
  SignalChange();
  EXPECT_EQ(1, configure->CheckUpdatePolicy());
  EXPECT_EQ(-1000, configure->IsHgInfoAvail()) << "disabled";
}

// Changes signalled within one second (an alert and its stop) are each
// taken by a reader that acts only on a newer stamp.
TEST_F(HgConfigureTest, ChangesSignalledWithinOneSecondAreEachTaken) {
  HgConfigure* configure = HgConfigure::GetInstance();
  // The reader counts what it read at its start as seen up to that second.
  const time_t started = time(nullptr);
  while (time(nullptr) == started) usleep(10000);
  int64_t stamps[3] = {0, 0, 0};
  for (int64_t& stamp : stamps) {
    ASSERT_EQ(0, SendConfigUpdate2Scan());
    MQHANDLE queue = 0;
    ASSERT_EQ(NOERROR, MQOpen(KV_CONFIG_QUEUE, 0, &queue));
    WORD length = 0;
    ASSERT_EQ(NOERROR, MQGet(queue, &stamp, sizeof stamp, 0, 0, &length));
    MQPut(queue, 1, &stamp, length, 0);
    MQClose(queue, 0);
    Set({e2e::TextItem("HGPort", {std::to_string(peer_.port() + (&stamp - stamps) + 1)})});
    EXPECT_EQ(1, configure->CheckUpdatePolicy()) << "change " << (&stamp - stamps);
  }
  EXPECT_LT(stamps[0], stamps[1]);
  EXPECT_LT(stamps[1], stamps[2]);
}

}  // namespace

namespace {

// The value of `item` of every document of `form` in zrn/zrconf.nsf.
std::vector<std::string> Values(const std::string& form, const char* item) {
  std::vector<std::string> values;
  domsim::DbGuard db;
  std::vector<NOTEID> ids;
  if (db.Open("zrn/zrconf.nsf") != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return values;
  for (NOTEID id : ids) {
    domsim::NoteGuard note;
    if (note.Open(db.get(), id) == NOERROR && note.Text("Form") == form) values.push_back(note.Text(item));
  }
  return values;
}

// The update-settings document as a deploy command writes it (no server
// takes the console command here: the update task does not run).
TEST_F(HgConfigureTest, TheUpdateDocumentCarriesTheSourceComponentsAndProxyButNoPassword) {
  Set({e2e::TextItem("HGUser", {"admin"}), e2e::TextItem("HGPassword", {"secret"}),
       e2e::TextItem("UseProxy", {"Y"}), e2e::TextItem("Useotherproxy", {"0"})});
  HgConfigure::GetInstance();
  updateComponent("http://source.test/px", "1467");
  updateComponent("http://source.test/second", "1467");  // replaces the first
  domsim::DbGuard db;
  std::vector<NOTEID> ids;
  ASSERT_EQ(NOERROR, db.Open("zrn/zrconf.nsf"));
  ASSERT_EQ(NOERROR, domsim::ListDocuments(db.get(), &ids));
  int found = 0;
  for (NOTEID id : ids) {
    domsim::NoteGuard note;
    if (note.Open(db.get(), id) != NOERROR || note.Text("Form") != "HGAgentUpdate") continue;
    ++found;
    EXPECT_EQ("http://source.test/second", note.Text("PXEdit"));
    EXPECT_EQ("admin", note.Text("PXUser"));
    EXPECT_EQ((std::vector<std::string>{"1", "4", "6", "7"}), note.TextList("Components"));
    EXPECT_EQ(std::vector<std::string>{"A"}, note.TextList("OS"));
    EXPECT_EQ("Y", note.Text("UseProxy"));
    EXPECT_EQ("0", note.Text("Useotherproxy"));
    EXPECT_FALSE(NSFItemIsPresent(note.get(), "ProxyAddress", 12)) << "the local settings' proxy";
    for (const char* secret : {"PXPassword", "HGPassword", "ProxyPassword"})
      EXPECT_FALSE(NSFItemIsPresent(note.get(), secret, static_cast<WORD>(strlen(secret)))) << secret;
  }
  EXPECT_EQ(1, found);
}

TEST_F(HgConfigureTest, AChangeOfServerRewritesOnlyTheShippedManagementSettings) {
  std::string agentIni = dir_ + "/zrntemp/Agent.ini";
  std::ofstream(agentIni) << "[Network]\nKVHG_Server=hg.example.test\n";
  qn::Message message, reply;
  EXPECT_EQ(-1, Cmd_Handler(2006, &message, &reply)) << "no port in Agent.ini";
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, Values("HGAgentSettings", "HGServer"));

  std::ofstream(agentIni) << "[Network]\nKVHG_Server=hg.example.test\nKVHG_Server_Port=8443\n";
  // A copy of a shipped default with another id loses DefaultRule.
  STATUS status = NOERROR;
  ASSERT_EQ(1, e2e::SetDocumentItems("zrn/zrconf.nsf", "PatternUpdate", {e2e::TextItem("DefaultRule", {"1"})},
                                     &status));
  EXPECT_EQ(3001, Cmd_Handler(2006, &message, &reply));
  EXPECT_EQ(std::vector<std::string>{"hg.example.test"}, Values("HGAgentSettings", "HGServer"));
  EXPECT_EQ(std::vector<std::string>{"8443"}, Values("HGAgentSettings", "HGPort"));
  EXPECT_EQ(std::vector<std::string>{"1"}, Values("HGAgentSettings", "DefaultRule"));
  EXPECT_EQ(std::vector<std::string>{""}, Values("PatternUpdate", "DefaultRule"));
  for (const char* form : {"LocalSettings", "ZELKsetting", "Policy"}) {
    SCOPED_TRACE(form);
    EXPECT_EQ(std::vector<std::string>{"1"}, Values(form, "DefaultRule")) << "a shipped default stays";
  }
}

}  // namespace
