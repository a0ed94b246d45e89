// The connection settings as the configuration database holds them: what
// is handed to the agent framework, and which configuration changes count.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "CommandProcessor.h"
#include "HgConfigure.h"
#include "HostInfo.h"
#include "KvConfigSignal.h"
#include "KvI18NMessage.h"
#include "KvStatusInfo.h"
#include "ProductLibrary.h"
#include "ZrkqGlobals.h"
#include "ZrkqInfo.h"
#include "ZrkqThreads.h"
#include "e2e_support.h"
#include "plugin_on_host.h"
#include "StringPool.h"
#include "document_items.h"
#include "notes_handles.h"
#include "notes/console.h"
#include "notes/mq.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes_runtime.h"
#include "program_runner.h"
#include "qn/ManagementPeer.h"
#include "qn/QnAgentHost.h"

namespace {

// Runs the settings reader, the deploy, alert and console commands and the product-information
// readers against databases in a temporary data directory and a management peer in this process. A
// test changes documents with Set, announces the change with SignalChange, and then asks
// CheckUpdatePolicy, which is expected to return 1 only for a signalled change of value. Results
// are read from the settings block, from the databases (Values), from the console log or from the
// messages the peer recorded. The settings singleton and globals such as ProductInfo outlive a
// single test, so the fixture drops the former and tests that compare ProductInfo fields fill what
// they need first.
std::vector<std::string> Values(const std::string& form, const char* item);

// Gives each test its own data directory, open runtime, running peer and enabled settings
// document. HgConfigure is not created here, so a test can still alter the document before the
// first GetInstance reads it.
class HgConfigureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zrnhg-configure-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::string output;
    // The databases must exist before the runtime is opened on the directory. A fatal failure here
    // skips the test body, but TearDown still runs.
    ASSERT_EQ(0, domsim::ProgramRunner::Run(std::string(DOMSIM_BIN_DIR) + "/domsim", {"setup", dir_}, &output))
        << output;
    ASSERT_EQ(NOERROR, runtime_.Open(dir_));
    ASSERT_TRUE(peer_.Start());
    // This is where the library learns of host_. It has to happen before the settings are first
    // read, because HasSettings later checks that they arrived at this very host.
    ProLibInfo info = {};
    PL_ProLibInfo(&host_, &info);
    // The port is known only once the peer has started, so the document is written last. Tests
    // rely on these values as their starting point.
    Set({e2e::TextItem("HGEnable", {"1"}), e2e::TextItem("HGServer", {"127.0.0.1"}),
         e2e::TextItem("HGPort", {std::to_string(peer_.port())}), e2e::TextItem("HGHttps", {"0"})});
  }
  void TearDown() override {
    // Drops the singleton while the runtime is still open. If it stayed, the next test in this
    // process would get the settings of a directory that has been removed.
    HgConfigure::Uninit();
    peer_.Stop();
    runtime_.Close();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Replaces only the items named and leaves the document's others, so tests can change one
  // setting at a time. The expected 1 means that exactly one settings document was written.
  // Nothing is signalled here; a running HgConfigure takes the change after SignalChange and
  // CheckUpdatePolicy.
  void Set(const std::vector<e2e::DocumentItem>& items) {
    STATUS status = NOERROR;
    EXPECT_EQ(1, e2e::SetDocumentItems("zrn/zrconf.nsf", "HGAgentSettings", items, &status));
    EXPECT_EQ(NOERROR, status);
  }
  // A configuration change stamped later than any seen so far.
  static void SignalChange() {
    // Opened without the create option, so the queue must exist already; the tests here call
    // GetInstance before they signal.
    MQHANDLE queue = 0;
    ASSERT_EQ(NOERROR, MQOpen(KV_CONFIG_QUEUE, 0, &queue));
    int64_t stamp = 0;
    WORD length = 0;
    // Empties the queue until MQGet fails, so that the stamp put below is the only one a reader
    // can find.
    while (MQGet(queue, &stamp, sizeof stamp, 0, 0, &length) == NOERROR) {
    }
    // Ten seconds ahead puts the stamp past anything stamped with the present time, and the
    // counter separates signals sent within one second: at time 1000 the first two signals carry
    // 1010 and 1011.
    stamp = static_cast<int64_t>(time(nullptr)) + 10 + changes_++;
    MQPut(queue, 1, &stamp, sizeof stamp, 0);
    MQClose(queue, 0);
  }

  std::string dir_;
  e2e::NotesRuntime runtime_;
  qn::ManagementPeer peer_;
  qn::AgentHost host_{"5.0.0.1053 test host", 0};
  // Static so that it keeps growing from test to test in one process, and because SignalChange is
  // static itself.
  static int changes_;
};

