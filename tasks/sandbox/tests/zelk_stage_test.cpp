// The parked-mail stage machine in one process: mails parked by the real
// scanners, uploaded to the test peer by the upload command, their reports
// taken in, and the verdict action handler applying the rule's action and
// putting the mail back (or not) - with the failures that must lose
// nothing: a copy back that fails, a crash between its steps, an upload
// that fails, a check-up after the maximum waiting time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvZELKHelper.h"
#include "ZelkActionHandler.h"
#include "ZelkClient.h"
#include "ZelkCommands.h"
#include "ZelkMetaDB.h"
#include "notes/acl.h"
#include "notes/sa_faults.h"
#include "sample_files.h"
#include "zelk_fixture.h"

namespace {

// Fixture that runs the stages by hand: ParkMail leaves a mail in the sandbox database at stage
// "0", Upload takes it to "1", Reports to "3", and Reprocess applies the verdict and removes the
// parked document. Nothing runs between these calls, so a test can check the stored state after
// each one or make a step fail.
class ZelkStageTest : public ZelkTest {
 protected:
  void SetUp() override {
    ZelkTest::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so without this check the peer
    // would start on a half-built environment.
    if (HasFatalFailure()) return;
    StartPeer();
    exe_ = noksi_test::PeExecutable();
    // The hash ties the steps together: it names the record item in the parked mail and the
    // members of the upload, and verdicts and waiting mails are looked up by it.
    exeSha1_ = zelkpeer::Sha1Hex(exe_);
  }
  void TearDown() override {
    // Goes before the base TearDown, so that an armed failure the test did not use up cannot hit
    // the cleanup.
    NotesSAClearFailures();
    ZelkTest::TearDown();
  }
  std::string Stage(NOTEID id) { return ItemText(kSandboxDb, id, "X_ZELK_STAGE"); }
  // The mails of mail.box with this subject (copies put back).
  int InMailBox(const std::string& subject) {
    // Counts subjects that start with the text, not only equal ones. A test that parks several
    // mails needs subjects of which none is the start of another.
    int count = 0;
    for (const std::string& s : ItemTexts(kMailBoxDb, "Subject")) count += s.find(subject) == 0 ? 1 : 0;
    return count;
  }
  // A mail put back is a new document with its own ID, so it is found by subject. Gives the first
  // match, or 0 when there is none.
  NOTEID MailBoxCopy(const std::string& subject) {
    for (NOTEID id : Documents(kMailBoxDb)) {
      if (ItemText(kMailBoxDb, id, "Subject").find(subject) == 0) return id;
    }
    return 0;
  }
  void Upload(NOTEID id) { ZELKUploadCommand(std::to_string(id)).Execute(); }
  // Asks for the one hash of exe_; a mail that waits for another sample stays as it is.
  void Reports() { ZELKQueryReportBySHA1Command(exeSha1_).Execute(); }
  // Takes no ID: one run handles all the mails that are ready, as the blocked and quarantined pair
  // shows.
  void Reprocess() { ZELKReprocessCommand().Execute(); }

