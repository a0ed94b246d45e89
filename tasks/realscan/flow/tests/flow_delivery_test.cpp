// The release of a mail after its rules: from the mailbox to the router,
// never while another mail application still holds it, and back from the
// delay database only once its copy is in the mailbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "KvActionHandle.h"
#include "KvMailPolicyFlow.h"
#include "notes/nsfitem.h"
#include "notes/sa_faults.h"
#include "scanner_fixture.h"

namespace {

// Sends held mails through DeliverMessageTo and reads back what it left in the mailbox and the
// delay database. HeldMail stores a mail with the hold marks, and DelayedMail moves such a mail on
// into the delay database. SetDelay or SetResend on the opened mail selects the kind of release,
// so it has to come before the delivery call. Results are read by note id after the opened mail
// has gone out of scope.
const char kMail[] = "From: alice@outside.example\r\nTo: bob@acme.example\r\nSubject: hello\r\n\r\nhello\r\n";

class FlowDeliveryTest : public ScannerTest {
 protected:
  void TearDown() override {
    NotesSAClearFailures();
    ScannerTest::TearDown();
  }
  // A mail held by the hook: RoutingState HOLD and the given locks.
  NOTEID HeldMail(const char* locks) {
    NOTEID id = DepositMime(kMail);
    auto held = OpenHeld(id);
    NSFItemSetText(held->note.get(), "RoutingState", "HOLD", MAXWORD);
    NSFItemSetText(held->note.get(), "Mailbox_AppLock", locks, MAXWORD);
    // The items are only in memory until this save, and the tests open the mail again by its id.
    EXPECT_EQ(NOERROR, NSFNoteUpdate(held->note.get(), UPDATE_FORCE));
    return id;
  }
  // Moves a held mail to the delay database as the delay action does;
  // answers its id there.
  NOTEID DelayedMail() {
    NOTEID id = HeldMail("Quorvantix_ZRN");
    std::vector<NOTEID> before = Documents(kDelayDb);
    {
      auto held = OpenHeld(id);
      TIMEDATE start, end;
      OSCurrentTIMEDATE(&start);
      // An empty window will do, because DelayMail is called directly and no rule weighs the
      // times.
      end = start;
      EXPECT_EQ(0, held->handle.DelayMail(&held->mail, start, end, "01111111"));
    }
    std::vector<NOTEID> after = Documents(kDelayDb);
    EXPECT_EQ(before.size() + 1, after.size());
    // Takes the last id listed as the new mail, and 0 if the database is empty.
    return after.empty() ? 0 : after.back();
  }
};

TEST_F(FlowDeliveryTest, AMailHeldOnlyByTheProductIsReleased) {
  NOTEID id = HeldMail("Quorvantix_ZRN");
  {
    auto held = OpenHeld(id);
    EXPECT_EQ(1, KvMailPolicyFlow::DeliverMessageTo(&held->mail, &held->handle, 1));
  }
  EXPECT_EQ("<absent>", ItemText(kMailBoxDb, id, "RoutingState"));
  EXPECT_EQ("<absent>", ItemText(kMailBoxDb, id, "Mailbox_AppLock"));
}

TEST_F(FlowDeliveryTest, AMailAnotherApplicationHoldsStaysHeldForIt) {
  NOTEID id = HeldMail("OtherMailApp,Quorvantix_ZRN");
  {
    auto held = OpenHeld(id);
    KvMailPolicyFlow::DeliverMessageTo(&held->mail, &held->handle, 1);
  }
  EXPECT_EQ("HOLD", ItemText(kMailBoxDb, id, "RoutingState"));
  std::string locks = ItemText(kMailBoxDb, id, "Mailbox_AppLock");
  // The other application's lock must still lead the list, so position 0 is required, not just its
  // presence.
  EXPECT_EQ(0u, locks.find("OtherMailApp")) << locks;
  EXPECT_EQ(std::string::npos, locks.find("Quorvantix_ZRN")) << "only the product's lock goes: " << locks;
}

TEST_F(FlowDeliveryTest, DelayedMailReturnsToTheMailboxAndLeavesTheDelayDatabase) {
  NOTEID delayed = DelayedMail();
  size_t boxBefore = Documents(kMailBoxDb).size();
  {
    auto held = OpenHeld(delayed, kDelayDb);
    held->mail.SetDelay(1);
    EXPECT_EQ(1, KvMailPolicyFlow::DeliverMessageTo(&held->mail, &held->handle, 1));
  }
  EXPECT_FALSE(HasDocument(kDelayDb, delayed));
  std::vector<NOTEID> box = Documents(kMailBoxDb);
  // Stops the test here if no copy arrived, so that back() below reads the returned mail and not
  // an older one.
  ASSERT_EQ(boxBefore + 1, box.size());
  EXPECT_EQ("<absent>", ItemText(kMailBoxDb, box.back(), "RoutingState"));
  EXPECT_EQ("hello", ItemText(kMailBoxDb, box.back(), "Subject"));
}

TEST_F(FlowDeliveryTest, DelayedMailStaysInTheDelayDatabaseWhenTheCopyFails) {
  NOTEID delayed = DelayedMail();
  size_t boxBefore = Documents(kMailBoxDb).size();
  // Armed only after DelayedMail, because moving a mail to the delay database uses the same copy
  // call and the setup would fail.
  ASSERT_EQ(NOERROR, NotesSAFailCall("NSFDbCopyNote", 0, 1, 0x0222));
  {
    auto held = OpenHeld(delayed, kDelayDb);
    held->mail.SetDelay(1);
    EXPECT_EQ(0, KvMailPolicyFlow::DeliverMessageTo(&held->mail, &held->handle, 1));
  }
  EXPECT_TRUE(HasDocument(kDelayDb, delayed)) << "the only copy of the mail";
  EXPECT_EQ(boxBefore, Documents(kMailBoxDb).size());
}

TEST_F(FlowDeliveryTest, AReleasedQuarantineCopyLosesItsQuarantineMarks) {
  NOTEID id = HeldMail("Quorvantix_ZRN");
  // Read before the release, to compare with the new id below.
  std::string oldId = ItemText(kMailBoxDb, id, "$MessageID");
  {
    auto held = OpenHeld(id);
    // The marks are set on the open note without a save, so the delivery has to work on this same
    // note.
    for (const char* item : {"I_Count", "I_Archive", "I_Blocktype", "QuarantineTime", "I_Scanner", "Activate",
                             "I_ServerName", "I_OrgDb", "I_OrgNoteId", "ZRN_HasReturnReceipt"})
      NSFItemSetText(held->note.get(), item, "1", MAXWORD);
    held->mail.SetResend(1);
    EXPECT_EQ(1, KvMailPolicyFlow::DeliverMessageTo(&held->mail, &held->handle, 1));
  }
  for (const char* item : {"I_Count", "I_Archive", "I_Blocktype", "QuarantineTime", "I_Scanner", "Activate",
                           "I_ServerName", "I_OrgDb", "I_OrgNoteId"})
    EXPECT_EQ("<absent>", ItemText(kMailBoxDb, id, item)) << item;
  // The tenth mark is not in the list above: its "1" must come back as the mail's ReturnReceipt.
  EXPECT_EQ("1", ItemText(kMailBoxDb, id, "ReturnReceipt"));
  std::string newId = ItemText(kMailBoxDb, id, "$MessageID");
  EXPECT_NE(oldId, newId);
  // The new id must begin with "<OF" and contain "@LocalDomain>"; the part between them is not
  // checked.
  EXPECT_EQ(0u, newId.find("<OF")) << newId;
  EXPECT_NE(std::string::npos, newId.find("@LocalDomain>")) << newId;
}

}  // namespace
