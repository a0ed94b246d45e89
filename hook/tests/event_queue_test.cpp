// The queue records and conventions of the real-time road: the queued bytes
// of EventInfo and ScanEventInfo, the bounds a reader applies, and the
// duplicate test every writer of a scan queue makes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "KvEventQueue.h"
#include "StringPool.h"
#include "hook_fixture.h"

namespace {

using hook_test::HookFixture;

EventInfo Event(NOTEID id, const std::string& path, WORD eventId = 47) {
  EventInfo info;
  memset(&info, 0xAB, sizeof info);  // padding and room behind the path hold rubbish
  info.eventId = eventId;
  info.updateFlags = 0;
  info.noteClass = 1;
  info.noteId = id;
  memcpy(info.dbPath, path.c_str(), path.size() + 1);
  return info;
}

TEST(EventRecords, QueuedLengthsAndTheScanRecordIsTheTailOfTheEvent) {
  struct Case {
    size_t pathLength;
    int eventLength;
    int scanLength;
  };
  for (const Case& c : {Case{0, 17, 5}, Case{8, 25, 13}, Case{239, 256, 244}}) {
    EventInfo info = Event(0x1234, std::string(c.pathLength, 'p'));
    EXPECT_EQ(GetSizeOfEventInfoForQueue(&info), c.eventLength) << c.pathLength;
    EXPECT_EQ(GetSizeOfScanEventInfo(&info), c.scanLength) << c.pathLength;
    const unsigned char* event = reinterpret_cast<const unsigned char*>(&info);
    EXPECT_EQ(ScanEventInfoBytesOf(&info), event + 12);
    // The scan record: note id, then the path and its zero, nothing else.
    ScanEventInfo scan;
    memcpy(&scan, ScanEventInfoBytesOf(&info), static_cast<size_t>(c.scanLength));
    EXPECT_EQ(scan.noteId, 0x1234u);
    EXPECT_EQ(strlen(scan.dbPath), c.pathLength);
  }
}

TEST(EventRecords, AReaderAcceptsOnly17To256BytesEndingInZero) {
  std::string ok(40, 'x');
  ok.back() = 0;
  struct Case {
    int length;
    bool zeroAtEnd;
    bool accepted;
  };
  for (const Case& c :
       {Case{0, true, false}, Case{16, true, false}, Case{17, true, true}, Case{40, true, true}, Case{40, false, false},
        Case{256, true, true}, Case{256, false, false}, Case{257, true, false}}) {
    std::string message(static_cast<size_t>(c.length > 0 ? c.length : 1), 'x');
    message.back() = c.zeroAtEnd ? 0 : 'x';
    EXPECT_EQ(IsAcceptableEventMessage(message.data(), c.length), c.accepted) << c.length << "/" << c.zeroAtEnd;
  }
}

class EventQueue : public HookFixture {};

TEST_F(EventQueue, OneRecordPerNoteAndDatabaseWhateverThePadding) {
  MQHANDLE mailQueue = OwnQueue(KV_MAIL_QUEUE);
  EventInfo first = Event(0x10, "mail.box");
  EventInfo again = Event(0x10, "mail.box");
  again.padding1 = 0x1111;  // bytes 2-3 and 10-11 never travel in a scan record
  again.padding2 = 0x2222;
  again.eventId = 102;
  EventInfo otherBox = Event(0x10, "mail1.box");
  EventInfo otherNote = Event(0x14, "mail.box");
  for (EventInfo* e : {&first, &again, &otherBox, &otherNote}) {
    STATUS status =
        SendScanEventUnlessQueued(KV_MAIL_QUEUE, ScanEventInfoBytesOf(e), static_cast<WORD>(GetSizeOfScanEventInfo(e)));
    EXPECT_EQ(status, e == &again ? ERR_MQ_SCAN_STOPPED : NOERROR);
  }
  std::vector<std::string> records = Take(mailQueue);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], std::string("\x10\0\0\0mail.box\0", 13));
  EXPECT_EQ(records[1], std::string("\x10\0\0\0mail1.box\0", 14));
  EXPECT_EQ(records[2], std::string("\x14\0\0\0mail.box\0", 13));
  // Once taken off, the same note may be queued again.
  EXPECT_EQ(SendScanEventUnlessQueued(KV_MAIL_QUEUE, ScanEventInfoBytesOf(&first), 13), NOERROR);
  EXPECT_EQ(Take(mailQueue).size(), 1u);
}

TEST_F(EventQueue, AMissingQueueMeansItsOwnerDoesNotRun) {
  EventInfo info = Event(0x10, "mail.box");
  EXPECT_EQ(SendScanEventUnlessQueued(KV_DB_QUEUE, ScanEventInfoBytesOf(&info), 13), KV_ERR_QUEUE_NOT_OPEN);
  EXPECT_FALSE(IsNoteBeingScanned(0x10, "mail.box"));
  KvEventQueue queue;
  EXPECT_NE(queue.Open(KV_EMFILTER_QUEUE), NOERROR);
  EXPECT_FALSE(queue.IsOpen());
}

