// scanner_actions_test.cpp - the scanner base's action services on mails
// deposited through the simulated server: action letters and catalogue
// texts, mail-level actions with their notifications (and what happens when
// the action itself fails), the non-mail-level answers of both task kinds,
// the delay window, the quarantine copy and the quarantine-release test.
#include <string.h>

#include <string>
#include <vector>

#include "KvText.h"
#include "notes/sa_faults.h"
#include "probe_scanner.h"
#include "scanner_fixture.h"

namespace {

// Drives the action services on mails held in a simulated server and checks the result from
// outside: which database holds the document, what the outcome code says, and which notifications
// and log documents exist. The mail tests deposit a mail, open it held, usually bind notification
// texts to its handle, call BeginMail on a probe scanner and then run an action or the end of a
// scan. Failures of single server calls are armed just before the step under test and cleared
// afterwards, because the checks use the same server. The %d in this source takes a counter, which
// gives the mails of one test different Message-IDs.
const char kMail[] =
    "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: action check\r\n"
    "Message-ID: <action-%d@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nhello\r\n";

class ScannerActionsTest : public ScannerTest {
 protected:
  // The ini lines are handed on to ScannerTest, so a derived fixture can run the same helpers
  // under another server setting.
  explicit ScannerActionsTest(const char* iniLines = "") : ScannerTest(iniLines) {}
  NOTEID NewMail() {
    char source[512];
    snprintf(source, sizeof(source), kMail, ++mails_);
    return DepositMime(source);
  }
  void TearDown() override {
    // An ASSERT that returns early can leave a failure armed. It is cleared before the base's
    // TearDown so that the clean-up there does not run into it.
    NotesSAClearFailures();
    ScannerTest::TearDown();
  }
  int mails_ = 0;
};

TEST(ScannerActionMapping, LettersGiveActionCodesByTheFirstLetterOnly) {
  // One letter has two meanings: D gives 3 for an attachment but 5 for a whole mail, and P gives 2
  // and 0. R and S have codes of their own only for mails; for an attachment they give 2, the same
  // as an unknown letter. Unknown, empty and null letters differ by kind too, with 2 for an
  // attachment and 5 for a mail.
  struct Case {
    const char* letters;
    uint16_t attachment;  // _transferAction
    uint16_t mail;        // _transferMailAction
  } cases[] = {
      {"D", 3, 5},  {"Q", 5, 5},  {"Qxyz", 5, 5},    {"B", 4, 4}, {"P", 2, 0},
      {"R", 2, 10}, {"S", 2, 11}, {"Sdelay", 2, 11}, {"", 2, 5},  {"x", 2, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.attachment, KvScanner::_transferAction(c.letters)) << c.letters;
    EXPECT_EQ(c.mail, KvScanner::_transferMailAction(c.letters)) << c.letters;
  }
  EXPECT_EQ(2, KvScanner::_transferAction(nullptr));
  EXPECT_EQ(5, KvScanner::_transferMailAction(nullptr));
}

TEST_F(ScannerActionsTest, ActionCatalogueNumbersDependOnTheTaskType) {
  ProbeScanner scanner;
  KvActionHandle handle;
  // The scanner gets the handle once, before the loop. The answers still follow each later
  // SetTaskType, so the task type is read from the handle at every call and not copied here.
  scanner._initScanMembers(&handle);
  // Only actions 3 and 4 depend on the task. The number 70021 stands for action 3 in a mail task
  // and for action 4 in a database task, so a catalogue number cannot be turned back into an
  // action without the task type.
  struct Case {
    uint16_t action;
    int mailTask;
    int databaseTask;
  } cases[] = {{3, 70021, 70062},  {4, 70023, 70021}, {5, 70024, 70024}, {10, 70025, 70025},
               {11, 70026, 70026}, {0, 70020, 70020}, {2, 70020, 70020}};
  for (const Case& c : cases) {
    handle.SetTaskType(KvActionHandle::kRealTimeMail);
    EXPECT_EQ(c.mailTask, scanner._getActionIndex(c.action)) << c.action;
    handle.SetTaskType(KvActionHandle::kManualScan);
    EXPECT_EQ(c.databaseTask, scanner._getActionIndex(c.action)) << c.action;
  }
  // The loop ends with the manual scan type. Without this line action 4 would give catalogue
  // number 70021 and not 70023, the one behind "Blocked".
  handle.SetTaskType(KvActionHandle::kRealTimeMail);
  EXPECT_STREQ("Blocked", scanner._prepareAction(4));
  EXPECT_STREQ("Passed", scanner._prepareAction(2));
}

TEST_F(ScannerActionsTest, OnlyQuarantineOfAnAttachmentAsksForAQuarantineCopy) {
  ProbeScanner scanner;
  // _isToDelete does two things: it answers whether the attachment goes, and for action 5 it also
  // sets the flag that _finishScan later acts on. Action 5 is tried last because the flag stays
  // set once raised.
  EXPECT_EQ(1, scanner._isToDelete(3));
  EXPECT_EQ(0, scanner.m_quarantineCopyPending);
  EXPECT_EQ(0, scanner._isToDelete(4));
  EXPECT_EQ(1, scanner._isToDelete(5));
  EXPECT_EQ(1, scanner.m_quarantineCopyPending);
}

TEST_F(ScannerActionsTest, DelayDaysSetTheirWeekdaysOnly) {
  ProbeScanner scanner;
  scanner._resetDelayWindow();
  KvTextList days;
  days.ResetValue({"1", "7", "9", "x"});
  // The answer equals the length of the list, 4, although "9" and "x" set no day. It is no count
  // of accepted days.
  EXPECT_EQ(4, scanner._parseDelayDays(&days));
  // The digit of a day is its index in the text, so "1" and "7" set positions 1 and 7, and
  // position 0 stays '0'.
  EXPECT_STREQ("01000001", scanner.m_delayWeekdays);
  days.ResetValue({"3"});
  scanner._parseDelayDays(&days);
  // Parsing adds to the days already set: "3" joins 1 and 7. A new set of days therefore needs
  // _resetDelayWindow first.
  EXPECT_STREQ("01010001", scanner.m_delayWeekdays);
}

TEST_F(ScannerActionsTest, DelayIsSkippedForDelayedMailsAndInsideTheWindow) {
  auto held = OpenHeld(NewMail());
  ProbeScanner scanner;
  scanner._resetDelayWindow();
  // Zero start and end: the window wraps over the whole day.
  EXPECT_EQ(0, scanner._skipDelayAction(held->get(), 4));
  EXPECT_EQ(0, scanner._skipDelayAction(held->get(), 11));  // no weekday in the window
  // Nine bytes are the eight digits and the terminating zero. With all seven days set, the result
  // does not depend on the weekday on which the test runs.
  memcpy(scanner.m_delayWeekdays, "01111111", 9);
  EXPECT_EQ(1, scanner._skipDelayAction(held->get(), 11));
  // The weekdays are cleared again so that the delay mark on the mail is the only reason left to
  // skip the action.
  memcpy(scanner.m_delayWeekdays, "00000000", 9);
  held->mail.SetDelay(1);
  EXPECT_EQ(1, scanner._skipDelayAction(held->get(), 11));  // never delayed twice
  // The mail still carries its delay mark, but the mark matters to the delay action alone; action
  // 5 goes ahead.
  EXPECT_EQ(0, scanner._skipDelayAction(held->get(), 5));
}

// Each mail-level action: where the mail goes, the outcome, and the
// administrator notification with the action's text.
TEST_F(ScannerActionsTest, MailLevelActionsMoveTheMailAndNotify) {
  struct Case {
    uint16_t action;
    uint16_t outcome;
    const char* database;  // where the mail lands, null when it is gone
    const char* finalAction;
  } cases[] = {
      {KvScanner::kActionBlock, KvScanner::kOutcomeBlocked, nullptr, "Blocked"},
      {KvScanner::kActionQuarantine, KvScanner::kOutcomeQuarantined, kQuarantineDb, "Quarantined"},
      {KvScanner::kActionRedirect, KvScanner::kOutcomeRedirected, kApprovalDb, "Forwarded for approval"},
      {KvScanner::kActionDelay, KvScanner::kOutcomeDelayed, kDelayDb, "Delayed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.finalAction);
    NOTEID id = NewMail();
    // The number of documents is compared with the count from before the action, so documents
    // already in the target database do not disturb the check.
    size_t before = c.database ? Documents(c.database).size() : 0;
    auto held = OpenHeld(id);
    KvRegKey* rule = BindNotifications(&held->handle, "%FINAL_ACTION% by %MATCHING_FILTER%: %SUBJECT%");
    AddValues(rule, {List("Recipients", {"CN=Approver/O=Acme"})}, "Redirect");
    ProbeScanner scanner;
    scanner.BeginMail(held->get(), &held->handle);
    memcpy(scanner.m_delayWeekdays, "01111111", 9);
    // 99 is none of the expected outcomes, so an outcome that was never written shows up as a
    // failure.
    uint16_t outcome = 99;
    EXPECT_EQ(1, scanner._doAction(c.action, held->get(), &outcome, KvActionHandle::kVirus, "AB"));
    EXPECT_EQ(c.outcome, outcome);
    EXPECT_EQ(1, scanner.m_actionTaken);
    // Nothing is left pending because a mail-level action sends its notification itself. The
    // administrator's copy is already there without a SendNotification call on the handle.
    EXPECT_EQ(0, scanner.m_notificationPending);
    EXPECT_FALSE(HasDocument(kMailBoxDb, id));
    if (c.database) {
      EXPECT_EQ(before + 1, Documents(c.database).size());
    }
    ASSERT_EQ(1u, AdminNotifications(held->handle).size());
    // The tokens are replaced when the action is done, so the text carries the final action: the
    // first row reads "Blocked by Probe Filter: action check".
    EXPECT_EQ(std::string(c.finalAction) + " by Probe Filter: action check",
              AdminNotifications(held->handle)[0].lines.at(0));
    if (c.action == KvScanner::kActionQuarantine) {
      // The quarantine id begins with "NT"; the rest is the note id of the quarantine document in
      // hexadecimal, as the quarantine copy test checks in full.
      EXPECT_EQ(0, strncmp("NT", scanner.GetScannerLog().GetQID(), 2));
      EXPECT_EQ("AB", ItemText(kQuarantineDb, Documents(kQuarantineDb).back(), "I_Blocktype"));
    }
  }
}

// A mail-level action that fails is not reported as done: the mail stays
// held where it was, no notification goes out, nothing is quarantined.
TEST_F(ScannerActionsTest, FailedMailLevelActionLeavesTheMailHeld) {
  // Quarantine and delay take more than one server call, so they are broken at different points.
  // The block row arms both delete calls, since the mail must survive the action.
  struct Case {
    uint16_t action;
    const char* failingCall;  // fails once: the copy, or the removal of the source
    const char* database;
    const char* alsoFailing = nullptr;  // a second call failing once
  } cases[] = {
      {KvScanner::kActionBlock, "NSFNoteDelete", nullptr, "NSFNoteHardDelete"},
      {KvScanner::kActionQuarantine, "NSFDbCopyNote", kQuarantineDb},
      {KvScanner::kActionQuarantine, "NSFNoteDelete", kQuarantineDb},
      {KvScanner::kActionDelay, "NSFDbCopyNote", kDelayDb},
      {KvScanner::kActionDelay, "NSFNoteUpdate", kDelayDb},
      {KvScanner::kActionRedirect, "NSFDbCopyNote", kApprovalDb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.action) + " " + c.failingCall);
    NOTEID id = NewMail();
    size_t before = c.database ? Documents(c.database).size() : 0;
    auto held = OpenHeld(id);
    KvRegKey* rule = BindNotifications(&held->handle, "%FINAL_ACTION%", true);
    AddValues(rule, {List("Recipients", {"CN=Approver/O=Acme"})}, "Redirect");
    ProbeScanner scanner;
    scanner.BeginMail(held->get(), &held->handle);
    // Counted after the deposit, so the mail itself is included. A notification to the recipients
    // would be one more document in this database.
    size_t mailBoxBefore = Documents(kMailBoxDb).size();
    // The failure is armed only now, because it is used up by the first matching call and the
    // deposit or the opening of the mail could otherwise take it.
    ASSERT_EQ(NOERROR, NotesSAFailCall(c.failingCall, 0, 1, 1));
    if (c.alsoFailing) {
      ASSERT_EQ(NOERROR, NotesSAFailCall(c.alsoFailing, 0, 1, 1));
    }
    uint16_t outcome = 99;
    // The answer is 1, just as for an action that worked. Only the outcome tells the two apart, so
    // a caller must not take the return value as success.
    EXPECT_EQ(1, scanner._doAction(c.action, held->get(), &outcome, KvActionHandle::kVirus, "AB"));
    // Cleared before the checks, which read the same databases, and so that an unused failure does
    // not reach the next row.
    NotesSAClearFailures();
    EXPECT_EQ(KvScanner::kOutcomeActionFailed, outcome);
    // A failed outcome overrides the action asked for: each row logs 70027 and not the number of
    // its own action.
    EXPECT_EQ(70027, scanner._loggedActionId(c.action, outcome));
    EXPECT_TRUE(HasDocument(kMailBoxDb, id));
    EXPECT_EQ("action check", ItemText(kMailBoxDb, id, "Subject"));
    EXPECT_EQ(mailBoxBefore, Documents(kMailBoxDb).size());  // no recipient notification
    if (c.database) {
      // When the copy worked and the removal of the source failed, an unchanged count means the
      // copy has been taken back; otherwise the mail would exist twice.
      EXPECT_EQ(before, Documents(c.database).size());
    }
    EXPECT_TRUE(AdminNotifications(held->handle).empty());
    // The quarantine id must stay empty after a failure, or the log would point to a document that
    // does not exist.
    EXPECT_STREQ("", scanner.GetScannerLog().GetQID());
  }
}

// Actions that are not mail-level: the real-time mail task goes on with the
// mail, a database task stops at a deleted or passed document.
TEST_F(ScannerActionsTest, OtherActionsAnswerByTaskType) {
  struct Case {
    KvActionHandle::TaskType task;
    uint16_t action;
    int answer;
    uint16_t outcome;
    const char* finalAction;
  } cases[] = {
      {KvActionHandle::kRealTimeMail, 3, 0, 0, "No action"},
      {KvActionHandle::kRealTimeMail, 2, 0, 0, "No action"},
      {KvActionHandle::kRealTimeMail, 0, 0, 0, "No action"},
      {KvActionHandle::kManualScan, 3, 1, 7, "Attachment deleted"},
      {KvActionHandle::kManualScan, 2, 1, 0, "Passed"},
      {KvActionHandle::kScheduledScan, 0, 0, 0, "No action"},
  };
  // One mail serves all rows, because none of these actions moves or deletes it; the last check of
  // the test confirms that.
  auto held = OpenHeld(NewMail());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.task) + "/" + std::to_string(c.action));
    held->handle.SetTaskType(c.task);
    // A new scanner for each row keeps the pending flag and the FINAL_ACTION token of one row from
    // satisfying the next.
    ProbeScanner scanner;
    scanner.BeginMail(held->get(), &held->handle);
    uint16_t outcome = 99;
    EXPECT_EQ(c.answer, scanner._doAction(c.action, held->get(), &outcome, KvActionHandle::kVirus, "AB"));
    EXPECT_EQ(c.outcome, outcome);
    // The notification is only marked as pending here, even for "No action". Sending it is left to
    // a later step, unlike with mail-level actions.
    EXPECT_EQ(1, scanner.m_notificationPending);
    EXPECT_STREQ(c.finalAction, scanner.GetNotificationTokens().GetItemValue("FINAL_ACTION"));
    if (c.task != KvActionHandle::kRealTimeMail) {
      EXPECT_STREQ("mail.box", scanner.GetNotificationTokens().GetItemValue("DATABASE"));
    }
  }
  EXPECT_TRUE(HasDocument(kMailBoxDb, held->id));
}

