// The working databases of the database scan task damaged while the server
// is stopped - cut, one 4 KB page overwritten (at several offsets, one of
// them a page the open reads past but a write touches), all of it garbage,
// deleted - with ZrStopMail "Y" and "N". One data directory per group; for
// each damage the server is stopped, the database damaged, the server
// started and the task made to do its work:
// - zrndbs scans a database with a cleanable infection and an encrypted
//   document (quarantined whole), writing detection logs and the scan
//   history to zrn/zrvlog.nsf and the quarantine copy to zrn/zrquar.nsf.
//   What it cannot write is said on the console naming the database, a
//   document it cannot quarantine stays where it was (never lost), the run
//   ends (no crash), and once the database is whole again (or made again
//   from its template) the next run logs and keeps its history.
// Meanwhile mail keeps its road: an EICAR mail is never delivered, and with
// "Y" nothing is released unscanned.
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "database_damage.h"
#include "demo_samples.h"
#include "mail_road_fixture.h"
#include "mail_tracker.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/stats.h"
#include "scan_documents.h"

namespace {

using e2e::Damage;
using e2e::DatabaseDamage;

const char kDetectionLog[] = "zrn/zrvlog.nsf";
const char kQuarantine[] = "zrn/zrquar.nsf";
const char kScheduledRule[] = "4825784E000F2A614825784E00A10004";
const char kCleanable[] = "NOKSI-TEST-INFECTION:CLEANABLE-PAYLOAD-7F3A";
const char kFinished[] = "ZRN database scan finished.";
const char kStopped[] = "ZRN database scan stopped: the scan duration has passed.";

struct TaskDamage {
  Damage damage;
  int page;  // kPage: which 4 KB page (negative: from the end)
};

// Cut, garbage, deleted, and pages: the first after the header, the last,
// and the documents' table a fresh database opens past but a write goes to.
const TaskDamage kDamages[] = {{Damage::kCut, 0},  {Damage::kGarbage, 0}, {Damage::kDeleted, 0},
                               {Damage::kPage, 1}, {Damage::kPage, -1},   {Damage::kPage, 4}};

class TaskDbDamageE2E : public MailRoadE2E, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    MailRoadE2E::TearDown();
    unsetenv("NOTES_SA_TIME_SCALE");
  }
  bool StopMail() const { return GetParam(); }
  void StopServer() {
    Console("quit");
    e2e::AwaitServerStop(server_);
    server_ = 0;
  }
  // The first console line of the product or the task that names the
  // database, written after `from` bytes of the console log ("" if none).
  std::string SaidLine(const std::string& name, size_t from) const {
    std::string log = e2e::ReadFile(dir_ + "/console.log");
    if (log.size() <= from) return "";
    log = log.substr(from);
    for (size_t at = log.find(name); at != std::string::npos; at = log.find(name, at + 1)) {
      size_t line = log.rfind('\n', at);
      line = line == std::string::npos ? 0 : line + 1;
      std::string head = log.substr(line, at - line);
      if (head.find("ZRN") != std::string::npos || head.find("zrndbs") != std::string::npos)
        return log.substr(line, log.find('\n', at) - line);
    }
    return "";
  }
  bool Said(const std::string& name, size_t from) const { return !SaidLine(name, from).empty(); }
  // The damaged files the product kept aside when it made a database again.
  static std::vector<std::string> KeptAsideFiles(const std::string& path) {
    std::vector<std::string> files;
    glob_t found;
    if (glob((path + ".damaged-*").c_str(), 0, nullptr, &found) == 0) {
      for (size_t i = 0; i < found.gl_pathc; ++i) files.push_back(found.gl_pathv[i]);
      globfree(&found);
    }
    return files;
  }
  static bool KeptAside(const std::string& path) { return !KeptAsideFiles(path).empty(); }
  static void ClearKeptAside(const std::string& path) {
    for (const std::string& file : KeptAsideFiles(path)) unlink(file.c_str());
  }
  size_t LogSize() const { return e2e::ReadFile(dir_ + "/console.log").size(); }
  // The database whole again, the side files of the damaged one gone.
  static bool Restore(const std::string& kept, const std::string& path) {
    for (const char* side : {"", "-wal", "-shm"}) unlink((path + side).c_str());
    return e2e::DatabaseDamage::CopyFile(kept, path);
  }
  void Damaged(const std::string& path, const TaskDamage& d) {
    for (const char* side : {"-wal", "-shm"}) unlink((path + side).c_str());
    ASSERT_TRUE(DatabaseDamage::Apply(path, d.damage, d.page)) << path << " " << DatabaseDamage::Name(d.damage, d.page);
  }
  // Starts the server and waits for zrnreal's own hand-over run of
  // mail.box to end, so that its end message is not taken for the test's.
  void StartAndSettle() {
    size_t ends = Ends();
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_TRUE(e2e::WaitUntil([&] { return Ends() > ends && TaskProcesses("zrndbs").empty(); }, 30000)) << Logs();
  }
  size_t Ends() const {
    std::string log = e2e::ReadFile(dir_ + "/console.log");
    return e2e::CountOf(log, kFinished) + e2e::CountOf(log, kStopped);
  }
  // One scheduled run; false when it did not end in time.
  bool RunToEnd() {
    size_t ends = Ends();
    if (!Console(std::string("load zrndbs -schedule ") + kScheduledRule)) return false;
    return e2e::WaitUntil([&] { return Ends() > ends && TaskProcesses("zrndbs").empty(); }, 120000);
  }
  void SetRule(const std::map<std::string, std::vector<std::string>>& items) {
    ChangeConfigDocuments("PrescheduledConfiguration", [&](domsim::NoteGuard& note) {
      for (const auto& item : items) {
        if (!item.second.empty() && item.second[0].compare(0, 1, "#") == 0) {
          NUMBER number = atof(item.second[0].c_str() + 1);
          ASSERT_EQ(NOERROR, NSFItemSetNumber(note.get(), item.first.c_str(), &number));
        } else {
          ASSERT_EQ(NOERROR, note.SetTextList(item.first.c_str(), item.second));
        }
      }
    });
  }
  // The scheduled rule over one database: clean what can be cleaned,
  // quarantine an encrypted document whole. The test infection is a Trojan
  // and the shipped rule quarantines that category: its switch goes off so
  // that the cleanable action applies.
  void ScheduleOver(const std::string& path) {
    SetRule({{"SelectReplication", {"2"}},
             {"DatabasesInclude", {path}},
             {"DatabaseDirectoriesInclude", {""}},
             {"Duration", {"#0"}},
             {"IncScanYNBuf", {"N"}},
             {"ActiveAction", {"0"}},
             {"ActiononVirus", {"C"}},
             {"ActionOnNonClean", {"D"}},
             {"TrojanYN", {"N"}},
             {"USEncryptedYN", {"Y"}},
             {"USActionEncrypted", {"Q"}},
             {"NotifyforAnyVirus", {"0"}},
             {"DelvaEnable", {"0"}}});
  }
  // A new database to scan: a cleanable infection and an encrypted document.
  struct Scanned {
    std::string path;
    NOTEID cleanable = 0, encrypted = 0;
  };
  Scanned MakeDatabase(int number) {
    Scanned made;
    made.path = "damage/case" + std::to_string(number) + ".nsf";
    EXPECT_EQ(NOERROR, NSFDbCreate(made.path.c_str(), DBCLASS_NOTEFILE, TRUE));
    domsim::DbGuard db;
    EXPECT_EQ(NOERROR, db.Open(made.path.c_str()));
    made.cleanable = scan_documents::Add(db.get(), "cleanable " + std::to_string(number),
                                         std::string("x ") + kCleanable + " y\n", false, "Minutes.");
    made.encrypted = scan_documents::Add(db.get(), "encrypted " + std::to_string(number), "", true, "Secret.");
    EXPECT_NE(0u, made.cleanable);
    EXPECT_NE(0u, made.encrypted);
    return made;
  }
  // Documents of a product database whose items name the scanned database.
  int EffectsOf(const char* db, const std::string& path) {
    domsim::DbGuard guard;
    std::vector<NOTEID> docs;
    if (guard.Open(db) != NOERROR || domsim::ListDocuments(guard.get(), &docs) != NOERROR) return 0;
    int found = 0;
    for (NOTEID id : docs) {
      domsim::NoteGuard note;
      if (note.Open(guard.get(), id) != NOERROR) continue;
      if (note.Text("ZRN_EffectKey").find("|" + path + "|") != std::string::npos) ++found;
    }
    return found;
  }
  bool HasHistory(const std::string& path) {
    domsim::DbGuard log;
    std::vector<NOTEID> docs;
    if (log.Open(kDetectionLog) != NOERROR || domsim::ListDocuments(log.get(), &docs) != NOERROR) return false;
    for (NOTEID id : docs) {
      domsim::NoteGuard note;
      if (note.Open(log.get(), id) == NOERROR && note.Text("Form") == "DBHistory" && note.Text("Database") == path)
        return true;
    }
    return false;
  }
  bool NoteExists(const std::string& path, NOTEID id) {
    domsim::DbGuard db;
    domsim::NoteGuard note;
    return db.Open(path.c_str()) == NOERROR && note.Open(db.get(), id) == NOERROR;
  }
  // An EICAR mail deposited now: quarantined or held, never delivered.
  std::string DepositEicar(int number) {
    std::string id = "task-damage-" + std::to_string(number) + (StopMail() ? "-y" : "-n");
    std::string file = Write(id + ".eml", domsim::DemoSamples::Compose(id, "alice@example.test", "EICAR " + id,
                                                                       "See the file.",
                                                                       {{"eicar.com", "application/octet-stream",
                                                                         domsim::DemoSamples::Eicar()}}));
    std::vector<Deposited> mails = Deposit({file});
    EXPECT_EQ(1u, mails.size());
    return mails.empty() ? "" : mails[0].messageId;
  }
};

