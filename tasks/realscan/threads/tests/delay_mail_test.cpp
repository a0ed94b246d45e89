// Delayed mail: the send-window test, the election of one instance on
// KV_MAIL_SLOT, the 12-hour re-queue guard and the duplicate test against
// the mail and scanned-note queues.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "KvDelayMailRelease.h"
#include "StringPool.h"
#include "notes/mq.h"
#include "notes/timedate.h"
#include "nsf_test_fixture.h"

namespace {

// A TIMEDATE at the given local time of day (today).
TIMEDATE LocalTimeOfDay(int hour, int minute) {
  // The calendar date is constant, so two calls differ only in hour and minute.
  TIME t = {};
  t.year = 2026;
  t.month = 6;
  t.day = 10;
  t.hour = hour;
  t.minute = minute;
  // The zone and DST flag must be set before the conversion, which reads them together with the
  // local fields to fill t.GM.
  OSCurrentTimeZone(&t.zone, &t.dst);
  // TimeLocalToGM returns TRUE on failure, hence the inverted check.
  EXPECT_FALSE(TimeLocalToGM(&t));
  return t.GM;
}

class DelayMailTest : public DataDirTest {
 protected:
  DelayMailTest() : DataDirTest("delaymail") {}
  void SetUp() override {
    DataDirTest::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so it has to be tested here
    // before the directory is used.
    if (HasFatalFailure()) return;
    // The queued records name zrn/zrtime.nsf, so the zrn directory has to exist before the delay
    // database is created.
    ASSERT_EQ(0, mkdir((dir_ + "/zrn").c_str(), 0755));
    db_ = CreateOpen(lmbcs_DBName_DelayMail);
    slot_ = Queue(KV_MAIL_SCANNER_SLOT_QUEUE);
    mail_ = Queue(KV_MAIL_QUEUE);
    scanned_ = Queue(KV_SCANNED_OID_QUEUE);
  }
  void TearDown() override {
    for (MQHANDLE q : {slot_, mail_, scanned_}) MQClose(q, 0);
    // MissingDelayDatabaseEndsThePassCleanly closes the database itself and resets db_, so the
    // handle can be null here.
    if (db_ != NULLHANDLE) NSFDbClose(db_);
    DataDirTest::TearDown();
  }
  // EXPECT is used because gtest's ASSERT macros need a function that returns void; after a failed
  // open the caller gets 0.
  MQHANDLE Queue(const char* name) {
    MQHANDLE queue = 0;
    EXPECT_EQ(NOERROR, MQCreate(name, 0, 0));
    EXPECT_EQ(NOERROR, MQOpen(name, 0, &queue));
    return queue;
  }
  // A delayed mail with its window; processedHoursAgo < 0: never queued.
  NOTEID StoreDelayed(const char* weekdays, int startHour, int startMinute, int endHour, int endMinute,
                      int processedHoursAgo = -1) {
    NOTEHANDLE note;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db_, &note));
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    NSFItemSetText(note, lmbcs_IN_DelayMail_WeekDay, weekdays, MAXWORD);
    TIMEDATE start = LocalTimeOfDay(startHour, startMinute);
    TIMEDATE end = LocalTimeOfDay(endHour, endMinute);
    NSFItemSetTime(note, lmbcs_IN_DelayMail_StartTime, &start);
    NSFItemSetTime(note, lmbcs_IN_DelayMail_EndTime, &end);
    // Zero hours stores a stamp of the present moment; a negative value leaves the item out
    // altogether.
    if (processedHoursAgo >= 0) {
      TIMEDATE stamp;
      OSCurrentTIMEDATE(&stamp);
      // The fourth argument is the hours, and its negative sign moves the stamp into the past: 11
      // gives a stamp eleven hours before now.
      TimeDateAdjust(&stamp, 0, 0, -processedHoursAgo, 0, 0, 0);
      NSFItemSetTime(note, lmbcs_IN_DelayMail_ProcessTime, &stamp);
    }
    NOTEID id = SaveNote(note);
    NSFNoteClose(note);
    return id;
  }
  // Records on the mail queue (taken off).
  std::vector<NOTEID> TakeQueued() {
    std::vector<NOTEID> ids;
    ScanEventInfo record;
    WORD length = 0;
    // Reads until MQGet reports an error, which an empty queue does, so a later call returns just
    // what was queued since.
    while (MQGet(mail_, &record, sizeof(record), 0, 0, &length) == NOERROR) {
      // 19 bytes are the 4-byte note id, the 14 characters of zrn/zrtime.nsf and the closing zero.
      EXPECT_EQ(19, length);
      EXPECT_STREQ("zrn/zrtime.nsf", record.dbPath);
      ids.push_back(record.noteId);
    }
    return ids;
  }
  // Each call builds a new object, so what one pass hands to the next lies in the mails and the
  // queues, not in the releaser.
  KvDelayMailRelease Release() { return KvDelayMailRelease(slot_, mail_, scanned_); }

  DBHANDLE db_ = NULLHANDLE;
  MQHANDLE slot_ = 0, mail_ = 0, scanned_ = 0;
};