  std::string exe_, exeSha1_;
};

TEST_F(ZelkStageTest, CleanVerdictPutsTheMailBackWithoutTheSandboxItems) {
  NOTEID id = ParkMail("clean road", {{"run.exe", exe_}, {"notes.txt", "plain words"}});
  ASSERT_NE(0u, id);
  // The mail has left mail.box, so a later hit on this subject can only be the copy put back.
  ASSERT_EQ(0, InMailBox("clean road"));
  Upload(id);
  EXPECT_EQ("1", Stage(id));
  // The list holds one hash although the mail has two attachments: notes.txt is not sent for
  // analysis.
  EXPECT_EQ(exeSha1_, ItemText(kSandboxDb, id, "X_ZELK_SHA1_LIST"));
  KvZELKHelper::TriggeredFileInfo record;
  // The item named after the hash holds the file's record. A result above 0 means it was read; its
  // risk level is still 0 because no report has come in.
  ASSERT_GT(KvZELKHelper::DeSerializeTriggeredFileInfo(ItemText(kSandboxDb, id, exeSha1_.c_str()).c_str(), &record), 0);
  EXPECT_EQ("run.exe", record.fileName);
  EXPECT_EQ(0, record.riskLevel);
  ASSERT_EQ(1u, peer_->Uploads().size());
  const zelkpeer::StoredUpload upload = peer_->Uploads()[0];
  EXPECT_EQ(exe_, upload.members.at(exeSha1_ + ".dat"));
  // Values in the upload are percent-encoded byte by byte, plain letters included, so a search for
  // the readable name would find nothing.
  EXPECT_NE(std::string::npos, upload.members.at(exeSha1_ + ".meta").find("&OrigFileName=%72%75%6e%2e%65%78%65"));
  EXPECT_NE(std::string::npos, upload.members.at(exeSha1_ + ".log").find("&Subject=%63%6c%65%61%6e"));
  EXPECT_EQ(0, peer_->ChecksumFailures());
  // Upload registers the mail as waiting for this hash. The entry must be gone once the report is
  // in, or the hash would be queried again.
  EXPECT_EQ(std::vector<NOTEID>{id}, ZELKMetaDB::Instance()->MailsWaitingFor(exeSha1_));

  Reports();
  EXPECT_EQ("3", Stage(id));
  // A clean file's hash goes to the untriggered list; risky and unanalysed files go to
  // X_ZELK_TRIGGERED_RESULT instead.
  EXPECT_EQ(exeSha1_, ItemText(kSandboxDb, id, "X_ZELK_UNTRIGGERED_RESULT"));
  EXPECT_TRUE(ZELKMetaDB::Instance()->MailsWaitingFor(exeSha1_).empty());
  EXPECT_EQ(0u, ZELKMetaDB::Instance()->m_inProgress.count(id));

  Reprocess();
  EXPECT_FALSE(HasDocument(kSandboxDb, id));
  EXPECT_TRUE(Documents(kSandboxDb).empty());
  NOTEID back = MailBoxCopy("clean road");
  ASSERT_NE(0u, back);
  EXPECT_EQ("Memo", ItemText(kMailBoxDb, back, "Form"));
  // ItemText gives "<absent>" for an item that does not exist, which tells a removed item from one
  // that was only emptied.
  EXPECT_EQ("<absent>", ItemText(kMailBoxDb, back, "X_ZELK_STAGE"));
  EXPECT_EQ("<absent>", ItemText(kMailBoxDb, back, "X_ZELK_RULE_SETTING"));
  EXPECT_EQ("<absent>", ItemText(kMailBoxDb, back, exeSha1_.c_str()));
  // A routing state left on the copy, such as a hold, could keep the router from delivering it.
  EXPECT_EQ("<absent>", ItemText(kMailBoxDb, back, "RoutingState"));
  EXPECT_TRUE(Documents(kVirusLogDb).empty());
}

TEST_F(ZelkStageTest, RiskyFileIsRemovedWithANoticeLoggedAndTheMailGoesOn) {
  // The verdict has to be known to the peer before Reports asks for it.
  peer_->SetVerdict(exeSha1_, 3, "SBX_TROJAN");
  NOTEID id = ParkMail("risky road", {{"run.exe", exe_}, {"notes.txt", "plain words"}}, "D");
  ASSERT_NE(0u, id);
  Upload(id);
  Reports();
  ASSERT_EQ("3", Stage(id));
  Reprocess();
  EXPECT_FALSE(HasDocument(kSandboxDb, id));
  NOTEID back = MailBoxCopy("risky road");
  ASSERT_NE(0u, back);
  auto held = OpenHeld(back);
  std::vector<std::string> names;
  KvMIMEBodies parts;
  ASSERT_EQ(0, held->mail.GetMIMEBodies(&parts));
  std::string mime;
  // Joins the raw content of all parts, so the searches below cover the whole mail whichever part
  // a file sits in.
  for (size_t i = 0; i < parts.GetItemCount(); ++i) {
    std::string raw(parts[i].GetRawContentLen(), '\0');
    if (!raw.empty() && parts[i].GetRawContent(&raw[0]) == 0) mime += raw;
  }
  // Looks for the name directly followed by a part header, so a mere mention of run.exe elsewhere
  // in the mail does not count as the attachment still being there.
  EXPECT_EQ(std::string::npos, mime.find("run.exe\"\r\nContent-Transfer-Encoding"));
  EXPECT_NE(std::string::npos, mime.find("notes.txt"));
  EXPECT_NE(std::string::npos, mime.find("ZRN_Removed_Attachment_0.txt"));
  held.reset();
  std::vector<NOTEID> logs = Documents(kVirusLogDb);
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ("SBX_TROJAN", ItemText(kVirusLogDb, logs[0], "I_VirusName"));
  EXPECT_EQ("run.exe", ItemText(kVirusLogDb, logs[0], "I_Infectfilename"));
  // The log writes the applied action with an E in front: "D" becomes "ED", and "B" becomes "EB"
  // in the tests below.
  EXPECT_EQ("ED", ItemText(kVirusLogDb, logs[0], "I_Actual_Action"));
  EXPECT_EQ("High risk", ItemText(kVirusLogDb, logs[0], "I_RiskLevel"));
}

TEST_F(ZelkStageTest, BlockingRuleDeletesTheMailAndQuarantineKeepsACopy) {
  peer_->SetVerdict(exeSha1_, 3, "SBX_TROJAN");
  NOTEID blocked = ParkMail("blocked road", {{"run.exe", exe_}}, "B");
  NOTEID quarantined = ParkMail("quarantined road", {{"run.exe", exe_}}, "Q");
  Upload(blocked);
  Upload(quarantined);  // known to the peer now: no second upload
  EXPECT_EQ(1u, peer_->Uploads().size());
  // Both mails wait for the same hash, so this one query moves both to stage "3".
  Reports();
  ASSERT_EQ("3", Stage(blocked));
  ASSERT_EQ("3", Stage(quarantined));
  Reprocess();
  EXPECT_TRUE(Documents(kSandboxDb).empty());
  EXPECT_EQ(0, InMailBox("blocked road"));
  // Quarantine does not stop the mail: one copy goes back to mail.box and another, with its Form
  // restored to Memo, stays in the quarantine database.
  EXPECT_EQ(1, InMailBox("quarantined road"));
  std::vector<NOTEID> quarantine = Documents(kQuarantineDb);
  ASSERT_EQ(1u, quarantine.size());
  EXPECT_EQ("quarantined road", ItemText(kQuarantineDb, quarantine[0], "Subject"));
  EXPECT_EQ("Memo", ItemText(kQuarantineDb, quarantine[0], "Form"));
  EXPECT_EQ(2u, Documents(kVirusLogDb).size());
}

TEST_F(ZelkStageTest, FailedCopyBackKeepsTheMailUntilACopySucceedsOnce) {
  NOTEID id = ParkMail("kept road", {{"run.exe", exe_}});
  Upload(id);
  Reports();
  ASSERT_EQ("3", Stage(id));
  // Makes the next two note copies fail, one for each of the first two Reprocess runs; the third
  // run gets through. Armed only now, so that parking and upload are not disturbed.
  ASSERT_EQ(NOERROR, NotesSAFailCall("NSFDbCopyNote", 0, 2, ERR_SA_BAD_ARGUMENT));
  Reprocess();
  EXPECT_EQ(0, InMailBox("kept road"));
  EXPECT_TRUE(HasDocument(kSandboxDb, id));  // the mail itself, stripped, waits
  std::vector<std::string> stages = ItemTexts(kSandboxDb, "X_ZELK_STAGE");
  // Stage "R" marks a mail already prepared for its return. There must be exactly one after the
  // failure, since a second one would later be delivered as a duplicate.
  EXPECT_EQ(1, std::count(stages.begin(), stages.end(), "R"));
  Reprocess();  // fails again
  EXPECT_EQ(0, InMailBox("kept road"));
  Reprocess();
  EXPECT_EQ(1, InMailBox("kept road"));
  EXPECT_TRUE(Documents(kSandboxDb).empty());
  // With the sandbox database empty, one more run must find nothing to put back.
  Reprocess();
  EXPECT_EQ(1, InMailBox("kept road"));
}

TEST_F(ZelkStageTest, AReturnCutShortAfterTheCopyIsNotCopiedTwice) {
  NOTEID id = ParkMail("once road", {{"run.exe", exe_}});
  Upload(id);
  Reports();
  // The parked copy cannot be deleted: as if the task died right after the
  // copy back was stored.
  ASSERT_EQ(NOERROR, NotesSAFailCall("NSFNoteDelete", 0, 1, ERR_SA_BAD_ARGUMENT));
  Reprocess();
  EXPECT_EQ(1, InMailBox("once road"));
  NotesSAClearFailures();
  // The parked document is still there, but its copy is already in mail.box. This run must notice
  // that and only finish the delete, so the count stays at 1.
  Reprocess();
  EXPECT_EQ(1, InMailBox("once road"));
  EXPECT_TRUE(Documents(kSandboxDb).empty());
}

TEST_F(ZelkStageTest, FailedUploadSendsTheMailOnAsUnanalysed) {
  // This setting wins over the rule: the mail is parked with action "D", yet the log below shows
  // "EB".
  ConfigureSandbox({Text("ActionOnUnanalyzed", "B")});
  peer_->ScriptStatuses("upload_sample", {500});
  NOTEID id = ParkMail("unanalysed road", {{"run.exe", exe_}}, "D");
  Upload(id);
  // The failed upload leads straight to stage "3" without Reports. The error mark tells this from
  // a real verdict, and the hash is listed as triggered so that Reprocess acts on the file.
  EXPECT_EQ("3", Stage(id));
  EXPECT_EQ("1", ItemText(kSandboxDb, id, "X_ZELK_ERROR_REPROCESS"));
  EXPECT_EQ(exeSha1_, ItemText(kSandboxDb, id, "X_ZELK_TRIGGERED_RESULT"));
  Reprocess();
  EXPECT_EQ(0, InMailBox("unanalysed road"));  // ActionOnUnanalyzed "B"
  std::vector<NOTEID> logs = Documents(kVirusLogDb);
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ("EB", ItemText(kVirusLogDb, logs[0], "I_Actual_Action"));
  EXPECT_EQ("Not fully analysed", ItemText(kVirusLogDb, logs[0], "I_RiskLevel"));
  // No report means no detection name, so the log falls back to a fixed text.
  EXPECT_EQ("Suspicious file", ItemText(kVirusLogDb, logs[0], "I_VirusName"));
}

// A rating that is no number in range is a failed analysis: the mail takes
// the unanalysed action, never the clean road. Numbers in range keep their
// meaning.
TEST_F(ZelkStageTest, RatingThatIsNoNumberInRangeIsAFailedAnalysis) {
  ConfigureSandbox({Text("ActionOnUnanalyzed", "B")});
  // The rows sit around the limits of a signed 32-bit number. Cut to 32 bits, 4294967296 would
  // become 0 and 2147483648 would turn negative, and both would pass as clean like the rows "0"
  // and "-1". Spaces around a number are accepted, as in " 2 "; trailing letters, hex and
  // exponents are not.
  const struct {
    const char* rating;
    bool analysed;
    bool risky;
  } cases[] = {
      {"99999999999999999999", false, false}, {"4294967296", false, false}, {"2147483648", false, false},
      {"-2147483649", false, false},          {"-99999999999999999999", false, false},
      {"", false, false},                     {"high", false, false},       {"3abc", false, false},
      {"0x10", false, false},                 {"1e3", false, false},        {"- 3", false, false},
      {"0", true, false},                     {"-1", true, false},          {" 2 ", true, true},
      {"2147483647", true, true},
  };
  // Logs pile up over the rounds, so the expected number is counted along. This works because the
  // failed rows come before the risky ones, which are logged too but not counted here.
  int blocked = 0;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(std::string("rating \"") + cases[i].rating + "\"");
    // The closing word keeps the prefix search exact: without it, "rated road 1" would also match
    // "rated road 10".
    std::string subject = "rated road " + std::to_string(i) + " mail";
    NOTEID id = ParkMail(subject, {{"run.exe", exe_}}, "D");
    ASSERT_NE(0u, id);
    Upload(id);
    zelkpeer::ScriptedAnswer answer;
    // The answer is written by hand because SetVerdict takes the rating as a number and could not
    // send text such as "3abc".
    answer.useBody = true;
    answer.body = std::string("<R><FILE_ANALYZE_REPORT><OverallROZRating>") + cases[i].rating +
                  "</OverallROZRating><FileSHA1>" + exeSha1_ + "</FileSHA1><VirusName>SBX_X</VirusName>" +
                  "</FILE_ANALYZE_REPORT></R>";
    peer_->Script("get_report", {answer});
    Reports();
    ASSERT_EQ("3", Stage(id));
    EXPECT_EQ(cases[i].analysed ? "<absent>" : "1", ItemText(kSandboxDb, id, "X_ZELK_ERROR_REPROCESS"));
    // Exactly one of the two result items holds the hash. "0" gives untriggered, " 2 " gives
    // triggered without the error mark, and "3abc" gives triggered with it.
    EXPECT_EQ(cases[i].analysed && !cases[i].risky ? exeSha1_ : "<absent>",
              ItemText(kSandboxDb, id, "X_ZELK_UNTRIGGERED_RESULT"));
    EXPECT_EQ(!cases[i].analysed || cases[i].risky ? exeSha1_ : "<absent>",
              ItemText(kSandboxDb, id, "X_ZELK_TRIGGERED_RESULT"));
    Reprocess();
    EXPECT_FALSE(HasDocument(kSandboxDb, id));
    if (!cases[i].analysed) {
      ++blocked;
      EXPECT_EQ(0, InMailBox(subject));
      std::vector<NOTEID> logs = Documents(kVirusLogDb);
      ASSERT_EQ(static_cast<size_t>(blocked), logs.size());
      EXPECT_EQ("Not fully analysed", ItemText(kVirusLogDb, logs.back(), "I_RiskLevel"));
      EXPECT_EQ("EB", ItemText(kVirusLogDb, logs.back(), "I_Actual_Action"));
    } else if (!cases[i].risky) {
      EXPECT_EQ(1, InMailBox(subject));
    }
  }
}

