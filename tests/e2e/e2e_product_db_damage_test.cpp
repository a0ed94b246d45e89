// The product's other databases damaged while the server is stopped - cut,
// one 4 KB page overwritten (at several offsets), all of it garbage,
// deleted - with ZrStopMail "Y" and "N". Each fails closed and is said on
// the console:
// - the quarantine, the delay and the approval database: a mail whose
//   action cannot store it there stays held in the mail box (never
//   delivered, never lost) and the console names the database;
// - the message catalogue: zrnreal stops with its fixed text, the monitor
//   loads it again, and meanwhile mail is held ("Y") or every unscanned
//   release is counted ("N");
// - the detection log: a detection that cannot be written is said;
// - the sandbox queue, the component store and the help database are not
//   on the mail road: the mail is scanned as before;
// - the sandbox queue with the hand-off on: a mail with a file for the
//   sandbox that cannot be parked there stays held in the mail box (never
//   delivered unanalysed), the console names the database, and once it is
//   whole again the mail is analysed and delivered once; clean mail goes on.
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cstdio>

#include "database_damage.h"
#include "demo_samples.h"
#include "mail_road_fixture.h"
#include "notes/nsfitem.h"
#include "notes/stats.h"
#include "notes/timedate.h"
#include "product_database_setup.h"
#include "sample_files.h"
#include "sandbox_hand_off.h"