int HgConfigureTest::changes_ = 0;

// Shows how the item texts become numbers: HGEnable "1" gives enabled 1 and HGHttps "0" gives
// protocol 1. IsHgInfoAvail answers 0 when the logon to the peer succeeds.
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
  // Written before the first GetInstance, so the new instance reads this pair directly and no
  // signal is needed.
  Set({e2e::TextItem("HGUser", {""}), e2e::TextItem("HGPassword", {"secret"})});
  peer_.RequireCredentials("admin", "secret");
  HgConfigure* configure = HgConfigure::GetInstance();
  EXPECT_STREQ(L"", configure->settings().password);
  EXPECT_NE(0, configure->IsHgInfoAvail()) << "no credentials reached the server";
  // Only the user is added. The password is still the one in the document, so the logon that now
  // works shows it had been held back, not erased.
  Set({e2e::TextItem("HGUser", {"admin"})});
  SignalChange();
  EXPECT_EQ(1, configure->CheckUpdatePolicy());
  EXPECT_EQ(0, configure->IsHgInfoAvail());
}

// The password typed in clear: the agent logs on with it, the document
// then holds it sealed and no byte of the database or its log keeps the
// clear text; read sealed again, the settings are the same and still
// log on.
TEST_F(HgConfigureTest, AClearPasswordIsSealedInTheDatabaseAndStillLogsOn) {
  // A long, distinctive text, so that finding it in the raw bytes of the database cannot be
  // chance.
  const std::string secret = "hg-logon-secret-4e1f";
  Set({e2e::TextItem("HGUser", {"admin"}), e2e::TextItem("HGPassword", {secret})});
  peer_.RequireCredentials("admin", secret);
  HgConfigure* configure = HgConfigure::GetInstance();
  EXPECT_STREQ(L"hg-logon-secret-4e1f", configure->settings().password);
  EXPECT_EQ(0, configure->IsHgInfoAvail()) << "the clear password logs on";
  std::vector<std::string> stored = Values("HGAgentSettings", "HGPassword");
  ASSERT_EQ(1u, stored.size());
  // rfind with position 0 looks only at the start of the text, so this is a test for the prefix.
  EXPECT_EQ(0u, stored[0].rfind("zrnsealed1:", 0)) << stored[0];
  // The runtime is still open, so written data may sit in the log beside the database; searching
  // the main file alone could miss it.
  for (const char* file : {"/zrn/zrconf.nsf", "/zrn/zrconf.nsf-wal"})
    EXPECT_EQ(std::string::npos, e2e::ReadFile(dir_ + file).find(secret)) << file << " keeps the password";

  // The stored text has changed from clear to sealed since it was first read. Comparing stored
  // texts would report a change here; 0 shows that the opened values are compared.
  SignalChange();
  EXPECT_EQ(0, configure->CheckUpdatePolicy()) << "the sealed form is the same setting";
  // Without a fresh instance the checks below would be met by the clear password still in memory,
  // and reading the sealed form would go untested.
  HgConfigure::Uninit();
  configure = HgConfigure::GetInstance();
  EXPECT_STREQ(L"hg-logon-secret-4e1f", configure->settings().password);
  EXPECT_EQ(0, configure->IsHgInfoAvail()) << "the sealed password logs on";
}

TEST_F(HgConfigureTest, OnlyChangedSettingsCountAsAChange) {
  HgConfigure* configure = HgConfigure::GetInstance();
  EXPECT_EQ(0, configure->CheckUpdatePolicy()) << "no signal";
  SignalChange();
  EXPECT_EQ(0, configure->CheckUpdatePolicy()) << "a signal, the same settings";
  // Protocol "2" in the document becomes proxyProtocol 3 in the settings block, so the two
  // numberings must not be mixed up.
  Set({e2e::TextItem("UseProxy", {"Y"}), e2e::TextItem("Useotherproxy", {"1"}),
       e2e::TextItem("ProxyAddress", {"proxy.test"}), e2e::TextItem("ProxyPort", {"3128"}),
       e2e::TextItem("Protocol", {"2"})});
  SignalChange();
  ASSERT_EQ(1, configure->CheckUpdatePolicy());
  EXPECT_EQ(1, configure->settings().proxyOn);
  EXPECT_EQ(3, configure->settings().proxyProtocol) << "SOCKS5";
  EXPECT_EQ(3128, configure->settings().proxyPort);
  EXPECT_STREQ(L"proxy.test", configure->settings().proxyAddress);
  // The address, port and protocol stay in the document; switching the proxy off alone has to
  // count as a change.
  Set({e2e::TextItem("UseProxy", {"N"})});
  SignalChange();
  EXPECT_EQ(1, configure->CheckUpdatePolicy());
  EXPECT_EQ(0, configure->settings().proxyOn);
  Set({e2e::TextItem("HGEnable", {"0"})});
  SignalChange();
  EXPECT_EQ(1, configure->CheckUpdatePolicy());
  // The peer is still up and would accept a logon, so this value comes from the setting and is
  // distinct from a failed connection.
  EXPECT_EQ(-1000, configure->IsHgInfoAvail()) << "disabled";
}