// The analysis server names the detection: however long the name, the
// risky file is acted on as for a short one, and the log keeps the name's
// start.
TEST_F(ZelkStageTest, ALongDetectionNameStillRemovesTheRiskyFile) {
  // Lengths around the 16-bit limit of Notes text lengths: cut to 16 bits, 65536 + 3 would become
  // 3 and 70000 would become 4464. 65400 still fits, but leaves only 135 bytes for anything stored
  // along with it.
  const size_t lengths[] = {70000, 65536 + 3, 65400, 4096, 256};
  for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
    SCOPED_TRACE(lengths[i]);
    std::string subject = "long name road " + std::to_string(i) + " mail";
    peer_->SetVerdict(exeSha1_, 3, std::string(lengths[i], 'N'));
    NOTEID id = ParkMail(subject, {{"run.exe", exe_}, {"notes.txt", "plain words"}}, "D");
    ASSERT_NE(0u, id);
    Upload(id);
    Reports();
    ASSERT_EQ("3", Stage(id));
    // A name that is too long must not turn a valid report into a failed analysis.
    EXPECT_EQ("<absent>", ItemText(kSandboxDb, id, "X_ZELK_ERROR_REPROCESS"));
    Reprocess();
    NOTEID back = MailBoxCopy(subject);
    ASSERT_NE(0u, back);
    auto held = OpenHeld(back);
    KvMIMEBodies parts;
    ASSERT_EQ(0, held->mail.GetMIMEBodies(&parts));
    std::string mime;
    for (size_t p = 0; p < parts.GetItemCount(); ++p) {
      std::string raw(parts[p].GetRawContentLen(), '\0');
      if (!raw.empty() && parts[p].GetRawContent(&raw[0]) == 0) mime += raw;
    }
    held.reset();
    EXPECT_EQ(std::string::npos, mime.find("run.exe\"\r\nContent-Transfer-Encoding"));
    EXPECT_NE(std::string::npos, mime.find("ZRN_Removed_Attachment_0.txt"));
    std::vector<NOTEID> logs = Documents(kVirusLogDb);
    // One log per round so far; the loop below goes over the earlier ones again as well.
    ASSERT_EQ(i + 1, logs.size());
    for (NOTEID log : logs) {
      EXPECT_EQ("ED", ItemText(kVirusLogDb, log, "I_Actual_Action"));
      const std::string name = ItemText(kVirusLogDb, log, "I_VirusName");
      EXPECT_FALSE(name.empty());
      // Any cut of the name is accepted as long as something is left and it holds nothing but the
      // name's own characters.
      EXPECT_EQ(std::string(name.size(), 'N'), name);
    }
  }
}

