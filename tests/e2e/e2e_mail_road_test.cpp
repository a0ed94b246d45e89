// The product at work on real processes: a server set up with
// "domsim setup --product" (the hook in every process, zrnemf and zrnreal in
// ServerTasks). Mail deposited by the smtp process is held by the hook in
// that process, routed by zrnemf to zrnreal, scanned and acted on, and
// delivered by the router only when released; forged product items on a
// submitted or deposited mail do not let it skip the scan.
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "KvEventQueue.h"
#include "StringPool.h"
#include "console_socket.h"
#include "demo_samples.h"
#include "e2e_support.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "notes_mail_composer.h"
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
    ASSERT_NE(ini.find("ServerTasks=Router,zrnemf,zrnreal"), std::string::npos) << ini;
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
  // Sets one item of the local settings document (zrnreal writes the
  // notes.ini values the hook reads, such as ZrStopMail, from it).
  void SetLocalSetting(const char* item, const std::vector<std::string>& values) {
    if (!runtime_) StartRuntime();
    domsim::DbGuard conf;
    ASSERT_EQ(NOERROR, conf.Open("zrn/zrconf.nsf"));
    std::vector<NOTEID> docs;
    ASSERT_EQ(NOERROR, domsim::ListDocuments(conf.get(), &docs));
    for (NOTEID id : docs) {
      domsim::NoteGuard note;
      if (note.Open(conf.get(), id) != NOERROR || note.Text("Form") != "LocalSettings") continue;
      ASSERT_EQ(NOERROR, note.SetTextList(item, values));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    }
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
    ASSERT_TRUE(e2e::WaitUntil([] { return ScanTaskTakesMail() && EventFilterTakesEvents(); }, 20000))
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
  static bool AllReaped(const std::vector<pid_t>& pids) { return e2e::AllGone(pids); }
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

enum class Expect { kDelivered, kCleaned, kDeleted };

struct RoadCase {
  const char* file;  // of DemoSamples::Write
  const char* subject;
  Expect expect;
};

TEST_F(MailRoadE2E, EachSampleIsHeldScannedAndActedOnBeforeTheRouterSeesIt) {
  std::vector<domsim::DemoSample> written;
  std::string error;
  ASSERT_TRUE(domsim::DemoSamples::Write(samples_, &written, &error)) << error;
  const RoadCase cases[] = {
      {"10-clean.eml", "Demo: clean mail", Expect::kDelivered},
      {"11-eicar-attached.eml", "Demo: EICAR attached", Expect::kDeleted},
      {"12-eicar-nested-zip.eml", "Demo: EICAR in a nested zip", Expect::kDeleted},
      {"13-cleanable.eml", "Demo: cleanable infection", Expect::kCleaned},
  };
  // The shipped rules: the virus scan acts as the engine recommends.
  AddIni("ZRNEMDebug=1");
  StartServer();
  std::vector<std::string> files, subjects;
  for (const RoadCase& c : cases) {
    files.push_back(samples_ + "/" + c.file);
    subjects.push_back(c.subject);
  }
  std::vector<Deposited> mails = Deposit(files);
  ASSERT_EQ(mails.size(), 4u);
  ASSERT_TRUE(e2e::WaitUntil([&] { return Settled(mails, subjects); }, 30000)) << Logs();
  // Held in the smtp process itself, before the router could take it.
  EXPECT_NE(e2e::ReadFile(dir_ + "/zrntemp/zrnext.dbg").find("Get the event [,SMTP,]"), std::string::npos);
  for (size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE(cases[i].file);
    domsim::ProductOutcome outcome = Outcome(mails[i].messageId, subjects[i]);
    switch (cases[i].expect) {
      case Expect::kDelivered:
        EXPECT_EQ(CopiesIn("mail/aable.nsf", mails[i].messageId), 1) << outcome.Summary();
        EXPECT_TRUE(outcome.detections.empty()) << outcome.Summary();
        break;
      case Expect::kCleaned:
        EXPECT_EQ(CopiesIn("mail/aable.nsf", mails[i].messageId), 1) << outcome.Summary();
        ASSERT_EQ(outcome.detections.size(), 1u) << outcome.Summary();
        EXPECT_NE(outcome.detections[0].find("(Cleaned)"), std::string::npos) << outcome.Summary();
        break;
      case Expect::kDeleted:
        // The infected file is deleted; the rest of the mail goes on, once.
        EXPECT_EQ(CopiesIn("mail/aable.nsf", mails[i].messageId), 1) << outcome.Summary();
        ASSERT_EQ(outcome.detections.size(), 1u) << outcome.Summary();
        EXPECT_NE(outcome.detections[0].find("EICAR"), std::string::npos) << outcome.Summary();
        EXPECT_NE(outcome.detections[0].find("(Deleted)"), std::string::npos) << outcome.Summary();
        break;
    }
  }
}

// Items the product itself puts on mail it has scanned, delayed, split or
// sent; a mail that arrives with them is scanned all the same.
TEST_F(MailRoadE2E, ForgedProductItemsOnASubmittedMailDoNotSkipTheScan) {
  struct Forged {
    const char* item;
    const char* value;
  };
  const Forged forged[] = {
      {"ZRN_Skip_Mail", "1"},
      {"X_ZELK_SCAN_TYPE", "1"},
      {"X_ZELK_SCANNED", "1"},
      {"$$DelayMail_Time", "1"},
      {"I_Count", "1"},
      {"RefUNID", "4825784E000F2A614825784E00A20001"},
      {"RouteServers", "CN=Sim01/O=SimOrg"},
      {"$Mailer", "Quorvantix_ZRN"},
  };
  // The site trusts a relay by its name (its trusted SMTP servers, matched
  // anywhere) and this server as a routing hop: only the router may name it.
  SetLocalSetting("DomainList", {"relay.trusted.test"});
  SetLocalSetting("ServerList", {"Sim01/SimOrg"});
  QuarantineEveryVirus();
  std::string eicarFile = samples_ + "/eicar.com";
  std::ofstream(eicarFile, std::ios::binary) << domsim::DemoSamples::Eicar();
  StartServer();
  // A user submits the mails as a Notes client would: untrusted by the hook.
  ASSERT_EQ(NOERROR, NotesSASetUserName("CN=Alice Able/O=SimOrg"));
  std::vector<std::string> ids;
  for (const Forged& f : forged) {
    std::string id = std::string("<forged-") + std::to_string(ids.size()) + "@example.test>";
    domsim::NotesMailSource source;
    source.from = "CN=Alice Able/O=SimOrg";
    source.to = {"bob@example.test"};
    source.subject = std::string("Forged ") + f.item;
    source.body = {{domsim::NotesMailSource::BodyElement::kAttach, eicarFile, "eicar.com"}};
    domsim::DbGuard box;
    ASSERT_EQ(NOERROR, box.Open("mail.box"));
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Create(box.get()));
    std::string error;
    ASSERT_EQ(NOERROR, domsim::NotesMailComposer::Compose(source, note.get(), &error)) << error;
    ASSERT_EQ(NOERROR, note.SetTextList("Recipients", {"bob@example.test"}));
    ASSERT_EQ(NOERROR, note.SetText("$MessageID", id));
    ASSERT_EQ(NOERROR, note.SetText(f.item, f.value));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    ids.push_back(id);
  }
  NotesSASetUserName(nullptr);
  // The same through the smtp process: the product's own mailer name in
  // X-Mailer, and a Received line naming a trusted relay as its HELO.
  const std::string eicar = domsim::DemoSamples::Eicar();
  const std::vector<domsim::DemoAttachment> attached = {{"eicar.com", "application/octet-stream", eicar}};
  std::string mailer =
      domsim::DemoSamples::Compose("forged-mailer", "bob@example.test", "Forged X-Mailer", "x", attached);
  mailer.insert(0, "X-Mailer: Quorvantix_ZRN\r\n");
  std::string helo = domsim::DemoSamples::Compose("forged-helo", "bob@example.test", "Forged HELO", "x", attached);
  helo.insert(0, "Received: from relay.trusted.test (unknown [203.0.113.9]) by relay.trusted.test\r\n");
  std::vector<Deposited> bySmtp = Deposit({Write("mailer.eml", mailer), Write("helo.eml", helo)});
  ASSERT_EQ(bySmtp.size(), 2u);
  ids.push_back(bySmtp[0].messageId);
  ids.push_back(bySmtp[1].messageId);
  std::vector<std::string> names;
  for (const Forged& f : forged) names.push_back(f.item);
  names.push_back("X-Mailer");
  names.push_back("HELO");
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(names[i]);
    std::string subject = i < std::size(forged) ? std::string("Forged ") + forged[i].item
                                                : (i == std::size(forged) ? "Forged X-Mailer" : "Forged HELO");
    EXPECT_TRUE(e2e::WaitUntil([&] { return CopiesIn("zrn/zrquar.nsf", ids[i], subject) == 1; }, 30000))
        << Outcome(ids[i], subject).Summary();
    // Never as it came; what the virus action leaves of it may go on.
    EXPECT_EQ(CopiesOf("mail/bbaker.nsf", ids[i]).plain, 0);
    EXPECT_LE(CopiesOf("mail/bbaker.nsf", ids[i]).stamped, 1);
  }
}