// Changes signalled within one second (an alert and its stop) are each
// taken by a reader that acts only on a newer stamp.
TEST_F(HgConfigureTest, ChangesSignalledWithinOneSecondAreEachTaken) {
  // Created before the clock is read, so that the wait below carries the test past the second in
  // which the instance started.
  HgConfigure* configure = HgConfigure::GetInstance();
  // The reader counts what it read at its start as seen up to that second.
  const time_t started = time(nullptr);
  while (time(nullptr) == started) usleep(10000);
  int64_t stamps[3] = {0, 0, 0};
  for (int64_t& stamp : stamps) {
    // Uses the product's own sender instead of SignalChange, since the stamps it produces are what
    // is tested.
    ASSERT_EQ(0, SendConfigUpdate2Scan());
    MQHANDLE queue = 0;
    ASSERT_EQ(NOERROR, MQOpen(KV_CONFIG_QUEUE, 0, &queue));
    WORD length = 0;
    // Takes the message out only to note its stamp and puts it back with the same length;
    // CheckUpdatePolicy would otherwise find an empty queue.
    ASSERT_EQ(NOERROR, MQGet(queue, &stamp, sizeof stamp, 0, 0, &length));
    MQPut(queue, 1, &stamp, length, 0);
    MQClose(queue, 0);
    // The distance of stamp from the array start is the round, 0 to 2, so with a peer on port 5000
    // the document gets 5001, 5002 and 5003. Each round needs a new value, because a signal with
    // the same settings returns 0.
    Set({e2e::TextItem("HGPort", {std::to_string(peer_.port() + (&stamp - stamps) + 1)})});
    EXPECT_EQ(1, configure->CheckUpdatePolicy()) << "change " << (&stamp - stamps);
  }
  // Strictly rising even when the three rounds fall within one second; a stamp of plain seconds
  // could repeat, and a repeated stamp would not be taken.
  EXPECT_LT(stamps[0], stamps[1]);
  EXPECT_LT(stamps[1], stamps[2]);
}

}  // namespace

namespace {

// The value of `item` of every document of `form` in zrn/zrconf.nsf.
std::vector<std::string> Values(const std::string& form, const char* item) {
  // A database that cannot be opened or listed gives the same empty vector as a form without
  // documents. Otherwise there is one entry for each document of the form that opens, even where
  // the item's text is empty, so comparing with a one-entry vector also checks the number of
  // documents.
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
  // Useotherproxy "0" selects a proxy that is not spelled out in this document, which is why no
  // ProxyAddress may appear in the update document below.
  Set({e2e::TextItem("HGUser", {"admin"}), e2e::TextItem("HGPassword", {"secret"}),
       e2e::TextItem("UseProxy", {"Y"}), e2e::TextItem("Useotherproxy", {"0"})});
  HgConfigure::GetInstance();
  // The second argument is a row of one-character component ids: "1467" is stored as the list "1",
  // "4", "6", "7".
  updateComponent("http://source.test/px", "1467");
  updateComponent("http://source.test/second", "1467");  // replaces the first
  domsim::DbGuard db;
  std::vector<NOTEID> ids;
  ASSERT_EQ(NOERROR, db.Open("zrn/zrconf.nsf"));
  ASSERT_EQ(NOERROR, domsim::ListDocuments(db.get(), &ids));
  // Counts the update documents, since a second deploy that added one instead of replacing the
  // first would pass the item checks on the newer document.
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
    // The API takes the name's length without the terminator; "ProxyAddress" has 12 characters.
    EXPECT_FALSE(NSFItemIsPresent(note.get(), "ProxyAddress", 12)) << "the local settings' proxy";
    // Asks for presence, not content, so even an empty password item fails the test.
    for (const char* secret : {"PXPassword", "HGPassword", "ProxyPassword"})
      EXPECT_FALSE(NSFItemIsPresent(note.get(), secret, static_cast<WORD>(strlen(secret)))) << secret;
  }
  EXPECT_EQ(1, found);
}