TEST_F(ZelkStageTest, CheckupForcesMailPastTheWaitingTimeAndRevertTakesTheRestBack) {
  ConfigureSandbox({Text("MaxWaittime", "30")});
  NOTEID waiting = ParkMail("waiting road", {{"run.exe", exe_}});
  // The peer holds its reports back, so the mail stays at stage "1" as if the analysis were still
  // running.
  peer_->HoldReports(true);
  Upload(waiting);
  ASSERT_EQ("1", Stage(waiting));
  ZELKCheckupCommand().Execute();
  EXPECT_EQ("1", Stage(waiting));  // not 30 minutes yet

  // A dispatch claims each stage "0" mail once.
  NOTEID fresh = ParkMail("fresh road", {{"run.exe", exe_ + "x"}});
  std::vector<NOTEID> claimed;
  SearchZELKDocuments("0", SearchInitStageDocProc, &claimed);
  EXPECT_EQ(std::vector<NOTEID>{fresh}, claimed);
  // The search callback appends to the vector, so it has to be emptied for the second search to
  // show that nothing new was claimed.
  claimed.clear();
  SearchZELKDocuments("0", SearchInitStageDocProc, &claimed);
  EXPECT_TRUE(claimed.empty());

  // After a change of server: back to "0", and dispatched again.
  RevertInprogressDocument();
  EXPECT_EQ("0", Stage(waiting));
  SearchZELKDocuments("0", SearchInitStageDocProc, &claimed);
  EXPECT_EQ(std::vector<NOTEID>{waiting}, claimed);  // the other one is still claimed

  // With a limit of 0 any waiting time is too long, so the test need not wait. The check-up then
  // forces both mails, although neither is at stage "1" any more: one was reverted to "0" and the
  // other was never uploaded.
  ConfigureSandbox({Text("MaxWaittime", "0")});
  ZELKCheckupCommand().Execute();
  EXPECT_EQ("3", Stage(waiting));
  EXPECT_EQ("1", ItemText(kSandboxDb, waiting, "X_ZELK_ERROR_REPROCESS"));
  EXPECT_EQ("3", Stage(fresh));
}