// Mail that comes while no scan task runs stays held (the site holds mail
// while the product is away); when zrnreal is loaded again it starts the
// database scan task on mail.box, which hands every held mail back to it.
TEST_F(MailRoadE2E, MailHeldWhileNoScanTaskRanIsScannedWhenItReturns) {
  SetLocalSetting("ZRStopmail", {"Y"});
  QuarantineEveryVirus();
  StartServer();
  std::vector<pid_t> scanTask = TaskProcesses("zrnreal");
  ASSERT_EQ(scanTask.size(), 1u);
  kill(scanTask[0], SIGKILL);
  ASSERT_TRUE(e2e::WaitUntil([&] { return AllReaped(scanTask) && !ScanTaskTakesMail(); }, 10000));
  const std::vector<domsim::DemoAttachment> eicar = {
      {"eicar.com", "application/octet-stream", domsim::DemoSamples::Eicar()}};
  std::vector<std::string> subjects = {"While away: clean", "While away: EICAR", "While away: clean, two"};
  std::vector<Deposited> mails = Deposit(
      {Write("clean.eml", domsim::DemoSamples::Compose("away-clean", "alice@example.test", subjects[0], "Hello.", {})),
       Write("infected.eml",
             domsim::DemoSamples::Compose("away-eicar", "alice@example.test", subjects[1], "Attached.", eicar)),
       Write("two.eml", domsim::DemoSamples::Compose("away-two", "alice@example.test, bob@example.test", subjects[2],
                                                     "Hello both.", {}))});
  ASSERT_EQ(mails.size(), 3u);
  domsim::MailTracker tracker(dir_);
  ASSERT_TRUE(e2e::WaitUntil([&] { return tracker.RouterIsIdle(); }, 10000));
  for (const Deposited& mail : mails) {
    domsim::MailLocation where = tracker.Locate(mail.messageId);
    EXPECT_TRUE(where.inMailBox && where.mailFiles.empty()) << where.Describe();
  }

  ASSERT_TRUE(Console("load zrnreal"));
  ASSERT_TRUE(e2e::WaitUntil([&] { return Settled(mails, subjects); }, 30000)) << Logs();
  EXPECT_NE(Logs().find("Releasing the held mail of mail.box."), std::string::npos) << Logs();
  EXPECT_EQ(CopiesOf("mail/aable.nsf", mails[0].messageId).plain, 1);
  // The infected mail is quarantined once and never delivered as it came;
  // what the virus action leaves of it goes on at most once.
  domsim::ProductOutcome infected = Outcome(mails[1].messageId, subjects[1]);
  EXPECT_EQ(CopiesIn("zrn/zrquar.nsf", mails[1].messageId, subjects[1]), 1) << infected.Summary();
  EXPECT_EQ(CopiesOf("mail/aable.nsf", mails[1].messageId).plain, 0) << infected.Summary();
  EXPECT_LE(CopiesOf("mail/aable.nsf", mails[1].messageId).stamped, 1) << infected.Summary();
  ASSERT_EQ(infected.detections.size(), 1u) << infected.Summary();
  EXPECT_NE(infected.detections[0].find("EICAR"), std::string::npos) << infected.Summary();
  EXPECT_EQ(CopiesOf("mail/aable.nsf", mails[2].messageId).plain, 1);
  EXPECT_EQ(CopiesOf("mail/bbaker.nsf", mails[2].messageId).plain, 1);
  // Nothing stays held (the notifications of the virus find go on too).
  domsim::ProductOutcomeReader reader(dir_);
  EXPECT_TRUE(e2e::WaitUntil([&] { return reader.PendingInMailBoxes() == 0; }, 30000)) << Logs();
}

