// Split-mail UNID restoration: held copies wait while their source mail is
// in the mailbox, then go out under the source mail's UNID; a failed save
// never loses the copy, and a copy is never sent twice.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "KvSplitMailUnidRestorer.h"
#include "KvThreadinfoArray.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/mq.h"
#include "notes/sa_faults.h"
#include "nsf_test_fixture.h"

namespace {

class SplitUnidTest : public DataDirTest {
 protected:
  SplitUnidTest() : DataDirTest("splitunid") {}
  void SetUp() override {
    DataDirTest::SetUp();
    if (HasFatalFailure()) return;
    box_ = CreateOpen("mail.box");
  }
  void TearDown() override {
    // Clears injected failures first, so that one a test left unused cannot hit the clean-up or a
    // later test.
    NotesSAClearFailures();
    if (box_ != NULLHANDLE) NSFDbClose(box_);
    DataDirTest::TearDown();
  }
  // With a source, the mail becomes a held copy that carries the source's UNID as text; without
  // one it is a plain mail. The mail's own UNID is returned through unid when that is not null.
  NOTEID StoreMail(const char* subject, UNID* unid = nullptr, const UNID* source = nullptr) {
    NOTEHANDLE note;
    EXPECT_EQ(NOERROR, NSFNoteCreate(box_, &note));
    NSFItemSetText(note, "Subject", subject, MAXWORD);
    if (source != nullptr) {
      char text[40];
      NSFUnidToText(source, text);
      NSFItemSetText(note, ZRKQ_OriginalUNID, text, MAXWORD);
      NSFItemSetText(note, KV_MESSAGE_HOLD_NAME, "$Hold", MAXWORD);
    }
    NOTEID id = SaveNote(note);
    // The OID is read after the save. Its File and Note parts form the UNID; the sequence fields
    // are left out.
    if (unid != nullptr) {
      ORIGINATORID oid;
      NSFNoteGetInfo(note, _NOTE_OID, &oid);
      unid->File = oid.File;
      unid->Note = oid.Note;
    }
    NSFNoteClose(note);
    return id;
  }
  // Builds a pending entry: the note id in hex, a space and the database path, so 0x7777 becomes
  // "7777 mail.box".
  static std::string Entry(NOTEID id) {
    char text[64];
    snprintf(text, sizeof(text), "%x mail.box", static_cast<unsigned>(id));
    return text;
  }
  // Looks up by note id, unlike ByUnid. A released copy is found under the source's UNID while its
  // former note id no longer opens, so the tests use both.
  bool Exists(NOTEID id) {
    NOTEHANDLE note;
    if (NSFNoteOpen(box_, id, 0, &note) != NOERROR) return false;
    NSFNoteClose(note);
    return true;
  }
  // Subject and held state of the note with the UNID; "" when none.
  std::string ByUnid(const UNID& unid, bool* held = nullptr) {
    // When no note has the UNID, held is left as the caller set it.
    NOTEHANDLE note;
    if (NSFNoteOpenByUNID(box_, &unid, 0, &note) != NOERROR) return "";
    char subject[64] = {0};
    NSFItemGetText(note, "Subject", subject, sizeof(subject));
    if (held) *held = NSFItemIsPresent(note, KV_MESSAGE_HOLD_NAME, KV_MESSAGE_HOLD_NAME_LEN);
    NSFNoteClose(note);
    return subject;
  }

