// Tests of the mail actions: release, block, quarantine, delay, hold for
// approval with approver replies, and the detection-log documents; a failed
// action always leaves the mail whole in one place.
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "KvActionHandle.h"
#include "KvMailMessage.h"
#include "KvRegKey.h"
#include "notes/mq.h"
#include "notes/sa_faults.h"
#include "mail_action_fixture.h"
#include "notes/osenv.h"

namespace {

// Adds nothing to the base, so these tests run with the fixture's default empty ini text; the
// classes further down that need a setting pass their own ini line instead.
class ActionTest : public MailActionTest {};

// Uses one stored mail for both steps: delivery drops the hold but keeps the document under the
// same id, so the block step can open it again and delete it.
TEST_F(ActionTest, DeliverRemovesTheHoldAndBlockDeletes) {
  NOTEID id = StoreMail("release me");
  {
    // The braces matter: OpenMail closes its note at the end of the block, so the checks that
    // follow read what was stored and not what an open handle still holds.
    OpenMail mail(mailBox_, id);
    KvActionHandle action;
    EXPECT_EQ(0, action.DeliverMail(mail.get()));
  }
  // "<absent>" proves more than a missing hold: ItemText returns it only after the note has
  // opened, while a deleted mail would give "<no note>".
  EXPECT_EQ("<absent>", ItemText("mail.box", id, "RoutingState"));
  {
    OpenMail mail(mailBox_, id);
    KvActionHandle action;
    EXPECT_EQ(0, action.BlockMail(mail.get()));
  }
  EXPECT_TRUE(Documents("mail.box").empty());
}

// Follows a mail through a move into quarantine: the source goes away, one copy appears, and items
// on that copy are added, rewritten or stripped.
TEST_F(ActionTest, QuarantineMovesTheMailWithItsRecord) {
  NOTEID id = StoreMail("infected");
  {
    DBHANDLE db = mailBox_;
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
    // These three items are set up to be changed on the way. The copy must show ReturnReceipt as
    // "0" with ZRN_HasReturnReceipt "1" keeping the old value, and the other two must be gone.
    NSFItemSetText(note, "ReturnReceipt", "1", 1);
    NSFItemSetText(note, "X_ZELK_SCAN_TYPE", "1", 1);
    NSFItemSetText(note, "ZRN_Skip_Mail", "1", 1);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
  }
  KvActionHandle::QuarantineLogInfoItem record;
  // The record is both input and output: blockType goes in, and QuarantineMail fills noteId with
  // the id of the copy. Zeroing it first makes the unset text fields empty strings.
  memset(&record, 0, sizeof(record));
  strcpy(record.blockType, "CB");
  {
    OpenMail mail(mailBox_, id);
    KvActionHandle action;
    // The last argument decides what happens to the source: 1 removes it from the mail box, while
    // the 0 used in the next test leaves it there.
    EXPECT_EQ(0, action.QuarantineMail(mail.get(), &record, 1));
  }
  EXPECT_TRUE(Documents("mail.box").empty());
  std::vector<NOTEID> copies = Documents("zrn/zrquar.nsf");
  ASSERT_EQ(1u, copies.size());
  NOTEID copy = copies[0];
  char expected[40];
  // The two ids are written differently. For a note id of 0x8FE the record would hold "NT8fe",
  // lower case and unpadded, while I_OrgNoteId would hold "NT000008FE", upper case and padded to
  // eight digits.
  snprintf(expected, sizeof(expected), "NT%x", copy);
  EXPECT_STREQ(expected, record.noteId);
  char original[40];
  snprintf(original, sizeof(original), "NT%8.8X", id);
  EXPECT_EQ(original, ItemText("zrn/zrquar.nsf", copy, "I_OrgNoteId"));
  EXPECT_EQ("CB", ItemText("zrn/zrquar.nsf", copy, "I_Blocktype"));
  EXPECT_EQ("1", ItemText("zrn/zrquar.nsf", copy, "I_Scanner"));
  EXPECT_EQ("CN=Mail01/O=Acme", ItemText("zrn/zrquar.nsf", copy, "I_ServerName"));
  EXPECT_EQ("infected", ItemText("zrn/zrquar.nsf", copy, "Subject"));
  EXPECT_EQ("0", ItemText("zrn/zrquar.nsf", copy, "ReturnReceipt"));
  EXPECT_EQ("1", ItemText("zrn/zrquar.nsf", copy, "ZRN_HasReturnReceipt"));
  EXPECT_EQ("<absent>", ItemText("zrn/zrquar.nsf", copy, "X_ZELK_SCAN_TYPE"));
  EXPECT_EQ("<absent>", ItemText("zrn/zrquar.nsf", copy, "ZRN_Skip_Mail"));
  // I_OrgDb is expected only when the source is kept; after a move there is no original left to
  // point to.
  EXPECT_EQ("<absent>", ItemText("zrn/zrquar.nsf", copy, "I_OrgDb"));
  // The value depends on the clock, so only its presence is checked.
  EXPECT_NE("<absent>", ItemText("zrn/zrquar.nsf", copy, "QuarantineTime"));
}

TEST_F(ActionTest, QuarantineCopyKeepsTheSourceWhenAsked) {
  NOTEID id = StoreMail("copy only");
  KvActionHandle::QuarantineLogInfoItem record;
  memset(&record, 0, sizeof(record));
  strcpy(record.blockType, "AB");
  {
    OpenMail mail(mailBox_, id);
    KvActionHandle action;
    // The task type ends up in I_Scanner: kManualScan gives "3" below, where the previous test,
    // which sets no type, gets "1".
    action.SetTaskType(KvActionHandle::kManualScan);
    EXPECT_EQ(0, action.QuarantineMail(mail.get(), &record, 0));
  }
  EXPECT_EQ(1u, Documents("mail.box").size());
  std::vector<NOTEID> copies = Documents("zrn/zrquar.nsf");
  ASSERT_EQ(1u, copies.size());
  EXPECT_EQ("mail.box", ItemText("zrn/zrquar.nsf", copies[0], "I_OrgDb"));
  EXPECT_EQ("3", ItemText("zrn/zrquar.nsf", copies[0], "I_Scanner"));
}

TEST_F(ActionTest, DelayStoresTheWindowAndRemovesTheMail) {
  NOTEID id = StoreMail("later");
  TIMEDATE start, end;
  OSCurrentTIMEDATE(&start);
  // Start and end may be equal here because the test checks that the window is stored, not when
  // the mail would be released.
  end = start;
  {
    OpenMail mail(mailBox_, id);
    KvActionHandle action;
    EXPECT_EQ(0, action.DelayMail(mail.get(), start, end, "01111100"));
  }
  EXPECT_TRUE(Documents("mail.box").empty());
  std::vector<NOTEID> delayed = Documents("zrn/zrtime.nsf");
  ASSERT_EQ(1u, delayed.size());
  EXPECT_EQ("01111100", ItemText("zrn/zrtime.nsf", delayed[0], "$$DelayMail_WeekDay"));
  EXPECT_NE("<absent>", ItemText("zrn/zrtime.nsf", delayed[0], "$$DelayMail_StartTime"));
  EXPECT_EQ("later", ItemText("zrn/zrtime.nsf", delayed[0], "Subject"));
}

// The product database cannot take the copy: the action fails and the mail
// stays in the mail box, untouched.
TEST_F(ActionTest, FailedCopyLeavesTheMailInTheMailBox) {
  NOTEID id = StoreMail("stays");
  // Each round disables one database and runs the action that writes into it. The same mail serves
  // all three rounds, which works only if every failure leaves it untouched.
  for (const char* target : {"zrn/zrquar.nsf", "zrn/zrtime.nsf", "zrn/zrnapproved.nsf"}) {
    std::string path = dir_ + "/" + target;
    // Renaming alone would leave the path free; the folder put in its place keeps it occupied, so
    // the path can be neither opened nor created as a database file.
    ASSERT_EQ(0, rename(path.c_str(), (path + ".away").c_str()));
    ASSERT_EQ(0, mkdir(path.c_str(), 0700));  // a folder where the database was
    OpenMail mail(mailBox_, id);
    KvActionHandle action;
    KvActionHandle::QuarantineLogInfoItem record;
    memset(&record, 0, sizeof(record));
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    // The action is picked by a piece of the target path: "quar" selects quarantine, "time"
    // selects delay, and zrnapproved.nsf, matching neither, falls through to the approval hold.
    int rc = strstr(target, "quar")   ? action.QuarantineMail(mail.get(), &record, 1)
             : strstr(target, "time") ? action.DelayMail(mail.get(), now, now, "00000000")
                                      : action.RedirectMailImpl(mail.get(), "CN=Ann/O=Acme", "ok", "no", "");
    // Only the low 16 bits are tested for the error, so a result such as 0x10000 would count as no
    // failure here.
    EXPECT_NE(0, rc & 0xFFFF) << target;
    EXPECT_EQ("stays", ItemText("mail.box", id, "Subject")) << target;
    EXPECT_EQ("HOLD", ItemText("mail.box", id, "RoutingState")) << target;
    // The real database has to come back before the final checks: Documents also returns an empty
    // list when a database cannot be opened, so those checks would otherwise pass without proving
    // anything.
    rmdir(path.c_str());
    rename((path + ".away").c_str(), path.c_str());
  }
  EXPECT_EQ(1u, Documents("mail.box").size());
  EXPECT_TRUE(Documents("zrn/zrquar.nsf").empty());
  EXPECT_TRUE(Documents("zrn/zrtime.nsf").empty());
}

// Splits the approval exchange into steps that are run in order: Hold parks a mail and yields the
// id of the held copy, Reply stores an answer naming that id, and Check has the answer processed.
// MailBoxWithSubject then finds what came back to the mail box.
class ApprovalTest : public MailActionTest {
 protected:
  // Holds one mail for Ann's approval; returns the held copy's id.
  NOTEID Hold(const char* from = "CN=Alice Sender/O=Acme") {
    NOTEID id = StoreMail("contract", from, "CN=Bob/O=Acme");
    OpenMail mail(mailBox_, id);
    KvActionHandle action;
    // The two texts are later appended to the subject as they are, which is why they begin with a
    // space: "contract" plus " rejected" gives "contract rejected".
    EXPECT_EQ(0, action.RedirectMailImpl(mail.get(), "CN=Ann Approver/O=Acme", " approved by %Approver%", " rejected",
                                         "CN=ZRN/O=Acme"));
    std::vector<NOTEID> held = Documents("zrn/zrnapproved.nsf");
    // Expects the approval database to have been empty before the call, so a test may call Hold
    // again only after the earlier mail has been decided. A gtest ASSERT cannot be used in a
    // function that returns a value, hence the explicit 0 when nothing was held.
    EXPECT_EQ(1u, held.size());
    return held.empty() ? 0 : held[0];
  }
  NOTEID Reply(const char* tag, NOTEID held, const char* from, bool bySmtp = false) {
    NOTEHANDLE note;
    EXPECT_EQ(NOERROR, NSFNoteCreate(mailBox_, &note));
    char subject[64];
    // The subject carries the whole link to the held mail: the tag, a colon and the id in
    // upper-case hex, for example "ApPrOvEd: 8FE" for id 0x8FE.
    snprintf(subject, sizeof(subject), "%s: %X", tag, held);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    NSFItemSetText(note, "Subject", subject, MAXWORD);
    NSFItemSetText(note, "From", from, MAXWORD);
    NSFItemCreateTextList(note, "Recipients", "ZRN Approval Service", MAXWORD);
    if (bySmtp) NSFItemSetText(note, "$SMTPNotFromNotes", "1", 1);
    NOTEID id = SaveNote(note);
    NSFNoteClose(note);
    return id;
  }
  // Works with a new KvActionHandle, so the outcome cannot lean on members of the handle that held
  // the mail; what is needed must come from the stored documents.
  int Check(NOTEID reply) {
    OpenMail mail(mailBox_, reply);
    KvActionHandle action;
    return action.CheckResponseMail(mail.get());
  }
  // The mail-box document that is neither the request nor a reply.
  std::vector<NOTEID> MailBoxWithSubject(const std::string& prefix) {
    std::vector<NOTEID> found;
    // rfind with position 0 can match only at the very start, so this is a prefix test. The
    // approval request also sits in the mail box, and the callers' counts of one rely on its
    // subject not starting with the same text.
    for (NOTEID id : Documents("mail.box"))
      if (ItemText("mail.box", id, "Subject").rfind(prefix, 0) == 0) found.push_back(id);
    return found;
  }
};

TEST_F(ApprovalTest, HoldMovesTheMailAndMailsTheApprovers) {
  NOTEID held = Hold();
  EXPECT_EQ("CN=Ann Approver/O=Acme", ItemText("zrn/zrnapproved.nsf", held, "$ZRNredirectUser"));
  EXPECT_EQ(" approved by %Approver%", ItemText("zrn/zrnapproved.nsf", held, "$ZRNapprovedstr"));
  // The held copy keeps its hold, whereas the request sent to the approver must carry none, as the
  // last check of this test shows.
  EXPECT_EQ("HOLD", ItemText("zrn/zrnapproved.nsf", held, "RoutingState"));
  std::vector<NOTEID> box = Documents("mail.box");
  ASSERT_EQ(1u, box.size());  // only the request: the mail itself left
  char linkId[32];
  // The request names the held copy in a third id format, with a 0x prefix and upper-case digits:
  // 0x8FE becomes "0x8FE".
  snprintf(linkId, sizeof(linkId), "0x%X", held);
  EXPECT_EQ(linkId, ItemText("mail.box", box[0], "LinkNoteID"));
  EXPECT_EQ("CN=Ann Approver/O=Acme", ItemText("mail.box", box[0], "SendTo"));
  EXPECT_EQ("Quorvantix_ZRN", ItemText("mail.box", box[0], "$Mailer"));
  EXPECT_EQ("<absent>", ItemText("mail.box", box[0], "RoutingState"));
}

// Runs five replies that must be refused and then a valid one against the same held mail. A
// refusal is not an error: Check still returns 0 and the reply disappears, so the proof lies in
// the held copy still being there.
TEST_F(ApprovalTest, OnlyAnApproverReplyMadeInNotesReleasesTheMail) {
  NOTEID held = Hold();
  struct Case {
    const char* from;
    bool bySmtp;
    const char* tag;
  } refused[] = {
      {"CN=Eve Intruder/O=Acme", false, "ApPrOvEd"},  // not an approver
      {"", false, "ApPrOvEd"},                        // no sender at all
      {"CN=Ann Approver/O=Acme", true, "ApPrOvEd"},   // forged over SMTP
      {"CN=Ann Approver/O=Acme", false, "APPROVED"},  // mark in other case
      {"CN=Ann/O=Acme", false, "ApPrOvEd"},           // a name that only contains part of it
  };
  for (const Case& c : refused) {
    NOTEID reply = Reply(c.tag, held, c.from, c.bySmtp);
    EXPECT_EQ(0, Check(reply)) << c.from;  // consumed: the reply is deleted
    EXPECT_EQ("<no note>", ItemText("mail.box", reply, "Subject")) << c.from;
    EXPECT_EQ("contract", ItemText("zrn/zrnapproved.nsf", held, "Subject")) << c.from;
  }
  // Differs from the first refused case only in its sender, so acceptance here shows both that the
  // sender decides and that the earlier refusals left the request open.
  NOTEID reply = Reply("ApPrOvEd", held, "CN=Ann Approver/O=Acme");
  EXPECT_EQ(0, Check(reply));
  EXPECT_TRUE(Documents("zrn/zrnapproved.nsf").empty());
  std::vector<NOTEID> released = MailBoxWithSubject("contract");
  ASSERT_EQ(1u, released.size());
  // %Approver% in the stored text is replaced by the sender of the reply, and the result is
  // appended to the original subject.
  EXPECT_EQ("contract approved by CN=Ann Approver/O=Acme", ItemText("mail.box", released[0], "Subject"));
  EXPECT_EQ("<absent>", ItemText("mail.box", released[0], "RoutingState"));
  // The approval items must not travel on with the released mail, while its recipients stay those
  // of the original.
  EXPECT_EQ("<absent>", ItemText("mail.box", released[0], "$ZRNredirectUser"));
  EXPECT_EQ("CN=Bob/O=Acme", ItemText("mail.box", released[0], "Recipients"));
  // The decision is logged.
  std::vector<NOTEID> logs = Documents("zrn/zrvlog.nsf");
  // The count of one also covers the refusals: five refused replies and one approval leave a
  // single log document.
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ("RA", ItemText("zrn/zrvlog.nsf", logs[0], "I_Actual_Action"));
  EXPECT_EQ("Events", ItemText("zrn/zrvlog.nsf", logs[0], "Form"));
}

// On rejection the original From value becomes the recipient, replacing Bob, and the rejection
// text is appended to the subject.
TEST_F(ApprovalTest, RejectionSendsTheMailBackToItsSender) {
  NOTEID held = Hold();
  EXPECT_EQ(0, Check(Reply("ReJeCtEd", held, "CN=Ann Approver/O=Acme")));
  std::vector<NOTEID> back = MailBoxWithSubject("contract");
  ASSERT_EQ(1u, back.size());
  EXPECT_EQ("contract rejected", ItemText("mail.box", back[0], "Subject"));
  EXPECT_EQ("CN=Alice Sender/O=Acme", ItemText("mail.box", back[0], "Recipients"));
}

// The rejected mail goes back to its sender alone, whatever the From value
// holds that an address list would split at.
TEST_F(ApprovalTest, RejectionSendsTheMailBackToItsSenderAlone) {
  // The first two senders contain no separator and are kept whole, display name included. The
  // others hold a comma or semicolon in a quoted name, in a comment or between two addresses, and
  // must shrink to the bare first mailbox address, so that neither Bob nor the victim receives the
  // mail.
  const struct {
    const char* from;
    const char* recipients;
  } cases[] = {
      {"sender@outside.test", "sender@outside.test"},
      {"Sam Sender <sender@outside.test>", "Sam Sender <sender@outside.test>"},
      {"\"Sam;CN=Bob/O=Acme;\" <sender@outside.test>", "sender@outside.test"},
      {"\"victim@elsewhere.test, Sam\" <sender@outside.test>", "sender@outside.test"},
      {"sender@outside.test (victim@elsewhere.test, CN=Bob/O=Acme)", "sender@outside.test"},
      {"Sam <sender@outside.test>,victim@elsewhere.test", "sender@outside.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    // Clears the request and the returned mail of the previous round, which would otherwise be
    // counted again below. The approval database needs no clearing: Hold expects exactly one held
    // mail, so each new round also confirms that the last rejection removed its copy.
    for (NOTEID old : Documents("mail.box")) NSFNoteDelete(mailBox_, old, 0);
    NOTEID held = Hold(c.from);
    EXPECT_EQ(0, Check(Reply("ReJeCtEd", held, "CN=Ann Approver/O=Acme")));
    std::vector<NOTEID> back = MailBoxWithSubject("contract rejected");
    ASSERT_EQ(1u, back.size());
    EXPECT_EQ(c.recipients, ItemText("mail.box", back[0], "Recipients"));
  }
}

TEST_F(ApprovalTest, OrdinaryMailIsNotAReply) {
  NOTEID id = StoreMail("hello");
  // Unlike a refused reply, which returns 0 and is deleted, a mail that is no reply at all gets
  // its own code and stays in the mail box.
  EXPECT_EQ(KV_ACT_ERR_NOT_RESPONSE, Check(id));
  EXPECT_EQ("hello", ItemText("mail.box", id, "Subject"));
}

TEST_F(ActionTest, DetectionLogDocumentWithLinkAndCategories) {
  NOTEID id = StoreMail("bad");
  KvActionHandle::QuarantineLogInfoItem record;
  memset(&record, 0, sizeof(record));
  strcpy(record.blockType, "CB");
  // Lives outside the block because the same handle later writes both log documents; its task type
  // changes between them, which gives Scanner "1" on the first and "3" on the second.
  KvActionHandle action;
  {
    OpenMail mail(mailBox_, id);
    ASSERT_EQ(0, action.QuarantineMail(mail.get(), &record, 1));
  }
  KvActionHandle::VirusLogInfoItem log;  // all fields empty
  strcpy(log.event, "Virus found");
  strcpy(log.actualAction, "QU");
  strcpy(log.detectionName, "EICAR");
  // Ties the log entry to the quarantined copy: the id filled in by QuarantineMail ends up in
  // I_OrgNoteID and leads to the LinkedUnidCopy item.
  strcpy(log.quarantineId, record.noteId);
  // Slot 1 is left unset on purpose. The joined list skips it and reads "12,7", but the single
  // items keep their slot numbers, so I_Category_0 and I_Category_2 exist and I_Category_1 does
  // not.
  log.categoryIds[0] = 12;
  log.categoryIds[2] = 7;
  EXPECT_EQ(0, action.WriteToVirusLog(&log));
  // Without a quarantine id no link is made.
  KvActionHandle::VirusLogInfoItem plain;  // all fields empty
  action.SetTaskType(KvActionHandle::kManualScan);
  EXPECT_EQ(0, action.WriteToVirusLog(&plain));

  std::vector<NOTEID> logs = Documents("zrn/zrvlog.nsf");
  ASSERT_EQ(2u, logs.size());
  // The order in which the search returns the two documents is not relied on; the one naming EICAR
  // is taken as the linked entry and the other as the plain one.
  NOTEID first = ItemText("zrn/zrvlog.nsf", logs[0], "I_VirusName") == "EICAR" ? logs[0] : logs[1];
  NOTEID second = first == logs[0] ? logs[1] : logs[0];
  EXPECT_EQ("Events", ItemText("zrn/zrvlog.nsf", first, "Form"));
  EXPECT_EQ("Virus found", ItemText("zrn/zrvlog.nsf", first, "Events"));
  EXPECT_EQ("12,7", ItemText("zrn/zrvlog.nsf", first, "I_ZQV_CategoryIDList"));
  EXPECT_EQ("12", ItemText("zrn/zrvlog.nsf", first, "I_Category_0"));
  EXPECT_EQ("7", ItemText("zrn/zrvlog.nsf", first, "I_Category_2"));
  EXPECT_EQ("<absent>", ItemText("zrn/zrvlog.nsf", first, "I_Category_1"));
  EXPECT_EQ(record.noteId, ItemText("zrn/zrvlog.nsf", first, "I_OrgNoteID"));
  EXPECT_NE("<absent>", ItemText("zrn/zrvlog.nsf", first, "LinkedUnidCopy"));
  EXPECT_EQ("1", ItemText("zrn/zrvlog.nsf", first, "Scanner"));
  EXPECT_EQ("<absent>", ItemText("zrn/zrvlog.nsf", second, "LinkedUnidCopy"));
  EXPECT_EQ("<absent>", ItemText("zrn/zrvlog.nsf", second, "I_ZQV_CategoryIDList"));
  EXPECT_EQ("3", ItemText("zrn/zrvlog.nsf", second, "Scanner"));
}

class SoftDeleteTest : public MailActionTest {
 protected:
  // The setting goes in through the constructor because the base fixture takes its ini text there,
  // before SetUp runs.
  SoftDeleteTest() : MailActionTest("ZRNSoftDelete=1\n") {}
};

TEST_F(SoftDeleteTest, BlockOnlySoftDeletes) {
  NOTEID id = StoreMail("soft");
  {
    OpenMail mail(mailBox_, id);
    KvActionHandle action;
    EXPECT_EQ(0, action.BlockMail(mail.get()));
  }
  EXPECT_TRUE(Documents("mail.box").empty());
  // The document search no longer lists the mail, yet undeleting it by its old id succeeds, which
  // would fail had it been deleted for good.
  EXPECT_EQ(NOERROR, NSFNoteUndelete(mailBox_, id));
}

}  // namespace

namespace {

class RecallTest : public MailActionTest {
 protected:
  RecallTest() : MailActionTest("ZRN_SPLITMAIL_RECALL_ENABLED=1\n") {}
};

// A split copy is released through the UNID thread's queue and keeps its hold.
TEST_F(RecallTest, SplitCopyIsQueuedAndKeepsItsHold) {
  NOTEID id = StoreMail("split copy");
  {
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteOpen(mailBox_, id, 0, &note));
    // This item, together with the ini setting of the fixture, sends DeliverMail down the queue
    // path; without them, as in the first test, it removes the hold itself.
    NSFItemSetText(note, "ZRKQ_OriginalUNID", "00000000000000000000000000000001", MAXWORD);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
  }
  // The test plays the receiving side: it creates the queue before the delivery, so that the
  // message has somewhere to go, and reads it back itself.
  ASSERT_EQ(NOERROR, MQCreate("KV_AdjustUNID_QUEUE", 0, 0));
  MQHANDLE queue;
  ASSERT_EQ(NOERROR, MQOpen("KV_AdjustUNID_QUEUE", 0, &queue));
  {
    OpenMail mail(mailBox_, id);
    KvActionHandle action;
    EXPECT_EQ(0, action.DeliverMail(mail.get()));
  }
  char buffer[600] = {0};
  WORD length = 0;
  // Called without waiting, so the message must already be queued when DeliverMail returns. The
  // text is then built from the returned length and not from a terminator.
  ASSERT_EQ(NOERROR, MQGet(queue, buffer, sizeof(buffer) - 1, 0, 0, &length));
  char expected[64];
  // The message is the note id in lower-case hex, a space and the database path, for example "8fe
  // mail.box".
  snprintf(expected, sizeof(expected), "%x mail.box", id);
  EXPECT_EQ(expected, std::string(buffer, length));
  MQClose(queue, 0);
  EXPECT_EQ("HOLD", ItemText("mail.box", id, "RoutingState"));
}

TEST_F(ActionTest, PolicySettingsWithDefaults) {
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(mailBox_, &note));
  // The length is given explicitly because the text contains a zero byte: 8 + 1 + 8 = 17. MAXWORD
  // would stop at that byte and store "line one" only. GetPolicySetting is expected to hand the
  // zero back as a carriage return.
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Text", "line one\0line two", 17));
  NSFItemCreateTextList(note, "List", "a", MAXWORD);
  NSFItemAppendTextList(note, "List", "b", MAXWORD, FALSE);
  KvRegKey key;
  ASSERT_EQ(0, key.SetValue("Text", KV_REG_TEXT, note, "Text"));
  ASSERT_EQ(0, key.SetValue("List", KV_REG_TEXTLIST, note, "List"));
  char text[64];
  EXPECT_EQ(0, KvActionHandle::GetPolicySetting(&key, "Text", KV_REG_TEXT, text, sizeof(text), "dflt", 0));
  EXPECT_STREQ("line one\rline two", text);
  // A missing value does two things at once: the call reports non-zero and the default is still
  // copied into the buffer, so a caller may use the result without checking the status.
  EXPECT_NE(0, KvActionHandle::GetPolicySetting(&key, "Missing", KV_REG_TEXT, text, sizeof(text), "dflt", 0));
  EXPECT_STREQ("dflt", text);
  // The last argument is the separator put between list entries, so "a" and "b" come back as
  // "a;b".
  EXPECT_EQ(0, KvActionHandle::GetPolicySetting(&key, "List", KV_REG_TEXTLIST, text, sizeof(text), "", ';'));
  EXPECT_STREQ("a;b", text);
  // Starts at 7 so that the 42 can only have come from the fallback, which is passed by address
  // for a number.
  int32_t number = 7;
  int32_t fallback = 42;
  KvActionHandle::GetPolicySetting(&key, "Missing", KV_REG_NUMBER, &number, sizeof(number), &fallback, 0);
  EXPECT_EQ(42, number);
  NSFNoteClose(note);
}

}  // namespace