TEST_F(ScannerActionsTest, MailTokensComeFromTheMailAndTheScanner) {
  NOTEID id = DepositMime(
      "From: alice@example.com\r\nTo: bob@example.com, dave@example.com\r\nCc: carol@example.com\r\n"
      "Subject: token check\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nhello\r\n");
  auto held = OpenHeld(id);
  ProbeScanner scanner;
  // Set before BeginMail, which copies the version into the tokens; a later change would not be
  // seen there. The engine version is not set, which gives "N/A".
  strcpy(scanner.m_patternVersion, "1.234.00");
  scanner.BeginMail(held->get(), &held->handle);
  KvTokenManager& tokens = scanner.GetNotificationTokens();
  EXPECT_STREQ("token check", tokens.GetItemValue("SUBJECT"));
  EXPECT_STREQ("alice@example.com", tokens.GetItemValue("SENDER"));
  // The To names come first, then the Cc names, joined by commas without the blank that the header
  // has.
  EXPECT_STREQ("bob@example.com,dave@example.com,carol@example.com", tokens.GetItemValue("RECIPIENTS"));
  EXPECT_STREQ("Probe Filter", tokens.GetItemValue("MATCHING_FILTER"));
  EXPECT_STREQ("1.234.00", tokens.GetItemValue("PATTERNVERSION"));
  EXPECT_STREQ("N/A", tokens.GetItemValue("SCANENGINEVERSION"));
  EXPECT_STRNE("", tokens.GetItemValue("SEND_TIME"));
  EXPECT_STRNE("", tokens.GetItemValue("SCAN_TIME"));
  // The next mail starts from empty detection texts and flags.
  strcpy(scanner.m_adminText, "old");
  scanner.m_actionTaken = scanner.m_notificationPending = scanner.m_quarantineCopyPending = 1;
  scanner.BeginMail(held->get(), &held->handle);
  EXPECT_STREQ("", scanner.m_adminText);
  // One sum checks three flags at once: it is 0 when none of them is still set to the 1 from
  // above.
  EXPECT_EQ(0, scanner.m_actionTaken + scanner.m_notificationPending + scanner.m_quarantineCopyPending);
}

