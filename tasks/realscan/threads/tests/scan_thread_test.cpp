// Pieces of the scan thread: releasing a held mail unscanned only when no
// other application holds it, the per-thread counters, reading a scan
// record of any length safely, and one scan at a time per mail record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "KvMailInFlight.h"
#include "KvScanThread.h"
#include "KvThreadinfoArray.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "nsf_test_fixture.h"

namespace {

class ScanThreadTest : public DataDirTest {
 protected:
  ScanThreadTest() : DataDirTest("scanthread") {}
  void SetUp() override {
    DataDirTest::SetUp();
    if (HasFatalFailure()) return;
    box_ = CreateOpen("mail.box");
  }
  void TearDown() override {
    if (box_ != NULLHANDLE) NSFDbClose(box_);
    DataDirTest::TearDown();
  }
  DBHANDLE box_ = NULLHANDLE;
};

TEST_F(ScanThreadTest, HeldMailIsReleasedOnlyWhenNoOtherHolderIsLeft) {
  struct Case {
    const char* lock;   // Mailbox_AppLock, null: none
    bool otherService;  // ADVSRV
    bool released;
    const char* lockAfter;  // null: item gone
  } cases[] = {
      {"Quorvantix_ZRN", false, true, nullptr},
      {nullptr, false, true, nullptr},
      {"Other_App,Quorvantix_ZRN", false, false, "Other_App,"},  // the list keeps its separator
      {"Quorvantix_ZRN,Other_App", false, false, "Other_App"},
      {"Quorvantix_ZRN", true, false, nullptr},
  };
  for (const Case& c : cases) {
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(box_, &note));
    NSFItemSetText(note, "Subject", "held", MAXWORD);
    NSFItemSetText(note, KV_MESSAGE_HOLD_NAME, "$Hold", MAXWORD);
    if (c.lock) NSFItemSetText(note, KV_EM_APPLock, c.lock, MAXWORD);
    if (c.otherService) NSFItemSetText(note, KV_MAILWATCHER_ITEM_NAME, "1", MAXWORD);
    NOTEID id = SaveNote(note);
    NSFNoteClose(note);

    EXPECT_EQ(NOERROR, RemoveMailHoldFlag("mail.box", id)) << (c.lock ? c.lock : "no lock");
    ASSERT_EQ(NOERROR, NSFNoteOpen(box_, id, 0, &note));
    EXPECT_EQ(!c.released, NSFItemIsPresent(note, KV_MESSAGE_HOLD_NAME, KV_MESSAGE_HOLD_NAME_LEN) != 0)
        << (c.lock ? c.lock : "no lock");
    char lock[128] = {0};
    bool hasLock = NSFItemIsPresent(note, KV_EM_APPLock, KV_EM_APPLock_LEN);
    NSFItemGetText(note, KV_EM_APPLock, lock, sizeof(lock));
    if (c.lockAfter) {
      EXPECT_STREQ(c.lockAfter, lock);
    } else {
      EXPECT_FALSE(hasLock) << lock;
    }
    NSFNoteClose(note);
  }
  EXPECT_NE(NOERROR, RemoveMailHoldFlag("mail.box", 0x4444));  // gone: nothing to do
  EXPECT_NE(NOERROR, RemoveMailHoldFlag("no/such.box", 4));
}

KvThreadinfoArray* g_registry = nullptr;
// Runs until its record asks it to end.
void* IdleWorker(void*) {
  KvThreadInfo record;
  while (g_registry->Get(pthread_self(), record) == 0 && record.state != 0) AddInIdle();
  return nullptr;
}

TEST(ScanThreadCounters, RecordCountersAddUpInTheRegistry) {
  KvThreadinfoArray registry;
  g_registry = &registry;
  ASSERT_EQ(0, registry.AddThread(nullptr, KV_THREAD_MAIL_SCAN, &IdleWorker));
  pthread_t id = registry.GetFirst().threadId;
  DWORD counters[KV_MAIL_RECORD_COUNTERS];
  for (int i = 0; i < KV_MAIL_RECORD_COUNTERS; ++i) counters[i] = 100 + i;
  UpdateThreadStatus(&registry, id, counters);
  UpdateThreadStatus(&registry, id, counters);
  KvThreadInfo record;
  ASSERT_EQ(0, registry.Get(id, record));
  // registry counter <- per-record counter
  const int from[14] = {0, 1, 2, 4, 5, 6, -1, 8, 9, 10, 11, -2, 13, 14};
  for (int to = 0; to < 14; ++to) {
    DWORD want = from[to] >= 0 ? 2 * (100 + from[to]) : (from[to] == -1 ? 2 : 0);
    EXPECT_EQ(want, GetThreadCounter(record, to)) << "registry counter " << to;
  }
  UpdateThreadStatus(&registry, static_cast<pthread_t>(1), counters);  // not registered: nothing
  registry.Modify(id, [](KvThreadInfo& info) { info.state = 0; });
  while (registry.CheckThread() > 0) AddInIdle();
  g_registry = nullptr;
}

TEST(ScanThreadSettings, MailSplitSwitchReadsInvertedAndAsOneCharacter) {
  const struct {
    bool present;
    const char* value;
    int split;
  } cases[] = {
      {false, "", 1}, {true, "", 1},  {true, "Y", 0},   {true, "1", 0},
      {true, "N", 1}, {true, "0", 1}, {true, "Yes", 1}, {true, "y", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.split, SplitMailFlag(c.present, c.value)) << c.present << " " << c.value;
}

TEST(ScanThreadRecord, RecordsOfAnyLengthStayInsideTheEvent) {
  ScanEventInfo event;
  std::string record(4, '\0');
  NOTEID id = 0x1234;
  memcpy(&record[0], &id, 4);
  record += "mail.box";
  record += '\0';
  EXPECT_EQ(1, GetScanEventInfo(record.data(), &event, static_cast<unsigned>(record.size())));
  EXPECT_EQ(id, event.noteId);
  EXPECT_STREQ("mail.box", event.dbPath);

  std::string huge(1000, 'p');
  EXPECT_EQ(1, GetScanEventInfo(huge.data(), &event, static_cast<unsigned>(huge.size())));
  EXPECT_EQ(sizeof(event.dbPath) - 1, strlen(event.dbPath));
}

}  // namespace

// Two scan threads never work on the same mail record at once: the second
// claim of a record fails while the first is held, from any thread, and
// the record can be claimed again once the first scan is over.
TEST(ScanThreadInFlight, ARecordIsClaimedByOneScanAtATime) {
  const char first[] = "\x10\x01\x00\x00mail.box";
  const char second[] = "\x14\x01\x00\x00mail.box";
  {
    KvMailInFlight scan(first, sizeof first);
    ASSERT_TRUE(scan.Claimed());
    bool claimedElsewhere = true;
    std::thread other([&] { claimedElsewhere = KvMailInFlight(first, sizeof first).Claimed(); });
    other.join();
    EXPECT_FALSE(claimedElsewhere) << "the same record from another thread";
    EXPECT_TRUE(KvMailInFlight(second, sizeof second).Claimed()) << "another mail";
    EXPECT_TRUE(KvMailInFlight(first, sizeof first - 1).Claimed()) << "other bytes are another record";
    {
      KvMailInFlight refused(first, sizeof first);
      EXPECT_FALSE(refused.Claimed());
    }
    EXPECT_FALSE(KvMailInFlight(first, sizeof first).Claimed()) << "a refused guard releases nothing";
  }
  EXPECT_TRUE(KvMailInFlight(first, sizeof first).Claimed()) << "claimed again after the scan";
}