TEST_F(HgConfigureTest, AChangeOfServerRewritesOnlyTheShippedManagementSettings) {
  std::string agentIni = dir_ + "/zrntemp/Agent.ini";
  // The unnamed stream is destroyed at the end of the statement, which closes the file before the
  // command reads it. The same form further down truncates and rewrites it.
  std::ofstream(agentIni) << "[Network]\nKVHG_Server=hg.example.test\n";
  qn::Message message, reply;
  EXPECT_EQ(-1, Cmd_Handler(2006, &message, &reply)) << "no port in Agent.ini";
  // The incomplete file must change nothing: the server name was there to read, yet the document
  // keeps the fixture's address.
  EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, Values("HGAgentSettings", "HGServer"));

  std::ofstream(agentIni) << "[Network]\nKVHG_Server=hg.example.test\nKVHG_Server_Port=8443\n";
  // A copy of a shipped default with another id loses DefaultRule.
  STATUS status = NOERROR;
  // Sets the flag first, so that the empty value found after the command is known to be the
  // command's doing.
  ASSERT_EQ(1, e2e::SetDocumentItems("zrn/zrconf.nsf", "PatternUpdate", {e2e::TextItem("DefaultRule", {"1"})},
                                     &status));
  EXPECT_EQ(3001, Cmd_Handler(2006, &message, &reply));
  EXPECT_EQ(std::vector<std::string>{"hg.example.test"}, Values("HGAgentSettings", "HGServer"));
  EXPECT_EQ(std::vector<std::string>{"8443"}, Values("HGAgentSettings", "HGPort"));
  EXPECT_EQ(std::vector<std::string>{"1"}, Values("HGAgentSettings", "DefaultRule"));
  EXPECT_EQ(std::vector<std::string>{""}, Values("PatternUpdate", "DefaultRule"));
  // Documents the command has no reason to touch. The one-entry comparison also fails if a form
  // has gained a second document.
  for (const char* form : {"LocalSettings", "ZELKsetting", "Policy"}) {
    SCOPED_TRACE(form);
    EXPECT_EQ(std::vector<std::string>{"1"}, Values(form, "DefaultRule")) << "a shipped default stays";
  }
}

}  // namespace