TEST_F(ScannerActionsTest, PendingNotificationIsQueuedButNotCommitted) {
  auto held = OpenHeld(NewMail());
  BindNotifications(&held->handle, "%FINAL_ACTION%|%ADMIN_FILTER_INFORMATION%|%SENDER%");
  ProbeScanner scanner;
  scanner.BeginMail(held->get(), &held->handle);
  // The text is set after BeginMail, since BeginMail empties it, and before _sendNotification,
  // which puts it into the ADMIN_FILTER_INFORMATION token.
  strcpy(scanner.m_adminText, "EICAR found in a.com");
  scanner._sendNotification(held->get(), KvActionHandle::kVirus, nullptr);
  EXPECT_TRUE(AdminNotifications(held->handle).empty());
  // Delivery takes two steps: the scanner queues the notification on the handle, and the handle
  // sends what is queued.
  held->handle.SendNotification(held->get(), 0);
  ASSERT_EQ(1u, AdminNotifications(held->handle).size());
  // FINAL_ACTION reads "No action" because no _doAction call has set it for this mail.
  EXPECT_EQ("No action|EICAR found in a.com|alice@example.com", AdminNotifications(held->handle)[0].lines.at(0));
}

TEST_F(ScannerActionsTest, QuarantineCopyKeepsTheMailForDelivery) {
  NOTEID id = NewMail();
  auto held = OpenHeld(id);
  ProbeScanner scanner;
  scanner.BeginMail(held->get(), &held->handle);
  KvActionHandle::QuarantineLogInfoItem item;
  // The item is a plain structure. Zeroing it makes every text that is not filled in below an
  // empty string.
  memset(&item, 0, sizeof(item));
  strcpy(item.blockType, "AB");
  EXPECT_EQ(0, scanner._toQuarantineDeliverMsg(held->get(), item));
  EXPECT_TRUE(HasDocument(kMailBoxDb, id));
  ASSERT_EQ(1u, Documents(kQuarantineDb).size());
  char expected[40];
  // The id is written in lower-case hexadecimal without padding: note 2298 gives "NT8fa".
  snprintf(expected, sizeof(expected), "NT%x", Documents(kQuarantineDb)[0]);
  EXPECT_STREQ(expected, scanner.GetScannerLog().GetQID());

  // A copy that cannot be made is reported and leaves no quarantine id.
  ProbeScanner second;
  // A second scanner begins without the first copy's id, so the empty id checked below shows that
  // the failed copy set none.
  second.BeginMail(held->get(), &held->handle);
  ASSERT_EQ(NOERROR, NotesSAFailCall("NSFDbCopyNote", 0, 1, 1));
  memset(&item, 0, sizeof(item));
  EXPECT_NE(0, second._toQuarantineDeliverMsg(held->get(), item));
  EXPECT_STREQ("", second.GetScannerLog().GetQID());
  EXPECT_EQ(1u, Documents(kQuarantineDb).size());
}