TEST_F(DelayMailTest, WindowOfDayAndWeekday) {
  // The weekday strings have eight characters, and the one at zero-based index weekday decides. In
  // 00000011 indexes 6 and 7 are set, so days 6 and 7 are open while 5 and 1 are closed.
  struct Case {
    const char* weekdays;
    int start, end;  // hour * 100 + minute
    int weekday;     // 1 Sunday .. 7 Saturday
    int at;          // hour * 100 + minute
    int open;
  } cases[] = {
      {"01111111", 2200, 600, 3, 2330, 1},  // across midnight
      {"01111111", 2200, 600, 3, 559, 1},
      {"01111111", 2200, 600, 3, 2200, 0},  // both ends are closed
      {"01111111", 2200, 600, 3, 600, 0},
      {"01111111", 2200, 600, 3, 1200, 0},
      {"01111111", 800, 1700, 3, 800, 1},  // within a day both ends are open
      {"01111111", 800, 1700, 3, 1700, 1},
      {"01111111", 800, 1700, 3, 1701, 0},
      {"00000011", 800, 1700, 6, 1000, 1},  // Friday and Saturday only
      {"00000011", 800, 1700, 7, 1000, 1},
      {"00000011", 800, 1700, 5, 1000, 0},
      {"00000011", 800, 1700, 1, 1000, 0},
  };
  for (const Case& c : cases) {
    NOTEID id = StoreDelayed(c.weekdays, c.start / 100, c.start % 100, c.end / 100, c.end % 100);
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteOpen(db_, id, 0, &note));
    // Converts the clock number to minutes after midnight: 2330 becomes 23 * 60 + 30 = 1410.
    EXPECT_EQ(c.open, Delay_IsInTimewindowAt(note, c.weekday, (c.at / 100) * 60 + c.at % 100))
        << c.weekdays << " " << c.start << "-" << c.end << " day " << c.weekday << " at " << c.at;
    NSFNoteClose(note);
  }
}

TEST_F(DelayMailTest, OpenWindowQueuesOnceAndStampsTheMail) {
  NOTEID open = StoreDelayed("01111111", 0, 0, 23, 59);
  // No weekday is set, so this mail stays closed whatever day the test runs; the mail above is
  // open on all seven.
  NOTEID closedToday = StoreDelayed("00000000", 0, 0, 23, 59);
  // The arguments are the process id and the second at which the instance enters, the two values a
  // slot record holds.
  ASSERT_EQ(NOERROR, Release().Process(4000, 1000));
  EXPECT_EQ(std::vector<NOTEID>{open}, TakeQueued());
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db_, open, 0, &note));
  EXPECT_TRUE(NSFItemIsPresent(note, lmbcs_IN_DelayMail_ProcessTime, 0));
  NSFNoteClose(note);
  (void)closedToday;

  // The stamp keeps the next pass from queuing it again; no slot record stays.
  ASSERT_EQ(NOERROR, Release().Process(4000, 1300));
  // The first pass stamped the mail moments ago, well inside the 12 hours, so its open window
  // alone does not queue it again.
  EXPECT_TRUE(TakeQueued().empty());
  EXPECT_EQ(0, MQGetCount(slot_));
}

