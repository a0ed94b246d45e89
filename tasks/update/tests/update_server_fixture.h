// update_server_fixture.h - the end-to-end fixture of the update, monitor
// and scheduler tasks: a data directory set up with the whole product (the
// hook, zrnemf and zrnreal, and the tasks a test adds in front of them), the
// test's signing key installed as the product's, the simulated server
// started and stopped, mail deposited through the smtp process, an update
// source served on a loopback port, and the logs read back.
#ifndef UPDATE_TESTS_UPDATE_SERVER_FIXTURE_H
#define UPDATE_TESTS_UPDATE_SERVER_FIXTURE_H

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console_socket.h"
#include "demo_samples.h"
#include "document_items.h"
#include "e2e_support.h"
#include "notes/mq.h"
#include "notes/runtime.h"
#include "notes_runtime.h"
#include "product_outcome.h"
#include "program_runner.h"
#include "update_source.h"

class UpdateServerTest : public ::testing::Test {
 protected:
  // extraTasks start before the product's tasks (the monitor first, so
  // that the others find its queue).
  explicit UpdateServerTest(const char* prefix, std::string extraTasks = "")
      : prefix_(prefix), extraTasks_(std::move(extraTasks)) {}

  void SetUp() override {
    std::string pattern = std::string("/tmp/") + prefix_ + "_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
    dir_ = pattern;
    install_ = dir_ + "/zrninstall";
    std::vector<std::string> args = {"setup", dir_, "--product"};
    if (!extraTasks_.empty()) args.insert(args.end(), {"--tasks", extraTasks_});
    std::string output;
    ASSERT_EQ(0, domsim::ProgramRunner::Run(bin_ + "/domsim", args, &output)) << output;
    ASSERT_EQ(NOERROR, runtime_.Open(dir_));
    ASSERT_TRUE(key_.WritePublicKey(install_ + "/program/latest/zrnupdate.pub"));
    source_.reset(new kvu_test::UpdateSource(dir_ + "/source", key_));
    // Every virus found is quarantined; no hourly update of the shipped
    // rule starts in the middle of a test.
    Set("zrn/zrconf.nsf", "MailConfiguration", {e2e::TextItem("ActiveAction", {"0"}),
                                                 e2e::TextItem("ActiononVirus", {"Q"})});
    Set("zrn/zrconf.nsf", "PatternUpdate", {e2e::TextItem("ActiveRule", {"N"})});
    // Mail stays held while the scan task is away.
    Set("zrn/zrconf.nsf", "LocalSettings", {e2e::TextItem("ZRStopmail", {"Y"})});
  }
  void TearDown() override {
    if (server_ != 0) {
      Console("quit");
      e2e::AwaitServerStop(server_);
    }
    http_.Stop();
    runtime_.Close();
    for (const char* name : {"NOTES_SA_TIME_SCALE", "NOTES_SA_TIME_ANCHOR"}) unsetenv(name);
    if (!HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  void Set(const std::string& db, const std::string& form, const std::vector<e2e::DocumentItem>& items) {
    STATUS status = NOERROR;
    EXPECT_GT(e2e::SetDocumentItems(db, form, items, &status), 0) << form;
    EXPECT_EQ(NOERROR, status) << form;
  }

  void StartServer() {
    server_ =
        domsim::ProgramRunner::Start(bin_ + "/server", {dir_, "--no-stdin", "--grace", "10"}, dir_ + "/server.out");
    ASSERT_NE(0, server_);
    ASSERT_TRUE(e2e::WaitUntil([] { return QueueExists("MQ$ZRNREAL") && QueueExists("KV_EMFILTER_QUEUE"); }, 30000))
        << Logs();
  }
  static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
  static bool QueueExists(const char* name) {
    MQHANDLE q = 0;
    if (MQOpen(name, 0, &q) != NOERROR) return false;
    MQClose(q, 0);
    return true;
  }
  std::string Console(const std::string& command) {
    std::string text, error;
    domsim::ConsoleClient::Send(dir_, command, &text, &error);
    return text;
  }
  std::string Log() const { return e2e::ReadFile(dir_ + "/console.log"); }
  std::string Logs() const { return Log() + e2e::ReadFile(dir_ + "/server.out"); }
  size_t CountInLog(const std::string& text) const { return e2e::CountOf(Log(), text); }
  // The debug logs of a task, one after the other.
  std::string DebugLog(const std::string& task) const {
    std::string text;
    DIR* folder = opendir((dir_ + "/zrntemp").c_str());
    while (dirent* entry = folder ? readdir(folder) : nullptr) {
      std::string name = entry->d_name;
      if (name.rfind(task + "_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".dbg")
        text += e2e::ReadFile(dir_ + "/zrntemp/" + name);
    }
    if (folder) closedir(folder);
    return text;
  }
  // The processes of this data directory that run as `task`.
  std::vector<pid_t> TaskProcesses(const std::string& task) const { return e2e::TaskProcesses(dir_, task); }
  static bool AllGone(const std::vector<pid_t>& pids) { return e2e::AllGone(pids); }
  // Loads a task and waits until its process has ended.
  void RunToEnd(const std::string& command, const std::string& task, int limitMs = 120000) {
    size_t ended = CountInLog("The update task stopped.");
    Console(command);
    ASSERT_TRUE(e2e::WaitUntil([&] { return !TaskProcesses(task).empty() || CountInLog("The update task stopped.") > ended; },
                               20000))
        << Logs();
    ASSERT_TRUE(e2e::WaitUntil([&] { return TaskProcesses(task).empty(); }, limitMs)) << Logs();
  }

  // One mail deposited through the smtp process; its message id.
  std::string Deposit(const std::string& id, const std::string& subject,
                      const std::vector<domsim::DemoAttachment>& attachments) {
    std::string file = dir_ + "/" + id + ".eml";
    std::ofstream(file, std::ios::binary)
        << domsim::DemoSamples::Compose(id, "alice@example.test", subject, "Hello.", attachments);
    std::string output;
    EXPECT_EQ(0, domsim::ProgramRunner::Run(bin_ + "/smtp", {dir_, file}, &output)) << output;
    size_t tab = output.find('\t');
    return tab == std::string::npos ? "" : output.substr(tab + 1, output.find('\t', tab + 1) - tab - 1);
  }
  // Whether the mail ended in quarantine (true) or in alice's mail file
  // (false); waits until it is in one of them.
  bool Quarantined(const std::string& messageId) {
    domsim::ProductOutcomeReader reader(dir_);
    bool settled = e2e::WaitUntil(
        [&] {
          return reader.CopiesIn("zrn/zrquar.nsf", messageId, "") > 0 || reader.CopiesIn("mail/aable.nsf", messageId, "") > 0;
        },
        60000);
    EXPECT_TRUE(settled) << messageId << "\n" << Logs();
    return reader.CopiesIn("zrn/zrquar.nsf", messageId, "") > 0;
  }

  // The installed main virus pattern with a signature for `sample` added,
  // sealed as version `version` (the file the engine loads is named by
  // the version: (version / 100) % 1000).
  std::string NewerPattern(uint32_t version, const std::string& sample, const std::string& detection) {
    std::string base = e2e::ReadFile(install_ + "/pattern/noksi/kqz$vpn.002");
    std::string body = base.substr(base.find('\n') + 1);
    std::string hex;
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char c : sample) {
      hex += kHex[c >> 4];
      hex += kHex[c & 15];
    }
    body += "@info|" + detection + "|5|Trojan|Trojan|Update test\n" + detection + ":0:*:" + hex + "\n";
    char header[96];
    snprintf(header, sizeof header, "#NOKSI-PATTERN version=%u crc32=%08lx\n", version,
             crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return header + body;
  }
  // Serves the source folder and points the on-demand update settings at it.
  void ServeSource(const std::vector<std::string>& components) {
    ASSERT_TRUE(http_.Start(source_->folder()));
    Set("zrn/zrconf.nsf", "OnDemandUpdate",
        {e2e::TextItem("PXServer", {http_.url()}), e2e::TextItem("UpdateSource", {"1"}),
         e2e::TextItem("Components", components)});
  }
  // The value of a statistic as "show stat" prints it.
  std::string Statistic(const std::string& name) {
    std::string all = Console("show stat ZRN");
    size_t at = all.find(name);
    if (at == std::string::npos) return "";
    size_t equals = all.find('=', at);
    size_t end = all.find('\n', at);
    std::string value = all.substr(equals + 1, end - equals - 1);
    while (!value.empty() && value[0] == ' ') value.erase(0, 1);
    return value;
  }

  const std::string bin_ = DOMSIM_BIN_DIR;
  std::string dir_, install_;
  pid_t server_ = 0;
  e2e::NotesRuntime runtime_;
  kvu_test::SigningKey key_;
  std::unique_ptr<kvu_test::UpdateSource> source_;
  kvu_test::StaticHttpServer http_;

 private:
  const char* prefix_;
  std::string extraTasks_;
};

#endif  // UPDATE_TESTS_UPDATE_SERVER_FIXTURE_H