TEST_F(ZelkStageTest, DatabaseDocumentIsCleanedInPlaceAndItsOwnerNotified) {
  peer_->SetVerdict(exeSha1_, 3, "SBX_TROJAN");
  // Settings for a manual database scan. The verdict's rating of 3 is above the rule's level of 2,
  // so action "D" applies.
  Load({Text("ZELK_PROBER_SERVER_ENABLED", "1"), Text("ZELKEnabled", "1"), Text("ZELKAttachmentFILETYPE", "1"),
        List("AttTypeGroup1", {"7,"}), Text("ZELK_RiskLevel", "2"), Text("ZELKAction", "D"),
        Text("ZELKOwnerNotifyEnabled", "Y")},
       {}, KvZELKScanner::kManualDBScan);
  {
    // The owner of the database, in its calendar profile.
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open(kMailBoxDb));
    NOTEHANDLE profile = NULLHANDLE;
    // The owner is read from the profile of the scanned database, which here is mail.box itself.
    // 15 is the length of "CalendarProfile".
    ASSERT_EQ(NOERROR, NSFProfileOpen(db.get(), "CalendarProfile", 15, nullptr, 0, FALSE, &profile));
    ASSERT_EQ(NOERROR, NSFItemSetText(profile, "Owner", "Sim Admin/SimOrg", MAXWORD));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(profile, 0));
    NSFNoteClose(profile);
  }
  StoreDefaultView(kMailBoxDb);  // the detection log links to the document
  // The file has to exist before the deposit script below attaches it by name.
  WriteFile("run.exe", exe_);
  NOTEID doc = DepositNotes("From \"CN=Alice Sender/O=Acme\"\nTo \"bob@example.test\"\nSubject \"stored document\"\n"
                            "Attach \"run.exe\" \"run.exe\"\n");
  ASSERT_NE(0u, doc);
  held_ = OpenHeld(doc);
  held_->handle.SetTaskType(KvActionHandle::kManualScan);
  uint16_t outcome = 0;
  // The scanner and then the post scanner work on the same open document, outcome and handle; the
  // parked document is looked for only after both.
  ASSERT_EQ(0, scanner_->ScanDBItem(held_->get(), filter_, rule_, &outcome, stats_, &held_->handle));
  KvPostZELKScanner post;
  ASSERT_EQ(0, post.ScanDBItem(held_->get(), nullptr, nullptr, &outcome, nullptr, &held_->handle));
  // Closes the document, so that Reprocess does not change it while this test still holds it open.
  held_.reset();
  std::vector<NOTEID> parked = Documents(kSandboxDb);
  ASSERT_EQ(1u, parked.size());
  EXPECT_EQ("3", ItemText(kSandboxDb, parked[0], "X_ZELK_SCAN_TYPE"));
  // The scanned document is counted too, since mail.box is both the scanned database and the
  // outgoing mail box; a notification shows as growth.
  size_t mailsBefore = Documents(kMailBoxDb).size();

  Upload(parked[0]);
  Reports();
  Reprocess();
  EXPECT_TRUE(Documents(kSandboxDb).empty());
  // Changed in place: the file is replaced by a notice, the marks are gone.
  ASSERT_TRUE(HasDocument(kMailBoxDb, doc));
  EXPECT_EQ("<absent>", ItemText(kMailBoxDb, doc, "X_ZELK_SUSPICIOUSFILE"));
  EXPECT_EQ("<absent>", ItemText(kMailBoxDb, doc, "X_ZELK_RULE_SETTING"));
  std::vector<std::string> files;
  {
    // Opens the document anew, so the attachments are those that were stored.
    auto held = OpenHeld(doc);
    KvAttachments attachments;
    ASSERT_EQ(0, held->mail.GetAttachments(&attachments));
    for (size_t i = 0; i < attachments.GetItemCount(); ++i) {
      char name[1024] = {0};
      attachments[static_cast<WORD>(i)].GetOriginalAttachmentName(name);
      files.push_back(name);
    }
  }
  EXPECT_EQ(std::vector<std::string>{"ZRN_Removed_Attachment_0.txt"}, files);
  // The owner's notification went through the mail box.
  std::vector<NOTEID> mails = Documents(kMailBoxDb);
  ASSERT_GT(mails.size(), mailsBefore);
  bool owner = false;
  // Checks all documents, as the order is not fixed. The scanned document is addressed to someone
  // else and cannot match.
  for (NOTEID id : mails) owner |= ItemText(kMailBoxDb, id, "SendTo").find("Sim Admin/SimOrg") != std::string::npos;
  EXPECT_TRUE(owner);
  std::vector<NOTEID> logs = Documents(kVirusLogDb);
  ASSERT_EQ(1u, logs.size());
  // For a database document the log names the database in the user field.
  EXPECT_EQ(kMailBoxDb, ItemText(kVirusLogDb, logs[0], "I_UserName"));
}