TEST_F(DelayMailTest, RequeueGuardAndDuplicateTest) {
  // Eleven hours is below the 12-hour guard and thirteen is above it. The three older mails all
  // pass the guard, so for two of them it must be the duplicate test that keeps them from being
  // queued.
  NOTEID recent = StoreDelayed("01111111", 0, 0, 23, 59, 11);
  NOTEID old = StoreDelayed("01111111", 0, 0, 23, 59, 13);
  NOTEID waiting = StoreDelayed("01111111", 0, 0, 23, 59, 13);
  NOTEID beingScanned = StoreDelayed("01111111", 0, 0, 23, 59, 13);
  ScanEventInfo record;
  WORD length = Delay_BuildScanRecord(waiting, &record);
  // This record goes in before the pass, so it comes off the queue ahead of whatever the pass
  // adds.
  ASSERT_EQ(NOERROR, MQPut(mail_, 1, &record, length, 0));
  length = Delay_BuildScanRecord(beingScanned, &record);
  // The scanned-note queue is checked as well: a mail listed there is not queued, although the
  // mail queue does not hold it.
  ASSERT_EQ(NOERROR, MQPut(scanned_, 1, &record, length, 0));

  ASSERT_EQ(NOERROR, Release().Process(4000, 1000));
  std::vector<NOTEID> queued = TakeQueued();
  // The record that was already waiting, then the one stamped 13 hours ago.
  EXPECT_EQ((std::vector<NOTEID>{waiting, old}), queued);
  (void)recent;
}

TEST_F(DelayMailTest, OfTwoInstancesInTheSameSecondOnlyTheLowerProcessWorks) {
  NOTEID id = StoreDelayed("01111111", 0, 0, 23, 59);
  // Plays a second instance with process id 3000 that entered in second 1000. Nothing takes its
  // record off again, so it also shows what a pass does with a foreign record.
  KvDelaySlotRecord other = {};
  other.processId = 3000;
  other.enteredAt = 1000;
  ASSERT_EQ(NOERROR, MQPut(slot_, 1, &other, sizeof(other), 0));

  ASSERT_EQ(NOERROR, Release().Process(4000, 1000));  // same second, higher id
  EXPECT_TRUE(TakeQueued().empty());
  EXPECT_EQ(1, MQGetCount(slot_));  // only the other instance's record is left

  // The record of second 1000 is still in the slot queue, but it does not compete with an entry in
  // second 1001, so a leftover record cannot block later passes.
  ASSERT_EQ(NOERROR, Release().Process(4000, 1001));  // another second: works
  EXPECT_EQ(std::vector<NOTEID>{id}, TakeQueued());
}

TEST_F(DelayMailTest, MissingDelayDatabaseEndsThePassCleanly) {
  NSFDbClose(db_);
  // Keeps TearDown from closing the handle a second time.
  db_ = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbDelete(lmbcs_DBName_DelayMail));
  EXPECT_NE(NOERROR, Release().Process(4000, 1000));
  // The pass failed, yet its own slot record is gone; otherwise it would stay behind as a
  // competitor.
  EXPECT_EQ(0, MQGetCount(slot_));
  // The database is still missing here, so NOERROR shows that a zero slot handle ends the pass
  // before that matters.
  EXPECT_EQ(NOERROR, KvDelayMailRelease(0, mail_, scanned_).Process(4000, 1000));  // no slot queue: nothing
}

TEST_F(DelayMailTest, DelayItemHelpers) {
  // The one-hour stamp makes sure that all four delay items exist before they are deleted.
  NOTEID id = StoreDelayed("01111111", 8, 0, 17, 0, 1);
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db_, id, 0, &note));
  Delay_DeleteDelayItems(note);
  for (const char* item : {lmbcs_IN_DelayMail_WeekDay, lmbcs_IN_DelayMail_StartTime, lmbcs_IN_DelayMail_EndTime,
                           lmbcs_IN_DelayMail_ProcessTime}) {
    EXPECT_FALSE(NSFItemIsPresent(note, item, 0)) << item;
  }
  NSFNoteClose(note);
  EXPECT_EQ(1, Delay_IsDelayMailDatabase("zrn/zrtime.nsf"));
  // The path comparison is case-sensitive and covers the whole string, so a longer name with the
  // same beginning does not match.
  EXPECT_EQ(0, Delay_IsDelayMailDatabase("ZRN/zrtime.nsf"));
  EXPECT_EQ(0, Delay_IsDelayMailDatabase("zrn/zrtime.nsf2"));
  EXPECT_EQ(0, Delay_IsDelayMailDatabase(nullptr));
}

}  // namespace
