// agent_server_fixture.h - the end-to-end fixture of the management agent:
// a data directory set up with the whole product, the management settings
// pointing at a recording management server on a loopback port, the
// simulated server started and stopped, zrnhg loaded from the console.
#ifndef AGENT_HG_TESTS_AGENT_SERVER_FIXTURE_H
#define AGENT_HG_TESTS_AGENT_SERVER_FIXTURE_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

#include <string>
#include <vector>

#include "console_socket.h"
#include "demo_samples.h"
#include "notes_handles.h"
#include "document_items.h"
#include "e2e_support.h"
#include "notes/mq.h"
#include "notes/nsfitem.h"
#include "notes/timedate.h"
#include "notes_runtime.h"
#include "program_runner.h"
#include "qn/ManagementPeer.h"

class AgentServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/zrnhg_e2e_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
    dir_ = pattern;
    std::string output;
    ASSERT_EQ(0, domsim::ProgramRunner::Run(bin_ + "/domsim", {"setup", dir_, "--product"}, &output)) << output;
    ASSERT_EQ(NOERROR, runtime_.Open(dir_));
    ASSERT_TRUE(peer_.Start());
    // The host's product ini as its installation leaves it: the task's
    // command line, here with the debug log on.
    ASSERT_EQ(0, mkdir((dir_ + "/zrn/hgagent").c_str(), 0775));
    std::ofstream(dir_ + "/zrn/hgagent/Product.ini") << "[Execution]\nParameters=zrnhg -debug 3\n";
    Set("zrn/zrconf.nsf", "HGAgentSettings",
        {e2e::TextItem("HGEnable", {"1"}), e2e::TextItem("HGServer", {"127.0.0.1"}),
         e2e::TextItem("HGPort", {std::to_string(peer_.port())}), e2e::TextItem("HGHttps", {"0"})});
  }
  void TearDown() override {
    if (server_ != 0) {
      Console("quit");
      e2e::AwaitServerStop(server_);
    }
    peer_.Stop();
    runtime_.Close();
    if (!HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void Set(const std::string& db, const std::string& form, const std::vector<e2e::DocumentItem>& items) {
    STATUS status = NOERROR;
    EXPECT_GT(e2e::SetDocumentItems(db, form, items, &status), 0) << form;
    EXPECT_EQ(NOERROR, status) << form;
  }
  static bool QueueExists(const char* name) {
    MQHANDLE q = 0;
    if (MQOpen(name, 0, &q) != NOERROR) return false;
    MQClose(q, 0);
    return true;
  }
  void StartServer() {
    server_ =
        domsim::ProgramRunner::Start(bin_ + "/server", {dir_, "--no-stdin", "--grace", "10"}, dir_ + "/server.out");
    ASSERT_NE(0, server_);
    // Mail stored before zrnreal owns its mail queue and zrnemf its event
    // queue is neither held nor scanned on arrival: wait for both queues,
    // not only for zrnreal's console queue.
    ASSERT_TRUE(e2e::WaitUntil(
        [] { return QueueExists("MQ$ZRNREAL") && QueueExists("KV_MAIL_QUEUE") && QueueExists("KV_EMFILTER_QUEUE"); },
        30000))
        << Logs();
  }
  // Loads the agent and waits until it has logged on.
  void StartAgent() {
    Console("load zrnhg");
    ASSERT_TRUE(peer_.WaitFor(qn::ManagementPeer::KindOf("register"), 30000)) << Logs();
  }
  // One mail deposited through the smtp process; its $MessageID as the
  // smtp process acknowledged it ("<file>\t<Message-ID>\t..."), or empty.
  std::string Deposit(const std::string& id, const std::string& subject, const std::string& attachment) {
    std::string file = dir_ + "/" + id + ".eml";
    std::vector<domsim::DemoAttachment> attachments;
    if (!attachment.empty()) attachments.push_back({"eicar.com", "application/octet-stream", attachment});
    std::ofstream(file, std::ios::binary)
        << domsim::DemoSamples::Compose(id, "alice@example.test", subject, "Hello.", attachments);
    std::string output;
    EXPECT_EQ(0, domsim::ProgramRunner::Run(bin_ + "/smtp", {dir_, file}, &output)) << output;
    size_t at = output.find(file + "\t");
    if (at == std::string::npos) return "";
    at += file.size() + 1;
    return output.substr(at, output.find('\t', at) - at);
  }
  // The newest configuration-change stamp on KV_CONFIG_QUEUE (seconds
  // since 1970), read without taking it off; 0 when there is none.
  static int64_t NewestConfigStamp() {
    MQHANDLE queue = 0;
    if (MQOpen("KV_CONFIG_QUEUE", 0, &queue) != NOERROR) return 0;
    int64_t newest = 0;
    MQScan(
        queue, nullptr, 0, 0,
        [](const unsigned char* message, WORD length, WORD, void* context) -> STATUS {
          int64_t stamp = 0;
          if (length == sizeof stamp) memcpy(&stamp, message, sizeof stamp);
          int64_t* newest = static_cast<int64_t*>(context);
          if (stamp > *newest) *newest = stamp;
          return NOERROR;
        },
        &newest, nullptr);
    MQClose(queue, 0);
    return newest;
  }
  // The readers of KV_CONFIG_QUEUE reload only for a stamp newer than the
  // last one they took, in whole seconds: a change signalled within the
  // second of the last stamp is not seen. Waits until the clock has passed
  // the newest stamp.
  static bool ClockPassedConfigStamp() {
    return e2e::WaitUntil([] { return static_cast<int64_t>(time(nullptr)) > NewestConfigStamp(); }, 5000);
  }
  // The newest configuration-change stamp zrnreal says it has taken (its
  // program-status document's "ConfigChangeTaken", written once every scan
  // thread has the configuration); 0 when none is written yet.
  int64_t TakenConfigStamp() {
    int64_t newest = 0;
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open("zrn/zrvlog.nsf") != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return newest;
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      NUMBER stamp = 0;
      if (note.Open(db.get(), id) == NOERROR && note.Text("Form") == "ProgramStatus" &&
          NSFItemGetNumber(note.get(), "ConfigChangeTaken", &stamp) && static_cast<int64_t>(stamp) > newest)
        newest = static_cast<int64_t>(stamp);
    }
    return newest;
  }
  // The value of `item` of every document of `form` in a database.
  std::vector<std::string> Documents(const std::string& database, const std::string& form, const char* item) {
    std::vector<std::string> values;
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open(database) != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return values;
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) == NOERROR && note.Text("Form") == form) values.push_back(note.Text(item));
    }
    return values;
  }
  // The number `item` of every document of `form` (-1 when it has none).
  std::vector<long> Numbers(const std::string& database, const std::string& form, const char* item) {
    std::vector<long> values;
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open(database) != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return values;
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) == NOERROR && note.Text("Form") == form)
        values.push_back(NSFItemGetLong(note.get(), item, -1));
    }
    return values;
  }
  std::string Console(const std::string& command) {
    std::string text, error;
    domsim::ConsoleClient::Send(dir_, command, &text, &error);
    return text;
  }
  std::string Log() const { return e2e::ReadFile(dir_ + "/console.log"); }
  std::string Logs() const { return Log() + e2e::ReadFile(dir_ + "/server.out"); }
  // The agent's debug logs, one after the other.
  std::string DebugLog() const {
    std::string text;
    DIR* folder = opendir((dir_ + "/zrntemp").c_str());
    while (dirent* entry = folder ? readdir(folder) : nullptr) {
      std::string name = entry->d_name;
      if (name.rfind("zrnhg_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".dbg")
        text += e2e::ReadFile(dir_ + "/zrntemp/" + name);
    }
    if (folder) closedir(folder);
    return text;
  }

  const std::string bin_ = DOMSIM_BIN_DIR;
  std::string dir_;
  pid_t server_ = 0;
  e2e::NotesRuntime runtime_;
  qn::ManagementPeer peer_;
};

#endif  // AGENT_HG_TESTS_AGENT_SERVER_FIXTURE_H
