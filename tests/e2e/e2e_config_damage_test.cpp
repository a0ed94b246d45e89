// The product's configuration databases damaged while the server is
// stopped - cut, one 4 KB page overwritten (at several offsets), all of it
// garbage, deleted - with ZrStopMail "Y" and "N": a policy that cannot be
// read is said on the console (naming the database), zrnreal does not scan
// with a partial policy, the monitor loads it again with a back-off and
// says every minute that it is down, and once the database is whole again
// the held mail is scanned. With "Y" nothing is released unscanned; with
// "N" every mail released unscanned is counted. An infected mail is never
// delivered as scanned.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "database_damage.h"
#include "demo_samples.h"
#include "mail_road_fixture.h"
#include "notes/stats.h"

namespace {

using e2e::Damage;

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
  name += "_" + e2e::DatabaseDamage::Name(c.damage, c.page);
  return name + (c.stopMail ? "_StopY" : "_StopN");
}

class ConfigDamageE2E : public MailRoadE2E, public ::testing::WithParamInterface<DamageCase> {
 protected:
  void TearDown() override {
    MailRoadE2E::TearDown();
    unsetenv("NOTES_SA_TIME_SCALE");
  }
  std::string Path() const { return dir_ + "/" + GetParam().database; }
  // Damages the database file in place; false when the file is too small
  // for the page asked for.
  bool DamageFile() { return e2e::DatabaseDamage::Apply(Path(), GetParam().damage, GetParam().page); }
  void StopServer() {
    Console("quit");
    e2e::AwaitServerStop(server_);
    server_ = 0;
  }
  int AdminMails() const {
    const std::string subject = "Task zrnreal is not running on Sim01/SimOrg";
    return CopiesIn("mail/sadmin.nsf", "", subject) + CopiesIn("mail.box", "", subject);
  }
};

