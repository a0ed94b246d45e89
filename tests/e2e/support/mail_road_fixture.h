// mail_road_fixture.h - the end-to-end fixture of the product on the mail
// road: a data directory set up with "domsim setup --product" (the hook in
// every process, zrnemf and zrnreal in ServerTasks), the test process
// attached to it as a Notes runtime, the server started and stopped, mail
// deposited through the smtp process, and what became of each mail read
// back from the mail files and the product's databases.
#ifndef TESTS_E2E_SUPPORT_MAIL_ROAD_FIXTURE_H
#define TESTS_E2E_SUPPORT_MAIL_ROAD_FIXTURE_H

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KvEventQueue.h"
#include "StringPool.h"
#include "console_socket.h"
#include "e2e_support.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "notes/stats.h"
#include "notes_handles.h"
#include "product_outcome.h"
#include "program_runner.h"

namespace {

const std::string kBin = DOMSIM_BIN_DIR;

struct Deposited {
  std::string file;
  std::string messageId;
  std::string subject;
};

class MailRoadE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrn_road_e2e_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    samples_ = dir_ + "/samples";
    ASSERT_EQ(0, mkdir(samples_.c_str(), 0755));
    std::string output;
    ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/domsim", {"setup", dir_, "--product"}, &output)) << output;
    std::string ini = e2e::ReadFile(dir_ + "/notes.ini");
    ASSERT_NE(ini.find("ServerTasks=Router,zrnmon,zrnemf,zrnreal"), std::string::npos) << ini;
    ASSERT_NE(ini.find("EXTMGR_ADDINS=libzrnext.so"), std::string::npos) << ini;
  }
  void TearDown() override {
    if (server_ != 0) {
      Console("quit");
      e2e::AwaitServerStop(server_);
    }
    if (runtime_) NotesTerm();
    if (!HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void AddIni(const std::string& line) { std::ofstream(dir_ + "/notes.ini", std::ios::app) << line << "\n"; }
  void StartRuntime() {
    std::string arg = "=" + dir_ + "/notes.ini";
    char program[] = "e2e";
    char* argv[] = {program, &arg[0], nullptr};
    ASSERT_EQ(NOERROR, NotesInitExtended(2, argv));
    runtime_ = true;
  }
  // Changes every document of a form in zrn/zrconf.nsf and saves it.
  void ChangeConfigDocuments(const char* form, const std::function<void(domsim::NoteGuard&)>& change) {
    if (!runtime_) StartRuntime();
    domsim::DbGuard conf;
    ASSERT_EQ(NOERROR, conf.Open("zrn/zrconf.nsf"));
    std::vector<NOTEID> docs;
    ASSERT_EQ(NOERROR, domsim::ListDocuments(conf.get(), &docs));
    for (NOTEID id : docs) {
      domsim::NoteGuard note;
      if (note.Open(conf.get(), id) != NOERROR || note.Text("Form") != form) continue;
      change(note);
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    }
  }
  // Sets one item of the local settings document (zrnreal writes the
  // notes.ini values the hook reads, such as ZrStopMail, from it).
  void SetLocalSetting(const char* item, const std::vector<std::string>& values) {
    ChangeConfigDocuments("LocalSettings",
                          [&](domsim::NoteGuard& note) { ASSERT_EQ(NOERROR, note.SetTextList(item, values)); });
  }
  // The shipped virus rule acts as the engine recommends (it deletes the
  // EICAR file and delivers the rest); these tests quarantine every virus.
  void QuarantineEveryVirus() {
    if (!runtime_) StartRuntime();
    domsim::DbGuard conf;
    ASSERT_EQ(NOERROR, conf.Open("zrn/zrconf.nsf"));
    std::vector<NOTEID> docs;
    ASSERT_EQ(NOERROR, domsim::ListDocuments(conf.get(), &docs));
    for (NOTEID id : docs) {
      domsim::NoteGuard note;
      if (note.Open(conf.get(), id) != NOERROR || note.Text("Form") != "MailConfiguration" ||
          note.Text("EnableVirusScan") != "Y")
        continue;
      ASSERT_EQ(NOERROR, note.SetText("ActiveAction", "0"));
      ASSERT_EQ(NOERROR, note.SetText("ActiononVirus", "Q"));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    }
  }
  void StartServer() {
    if (!runtime_) StartRuntime();
    server_ =
        domsim::ProgramRunner::Start(kBin + "/server", {dir_, "--no-stdin", "--grace", "5"}, dir_ + "/server.out");
    ASSERT_NE(0, server_);
    // Mail stored before the event filter owns its queue is not held (nor
    // scanned) while ZrStopMail is 0: both tasks must be there first.
    // (A loaded machine starts them in well over 20 s.)
    ASSERT_TRUE(e2e::WaitUntil([] { return ScanTaskTakesMail() && EventFilterTakesEvents(); }, 90000))
        << e2e::ReadFile(dir_ + "/server.out");
  }
  // zrnreal owns the mail scan queue while it runs.
  static bool ScanTaskTakesMail() {
    KvEventQueue q;
    return q.Open(KV_MAIL_QUEUE) == NOERROR;
  }
  // zrnemf owns the event queue the hook puts mail events on.
  static bool EventFilterTakesEvents() {
    KvEventQueue q;
    return q.Open(KV_EMFILTER_QUEUE) == NOERROR;
  }
  bool Console(const std::string& command, std::string* answer = nullptr) {
    std::string text, error;
    bool ok = domsim::ConsoleClient::Send(dir_, command, &text, &error);
    if (answer) *answer = text;
    return ok;
  }
  // The processes of this data directory that run as `task`.
  std::vector<pid_t> TaskProcesses(const std::string& task) const { return e2e::TaskProcesses(dir_, task); }
  static bool AllReaped(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
      if (kill(pid, 0) == 0 || errno != ESRCH) return false;
    }
    return true;
  }
  std::string Write(const std::string& name, const std::string& mail) {
    std::string path = samples_ + "/" + name;
    std::ofstream(path, std::ios::binary) << mail;
    return path;
  }
  // Deposits files through one smtp process.
  std::vector<Deposited> Deposit(const std::vector<std::string>& files) {
    std::vector<std::string> args = {dir_};
    args.insert(args.end(), files.begin(), files.end());
    std::string output;
    EXPECT_EQ(0, domsim::ProgramRunner::Run(kBin + "/smtp", args, &output)) << output;
    std::vector<Deposited> stored;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      Deposited mail;
      mail.file = line.substr(0, tab);
      mail.messageId = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
      stored.push_back(mail);
    }
    EXPECT_EQ(stored.size(), files.size()) << output;
    return stored;
  }
  domsim::ProductOutcome Outcome(const std::string& messageId, const std::string& subject) const {
    return domsim::ProductOutcomeReader(dir_).Read(messageId, subject);
  }
  // The product's statistic of that name ("ZRN" facility), 0 when not set.
  static double Statistic(const char* name) {
    double value = 0;
    StatTraverse(
        "ZRN", name,
        [](void* context, const char*, const char*, WORD type, void* found) -> STATUS {
          if (type == VT_NUMBER) *static_cast<double*>(context) = *static_cast<NUMBER*>(found);
          if (type == VT_LONG) *static_cast<double*>(context) = *static_cast<LONG*>(found);
          return NOERROR;
        },
        &value);
    return value;
  }
  static LONG StatLong(const char* name) { return static_cast<LONG>(Statistic(name)); }
  int CopiesIn(const std::string& db, const std::string& messageId, const std::string& subject = "") const {
    return domsim::ProductOutcomeReader(dir_).CopiesIn(db, messageId, subject);
  }
  // Copies of the mails in a mail file, per $MessageID: as they came, and
  // with the subject stamp of the virus action ("[Virus removed]": what the
  // action leaves of an infected mail goes on that way). The product's
  // own notifications are not counted.
  struct Copies {
    int plain = 0;
    int stamped = 0;
  };
  static std::map<std::string, Copies> CopiesByMessageId(const char* mailFile) {
    std::map<std::string, Copies> counts;
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open(mailFile) != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return counts;
    const std::string stamp = "[Virus removed]";
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) != NOERROR || !note.Text("$ZRNNotification").empty()) continue;
      std::string messageId = note.Text("$MessageID");
      if (messageId.empty()) continue;
      std::string subject = note.Text("Subject");
      bool stamped =
          subject.size() >= stamp.size() && subject.compare(subject.size() - stamp.size(), stamp.size(), stamp) == 0;
      ++(stamped ? counts[messageId].stamped : counts[messageId].plain);
    }
    return counts;
  }
  static Copies CopiesOf(const char* mailFile, const std::string& messageId) {
    std::map<std::string, Copies> counts = CopiesByMessageId(mailFile);
    auto found = counts.find(messageId);
    return found == counts.end() ? Copies() : found->second;
  }
  // The notes of mail.box for which `counts` is true (-1 when mail.box
  // cannot be read).
  static int CountInMailBox(const std::function<bool(domsim::NoteGuard&)>& counts) {
    domsim::DbGuard box;
    std::vector<NOTEID> ids;
    if (box.Open("mail.box") != NOERROR || domsim::ListDocuments(box.get(), &ids) != NOERROR) return -1;
    int count = 0;
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(box.get(), id) == NOERROR && counts(note)) ++count;
    }
    return count;
  }
  bool Settled(const std::vector<Deposited>& mails, const std::vector<std::string>& subjects) const {
    for (size_t i = 0; i < mails.size(); ++i) {
      if (!Outcome(mails[i].messageId, subjects[i]).Settled()) return false;
    }
    return true;
  }
  std::string Logs() const { return e2e::ReadFile(dir_ + "/console.log") + e2e::ReadFile(dir_ + "/server.out"); }

  std::string dir_, samples_;
  pid_t server_ = 0;
  bool runtime_ = false;
};

}  // namespace

#endif  // TESTS_E2E_SUPPORT_MAIL_ROAD_FIXTURE_H