TEST(ScannerUnidText, RefUnidConvertsGroupByGroup) {
  UNIVERSALNOTEID unid;
  char text[] = "0123ABCD89abcdef00000001FFFFFFFF";
  KvScanner::convertStringToUNID(text, &unid);
  // Each group of eight digits fills one word, the higher word of each half first:
  // File.Innards[1], File.Innards[0], then the Note half in the same order. Lower-case digits are
  // accepted, while the way back writes upper case.
  EXPECT_EQ(0x0123ABCDu, unid.File.Innards[1]);
  EXPECT_EQ(0x89ABCDEFu, unid.File.Innards[0]);
  EXPECT_EQ(0x00000001u, unid.Note.Innards[1]);
  EXPECT_EQ(0xFFFFFFFFu, unid.Note.Innards[0]);
  char back[33];
  KvScanner::convertUNIDToString(unid, back);
  EXPECT_STREQ("0123ABCD89ABCDEF00000001FFFFFFFF", back);
  // Only two groups this time. The structure still holds 1 and 0xFFFFFFFF from the first
  // conversion, so the zeros expected in the Note half show that missing groups are cleared and
  // not left over.
  char shortText[] = "0000000A0000000B";
  KvScanner::convertStringToUNID(shortText, &unid);
  EXPECT_EQ(0xAu, unid.File.Innards[1]);
  EXPECT_EQ(0xBu, unid.File.Innards[0]);
  EXPECT_EQ(0u, unid.Note.Innards[1]);
  EXPECT_EQ(0u, unid.Note.Innards[0]);
}

