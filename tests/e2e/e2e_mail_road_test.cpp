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
#include <string>
#include <vector>

#include "KvEventQueue.h"
#include "StringPool.h"
#include "console_socket.h"
#include "demo_samples.h"
#include "e2e_support.h"
#include "mail_road_fixture.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "notes_mail_composer.h"
#include "product_outcome.h"
#include "program_runner.h"

namespace {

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
  EXPECT_NE(Logs().find("Scanning mail.box."), std::string::npos) << Logs();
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

// What an administrator sees of a detection: the console line names the
// mail and the action word of the detection log; the "ZRN" statistics are
// there (also after zrnreal's start-up run of zrndbs has ended); domsim
// list shows the detection-log and quarantine documents with their main
// items.
TEST_F(MailRoadE2E, ADetectionShowsOnTheConsoleInTheStatisticsAndInTheListings) {
  QuarantineEveryVirus();
  StartServer();
  auto log = [&] { return e2e::ReadFile(dir_ + "/console.log"); };
  ASSERT_TRUE(e2e::WaitUntil(
      [&] { return e2e::CountOf(log(), "ZRN database scan finished.") == 1 && TaskProcesses("zrndbs").empty(); },
      20000))
      << Logs();
  const std::string subject = "Admin view: EICAR";
  const std::vector<domsim::DemoAttachment> eicar = {
      {"eicar.com", "application/octet-stream", domsim::DemoSamples::Eicar()}};
  std::vector<Deposited> mails = Deposit(
      {Write("admin.eml", domsim::DemoSamples::Compose("admin-view", "alice@example.test", subject, "See.", eicar))});
  ASSERT_EQ(mails.size(), 1u);
  const std::string& id = mails[0].messageId;
  ASSERT_TRUE(e2e::WaitUntil([&] { return CopiesIn("zrn/zrquar.nsf", id, subject) == 1; }, 30000))
      << Outcome(id, subject).Summary();

  // The detection-log document says "Quarantined": so does the console.
  const std::string line = "Virus EICAR test file found in a mail; action: Quarantined (mail " + id + ")";
  EXPECT_TRUE(e2e::WaitUntil([&] { return log().find(line) != std::string::npos; }, 10000)) << Logs();

  std::string stats;
  EXPECT_TRUE(e2e::WaitUntil(
      [&] {
        // The file and mail counts are stored one after the other.
        return Console("show stat", &stats) && stats.find("ZRN.Mail.InfectedFiles = 1") != std::string::npos &&
               stats.find("ZRN.Mail.InfectedMails = 1") != std::string::npos;
      },
      10000))
      << stats;
  // (The mail and the administrator's notification are both scanned mails.)
  for (const char* shown : {"ZRN.Current.Version = ", "ZRN.Current.VirusPatternVersion = ", "ZRN.Mail.AmountMails = ",
                            "ZRN.Mail.InfectedMails = 1"}) {
    EXPECT_NE(stats.find(shown), std::string::npos) << shown << "\n" << stats;
  }

  std::string listing;
  ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/domsim", {"list", dir_, "zrn/zrvlog.nsf"}, &listing)) << listing;
  for (const char* shown : {"Form: Events", "Subject: Admin view: EICAR", "Filter (Events): Virus Filter",
                            "Detection (I_VirusName): EICAR test file", "Action (I_Aktion): Quarantined",
                            "File (I_Infectfilename): eicar.com", "Sender (I_UserName): "}) {
    EXPECT_NE(listing.find(shown), std::string::npos) << shown << "\n" << listing;
  }
  ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/domsim", {"list", dir_, "zrn/zrquar.nsf"}, &listing)) << listing;
  for (std::string shown : {std::string("$MessageID: ") + id, std::string("Subject: ") + subject,
                            std::string("Quarantined (QuarantineTime): "), std::string("Task kind (I_Scanner): 1")}) {
    EXPECT_NE(listing.find(shown), std::string::npos) << shown << "\n" << listing;
  }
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
      {"load zrndbs -manual names.nsf", "/names.nsf.", true},  // "Scanning <dir>/names.nsf.", "Finished ..."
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
  EXPECT_EQ(e2e::CountOf(log(), "Scanning mail"), 1u) << "only zrnreal's start hands mail over";
}

}  // namespace