TEST_F(ZelkStageTest, ServerStateNotificationsMailOnChangeOnly) {
  // Removes the stored state, so that the first "D" counts as a change whatever ran before.
  ASSERT_EQ(NOERROR, OSSetEnvironmentVariable("ZRKQ_ZELK_SERVER_STATUS", nullptr));
  SetZelkRegistered(true);
  size_t before = Documents(kMailBoxDb).size();
  ZELKNotificationCommand("D").Execute();
  EXPECT_EQ("D", Ini("ZRKQ_ZELK_SERVER_STATUS"));
  EXPECT_EQ(before + 1, Documents(kMailBoxDb).size());
  // The same state again: no second mail.
  ZELKNotificationCommand("D").Execute();
  EXPECT_EQ(before + 1, Documents(kMailBoxDb).size());
  // Until the server is registered an answer does not make it usable.
  SetZelkRegistered(false);
  ZELKNotificationCommand("U").Execute();
  EXPECT_EQ("D", Ini("ZRKQ_ZELK_SERVER_STATUS"));
  SetZelkRegistered(true);
  ZELKNotificationCommand("U").Execute();
  EXPECT_EQ("U", Ini("ZRKQ_ZELK_SERVER_STATUS"));
  // Two mails in all, one for each real change; the repeated "D" and the "U" sent while
  // unregistered added none.
  EXPECT_EQ(before + 2, Documents(kMailBoxDb).size());
  std::vector<std::string> subjects = ItemTexts(kMailBoxDb, "Subject");
  EXPECT_NE(subjects.end(), std::find(subjects.begin(), subjects.end(),
                                      "The sandbox analysis server cannot be reached."));
}

}  // namespace