namespace {

// A copy, a save or a delete that fails halfway through a move leaves the
// mail whole in exactly one place: still in the mail box, or moved.
TEST_F(ActionTest, FailureHalfwayLeavesTheMailInExactlyOnePlace) {
  // Four faults times three actions give twelve rounds. The two NSFNoteUpdate rows differ only in
  // skip, so that the failure hits an earlier or a later save within the same move.
  struct Case {
    const char* call;
    DWORD skip;
  } faults[] = {{"NSFDbCopyNote", 0}, {"NSFNoteUpdate", 0}, {"NSFNoteUpdate", 1}, {"NSFNoteDelete", 0}};
  const char* const places[] = {"mail.box", "zrn/zrquar.nsf", "zrn/zrtime.nsf", "zrn/zrnapproved.nsf"};
  int round = 0;
  for (const Case& fault : faults) {
    for (int action = 0; action < 3; ++action) {
      // Mails of earlier rounds stay in the databases, so a unique subject tells the rounds apart.
      // The later comparison is for equality, so "halfway 1" is not confused with "halfway 10".
      std::string subject = "halfway " + std::to_string(round++);
      NOTEID id = StoreMail(subject.c_str());
      // Armed only after the mail is stored, so that the fault strikes the action and not the
      // preparation.
      ASSERT_EQ(NOERROR, NotesSAFailCall(fault.call, fault.skip, 1, ERR_SA_IO));
      int rc;
      {
        OpenMail mail(mailBox_, id);
        KvActionHandle handle;
        KvActionHandle::QuarantineLogInfoItem record;
        memset(&record, 0, sizeof(record));
        TIMEDATE now;
        OSCurrentTIMEDATE(&now);
        rc = action == 0   ? handle.QuarantineMail(mail.get(), &record, 1)
             : action == 1 ? handle.DelayMail(mail.get(), now, now, "01111111")
                           : handle.RedirectMailImpl(mail.get(), "CN=Ann/O=Acme", "ok", "no", "");
      }
      // Must come before the counting and the next round: a fault that this action did not reach
      // would otherwise still be armed and hit a later call.
      NotesSAClearFailures();
      int copies = 0;
      std::string where;
      for (const char* place : places) {
        for (NOTEID doc : Documents(place)) {
          if (ItemText(place, doc, "Subject") == subject) {
            ++copies;
            where += std::string(place) + " ";
          }
        }
      }
      // Holds whether or not the action reported success: 0 would mean a lost mail and 2 a
      // duplicate. The result code is only printed, to help explain a failure.
      EXPECT_EQ(1, copies) << fault.call << " skip " << fault.skip << " action " << action << " rc " << rc << " in "
                           << where;
      // A failed copy never leaves the mail box. (A held mail whose request
      // mail cannot be saved stays held: the action fails, the mail is safe.)
      if (std::string(fault.call) == "NSFDbCopyNote") {
        // Only for a failed copy does the test insist on an error and on the original still being
        // readable under its old id; after the other faults either place is accepted.
        EXPECT_NE(0, rc & 0xFFFF);
        EXPECT_EQ(subject, ItemText("mail.box", id, "Subject")) << fault.call << " action " << action;
      }
    }
  }
}

}  // namespace