  DBHANDLE box_ = NULLHANDLE;
};

TEST_F(SplitUnidTest, CopyWaitsForItsSourceThenGoesOutUnderItsUnid) {
  UNID source;
  NOTEID sourceId = StoreMail("original", &source);
  NOTEID copy = StoreMail("copy", nullptr, &source);

  EXPECT_FALSE(KvSplitMailUnidRestorer::RestoreOne(Entry(copy)));  // source still there
  EXPECT_TRUE(Exists(copy));

  ASSERT_EQ(NOERROR, NSFNoteDelete(box_, sourceId, UPDATE_FORCE));  // the router took it
  EXPECT_TRUE(KvSplitMailUnidRestorer::RestoreOne(Entry(copy)));
  // Starts as true, so the check below passes only if ByUnid found the note and saw no hold item.
  bool held = true;
  EXPECT_EQ("copy", ByUnid(source, &held));
  EXPECT_FALSE(held);
  EXPECT_FALSE(Exists(copy));
}

TEST_F(SplitUnidTest, FailedSaveKeepsTheHeldCopyAndTheEntry) {
  UNID source;
  NOTEID sourceId = StoreMail("original", &source);
  NOTEID copy = StoreMail("copy", nullptr, &source);
  ASSERT_EQ(NOERROR, NSFNoteDelete(box_, sourceId, UPDATE_FORCE));

  // Set after the mails are stored, so their own saves do not use up the failure; it hits the
  // first pass and is spent by the second.
  ASSERT_EQ(NOERROR, NotesSAFailCall("NSFNoteUpdate", 0, 1, 12345));
  std::vector<std::string> pending = {Entry(copy)};
  checkexistedUNID(&pending);
  EXPECT_EQ(1u, pending.size());
  EXPECT_TRUE(Exists(copy));
  // Nothing was left under the source's UNID, so the second pass does not mistake a half-finished
  // copy for a source still in the mailbox.
  EXPECT_EQ("", ByUnid(source));

  checkexistedUNID(&pending);  // the next pass succeeds
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ("copy", ByUnid(source));
  EXPECT_FALSE(Exists(copy));
}

TEST_F(SplitUnidTest, TwoCopiesOfOneSourceGoOutOneAfterTheOther) {
  UNID source;
  NOTEID sourceId = StoreMail("original", &source);
  NOTEID first = StoreMail("first", nullptr, &source);
  NOTEID second = StoreMail("second", nullptr, &source);
  std::vector<std::string> pending = {Entry(first), Entry(second)};
  // The original still occupies the UNID, so both entries stay.
  checkexistedUNID(&pending);
  EXPECT_EQ(2u, pending.size());

  ASSERT_EQ(NOERROR, NSFNoteDelete(box_, sourceId, UPDATE_FORCE));
  // One pass handles both entries in order: the first copy takes over the free UNID, and the
  // second then finds it in use, just as if the source were still there.
  checkexistedUNID(&pending);
  ASSERT_EQ(1u, pending.size());  // the second waits for the first to leave
  EXPECT_EQ(Entry(second), pending[0]);
  EXPECT_EQ("first", ByUnid(source));

  NOTEHANDLE released;
  // The released mail has to be looked up by UNID, because the note id in first belonged to the
  // held copy.
  ASSERT_EQ(NOERROR, NSFNoteOpenByUNID(box_, &source, 0, &released));
  NOTEID releasedId = 0;
  NSFNoteGetInfo(released, _NOTE_ID, &releasedId);
  NSFNoteClose(released);
  // Deleting it stands for the router taking the mail, which frees the UNID for the second copy.
  ASSERT_EQ(NOERROR, NSFNoteDelete(box_, releasedId, UPDATE_FORCE));
  checkexistedUNID(&pending);
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ("second", ByUnid(source));
}

TEST_F(SplitUnidTest, EntriesThatCanNeverBeRestoredAreDropped) {
  UNID source;
  StoreMail("original", &source);
  NOTEID released = StoreMail("released", nullptr, &source);
  {  // someone released the copy meanwhile: copying it again would send it twice
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteOpen(box_, released, 0, &note));
    // Without the hold item the note no longer counts as a waiting copy, even though it still
    // carries the source's UNID.
    NSFItemDelete(note, KV_MESSAGE_HOLD_NAME, KV_MESSAGE_HOLD_NAME_LEN);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
  }
  NOTEID noUnid = StoreMail("plain");
  // In order: text that does not parse, a note id that does not exist, a copy no longer held, a
  // mail without a source UNID, and a database that does not open.
  std::vector<std::string> pending = {"not a record", Entry(0x7777), Entry(released), Entry(noUnid),
                                      "1 no/such.box"};
  checkexistedUNID(&pending);
  // Only the database that cannot be opened is tried again later.
  EXPECT_EQ(std::vector<std::string>{"1 no/such.box"}, pending);
  // Dropping an entry leaves its mail in the mailbox untouched.
  EXPECT_TRUE(Exists(released));
  EXPECT_TRUE(Exists(noUnid));
}

struct UnidThreadArgs {
  KvThreadinfoArray* registry;
  MQHANDLE queue;
};
// The worker ignores its thread argument and finds its registry and queue here, so this must be
// set before AddThread and stay valid until the thread has ended.
UnidThreadArgs* g_args = nullptr;
void* UnidWorker(void*) {
  KvSplitMailUnidRestorer::Run(g_args->registry, g_args->queue);
  return nullptr;
}

TEST_F(SplitUnidTest, ThreadCollectsRecordsAndRestoresWhenItsQueueRunsEmpty) {
  UNID source;
  NOTEID sourceId = StoreMail("original", &source);
  NOTEID copy = StoreMail("copy", nullptr, &source);
  // The source is gone before the thread starts, so the copy can be restored as soon as its record
  // is collected.
  ASSERT_EQ(NOERROR, NSFNoteDelete(box_, sourceId, UPDATE_FORCE));
  MQHANDLE queue = 0;
  ASSERT_EQ(NOERROR, MQCreate(KV_AdjustUNID_QUEUE, 0, 0));
  ASSERT_EQ(NOERROR, MQOpen(KV_AdjustUNID_QUEUE, 0, &queue));
  // A 300-byte record that is no valid entry goes in first; the thread has to get past it to reach
  // the good one.
  std::string longRecord(300, 'x');
  ASSERT_EQ(NOERROR, MQPut(queue, 1, longRecord.data(), static_cast<WORD>(longRecord.size()), 0));
  std::string record = Entry(copy);
  ASSERT_EQ(NOERROR, MQPut(queue, 1, record.data(), static_cast<WORD>(record.size()), 0));

  KvThreadinfoArray registry;
  UnidThreadArgs args = {&registry, queue};
  g_args = &args;
  ASSERT_EQ(0, registry.AddThread(nullptr, KV_THREAD_UNID_ADJUST, &UnidWorker));
  while (ByUnid(source).empty()) AddInIdle();
  EXPECT_EQ("copy", ByUnid(source));
  EXPECT_EQ(0, MQGetCount(queue));

  KvThreadInfo r = registry.GetFirst();
  // State 0 asks the thread to end. The loop below then waits until the registry counts no
  // threads, because Run still uses the queue and the local registry until it returns.
  registry.Modify(r.threadId, [](KvThreadInfo& info) { info.state = 0; });
  while (registry.CheckThread() > 0) AddInIdle();
  MQClose(queue, 0);
  // Cleared last, when no worker is left to read it.
  g_args = nullptr;
}

}  // namespace