namespace {

using qn::Wire;

// The text the console log gained since `before` characters.
std::string ConsoleSince(const std::string& dir, size_t before) {
  // The length is checked first because substr throws when its start lies beyond the end of the
  // text.
  std::string log = e2e::ReadFile(dir + "/console.log");
  return log.size() > before ? log.substr(before) : std::string();
}

// "tell zrnhg <text>" as the server hands it to the plug-in's console
// queue: STATUS (in any case) answers the build line and one line for the
// plug-in's state, with the management server where it has one; any other
// text answers the unknown-command line.
TEST_F(HgConfigureTest, TheConsoleStatusTellsTheStateAndTheServer) {
  // Initialised before the manager exists and released after it has been joined and removed; keep
  // this nesting when adding steps.
  ASSERT_EQ(0, KvI18NMessage::Init());
  // The state lines quote this global as the server's name, so the expected answers below depend
  // on it.
  strcpy(szCurrentHgServer, "hg.example.test");
  ZrkqHgManager* manager = ZrkqHgManager::GetInst();
  MQHANDLE console = 0;
  // The queue is opened, not created, by the test, so it retries until the plug-in has made it;
  // the successful try leaves the handle in console.
  ASSERT_TRUE(e2e::WaitUntil([&] { return MQOpen("MQ$ZRNHG", 0, &console) == NOERROR; }, 10000));
  const std::string build = std::string("ZRN management agent, build ") + KvStatusInfo::kProductVersion;
  const char* const stateLines[] = {"Not registered.", "Registering with hg.example.test.",
                                    "Registered with hg.example.test.", "Unregistering."};
  const struct {
    int state;
    const char* command;
    const char* answer;
  } cases[] = {
      {ZRKQ_STARTING, "STATUS", "Not registered."},
      {ZRKQ_REGISTERING, "status", "Registering with hg.example.test."},
      {ZRKQ_IDLE, "Status", "Registered with hg.example.test."},
      {ZRKQ_STOPPING, "STATUS", "Unregistering."},
      {ZRKQ_IDLE, "restart", "Unknown console command."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + " " + c.command);
    // Measured before the state is set and the command is sent, so that a quick answer is not
    // counted as old text.
    size_t before = e2e::ReadFile(dir_ + "/console.log").size();
    // Forces the state instead of going through a registration, which lets one manager show all
    // four states.
    manager->SetState(c.state);
    ASSERT_EQ(NOERROR, MQPut(console, 1, c.command, static_cast<WORD>(strlen(c.command)), 0));
    // The build line is expected ahead of the answer, so once the answer is in the log the build
    // line can be checked without another wait.
    ASSERT_TRUE(e2e::WaitUntil([&] { return ConsoleSince(dir_, before).find(c.answer) != std::string::npos; }, 10000))
        << ConsoleSince(dir_, before);
    std::string said = ConsoleSince(dir_, before);
    bool status = strcasecmp(c.command, "STATUS") == 0;
    size_t buildAt = said.find(build);
    // Works in both directions: a status command must print the build line, and "restart" must
    // not.
    EXPECT_EQ(status, buildAt != std::string::npos) << said;
    if (status) {
      EXPECT_LT(buildAt, said.find(c.answer)) << said;
    }
    // The answer must be the only state line. For "restart" none of the four matches the expected
    // answer, so all four must be absent.
    for (const char* line : stateLines) {
      if (strcmp(line, c.answer) != 0) {
        EXPECT_EQ(std::string::npos, said.find(line)) << said;
      }
    }
  }
  MQClose(console, 0);
  // The thread is told to stop and waited for before DeInit removes the manager it runs on.
  manager->Quit();
  manager->Join();
  ZrkqHgManager::DeInit();
  KvI18NMessage::Release();
}

// Writes the one program-status document of this server (none when items
// is null), beside one of another server that is never read.
using Items = std::vector<std::pair<const char*, std::string>>;

// Uses fatal assertions, which leave only this function; callers wrap it in
// ASSERT_NO_FATAL_FAILURE so that the test stops too.
void WriteProgramStatus(const Items* items) {
  domsim::DbGuard db;
  ASSERT_EQ(NOERROR, db.Open("zrn/zrvlog.nsf"));
  std::vector<NOTEID> ids;
  ASSERT_EQ(NOERROR, domsim::ListDocuments(db.get(), &ids));
  for (NOTEID id : ids) {
    domsim::NoteGuard note;
    if (note.Open(db.get(), id) == NOERROR && note.Text("Form") == "ProgramStatus") {
      // The note is closed before its document is deleted. The ids were collected beforehand, so
      // deleting does not disturb the loop.
      note.Close();
      NSFNoteDelete(db.get(), id, 0);
    }
  }
  char server[MAXUSERNAME + 1] = {0};
  SECKFMGetUserName(server);
  // Values found in none of the expected results, so reading the wrong server's document shows up
  // as a mismatch.
  const Items other = {{"ZRNVer", "9.9"}, {"pattern_version_dot", "9.999.99"}};
  // Round 0 writes the other server's document and round 1 this server's; with null items the loop
  // ends after round 0.
  for (int mine = 0; mine < 2; ++mine) {
    if (mine == 1 && items == nullptr) break;
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db.get(), &note));
    NSFItemSetText(note, "Form", "ProgramStatus", MAXWORD);
    NSFItemSetText(note, "OnServer", mine == 1 ? server : "CN=Other/O=SimOrg", MAXWORD);
    // The length is passed explicitly, so an empty string is stored as an empty item, which the
    // tests distinguish from a missing one.
    for (const auto& item : mine == 1 ? *items : other)
      NSFItemSetText(note, item.first, item.second.data(), static_cast<WORD>(item.second.size()));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note, UPDATE_FORCE));
    NSFNoteClose(note);
  }
}

