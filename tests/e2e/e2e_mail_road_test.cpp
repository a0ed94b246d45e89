// The product at work on real processes: a server set up with
// "domsim setup --product" (the hook in every process, zrnemf and zrnreal in
// ServerTasks). Mail deposited by the smtp process is held by the hook in
// that process, routed by zrnemf to zrnreal, scanned and acted on, and
// delivered by the router only when released; forged product items on a
// submitted or deposited mail do not let it skip the scan.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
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
    ASSERT_TRUE(e2e::WaitUntil([] { return ScanTaskTakesMail(); }, 20000)) << e2e::ReadFile(dir_ + "/server.out");
  }
  // zrnreal owns the mail scan queue while it runs.
  static bool ScanTaskTakesMail() {
    KvEventQueue q;
    return q.Open(KV_MAIL_QUEUE) == NOERROR;
  }
  bool Console(const std::string& command, std::string* answer = nullptr) {
    std::string text, error;
    bool ok = domsim::ConsoleClient::Send(dir_, command, &text, &error);
    if (answer) *answer = text;
    return ok;
  }
  // The processes of this data directory that run as `task`.
  std::vector<pid_t> TaskProcesses(const std::string& task) const {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
      pid_t pid = atoi(entry->d_name);
      if (pid <= 0) continue;
      std::string base = std::string("/proc/") + entry->d_name;
      std::string argv0 = e2e::ReadFile(base + "/cmdline");
      argv0 = argv0.substr(0, argv0.find('\0'));
      char cwd[4096] = {0};
      ssize_t n = readlink((base + "/cwd").c_str(), cwd, sizeof cwd - 1);
      if (argv0 == task && n > 0 && std::string(cwd, n) == dir_) pids.push_back(pid);
    }
    if (proc) closedir(proc);
    return pids;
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
  int CopiesIn(const std::string& db, const std::string& messageId, const std::string& subject = "") const {
    return domsim::ProductOutcomeReader(dir_).CopiesIn(db, messageId, subject);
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
    EXPECT_EQ(CopiesIn("mail/bbaker.nsf", ids[i]), 0);
  }
}

}  // namespace