TEST_F(EventQueue, ANoteIsBeingScannedWhileAnEqualRecordIsOnTheScannedQueue) {
  MQHANDLE scanned = OwnQueue(KV_SCANNED_OID_QUEUE);
  EXPECT_FALSE(IsNoteBeingScanned(0x20, "docs.nsf")) << "empty queue";
  ASSERT_EQ(MQPut(scanned, 1, "\x20\0\0\0docs.nsf\0", 13, 0), NOERROR);
  ASSERT_EQ(MQPut(scanned, 1, "20 docs.nsf", 11, 0), NOERROR);  // a text marker is not an equal record
  EXPECT_TRUE(IsNoteBeingScanned(0x20, "docs.nsf"));
  EXPECT_FALSE(IsNoteBeingScanned(0x20, "docs2.nsf"));
  EXPECT_FALSE(IsNoteBeingScanned(0x24, "docs.nsf"));
  EXPECT_EQ(MQGetCount(scanned), 2u) << "probing takes nothing off";
}

TEST_F(EventQueue, ARecordLongerThanTheReceiveBufferIsTakenOffOnce) {
  MQHANDLE q = OwnQueue(KV_EMFILTER_QUEUE);
  std::string tooLong(300, 'x');
  tooLong.back() = 0;
  EventInfo fits = Event(0x30, "docs.nsf");
  ASSERT_EQ(MQPut(q, 1, tooLong.data(), static_cast<WORD>(tooLong.size()), 0), NOERROR);
  ASSERT_EQ(MQPut(q, 1, &fits, static_cast<WORD>(GetSizeOfEventInfoForQueue(&fits)), 0), NOERROR);
  KvEventQueue reader;
  reader.Adopt(q);
  unsigned char buffer[KV_EVENTINFO_MAX_QUEUED];
  WORD length = 0;
  EXPECT_NE(reader.Receive(buffer, sizeof buffer, &length), NOERROR);
  ASSERT_EQ(reader.Receive(buffer, sizeof buffer, &length), NOERROR);
  EXPECT_EQ(length, 25);
  EXPECT_TRUE(IsAcceptableEventMessage(buffer, length));
  EXPECT_EQ(reader.Receive(buffer, sizeof buffer, &length), ERR_MQ_EMPTY);
  reader.Release();  // the fixture closes its own handle
}

// The waiting receive takes a record put while it waits, and answers an
// empty queue as the plain receive does once the wait is over.
TEST_F(EventQueue, AWaitingReceiveTakesARecordPutWhileItWaits) {
  MQHANDLE q = OwnQueue(KV_EMFILTER_QUEUE);
  KvEventQueue reader;
  reader.Adopt(q);
  unsigned char buffer[KV_EVENTINFO_MAX_QUEUED];
  WORD length = 0;
  EXPECT_EQ(reader.Receive(buffer, sizeof buffer, &length, 10), ERR_MQ_EMPTY);
  EventInfo event = Event(0x31, "mail.box");
  std::thread writer([q, &event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    MQPut(q, 1, &event, static_cast<WORD>(GetSizeOfEventInfoForQueue(&event)), 0);
  });
  // Long enough never to end before the put, however slow the machine.
  STATUS status = reader.Receive(buffer, sizeof buffer, &length, 60000);
  writer.join();
  ASSERT_EQ(status, NOERROR);
  EXPECT_EQ(length, GetSizeOfEventInfoForQueue(&event));
  EXPECT_EQ(reinterpret_cast<EventInfo*>(buffer)->noteId, 0x31u);
  reader.Release();  // the fixture closes its own handle
}

TEST_F(EventQueue, AReceivedEventKeepsTheFieldsBehindTheMessage) {
  EventInfo sent = Event(0x40, "docs.nsf", 102);
  sent.updateFlags = EM_UPDATE_FLAG_DELETED;
  EventInfo working;
  memset(&working, 0, sizeof working);
  working.noteHandle = 77;
  strcpy(working.dbPath, "a much longer path of an earlier event.nsf");
  SetEventInfoFromQueue(&working, &sent, GetSizeOfEventInfoForQueue(&sent));
  EXPECT_EQ(working.eventId, 102);
  EXPECT_EQ(working.updateFlags, static_cast<DWORD>(EM_UPDATE_FLAG_DELETED));
  EXPECT_EQ(working.noteId, 0x40u);
  EXPECT_STREQ(working.dbPath, "docs.nsf");
  EXPECT_EQ(working.noteHandle, 77u);
}

}  // namespace