// The product information from this server's program-status document, read
// in turn (a case starts from what the one before left): versions cut to
// their fields, a missing item leaves its text as it was and its pattern
// number 0, an empty one empties it, and without a document only the
// product version changes ("5.0").
TEST_F(HgConfigureTest, ProductInformationTakesWhatTheStatusDocumentHolds) {
  ProLibInfo info = {};
  PL_ProLibInfo(&host_, &info);
  // ProductInfo is global and may hold another test's values. The server name is then filled in
  // again, matching the OnServer text that WriteProgramStatus stores.
  memset(&ProductInfo, 0, sizeof ProductInfo);
  SECKFMGetUserName(ProductInfo.serverName);
  const std::string longText(40, 'x');
  // The order matters, as kept texts come from the case before. "1.234.00" loses its dots and
  // becomes 123400; "1.235.xxx" gives 1235, as the number ends at the first x. Texts are cut at 32
  // characters, so "2001" keeps 28 of the 40 x. The short rule version drops the last three
  // characters: "1234567" gives "1234", "123" gives nothing, and 32 characters leave 29.
  const struct {
    const char* name;
    bool document;
    Items items;
    std::wstring productVersion;
    std::wstring buildText;
    int32_t buildNumber;
    int32_t pattern;
    std::wstring patternVersion;
    std::wstring noksi;
    std::wstring spam;
    std::wstring spamShort;
  } cases[] = {
      {"every item",
       true,
       {{"ZRNVer", "5.6.1077"},
        {"buildnumber", "1077"},
        {"pattern_version_dot", "1.234.00"},
        {"noksi_version", "9.850.1008"},
        {"spam_version_internal", "1234567"}},
       L"5.6", L"1077", 1077, 123400, L"123400", L"9.850.1008", L"1234567", L"1234"},
      {"a rule version of three characters", true, {{"spam_version_internal", "123"}}, L"5.6", L"1077", 1077, 0,
       L"123400", L"9.850.1008", L"123", L""},
      {"empty values",
       true,
       {{"ZRNVer", ""}, {"buildnumber", ""}, {"pattern_version_dot", ""}, {"noksi_version", ""},
        {"spam_version_internal", ""}},
       L"", L"", 0, 0, L"", L"", L"", L""},
      {"over-long values",
       true,
       {{"ZRNVer", "5.7." + longText}, {"buildnumber", "2001" + longText}, {"pattern_version_dot", "1.235." + longText},
        {"noksi_version", longText}, {"spam_version_internal", longText}},
       L"5.7", L"2001" + std::wstring(28, L'x'), 2001, 1235, L"1235" + std::wstring(28, L'x'), std::wstring(32, L'x'),
       std::wstring(32, L'x'), std::wstring(29, L'x')},
      {"no status document", false, {}, L"5.0", L"2001" + std::wstring(28, L'x'), 2001, 0,
       L"1235" + std::wstring(28, L'x'), std::wstring(32, L'x'), std::wstring(32, L'x'), std::wstring(29, L'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(WriteProgramStatus(c.document ? &c.items : nullptr));
    GetZrkqVersion();
    EXPECT_EQ(c.productVersion, std::wstring(ProductInfo.productVersion));
    EXPECT_EQ(c.buildText, std::wstring(ProductInfo.buildText));
    EXPECT_EQ(c.buildNumber, ProductInfo.buildNumber);
    EXPECT_EQ(c.pattern, ProductInfo.patternNumber);
    EXPECT_EQ(c.patternVersion, std::wstring(ProductInfo.patternVersion));
    EXPECT_EQ(c.noksi, std::wstring(ProductInfo.noksiVersion));
    EXPECT_EQ(c.spam, std::wstring(ProductInfo.spamVersion));
    EXPECT_EQ(c.spamShort, std::wstring(ProductInfo.spamShortVersion));
  }
}

// An unchanged program-status document reports nothing; a new virus
// pattern reports its bit and sends the event log of a pattern update.
TEST_F(HgConfigureTest, OnlyAChangedStatusDocumentReportsComponents) {
  // Connects the plug-in to the peer first, so that the event sent for the new pattern is recorded
  // there.
  AttachPluginToHost(&host_, peer_.port());
  memset(&ProductInfo, 0, sizeof ProductInfo);
  SECKFMGetUserName(ProductInfo.serverName);
  Items first = {{"ZRNVer", "5.6.1077"}, {"buildnumber", "1077"}, {"pattern_version_dot", "1.234.00"}};
  ASSERT_NO_FATAL_FAILURE(WriteProgramStatus(&first));
  // Takes the first document as the state to compare with; its result is not checked because
  // ProductInfo was just cleared.
  CheckZrkqStatusChange(1);
  EXPECT_EQ(0, CheckZrkqStatusChange(0));
  // Messages recorded up to here belong to the setup and are left out of the count of events.
  const size_t before = peer_.Records().size();
  Items next = first;
  // Index 2 is pattern_version_dot by its place in the list above; reordering that list would
  // change another item.
  next[2].second = "1.235.00";
  ASSERT_NO_FATAL_FAILURE(WriteProgramStatus(&next));
  // Equality rather than a bit test, so a report of any further component fails as well.
  EXPECT_EQ(ZRKQ_BIT_NOKSI_PATTERN, CheckZrkqStatusChange(0));
  std::vector<qn::PeerRecord> all = peer_.Records(), events;
  for (size_t i = before; i < all.size(); ++i)
    if (all[i].kind == "message" && all[i].subtype == 11) events.push_back(all[i]);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(1501, events[0].Number(11));
  EXPECT_EQ(3, events[0].Number(2059)) << "a pattern update";
  // A change is reported once: the document just read has become the new state to compare with.
  EXPECT_EQ(0, CheckZrkqStatusChange(0));
}

// The product language follows "$Language" of the configuration database's
// help note exactly; without the database it is unknown and an error.
TEST_F(HgConfigureTest, TheProductLanguageIsJapaneseOnlyForJaJP) {
  // The comparison is exact: "ja-jp" gets the same id as "en-US", and so does an empty language.
  const struct {
    const char* language;
    int32_t id;
  } cases[] = {{"ja-JP", 0x6A610000}, {"en-US", 0x656E0000}, {"ja-jp", 0x656E0000}, {"", 0x656E0000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    {
      // The inner block closes note and database before getProductLanguage does its own reading.
      domsim::DbGuard db;
      ASSERT_EQ(NOERROR, db.Open("zrn/zrconf.nsf"));
      NOTEID help = 0;
      ASSERT_EQ(NOERROR, NSFDbGetSpecialNoteID(db.get(), SPECIAL_ID_NOTE | NOTE_CLASS_HELP, &help));
      domsim::NoteGuard note;
      ASSERT_EQ(NOERROR, note.Open(db.get(), help));
      NSFItemSetText(note.get(), "$Language", c.language, MAXWORD);
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), UPDATE_FORCE));
    }
    // A value no case expects, so a function that leaves the output untouched is noticed.
    int32_t id = -1;
    EXPECT_EQ(NOERROR, getProductLanguage(&id));
    EXPECT_EQ(c.id, id);
  }
  // Moving the file makes the database unavailable without closing the runtime; it is moved back
  // at the end. The id must come out as 0 here, not keep its -1.
  ASSERT_EQ(0, rename((dir_ + "/zrn/zrconf.nsf").c_str(), (dir_ + "/zrn/zrconf.away").c_str()));
  int32_t id = -1;
  EXPECT_NE(NOERROR, getProductLanguage(&id));
  EXPECT_EQ(0, id);
  ASSERT_EQ(0, rename((dir_ + "/zrn/zrconf.away").c_str(), (dir_ + "/zrn/zrconf.nsf").c_str()));
}