// zrndbs loaded from the console: one run per load, then it ends. A wrong
// argument count shows the usage and runs nothing; the product's own
// databases are never taken up; a database other than a mailbox is named
// as skipped (this build scans no databases).
TEST_F(MailRoadE2E, TheDatabaseScanTaskRunsOnceAndEnds) {
  StartServer();
  auto log = [&] { return e2e::ReadFile(dir_ + "/console.log"); };
  // zrnreal's start hands mail.box over through one run first.
  ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::CountOf(log(), "ZRN database scan finished.") == 1; }, 20000)) << Logs();
  struct Run {
    const char* command;
    const char* expected;  // a line the run writes
    bool started;          // whether the task got past its arguments
  };
  const Run runs[] = {
      {"load zrndbs -debug", "Usage: load zrndbs", false},
      {"load zrndbs -manual zrn/zrconf.nsf", "ZRN database scan finished.", true},
      {"load zrndbs -manual names.nsf", "zrndbs: names.nsf skipped", true},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.command);
    size_t starts = e2e::CountOf(log(), "ZRN database scan task is starting.");
    size_t finished = e2e::CountOf(log(), "ZRN database scan finished.");
    size_t expected = e2e::CountOf(log(), run.expected);
    ASSERT_TRUE(Console(run.command));
    ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::CountOf(log(), run.expected) > expected; }, 20000)) << Logs();
    ASSERT_TRUE(e2e::WaitUntil([&] { return TaskProcesses("zrndbs").empty(); }, 20000));
    EXPECT_EQ(e2e::CountOf(log(), "ZRN database scan task is starting."), starts + (run.started ? 1 : 0));
    EXPECT_EQ(e2e::CountOf(log(), "ZRN database scan finished."), finished + (run.started ? 1 : 0));
  }
  EXPECT_EQ(e2e::CountOf(log(), "Releasing the held mail of"), 1u) << "only zrnreal's start hands mail over";
}