TEST_P(ConfigDamageE2E, AnUnreadablePolicyNeverPassesMailAsScanned) {
  const DamageCase& c = GetParam();
  setenv("NOTES_SA_TIME_SCALE", "20", 1);  // the monitor's minute in three seconds
  QuarantineEveryVirus();
  SetLocalSetting("ZRStopmail", {c.stopMail ? "Y" : "N"});
  // A first run writes ZrStopMail to notes.ini, as a running site has it.
  StartServer();
  if (c.stopMail) {
    ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::ReadFile(dir_ + "/notes.ini").find("ZrStopMail=1") != std::string::npos; },
                               20000));
  }
  StopServer();
  // zrnreal's start ends with the hand-over of held mail (a database scan).
  const std::string loaded = "ZRN database scan finished.";
  const size_t loadsBefore = e2e::CountOf(Logs(), loaded);
  const std::string kept = dir_ + "/kept.nsf";
  ASSERT_TRUE(e2e::DatabaseDamage::CopyFile(Path(), kept));
  ASSERT_TRUE(DamageFile()) << c.database;

  server_ =
      domsim::ProgramRunner::Start(kBin + "/server", {dir_, "--no-stdin", "--grace", "5"}, dir_ + "/server.out");
  ASSERT_NE(0, server_);
  const std::string unreadable = std::string("ZRN: cannot read the configuration from ") + c.database;
  // Either the damage hit what the policy reads (said, and zrnreal does not
  // scan) or it did not (zrnreal scans with the whole policy).
  ASSERT_TRUE(e2e::WaitUntil(
      [&] { return Logs().find(unreadable) != std::string::npos || e2e::CountOf(Logs(), loaded) > loadsBefore; }, 30000))
      << Logs();
  ASSERT_TRUE(e2e::WaitUntil([] { return EventFilterTakesEvents(); }, 20000)) << Logs();
  bool failed = Logs().find(unreadable) != std::string::npos;
  // Garbage or no file at all is always seen; a cut or a damaged page only
  // when it hits what the policy reads.
  if (c.damage == Damage::kGarbage || c.damage == Damage::kDeleted) { EXPECT_TRUE(failed) << "a damage this large must be seen\n" << Logs(); }

  std::string eicar = Write("eicar.eml", domsim::DemoSamples::Compose(
                                             "damage-eicar", "alice@example.test", "EICAR while the policy is damaged",
                                             "See the file.",
                                             {{"eicar.com", "application/octet-stream", domsim::DemoSamples::Eicar()}}));
  std::string clean = Write("clean.eml", domsim::DemoSamples::Compose("damage-clean", "alice@example.test",
                                                                      "Clean mail while the policy is damaged",
                                                                      "Hello.", {}));
  std::vector<Deposited> mails = Deposit({eicar, clean});
  ASSERT_EQ(2u, mails.size());
  const std::vector<std::string> subjects = {"EICAR while the policy is damaged",
                                             "Clean mail while the policy is damaged"};
  if (failed) {
    // Loud while it lasts: the monitor's line every minute, its statistic
    // and the administrators' mail.
    ASSERT_TRUE(e2e::WaitUntil(
        [&] { return e2e::CountOf(Logs(), "ZRN: the task zrnreal is not running") >= 2; }, 60000))
        << Logs();
    EXPECT_TRUE(e2e::WaitUntil([] { return StatLong("Monitor.TasksDown") >= 1; }, 20000));
    EXPECT_EQ(1, StatLong("Config.Unreadable"));
    EXPECT_TRUE(e2e::WaitUntil([&] { return AdminMails() >= 1; }, 20000)) << Logs();
    if (c.stopMail) {
      for (const Deposited& mail : mails) {
        EXPECT_EQ(0, CopiesIn("mail/aable.nsf", mail.messageId)) << "released while the policy is unreadable";
      }
      EXPECT_EQ(0, StatLong("Mail.ReleasedUnscanned"));
    } else {
      // The site's choice: released, each one counted and named.
      ASSERT_TRUE(e2e::WaitUntil([&] { return StatLong("Mail.ReleasedUnscanned") >= 2; }, 30000)) << Logs();
      for (const Deposited& mail : mails) EXPECT_NE(Logs().find("ZRN: mail " + mail.messageId), std::string::npos);
    }
    // The database whole again: the monitor's next load starts zrnreal.
    if (c.damage == Damage::kDeleted) unlink(Path().c_str());
    ASSERT_TRUE(e2e::DatabaseDamage::CopyFile(kept, Path()));
    ASSERT_TRUE(e2e::WaitUntil([&] { return Logs().find("ZRN: the task zrnreal runs again") != std::string::npos; },
                               120000))
        << Logs();
  }
  if (c.stopMail || !failed) {
    // Scanned once zrnreal reads the whole policy: the virus quarantined,
    // the clean mail delivered once, nothing released unscanned.
    ASSERT_TRUE(e2e::WaitUntil([&] { return Settled(mails, subjects); }, 60000)) << Logs();
    EXPECT_TRUE(Outcome(mails[0].messageId, subjects[0]).quarantined) << Outcome(mails[0].messageId, subjects[0]).Summary();
    EXPECT_EQ(0, CopiesOf("mail/aable.nsf", mails[0].messageId).plain) << "the virus delivered as it came";
    EXPECT_EQ(1, CopiesIn("mail/aable.nsf", mails[1].messageId));
    EXPECT_EQ(0, StatLong("Mail.ReleasedUnscanned"));
  }
}

const char kConf[] = "zrn/zrconf.nsf";
const char kLists[] = "zrn/zrlists.nsf";
const char kTypes[] = "zrn/zrftypes.nsf";

std::vector<DamageCase> Cases() {
  std::vector<DamageCase> cases;
  for (bool stop : {true, false}) {
    for (const char* db : {kConf, kLists, kTypes}) {
      cases.push_back({db, Damage::kCut, 0, stop});
      cases.push_back({db, Damage::kGarbage, 0, stop});
      cases.push_back({db, Damage::kDeleted, 0, stop});
      cases.push_back({db, Damage::kPage, 2, stop});
      cases.push_back({db, Damage::kPage, -1, stop});
    }
    cases.push_back({kConf, Damage::kPage, 5, stop});
    cases.push_back({kConf, Damage::kPage, -3, stop});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Databases, ConfigDamageE2E, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