namespace {

using e2e::Damage;
using e2e::DatabaseDamage;

const char kQuarantine[] = "zrn/zrquar.nsf";
const char kCatalogue[] = "zrn/zrmsg.nsf";
const char kDelay[] = "zrn/zrtime.nsf";
const char kApproval[] = "zrn/zrnapproved.nsf";
const char kSandbox[] = "zrn/zrnzelk.nsf";
const char kComponents[] = "zrn/zrency.nsf";
const char kHelp[] = "zrn/zrhelp.nsf";
const char kDetectionLog[] = "zrn/zrvlog.nsf";

struct DamageCase {
  const char* database;
  Damage damage;
  int page;  // kPage: which 4 KB page (negative: from the end)
  bool stopMail;
};

std::string CaseName(const ::testing::TestParamInfo<DamageCase>& info) {
  const DamageCase& c = info.param;
  std::string name = c.database;
  name = name.substr(name.find('/') + 1);
  name = name.substr(0, name.find('.'));
  return name + "_" + DatabaseDamage::Name(c.damage, c.page) + (c.stopMail ? "_StopY" : "_StopN");
}

// The mail that makes the product use the damaged database.
struct RoadMail {
  std::string id, to, subject, file, content;
};

// The road fixture with one rule of the demo's configuration added.
class DemoRuleE2E : public MailRoadE2E {
 protected:
  void TearDown() override {
    MailRoadE2E::TearDown();
    unsetenv("NOTES_SA_TIME_SCALE");
  }
  // The demo's delay rule holds its mail until 20:00; here the window lies
  // twelve hours ahead, so that it is closed whenever the test runs.
  void AddDemoRule(const std::string& note) {
    if (!runtime_) StartRuntime();
    std::string text = e2e::ReadFile(std::string(DOMSIM_DEMO_RULES_DIR) + "/zrconf.nsf/" + note);
    ASSERT_FALSE(text.empty()) << note;
    const std::string shipped = "\"20:00..23:59\"";
    size_t range = text.find(shipped);
    if (range != std::string::npos) {
      time_t now = time(nullptr);
      struct tm local;
      localtime_r(&now, &local);
      char window[32];
      snprintf(window, sizeof window, "\"%02d:00..%02d:30\"", (local.tm_hour + 12) % 24, (local.tm_hour + 12) % 24);
      text.replace(range, shipped.size(), window);
    }
    std::string folder = dir_ + "/rule";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    ASSERT_EQ(0, mkdir((folder + "/zrconf.nsf").c_str(), 0755));
    std::ofstream(folder + "/zrconf.nsf/" + note) << text;
    std::vector<std::string> added;
    std::string error;
    ASSERT_TRUE(domsim::ProductDatabaseSetup::Build(folder, dir_ + "/zrn", &added, &error)) << error;
  }
  void StopServer() {
    Console("quit");
    e2e::AwaitServerStop(server_);
    server_ = 0;
  }
  void RestartServer() {
    server_ =
        domsim::ProgramRunner::Start(kBin + "/server", {dir_, "--no-stdin", "--grace", "5"}, dir_ + "/server.out");
    ASSERT_NE(0, server_);
  }
  // A console line of the product that names the database.
  bool Said(const std::string& name) const {
    std::string logs = Logs();
    for (size_t at = logs.find(name); at != std::string::npos; at = logs.find(name, at + 1)) {
      size_t line = logs.rfind('\n', at);
      line = line == std::string::npos ? 0 : line + 1;
      if (logs.compare(line, 4, "ZRN:") == 0 || logs.find(" ZRN: ", line) < at) return true;
    }
    return false;
  }
  // The mails in mail.box other than `except` that are not dead: held for
  // their scan or waiting for the router (-1 when mail.box cannot be read).
  int WaitingInMailBox(const std::string& except) const {
    return CountInMailBox([&](domsim::NoteGuard& note) {
      return note.Text("RoutingState") != "DEAD" && note.Text("$MessageID") != except;
    });
  }
  // The database file whole again, its side files of the damaged one gone.
  bool Restore(const std::string& kept, const std::string& path) {
    for (const char* side : {"", "-wal", "-shm"}) unlink((path + side).c_str());
    return e2e::DatabaseDamage::CopyFile(kept, path);
  }
};

class ProductDbDamageE2E : public DemoRuleE2E, public ::testing::WithParamInterface<DamageCase> {
 protected:
  std::string Path() const { return dir_ + "/" + GetParam().database; }
  bool Is(const char* database) const { return std::string(GetParam().database) == database; }
  bool Said() const { return DemoRuleE2E::Said(GetParam().database); }
  RoadMail MailFor() const {
    if (Is(kDelay))
      return {"damage-delay", "kenji@example.test", "Backup while the delay database is damaged", "nightly.bak",
              "backup data\n"};
    if (Is(kApproval))
      return {"damage-approval", "carol@example.test", "Budget while the approval database is damaged", "budget.xlsx",
              "budget figures\n"};
    return {"damage-eicar", "alice@example.test", "EICAR while a product database is damaged", "eicar.com",
            domsim::DemoSamples::Eicar()};
  }
  // Where the mail goes when the database is whole.
  static const char* PlaceOf(const DamageCase& c) {
    std::string db = c.database;
    return db == kDelay || db == kApproval ? c.database : kQuarantine;
  }
  static bool InItsPlace(const DamageCase& c, const domsim::ProductOutcome& outcome) {
    std::string db = c.database;
    if (db == kDelay) return outcome.delayed;
    if (db == kApproval) return outcome.awaitingApproval;
    return outcome.quarantined;
  }
};

TEST_P(ProductDbDamageE2E, ADamagedDatabaseFailsClosedAndIsSaid) {
  const DamageCase& c = GetParam();
  setenv("NOTES_SA_TIME_SCALE", "20", 1);  // the monitor's minute in three seconds
  QuarantineEveryVirus();
  if (Is(kDelay)) AddDemoRule("102-demo-delay.note");
  if (Is(kApproval)) AddDemoRule("101-demo-approval.note");
  SetLocalSetting("ZRStopmail", {c.stopMail ? "Y" : "N"});
  StartServer();
  if (c.stopMail) {
    ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::ReadFile(dir_ + "/notes.ini").find("ZrStopMail=1") != std::string::npos; },
                               20000));
  }
  StopServer();
  const std::string loaded = "ZRN database scan finished.";
  const std::string noCatalogue = "The message database is missing.";
  const size_t loadsBefore = e2e::CountOf(Logs(), loaded);
  const std::string kept = dir_ + "/kept.nsf";
  ASSERT_TRUE(e2e::DatabaseDamage::CopyFile(Path(), kept));
  for (const char* side : {"-wal", "-shm"}) unlink((Path() + side).c_str());
  ASSERT_TRUE(DatabaseDamage::Apply(Path(), c.damage, c.page)) << c.database;

  RestartServer();
  ASSERT_TRUE(e2e::WaitUntil(
      [&] { return Logs().find(noCatalogue) != std::string::npos || e2e::CountOf(Logs(), loaded) > loadsBefore; },
      30000))
      << Logs();
  ASSERT_TRUE(e2e::WaitUntil([] { return EventFilterTakesEvents(); }, 20000)) << Logs();
  const bool catalogueLost = Logs().find(noCatalogue) != std::string::npos;
  EXPECT_TRUE(!catalogueLost || Is(kCatalogue)) << Logs();
  if (Is(kCatalogue) && (c.damage == Damage::kGarbage || c.damage == Damage::kDeleted)) {
    EXPECT_TRUE(catalogueLost) << "a damage this large must be seen\n" << Logs();
  }

  RoadMail road = MailFor();
  std::string first = Write("road.eml", domsim::DemoSamples::Compose(road.id, road.to, road.subject, "See the file.",
                                                                     {{road.file, "application/octet-stream",
                                                                       road.content}}));
  std::string clean = Write("clean.eml", domsim::DemoSamples::Compose("damage-clean", "alice@example.test",
                                                                      "Clean mail while a database is damaged",
                                                                      "Hello.", {}));
  std::vector<Deposited> mails = Deposit({first, clean});
  ASSERT_EQ(2u, mails.size());
  const std::vector<std::string> subjects = {road.subject, "Clean mail while a database is damaged"};
  const std::string recipientFile = Is(kDelay) ? "mail/ksato.nsf" : Is(kApproval) ? "mail/cclark.nsf" : "mail/aable.nsf";

  if (catalogueLost) {
    // zrnreal cannot start: loud while it lasts, and the monitor loads it
    // again once the catalogue is whole.
    ASSERT_TRUE(e2e::WaitUntil(
        [&] { return e2e::CountOf(Logs(), "ZRN: the task zrnreal is not running") >= 2; }, 60000))
        << Logs();
    if (c.stopMail) {
      for (const Deposited& mail : mails) EXPECT_EQ(0, CopiesIn(recipientFile, mail.messageId)) << "released";
      EXPECT_EQ(0, StatLong("Mail.ReleasedUnscanned"));
    } else {
      ASSERT_TRUE(e2e::WaitUntil([&] { return StatLong("Mail.ReleasedUnscanned") >= 2; }, 30000)) << Logs();
      for (const Deposited& mail : mails) EXPECT_NE(Logs().find("ZRN: mail " + mail.messageId), std::string::npos);
    }
    ASSERT_TRUE(Restore(kept, Path()));
    ASSERT_TRUE(e2e::WaitUntil([&] { return Logs().find("ZRN: the task zrnreal runs again") != std::string::npos; },
                               120000))
        << Logs();
    if (!c.stopMail) return;
  }

  // The mail that needs the database: in its place, or held in the mail
  // box with a console line naming the database.
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        domsim::ProductOutcome outcome = Outcome(mails[0].messageId, subjects[0]);
        return InItsPlace(c, outcome) || Said() || (outcome.Settled() && !outcome.location.inMailBox);
      },
      60000))
      << Logs();
  ASSERT_TRUE(e2e::WaitUntil([&] { return Outcome(mails[1].messageId, subjects[1]).Settled(); }, 60000)) << Logs();
  domsim::ProductOutcome outcome = Outcome(mails[0].messageId, subjects[0]);
  const bool onRoad = Is(kQuarantine) || Is(kDelay) || Is(kApproval);
  if (onRoad && (c.damage == Damage::kGarbage || c.damage == Damage::kDeleted)) {
    EXPECT_FALSE(InItsPlace(c, outcome)) << outcome.Summary();
  }
  if (InItsPlace(c, outcome)) {
    EXPECT_EQ(1, CopiesIn(PlaceOf(c), mails[0].messageId, subjects[0])) << outcome.Summary();
  } else {
    ASSERT_TRUE(onRoad) << "the mail did not reach its place: " << outcome.Summary() << "\n" << Logs();
    EXPECT_TRUE(Said()) << "a mail that cannot be stored in " << c.database << " must be said\n" << Logs();
    EXPECT_TRUE(outcome.location.inMailBox) << "neither stored nor held: " << outcome.Summary();
    EXPECT_EQ(0, StatLong("Mail.ReleasedUnscanned"));
  }
  EXPECT_EQ(0, CopiesOf(recipientFile.c_str(), mails[0].messageId).plain) << outcome.Summary();
  EXPECT_EQ(1, CopiesIn("mail/aable.nsf", mails[1].messageId));
  if (Is(kDetectionLog)) {
    // Logged, or the failed write said: the record is written after the
    // mail is in the quarantine, so it is waited for.
    EXPECT_TRUE(e2e::WaitUntil(
        [&] { return !Outcome(mails[0].messageId, subjects[0]).detections.empty() || Said(); }, 30000))
        << outcome.Summary() << "\n" << Logs();
  }
  if (!Is(kCatalogue) || !catalogueLost) { EXPECT_EQ(0, StatLong("Mail.ReleasedUnscanned")); }
}