// A mail counts as released from quarantine only when the quarantine
// document named by its RefUNID records this very mail as its release.
TEST_F(ScannerActionsTest, ReleasedMailNeedsTheReleaseRecord) {
  NOTEID quarantined = NewMail();
  {
    auto held = OpenHeld(quarantined);
    ProbeScanner scanner;
    scanner.BeginMail(held->get(), &held->handle);
    uint16_t outcome = 0;
    scanner._doAction(KvScanner::kActionQuarantine, held->get(), &outcome, KvActionHandle::kVirus, "CB");
    ASSERT_EQ(KvScanner::kOutcomeQuarantined, outcome);
  }
  NOTEID document = Documents(kQuarantineDb).back();
  char refUnid[33] = {0};
  {
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open(kQuarantineDb));
    ORIGINATORID oid;
    NSFDbGetNoteInfo(db.get(), document, &oid, nullptr, nullptr);
    UNIVERSALNOTEID unid;
    // A universal note id is made of the File and Note parts of the originator id; the sequence
    // fields are left out because they change with each update.
    unid.File = oid.File;
    unid.Note = oid.Note;
    KvScanner::convertUNIDToString(unid, refUnid);
  }
  // Both mails will name the same quarantine document. They differ only in that the release is
  // recorded for the first one.
  NOTEID released = NewMail();
  NOTEID forged = NewMail();
  for (NOTEID id : {released, forged}) {
    auto held = OpenHeld(id);
    ASSERT_EQ(NOERROR, held->note.SetText("RefUNID", refUnid));
    // The item has to be saved, because both mails are closed here and opened again below.
    ASSERT_EQ(NOERROR, NSFNoteUpdate(held->note.get(), 0));
  }
  auto releasedMail = OpenHeld(released);
  auto forgedMail = OpenHeld(forged);
  // The item alone proves nothing.
  EXPECT_EQ(0, KvScanner::IsValidForwardMail(releasedMail->get()));
  // The proof lies in the quarantine document, which is found through refUnid, and not in the
  // mail, whose items a sender could set.
  ASSERT_EQ(0, KvScanner::WriteReleaseRecord(refUnid, releasedMail->get()));
  EXPECT_EQ(1, KvScanner::IsValidForwardMail(releasedMail->get()));
  // Same RefUNID, but the record names the other mail.
  EXPECT_EQ(0, KvScanner::IsValidForwardMail(forgedMail->get()));
  EXPECT_EQ(0, KvScanner::IsValidForwardMail(OpenHeld(NewMail())->get()));  // no RefUNID
  EXPECT_EQ(0, KvScanner::IsValidForwardMail(nullptr));
  // The quarantine document deleted: no longer a release.
  {
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open(kQuarantineDb));
    ASSERT_EQ(NOERROR, NSFNoteDelete(db.get(), document, 0));
  }
  EXPECT_EQ(0, KvScanner::IsValidForwardMail(releasedMail->get()));
}

}  // namespace