// The configuration web address: the web host name when the server binds
// to it, else the machine's host and domain name; the port is given when it
// is not 80.
TEST_F(HgConfigureTest, TheConfigurationAddressCarriesAPortOtherThan80) {
  ProLibInfo info = {};
  PL_ProLibInfo(&host_, &info);
  snprintf(szProductIniPath, sizeof szProductIniPath, "%s/zrn/hgagent/Product.ini", dir_.c_str());
  // The system information is global, so it is cleared and then filled with all parts selected
  // (every bit set).
  memset(&g_SysInfo, 0, sizeof g_SysInfo);
  GetOperatingSystemInfo(&g_SysInfo, static_cast<unsigned>(-1));
  // A wide string must not be built from a null pointer, so the host name is required here, while
  // a missing domain name is simply left off.
  ASSERT_NE(nullptr, GetHostName(&g_SysInfo));
  std::wstring machine = GetHostName(&g_SysInfo);
  if (GetDomainName(&g_SysInfo) != nullptr) machine += std::wstring(L".") + GetDomainName(&g_SysInfo);
  // The expected addresses are put together here, so machine must already hold the domain. The
  // four cases cross both host names with a port that is shown and one that is dropped.
  const struct {
    const char* bind;
    const char* port;
    std::wstring address;
  } cases[] = {{"1", "8080", L"http://web.sim.test:8080/zrn/zrconf.nsf?OpenDatabase"},
               {"1", "80", L"http://web.sim.test/zrn/zrconf.nsf?OpenDatabase"},
               {"0", "8080", L"http://" + machine + L":8080/zrn/zrconf.nsf?OpenDatabase"},
               {"0", "80", L"http://" + machine + L"/zrn/zrconf.nsf?OpenDatabase"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bind) + " " + c.port);
    STATUS status = NOERROR;
    ASSERT_EQ(1, e2e::SetDocumentItems("names.nsf", "Server",
                                       {e2e::TextItem("HTTP_BindToHostName", {c.bind}),
                                        e2e::TextItem("HTTP_HostName", {"web.sim.test"}),
                                        e2e::TextItem("HTTP_Port", {c.port})},
                                       &status));
    GetZRKQInfo(nullptr);
    EXPECT_EQ(c.address, std::wstring(ProductInfo.configWebAddress));
  }
}