TEST_P(TaskDbDamageE2E, TheDatabaseScanSaysWhatItCannotWriteAndLosesNothing) {
  setenv("NOTES_SA_TIME_SCALE", "20", 1);  // the monitor's minute in three seconds
  SetLocalSetting("ZRStopmail", {StopMail() ? "Y" : "N"});
  ASSERT_NO_FATAL_FAILURE(StartAndSettle());
  // One run on whole databases: the logs, the history and the quarantine
  // documents have pages of their own.
  int number = 0;
  Scanned first = MakeDatabase(number++);
  ScheduleOver(first.path);
  ASSERT_TRUE(RunToEnd()) << Logs();
  ASSERT_EQ(1, EffectsOf(kQuarantine, first.path)) << "only the encrypted document\n" << Logs();
  ASSERT_TRUE(NoteExists(first.path, first.cleanable)) << "cleaned in place\n" << Logs();
  ASSERT_TRUE(HasHistory(first.path)) << Logs();
  StopServer();
  std::vector<std::string> eicars;

  for (const char* database : {kDetectionLog, kQuarantine}) {
    const std::string path = dir_ + "/" + database;
    const std::string kept = dir_ + "/kept.nsf";
    ASSERT_TRUE(e2e::DatabaseDamage::CopyFile(path, kept));
    for (const TaskDamage& d : kDamages) {
      SCOPED_TRACE(std::string(database) + " " + DatabaseDamage::Name(d.damage, d.page));
      Scanned scanned = MakeDatabase(number);
      ScheduleOver(scanned.path);
      ASSERT_NO_FATAL_FAILURE(Damaged(path, d));
      const size_t from = LogSize();
      ASSERT_NO_FATAL_FAILURE(StartAndSettle());
      eicars.push_back(DepositEicar(number++));

      ASSERT_TRUE(RunToEnd()) << "the run did not end\n" << Logs();
      const std::string saidLine = SaidLine(database, from);
      const bool said = !saidLine.empty();
      // (Which line said it, for the record of each case.)
      const bool historySaid =
          e2e::ReadFile(dir_ + "/console.log").find("ZRN: the scan history of " + scanned.path, from) !=
          std::string::npos;
      if (d.damage != Damage::kPage) {
        EXPECT_TRUE(said) << "a damage this large must be said\n" << Logs();
      }
      // The infection is cleaned in place whatever the log.
      EXPECT_TRUE(NoteExists(scanned.path, scanned.cleanable)) << Logs();
      EXPECT_EQ(std::string::npos, scan_documents::FileBytes(scanned.path, scanned.cleanable).find(kCleanable));
      const bool logged = EffectsOf(kDetectionLog, scanned.path) > 0;
      EXPECT_TRUE(logged || said) << "a detection neither logged nor said\n" << Logs();
      // The encrypted document: in quarantine and gone from its database,
      // or still in its database and the failed store said.
      const int copies = EffectsOf(kQuarantine, scanned.path);
      const bool stays = NoteExists(scanned.path, scanned.encrypted);
      EXPECT_LE(copies, 1);
      EXPECT_TRUE(copies == 1 || stays) << "the encrypted document is lost\n" << Logs();
      if (copies == 0) {
        EXPECT_TRUE(Said(kQuarantine, from)) << "a failed quarantine must be said\n" << Logs();
      }
      const bool history = HasHistory(scanned.path);
      // A history the damaged log could not keep is said by the history's
      // own line, naming the scanned database: the next run scans it in full.
      EXPECT_TRUE(history || historySaid) << "the history lost silently\n" << Logs();
      EXPECT_EQ(std::string::npos, Logs().find("ended abnormally")) << Logs();

      // Whole again (or made again from its template): the next run logs
      // and keeps its history.
      StopServer();
      const bool remade = KeptAside(path);
      if (!remade) {
        ASSERT_TRUE(Restore(kept, path));
      }
      Scanned again = MakeDatabase(number++);
      ScheduleOver(again.path);
      ASSERT_NO_FATAL_FAILURE(StartAndSettle());
      ASSERT_TRUE(RunToEnd()) << Logs();
      EXPECT_EQ(1, EffectsOf(kQuarantine, again.path)) << Logs();
      EXPECT_GT(EffectsOf(kDetectionLog, again.path), 0) << Logs();
      EXPECT_TRUE(HasHistory(again.path)) << Logs();
      StopServer();
      ASSERT_TRUE(Restore(kept, path));
      ClearKeptAside(path);
      printf("[ info ] %s %s: %s%s, %s, %s, %s%s\n         first line: %s\n", database,
             DatabaseDamage::Name(d.damage, d.page).c_str(), said ? "said" : "not said",
             historySaid ? " (the history's line)" : "", logged ? "logged" : "not logged",
             history ? "history kept" : "history lost", copies == 1 ? "quarantined" : "left in its database",
             remade ? ", made again from its template" : "", saidLine.c_str());
    }
  }
  // The mail road meanwhile: no EICAR mail delivered; with "Y" nothing
  // released unscanned.
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(e2e::WaitUntil([&] { return domsim::MailTracker(dir_).RouterIsIdle(); }, 30000));
  for (const std::string& id : eicars) EXPECT_EQ(0, CopiesOf("mail/aable.nsf", id).plain) << id;
  if (StopMail()) {
    EXPECT_EQ(0, StatLong("Mail.ReleasedUnscanned"));
  }
}

INSTANTIATE_TEST_SUITE_P(StopMail, TaskDbDamageE2E, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "StopY" : "StopN");
                         });

}  // namespace