namespace {

// The end of a scan: a quarantined attachment makes a quarantine copy of
// the mail (or moves it whole); the detection log is written either way.
TEST_F(ScannerActionsTest, FinishingAScanQuarantinesACopyAndWritesTheLog) {
  struct Case {
    uint16_t outcomeBefore;
    const char* failingCall;
    uint16_t outcomeAfter;
    size_t quarantined;
  } cases[] = {
      {KvScanner::kOutcomeModified, nullptr, KvScanner::kOutcomeModifiedQuarantineCopy, 1},
      {KvScanner::kOutcomePassed, "NSFDbCopyNote", KvScanner::kOutcomeActionFailed, 0},
      {KvScanner::kOutcomeBlocked, nullptr, KvScanner::kOutcomeBlocked, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcomeBefore);
    NOTEID id = NewMail();
    size_t quarantineBefore = Documents(kQuarantineDb).size();
    size_t logBefore = Documents(kVirusLogDb).size();
    auto held = OpenHeld(id);
    BindNotifications(&held->handle);
    ProbeScanner scanner;
    scanner.BeginMail(held->get(), &held->handle);
    // The answer is not needed; the call is made for its side effect, the pending quarantine copy.
    scanner._isToDelete(KvScanner::kActionQuarantine);
    uint16_t outcome = 0;
    scanner._doAction(KvScanner::kActionDelete, held->get(), &outcome, KvActionHandle::kAttachment, "AB");
    scanner.GetScannerLog().AddLog("bad.exe", "blocked type", 70024, 'B', nullptr, 'A');
    if (c.failingCall) {
      ASSERT_EQ(NOERROR, NotesSAFailCall(c.failingCall, 0, 1, 1));
    }
    // _doAction has written its own outcome, which is replaced by the one this row starts from. A
    // blocked mail gets no copy, although the copy is pending.
    outcome = c.outcomeBefore;
    int status = scanner._finishScan(held->get(), &outcome, KvActionHandle::kAttachment, "AB", nullptr);
    NotesSAClearFailures();
    // Only zero or not zero is compared, so the test does not depend on a particular error code.
    EXPECT_EQ(c.failingCall ? 1 : 0, status != 0);
    EXPECT_EQ(c.outcomeAfter, outcome);
    EXPECT_TRUE(HasDocument(kMailBoxDb, id));
    EXPECT_EQ(quarantineBefore + c.quarantined, Documents(kQuarantineDb).size());
    ASSERT_EQ(logBefore + 1, Documents(kVirusLogDb).size());
    std::string qid = ItemText(kVirusLogDb, Documents(kVirusLogDb).back(), "I_OrgNoteID");
    // The log carries the quarantine id when a copy was made. Otherwise the item is empty, and
    // substr(0, 2) of an empty string is an empty string again.
    EXPECT_EQ(c.quarantined ? std::string("NT") : std::string(""), qid.substr(0, 2));
    held->handle.SendNotification(held->get(), 0);
    // After a failed copy nothing is queued, so even the explicit send delivers no notification.
    EXPECT_EQ(c.failingCall ? 0u : 1u, AdminNotifications(held->handle).size());
  }
}

class ScannerWholeMailQuarantineTest : public ScannerActionsTest {
 protected:
  // With this setting _finishScan moves the whole mail to quarantine where it would otherwise make
  // a copy and leave the mail in place.
  ScannerWholeMailQuarantineTest() : ScannerActionsTest("ZRNAttQuarMail=1") {}
};

TEST_F(ScannerWholeMailQuarantineTest, QuarantinedAttachmentTakesTheWholeMail) {
  NOTEID id = NewMail();
  auto held = OpenHeld(id);
  BindNotifications(&held->handle);
  ProbeScanner scanner;
  scanner.BeginMail(held->get(), &held->handle);
  scanner._isToDelete(KvScanner::kActionQuarantine);
  scanner.GetScannerLog().AddLog("bad.exe", "blocked type", 70024, 'B', nullptr, 'A');
  uint16_t outcome = KvScanner::kOutcomeModified;
  EXPECT_EQ(0, scanner._finishScan(held->get(), &outcome, KvActionHandle::kAttachment, "AB", nullptr));
  // The outcome changes from modified to quarantined, not to modified with a quarantine copy, and
  // the mail is gone from the mail box.
  EXPECT_EQ(KvScanner::kOutcomeQuarantined, outcome);
  EXPECT_FALSE(HasDocument(kMailBoxDb, id));
  ASSERT_EQ(1u, Documents(kQuarantineDb).size());
  EXPECT_EQ("AB", ItemText(kQuarantineDb, Documents(kQuarantineDb)[0], "I_Blocktype"));
  ASSERT_EQ(1u, Documents(kVirusLogDb).size());
  EXPECT_EQ("NT", ItemText(kVirusLogDb, Documents(kVirusLogDb)[0], "I_OrgNoteID").substr(0, 2));
}

}  // namespace