std::vector<DamageCase> Cases() {
  std::vector<DamageCase> cases;
  for (bool stop : {true, false}) {
    for (const char* db : {kQuarantine, kCatalogue, kDelay, kApproval}) {
      cases.push_back({db, Damage::kCut, 0, stop});
      cases.push_back({db, Damage::kGarbage, 0, stop});
      cases.push_back({db, Damage::kDeleted, 0, stop});
      cases.push_back({db, Damage::kPage, 1, stop});
      cases.push_back({db, Damage::kPage, -1, stop});
    }
    // Pages a fresh database opens and reads past but writes into (the
    // documents' table and its index): the store, not the open, fails.
    for (const char* db : {kQuarantine, kDelay, kApproval}) cases.push_back({db, Damage::kPage, 4, stop});
    cases.push_back({kQuarantine, Damage::kPage, 3, stop});
    for (const char* db : {kSandbox, kComponents, kHelp}) {
      cases.push_back({db, Damage::kGarbage, 0, stop});
      cases.push_back({db, Damage::kDeleted, 0, stop});
      cases.push_back({db, Damage::kPage, -1, stop});
    }
    cases.push_back({kDetectionLog, Damage::kPage, 1, stop});
    cases.push_back({kDetectionLog, Damage::kPage, -1, stop});
    cases.push_back({kDetectionLog, Damage::kPage, 3, stop});
    cases.push_back({kDetectionLog, Damage::kPage, 4, stop});
    cases.push_back({kDetectionLog, Damage::kCut, 0, stop});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Databases, ProductDbDamageE2E, ::testing::ValuesIn(Cases()), CaseName);

// The sandbox queue damaged while the hand-off is on: the server set up
// with the sandbox task beside the product and the test analysis server in
// this process. The risky mail (a Word document with a macro) must never be
// delivered with its document; the clean mail goes on.
class SandboxDbDamageE2E : public DemoRuleE2E, public ::testing::WithParamInterface<DamageCase> {
 protected:
  void SetUp() override {
    DemoRuleE2E::SetUp();
    if (HasFatalFailure()) return;
    const std::string road = "ServerTasks=Router,";
    std::string ini = e2e::ReadFile(dir_ + "/notes.ini");
    size_t at = ini.find(road);
    ASSERT_NE(std::string::npos, at) << ini;
    ini.insert(at + road.size(), "zrnzelk,");
    std::ofstream(dir_ + "/notes.ini", std::ios::trunc) << ini;
    e2e::SandboxHandOff::AddShortPeriods(dir_);
    std::string error;
    ASSERT_TRUE(handOff_.StartPeer(dir_, &error)) << error;
    StartRuntime();
    ASSERT_TRUE(handOff_.Configure("P", &error)) << error;
  }
  void TearDown() override {
    DemoRuleE2E::TearDown();
    handOff_.StopPeer();
  }
  std::string Path() const { return dir_ + "/" + kSandbox; }
  // The server up with the sandbox task registered and the scan queues
  // owned.
  void AwaitHandOff(size_t registrations) {
    ASSERT_TRUE(e2e::WaitUntil([&] { return handOff_.Peer().Requests("register") > static_cast<int>(registrations); },
                               30000))
        << Logs();
    ASSERT_TRUE(e2e::WaitUntil([] { return ScanTaskTakesMail() && EventFilterTakesEvents(); }, 20000)) << Logs();
  }
  int Delivered(const std::string& messageId) const { return CopiesIn("mail/aable.nsf", messageId); }

  e2e::SandboxHandOff handOff_;
};

TEST_P(SandboxDbDamageE2E, AMailThatCannotBeParkedStaysHeldAndIsSaid) {
  const DamageCase& c = GetParam();
  setenv("NOTES_SA_TIME_SCALE", "20", 1);  // the held-mail sweep every second
  // (No shared clock anchor: the two server runs keep scaled clocks of
  // their own, and the mail parked by one must still come back once.)
  SetLocalSetting("ZRStopmail", {c.stopMail ? "Y" : "N"});
  StartServer();
  AwaitHandOff(0);
  if (c.stopMail) {
    ASSERT_TRUE(e2e::WaitUntil(
        [&] { return e2e::ReadFile(dir_ + "/notes.ini").find("ZrStopMail=1") != std::string::npos; }, 20000));
  }
  StopServer();
  const std::string kept = dir_ + "/kept.nsf";
  ASSERT_TRUE(e2e::DatabaseDamage::CopyFile(Path(), kept));
  for (const char* side : {"-wal", "-shm"}) unlink((Path() + side).c_str());
  ASSERT_TRUE(DatabaseDamage::Apply(Path(), c.damage, c.page));

  const int registrations = handOff_.Peer().Requests("register");
  RestartServer();
  AwaitHandOff(registrations);
  // (The sandbox task's own notices, written before the scan task runs,
  // are not these mails: only what happens from here on counts.)
  const LONG releasedBefore = StatLong("Mail.ReleasedUnscanned");
  const std::string riskySubject = "Macro document while the sandbox queue is damaged";
  const std::string cleanSubject = "Clean mail while the sandbox queue is damaged";
  std::string risky = Write("risky.eml", domsim::DemoSamples::Compose("damage-sandbox", "alice@example.test",
                                                                      riskySubject, "See the file.",
                                                                      {{"budget.docm", "application/octet-stream",
                                                                        noksi_test::WordDocument(true)}}));
  std::string clean = Write("clean.eml", domsim::DemoSamples::Compose("damage-sandbox-clean", "alice@example.test",
                                                                      cleanSubject, "Hello.", {}));
  std::vector<Deposited> mails = Deposit({risky, clean});
  ASSERT_EQ(2u, mails.size());
  const std::string& riskyId = mails[0].messageId;

  ASSERT_TRUE(e2e::WaitUntil([&] { return Delivered(mails[1].messageId) == 1; }, 60000)) << Logs();
  ASSERT_TRUE(e2e::WaitUntil([&] { return Delivered(riskyId) > 0 || Said(kSandbox); }, 60000)) << Logs();
  const std::string queueLost = std::string("ZRN: the sandbox queue ") + kSandbox + " cannot be";
  if (c.damage != Damage::kPage) {
    EXPECT_TRUE(Said(kSandbox)) << "a queue this damaged must be seen\n" << Logs();
    // The sandbox task says it too: the mails parked there wait.
    EXPECT_TRUE(e2e::WaitUntil([&] { return Logs().find(queueLost) != std::string::npos; }, 20000)) << Logs();
  }
  // Which way the case went: the damage seen and the mail held, or a
  // damaged page the hand-off never needed.
  RecordProperty("held", Said(kSandbox) ? 1 : 0);
  if (Said(kSandbox)) {
    // Held in the mail box for as long as the queue cannot take it.
    domsim::ProductOutcome outcome = Outcome(riskyId, riskySubject);
    EXPECT_TRUE(outcome.location.inMailBox) << outcome.Summary();
    EXPECT_EQ(0, Delivered(riskyId)) << "delivered without its analysis";
    ASSERT_TRUE(Restore(kept, Path()));
    if (Logs().find(queueLost) != std::string::npos) {
      EXPECT_TRUE(e2e::WaitUntil(
          [&] { return Logs().find(std::string("ZRN: the sandbox queue ") + kSandbox + " reads again") != std::string::npos; },
          20000))
          << Logs();
    }
  }
  // Whole again (or never in the way): analysed, delivered once without
  // the risky document.
  ASSERT_TRUE(e2e::WaitUntil([&] { return Delivered(riskyId) > 0; }, 90000)) << Logs();
  ASSERT_TRUE(e2e::WaitUntil([&] { return domsim::MailTracker(dir_).RouterIsIdle(); }, 30000));
  EXPECT_EQ(1, Delivered(riskyId));
  std::string items = e2e::SandboxHandOff::DeliveredItems(riskyId);
  EXPECT_EQ(std::string::npos, items.find("budget.docm")) << "the risky document was delivered";
  EXPECT_EQ(1, handOff_.Peer().Uploads().size()) << "analysed once";
  EXPECT_EQ(1, Delivered(mails[1].messageId));
  EXPECT_EQ(releasedBefore, StatLong("Mail.ReleasedUnscanned")) << Logs();
  for (const Deposited& mail : mails) EXPECT_EQ(std::string::npos, Logs().find("ZRN: mail " + mail.messageId)) << Logs();
}

std::vector<DamageCase> SandboxCases() {
  std::vector<DamageCase> cases;
  for (bool stop : {true, false}) {
    cases.push_back({kSandbox, Damage::kCut, 0, stop});
    cases.push_back({kSandbox, Damage::kGarbage, 0, stop});
    cases.push_back({kSandbox, Damage::kDeleted, 0, stop});
    cases.push_back({kSandbox, Damage::kPage, 1, stop});
    cases.push_back({kSandbox, Damage::kPage, 3, stop});
    cases.push_back({kSandbox, Damage::kPage, -1, stop});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(HandOff, SandboxDbDamageE2E, ::testing::ValuesIn(SandboxCases()), CaseName);

// A mail waiting in the delay database when the database is damaged, its
// window open: the release pass that cannot read or write the database
// says so and keeps the mail (never released twice, never lost); once the
// database is whole again the mail is delivered once.
class DelayDbDamageE2E : public DemoRuleE2E, public ::testing::WithParamInterface<DamageCase> {
 protected:
  // Opens the delay window of the delayed mail from now on.
  void OpenWindow(const std::string& messageId) {
    domsim::DbGuard delay;
    ASSERT_EQ(NOERROR, delay.Open(kDelay));
    std::vector<NOTEID> docs;
    ASSERT_EQ(NOERROR, domsim::ListDocuments(delay.get(), &docs));
    int opened = 0;
    for (NOTEID id : docs) {
      domsim::NoteGuard note;
      if (note.Open(delay.get(), id) != NOERROR || note.Text("$MessageID") != messageId) continue;
      TIMEDATE start, end;
      OSCurrentTIMEDATE(&start);
      end = start;
      TimeDateAdjust(&start, 0, -5, 0, 0, 0, 0);
      TimeDateAdjust(&end, 0, 0, 2, 0, 0, 0);
      ASSERT_EQ(NOERROR, NSFItemSetTime(note.get(), "$$DelayMail_StartTime", &start));
      ASSERT_EQ(NOERROR, NSFItemSetTime(note.get(), "$$DelayMail_EndTime", &end));
      ASSERT_EQ(NOERROR, NSFItemSetText(note.get(), "$$DelayMail_WeekDay", "01111111", 8));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
      ++opened;
    }
    ASSERT_EQ(1, opened);
  }
};

TEST_P(DelayDbDamageE2E, ADelayedMailStaysThroughADamagedDelayDatabase) {
  const DamageCase& c = GetParam();
  setenv("NOTES_SA_TIME_SCALE", "20", 1);  // the release pass every 15 seconds
  AddDemoRule("102-demo-delay.note");
  SetLocalSetting("ZRStopmail", {c.stopMail ? "Y" : "N"});
  StartServer();
  const std::string subject = "Backup for the delay window";
  std::string file = Write("delayed.eml", domsim::DemoSamples::Compose("window-delay", "kenji@example.test", subject,
                                                                       "Tonight's backup.",
                                                                       {{"nightly.bak", "application/octet-stream",
                                                                         "backup data\n"}}));
  std::vector<Deposited> mails = Deposit({file});
  ASSERT_EQ(1u, mails.size());
  ASSERT_TRUE(e2e::WaitUntil([&] { return Outcome(mails[0].messageId, subject).delayed; }, 60000)) << Logs();
  // The notices of the delay are mails of their own, held and scanned like
  // any other: a stop before their scan would release them unscanned.
  ASSERT_TRUE(e2e::WaitUntil([&] { return WaitingInMailBox(mails[0].messageId) == 0; }, 60000)) << Logs();
  StopServer();
  OpenWindow(mails[0].messageId);
  const std::string path = dir_ + "/" + kDelay;
  const std::string kept = dir_ + "/kept.nsf";
  ASSERT_TRUE(e2e::DatabaseDamage::CopyFile(path, kept));
  for (const char* side : {"-wal", "-shm"}) unlink((path + side).c_str());
  ASSERT_TRUE(DatabaseDamage::Apply(path, c.damage, c.page));

  RestartServer();
  auto delivered = [&] { return CopiesIn("mail/ksato.nsf", mails[0].messageId); };
  ASSERT_TRUE(e2e::WaitUntil([&] { return Said(kDelay) || delivered() > 0; }, 90000)) << Logs();
  if (c.damage == Damage::kGarbage || c.damage == Damage::kDeleted) { EXPECT_TRUE(Said(kDelay)) << Logs(); }
  if (Said(kDelay)) {
    EXPECT_EQ(0, delivered()) << "released from a delay database that cannot be read";
    // Whole again: the next pass releases it, and it leaves the database.
    ASSERT_TRUE(Restore(kept, path));
    ASSERT_TRUE(e2e::WaitUntil([&] { return delivered() > 0; }, 90000)) << Logs();
    ASSERT_TRUE(e2e::WaitUntil([&] { return !Outcome(mails[0].messageId, subject).delayed; }, 30000));
  }
  // (A damaged page the pass did not need may still confuse this process's
  // reading of the delay database: only the delivery is checked then.)
  ASSERT_TRUE(e2e::WaitUntil([&] { return domsim::MailTracker(dir_).RouterIsIdle(); }, 30000));
  EXPECT_EQ(1, delivered());
  EXPECT_EQ(0, StatLong("Mail.ReleasedUnscanned")) << Logs();
}

std::vector<DamageCase> DelayCases() {
  std::vector<DamageCase> cases;
  for (bool stop : {true, false}) {
    cases.push_back({kDelay, Damage::kGarbage, 0, stop});
    cases.push_back({kDelay, Damage::kDeleted, 0, stop});
    cases.push_back({kDelay, Damage::kCut, 0, stop});
    cases.push_back({kDelay, Damage::kPage, 1, stop});
    cases.push_back({kDelay, Damage::kPage, -1, stop});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Windows, DelayDbDamageE2E, ::testing::ValuesIn(DelayCases()), CaseName);

}  // namespace