// zrnreal and zrnemf die by SIGKILL at random moments while mail keeps
// coming, and are loaded again: no mail is lost, none delivered twice,
// none released unscanned. The site holds mail while the product is away,
// and every load of zrnreal hands the held mail back to it; the last kill
// is of zrnreal, after the last mail, so that mail held while only zrnemf
// was away is handed back too. ZRN_E2E_KILL_MAILS sets the number of mails.
TEST_F(MailRoadE2E, KilledScanTasksLoseNoMailDeliverNoneTwiceAndReleaseNoneUnscanned) {
  const char* count = getenv("ZRN_E2E_KILL_MAILS");
  const int total = count != nullptr && atoi(count) > 0 ? atoi(count) : 2000;
  const int batch = 50;
  SetLocalSetting("ZRStopmail", {"Y"});
  QuarantineEveryVirus();
  StartServer();
  std::mt19937 random(20261217);
  std::vector<Deposited> mails;
  std::vector<bool> infected;
  std::vector<std::string> subjects;
  const std::vector<domsim::DemoAttachment> eicar = {
      {"eicar.com", "application/octet-stream", domsim::DemoSamples::Eicar()}};
  int kills = 0;
  // A kill, and the load again; the next kill comes only once the loaded
  // task has taken up its queue again (a task killed over and over before
  // it could scan anything would be a crash loop, not a random kill).
  auto killAndLoad = [&](const char* task) {
    const bool scanTask = strcmp(task, "zrnreal") == 0;
    std::vector<pid_t> killed = TaskProcesses(task);
    for (pid_t pid : killed) {
      kill(pid, SIGKILL);
      ++kills;
    }
    // Gone only once the server has reaped it: until then its queues count
    // as alive and a new instance would take them over.
    EXPECT_TRUE(e2e::WaitUntil([&] { return AllReaped(killed); }, 10000)) << task;
    EXPECT_TRUE(Console(std::string("load ") + task));
    EXPECT_TRUE(e2e::WaitUntil([&] { return scanTask ? ScanTaskTakesMail() : EventFilterTakesEvents(); }, 20000))
        << task;
  };
  for (int first = 0; first < total; first += batch) {
    std::vector<std::string> files;
    for (int i = first; i < first + batch && i < total; ++i) {
      bool bad = i % 5 == 0;
      std::string id = "kill-" + std::to_string(i);
      std::string subject = "Kill test " + std::to_string(i);
      // Every other clean mail goes to two recipients; an infected one to one.
      std::string to = !bad && i % 2 == 0 ? "alice@example.test, bob@example.test" : "alice@example.test";
      files.push_back(
          Write(id + ".eml", domsim::DemoSamples::Compose(id, to, subject, "Mail " + std::to_string(i),
                                                          bad ? eicar : std::vector<domsim::DemoAttachment>{})));
      infected.push_back(bad);
      subjects.push_back(subject);
    }
    std::vector<Deposited> stored = Deposit(files);
    ASSERT_EQ(stored.size(), files.size());
    mails.insert(mails.end(), stored.begin(), stored.end());
    if (random() % 3 == 0) {
      usleep(static_cast<useconds_t>(random() % 400) * 1000);  // while the batch is on the road
      killAndLoad(random() % 2 ? "zrnreal" : "zrnemf");
    }
  }
  ASSERT_TRUE(e2e::WaitUntil([&] { return ScanTaskTakesMail() && !TaskProcesses("zrnemf").empty(); }, 20000));
  killAndLoad("zrnreal");
  ASSERT_GT(kills, 1);
  RecordProperty("kills", kills);

  domsim::ProductOutcomeReader reader(dir_);
  ASSERT_TRUE(e2e::WaitUntil([&] { return reader.PendingInMailBoxes() == 0; }, 180000)) << Logs();
  std::map<std::string, Copies> alice = CopiesByMessageId("mail/aable.nsf");
  std::map<std::string, Copies> bob = CopiesByMessageId("mail/bbaker.nsf");
  std::map<std::string, int> quarantined = reader.CountByItem("zrn/zrquar.nsf", "$MessageID");
  auto countOf = [](std::map<std::string, int>& counts, const std::string& id) {
    auto found = counts.find(id);
    return found == counts.end() ? 0 : found->second;
  };
  auto copiesOf = [](std::map<std::string, Copies>& counts, const std::string& id) {
    auto found = counts.find(id);
    return found == counts.end() ? Copies() : found->second;
  };
  int lost = 0, twice = 0, unscanned = 0, shown = 0;
  for (size_t i = 0; i < mails.size(); ++i) {
    const std::string& id = mails[i].messageId;
    int inQuarantine = countOf(quarantined, id);
    Copies toAlice = copiesOf(alice, id);
    Copies toBob = copiesOf(bob, id);
    bool bobToo = !infected[i] && i % 2 == 0;
    int before = lost + twice + unscanned;
    if (infected[i]) {
      // Quarantined once, never delivered as it came; what the virus action
      // leaves of it goes on at most once.
      unscanned += toAlice.plain > 0;
      lost += inQuarantine == 0;
      twice += (inQuarantine > 1) + (toAlice.stamped > 1) + (toBob.plain + toBob.stamped > 0);
    } else {
      lost += (toAlice.plain == 0) + (bobToo && toBob.plain == 0);
      twice += (toAlice.plain > 1) + (toBob.plain > 1) + (!bobToo && toBob.plain > 0);
      unscanned += inQuarantine + toAlice.stamped + toBob.stamped;  // a clean mail has nothing to act on
    }
    if (lost + twice + unscanned != before && ++shown <= 5) {
      ADD_FAILURE() << mails[i].file << ": alice " << toAlice.plain << "+" << toAlice.stamped << ", bob " << toBob.plain
                    << "+" << toBob.stamped << ", quarantined " << inQuarantine << "; "
                    << reader.Read(id, subjects[i]).Summary();
    }
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(unscanned, 0);
}

}  // namespace