// The entity name comes from Product.ini; when the key is missing or empty
// it is the server's abbreviated name with "_" for "/", written back.
TEST_F(HgConfigureTest, TheEntityNameFallsBackToTheServerName) {
  ProLibInfo info = {};
  PL_ProLibInfo(&host_, &info);
  const std::string ini = dir_ + "/zrn/hgagent/Product.ini";
  // The fixture's directory tree does not have this folder, and the ini file cannot be written
  // without it.
  ASSERT_EQ(0, mkdir((dir_ + "/zrn/hgagent").c_str(), 0775));
  snprintf(szProductIniPath, sizeof szProductIniPath, "%s", ini.c_str());
  // The three cases are a file without the section, a key with no text and a key with a name. Only
  // the last must leave the name alone.
  const struct {
    const char* file;
    const wchar_t* entity;
  } cases[] = {{"[Execution]\nParameters=zrnhg\n", L"Sim01_SimOrg"},
               {"[Common]\nEntityName=\n", L"Sim01_SimOrg"},
               {"[Common]\nEntityName=Mail hub 1\n", L"Mail hub 1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Rewrites the whole file, so a name written back in the case before cannot satisfy this one.
    std::ofstream(ini) << c.file;
    GetZRKQInfo(nullptr);
    EXPECT_STREQ(c.entity, ProductInfo.entityName);
    char stored[256] = {0};
    // Reads the file again to show that the fallback was stored and not only kept in memory; the
    // file holds it as UTF-8.
    EXPECT_EQ(0, Qn_Get_Private_Profile_String("Common", "EntityName", stored, sizeof stored, ini.c_str()));
    EXPECT_EQ(qn::Wire::Utf8(c.entity), stored);
  }
}

// A command whose work could not be done answers 990 and not "Finish": the
// alert commands and the deploy commands when the configuration database
// cannot be opened. A stop for an alert without a document is done (110).
TEST_F(HgConfigureTest, CommandsThatCouldNotBeDoneAnswerFailed) {
  AttachPluginToHost(&host_, peer_.port());
  // Builds the items of a start-alert command. The track id has to come first, since the loop
  // below reads it from items[0] to find the answer.
  auto alert = [](const std::wstring& track) {
    return std::vector<qn::Item>{Wire::WideText(1001, track), Wire::UInt16(11, 2111), Wire::GroupStart(155),
                                 Wire::WideText(1179, L""),   Wire::WideText(1177, L"subject"),
                                 Wire::WideText(1048, L"2026-12-18 04:00:00"), Wire::UInt32(1049, 60),
                                 Wire::WideText(1008, L"ALERT-9"), Wire::GroupEnd(155)};
  };
  const struct {
    uint32_t command;
    std::vector<qn::Item> items;
    bool databaseAway;
    int result;
  } cases[] = {
      {2113, {Wire::WideText(1001, L"stop-none"), Wire::WideText(1008, L"NO-SUCH-ALERT")}, false, 110},
      {2111, alert(L"start-away"), true, 990},
      {2113, {Wire::WideText(1001, L"stop-away"), Wire::WideText(1008, L"ALERT-9")}, true, 990},
      {1101, {Wire::WideText(1001, L"pattern-away"), Wire::WideText(1003, L"http://source.test/px")}, true, 990},
      {1103, {Wire::WideText(1001, L"engine-away"), Wire::WideText(1003, L"http://source.test/px")}, true, 990},
  };
  const std::string conf = dir_ + "/zrn/zrconf.nsf";
  for (const auto& c : cases) {
    std::string track = Wire::TextOf(c.items[0]);
    SCOPED_TRACE(track);
    if (c.databaseAway) {
      // With the file renamed, opening the database fails for the length of this one command; it
      // is put back before anything else is checked.
      ASSERT_EQ(0, rename(conf.c_str(), (conf + ".away").c_str()));
    }
    qn::Message message(c.items), reply;
    // The handler returns 0 in each case, failed work included; the outcome is only in the message
    // sent to the peer.
    EXPECT_EQ(0, Cmd_Handler(c.command, &message, &reply));
    if (c.databaseAway) {
      ASSERT_EQ(0, rename((conf + ".away").c_str(), conf.c_str()));
    }
    std::vector<qn::PeerRecord> results;
    // Picks out the messages with this case's track id. Exactly one is expected, so a failure must
    // not be followed or preceded by a second result.
    for (const qn::PeerRecord& r : peer_.Records())
      if (r.kind == "message" && r.Text(1001) == track) results.push_back(r);
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(1503, results[0].Number(11));
    EXPECT_EQ(static_cast<int>(c.command), results[0].Number(2065));
    EXPECT_EQ(c.result, results[0].Number(2066));
    // Compares two conditions: "Finish" must come with 110 and must not come with 990.
    EXPECT_EQ(c.result == 110, results[0].Text(2064) == "Finish") << results[0].Text(2064);
    EXPECT_FALSE(results[0].Text(2064).empty());
  }
  // Checked with the database back in place; the failed start must not have left an alert
  // document.
  EXPECT_TRUE(Values("QBX", "QbxAlertID").empty()) << "no alert was written";
}

}  // namespace
