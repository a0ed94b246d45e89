// The gateway-notification thread's work: GatewayMsg records counted, the
// period's end with and without a mail whose sender was not found, the
// most frequent addresses outside the gateway list, the content template,
// the bounded count table and malformed records.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "KvGatewayNotification.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "os_test_support.h"

namespace {

using ZRKQ::CountEntity;
using ZRKQ::GatewayCountTable;

struct SentMail {
  std::string recipients, subject, content;
};

// Keeps the notifications instead of mailing them.
class RecordingNotification : public ZRKQ::KvGatewayNotification {
 public:
  // Returns 0 as the mailing version does on success, so the caller carries on as if the mail had
  // gone out.
  int SendNotification(const std::string& recipients, const std::string& subject,
                       const std::string& content) override {
    sent.push_back(SentMail{recipients, subject, content});
    return 0;
  }
  std::vector<SentMail> sent;
};

// The result is the raw record, zero bytes included, as it would lie in the queue. At most one
// byte less than the field is copied into zeroed memory, so the address always ends with a zero.
std::string Address(const std::string& address) {
  GatewayMsg msg;
  memset(&msg, 0, sizeof msg);
  msg.type = KV_GATEWAY_MSG_ADDRESS;
  strncpy(msg.address, address.c_str(), sizeof msg.address - 1);
  return std::string(reinterpret_cast<const char*>(&msg), sizeof msg);
}

std::string EndOfMail(bool found) {
  GatewayMsg msg;
  memset(&msg, 0, sizeof msg);
  msg.type = KV_GATEWAY_MSG_END;
  msg.found = found ? 1 : 0;
  return std::string(reinterpret_cast<const char*>(&msg), sizeof msg);
}

class GatewayThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRKQ::NotificationCfg cfg;
    cfg.adminAddresses = "admin@acme.com,root@acme.com";
    cfg.subject = "Gateway candidates";
    cfg.contentTemplate = "Add these:\r%GATEWAY_ADDRESSES%\rThanks";
    cfg.interval = 1;
    cfg.gatewayAddresses = {"10.0.0.1"};
    thread_.Start(cfg, 0);
  }
  // The addresses come first and the end record closes the mail with the verdict on its sender. A
  // failed ASSERT leaves only this helper, not the test that called it.
  void Mail(const std::vector<std::string>& addresses, bool found) {
    for (const std::string& a : addresses) ASSERT_TRUE(Put(Address(a)));
    ASSERT_TRUE(Put(EndOfMail(found)));
  }
  bool Put(const std::string& record) { return thread_.HandleMessage(record.data(), record.size()); }
  long End() const { return thread_.PeriodEnd(); }

  RecordingNotification notifier_;
  KvGatewayNotifyThread thread_{&notifier_};
};

TEST_F(GatewayThreadTest, NoNotificationWhileEverySenderWasFound) {
  Mail({"10.0.0.1", "192.0.2.7"}, true);
  Mail({"192.0.2.7"}, true);
  EXPECT_EQ(thread_.Table().at("192.0.2.7"), 2u);
  // One second early nothing happens. At the end itself the result is still false because no mail
  // is due, yet the period is closed and its counts are thrown away.
  EXPECT_FALSE(thread_.EndPeriodIfDue(End() - 1));
  EXPECT_FALSE(thread_.EndPeriodIfDue(End()));
  EXPECT_TRUE(notifier_.sent.empty());
  EXPECT_TRUE(thread_.Table().empty());
}

TEST_F(GatewayThreadTest, SenderNotFoundNotifiesTheMostFrequentUnknownAddresses) {
  // Taken before the period is closed, because closing it moves the end on.
  long firstEnd = End();
  Mail({"10.0.0.1", "192.0.2.1", "192.0.2.2"}, true);
  // One mail with its sender not found is enough for a notification, although the mails before and
  // after it were fine. The addresses of all four mails are counted, not just those of this one.
  Mail({"10.0.0.1", "192.0.2.2", "192.0.2.3"}, false);
  Mail({"10.0.0.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"}, true);
  Mail({"10.0.0.1", "192.0.2.3"}, true);
  ASSERT_TRUE(thread_.EndPeriodIfDue(firstEnd));
  ASSERT_EQ(notifier_.sent.size(), 1u);
  const SentMail& mail = notifier_.sent[0];
  EXPECT_EQ(mail.recipients, "admin@acme.com,root@acme.com");
  EXPECT_EQ(mail.subject, "Gateway candidates");
  // 192.0.2.2 and .3 were seen three times, .1 and .4 once: the third place
  // goes to either of them; the gateway 10.0.0.1 is never proposed.
  const std::string head = "Add these:\r";
  ASSERT_EQ(mail.content.compare(0, head.size(), head), 0) << mail.content;
  std::string listed = mail.content.substr(head.size());
  // Four texts are valid: two orders for the addresses tied at three, times two candidates for the
  // third place. The addresses are joined by \r, and the \r before "Thanks" belongs to the
  // template.
  EXPECT_TRUE(listed == "192.0.2.2\r192.0.2.3\r192.0.2.1\rThanks" || listed == "192.0.2.3\r192.0.2.2\r192.0.2.1\rThanks" ||
              listed == "192.0.2.2\r192.0.2.3\r192.0.2.4\rThanks" || listed == "192.0.2.3\r192.0.2.2\r192.0.2.4\rThanks")
      << listed;
  // The next period starts clean: found again, no second mail.
  EXPECT_TRUE(thread_.AllFound());
  EXPECT_TRUE(thread_.Table().empty());
  EXPECT_EQ(End(), firstEnd + thread_.PeriodSeconds());
  Mail({"192.0.2.9"}, true);
  EXPECT_FALSE(thread_.EndPeriodIfDue(End()));
  EXPECT_EQ(notifier_.sent.size(), 1u);
}

TEST(GatewayTopTest, FewAddressesAreListedInTableOrderAndTheTemplateMayLackTheToken) {
  GatewayCountTable table;
  // Leaving out the gateway, which has the highest count, leaves two addresses for three places.
  // All of them fit, so the counts 1 and 5 do not affect the order.
  table["a.example"] = 1;
  table["b.example"] = 5;
  table["gw.example"] = 9;
  std::vector<CountEntity> top;
  ZRKQ::KvGatewayNotification::GetTopNElement(table, 3, {"gw.example"}, top);
  ASSERT_EQ(top.size(), 2u);  // no sort: in the table's order
  std::vector<std::string> expected;
  // The expected order is read from the table itself, so the test does not depend on how the table
  // arranges its keys.
  for (const auto& entry : table)
    if (entry.first != "gw.example") expected.push_back(entry.first);
  EXPECT_EQ(top[0].address, expected[0]);
  EXPECT_EQ(top[1].address, expected[1]);

  std::string content;
  // With a limit of 1 only the first of the two addresses replaces the token.
  ZRKQ::KvGatewayNotification::InsertTopNElementIntoEmailContent(top, "New relays: %GATEWAY_ADDRESSES%.", content, 1);
  EXPECT_EQ(content, "New relays: " + expected[0] + ".");
  // The content still holds the text of the call before; it must be replaced, not added to.
  ZRKQ::KvGatewayNotification::InsertTopNElementIntoEmailContent(top, "Relays changed.", content, 3);
  EXPECT_EQ(content, "Relays changed.");
  // With no addresses the token is still removed and nothing is put in its place.
  ZRKQ::KvGatewayNotification::InsertTopNElementIntoEmailContent({}, "[%GATEWAY_ADDRESSES%]", content, 3);
  EXPECT_EQ(content, "[]");
}

TEST(GatewayCountTest, AFullTableKeepsTheMoreFrequentHalf) {
  RecordingNotification counter;
  // The numbers below depend on the default capacity: 800 entries must fit, and the next new
  // address must find the table full.
  ASSERT_EQ(counter.GetCapacity(), KV_GATEWAY_DEFAULT_CAPACITY);
  GatewayCountTable table;
  // 800 distinct addresses: every even one seen three times, every odd once.
  for (int i = 0; i < 800; ++i) {
    std::string address = "198.51." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    for (int seen = 0; seen < (i % 2 == 0 ? 3 : 1); ++seen) counter.countMTA(table, address);
  }
  ASSERT_EQ(table.size(), 800u);
  // A new address on the full table triggers the cut: the 400 addresses seen once go, the 400 seen
  // three times stay. The second call further down finds room and counts the address as 1.
  counter.countMTA(table, "203.0.113.1");
  EXPECT_EQ(table.size(), 400u);
  EXPECT_EQ(table.count("203.0.113.1"), 0u);  // not counted itself
  for (const auto& entry : table) EXPECT_EQ(entry.second, 3u) << entry.first;
  counter.countMTA(table, "203.0.113.1");
  EXPECT_EQ(table.at("203.0.113.1"), 1u);
}

TEST_F(GatewayThreadTest, MalformedRecordsAreRefused) {
  std::string unterminated = Address("");
  // 60 bytes are filled but 59 are expected in the table's key, which leaves the last one for the
  // closing zero.
  memset(&unterminated[5], 'x', 60);  // no zero byte within the address
  std::string longer = Address("192.0.2.50") + std::string(100, 'z');
  std::string unknownType = Address("192.0.2.60");
  // Only the type is changed, so the otherwise valid address must not turn up in the table.
  unknownType[0] = 7;
  struct Case {
    std::string record;
    bool accepted;
  };
  // The 256 zero bytes are refused for their length, since four zero bytes alone pass as an
  // address record. Some excess is allowed: 100 bytes behind a full record are ignored, and the
  // address before them is counted.
  const Case cases[] = {
      {std::string(), false},
      {std::string(256, '\0'), false},
      {unknownType, false},
      {unterminated, true},  // counted cut at 59 characters
      {longer, true},        // cut to the record
      {std::string("\0\0\0\0", 4), true},  // a short address record: an empty address
  };
  for (const Case& c : cases) EXPECT_EQ(Put(c.record), c.accepted) << c.record.size();
  EXPECT_EQ(thread_.Table().count(std::string(59, 'x')), 1u);
  EXPECT_EQ(thread_.Table().count("192.0.2.50"), 1u);
  EXPECT_EQ(thread_.Table().count("192.0.2.60"), 0u);
  // A short end record counts as "sender not found".
  EXPECT_TRUE(thread_.AllFound());
  // Only the type is sent, four bytes without the found flag. No end record was accepted before
  // this one, so the change in AllFound comes from it.
  int32_t endType = KV_GATEWAY_MSG_END;
  EXPECT_TRUE(Put(std::string(reinterpret_cast<const char*>(&endType), 4)));
  EXPECT_FALSE(thread_.AllFound());
}

class GatewayRuntimeTest : public os_test::DataDirTest {
 protected:
  // The last setting makes the interval count in minutes, which is why an interval of 2 gives 120
  // seconds in the test below.
  std::string InitialIni() override {
    return "[Notes]\nDirectory=" + dir_ + "\nServerName=CN=Mail01/O=Acme\nZRN_NOTIFICATION_IN_MINUTE=1\n";
  }
};

TEST_F(GatewayRuntimeTest, PeriodInMinutesAndIntervalChange) {
  RecordingNotification notifier;
  KvGatewayNotifyThread thread(&notifier);
  ZRKQ::NotificationCfg cfg;
  cfg.interval = 2;
  thread.Start(cfg, 1000);
  EXPECT_EQ(thread.PeriodSeconds(), 120);
  EXPECT_EQ(thread.PeriodEnd(), 1120);
  thread.Config().interval = 2;
  thread.IntervalMaybeChanged(1050);
  EXPECT_EQ(thread.PeriodEnd(), 1120);  // unchanged: the period goes on
  thread.Config().interval = 0;       // counts as 1
  // A changed interval starts a new period at the time passed in: 1050 + 60 = 1110, not 1000 + 60
  // from the old start.
  thread.IntervalMaybeChanged(1050);
  EXPECT_EQ(thread.PeriodSeconds(), 60);
  EXPECT_EQ(thread.PeriodEnd(), 1110);
}

TEST_F(GatewayRuntimeTest, NotificationIsMailedFromTheServer) {
  // The notification is delivered into the server's mail.box, so that database has to exist before
  // anything is sent.
  ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
  ZRKQ::KvGatewayNotification notifier;
  EXPECT_EQ(notifier.ServerName(), "CN=Mail01/O=Acme");
  ASSERT_EQ(notifier.SendNotification("admin@acme.com", "Gateway candidates", "192.0.2.2"), 0);
  DBHANDLE box = NULLHANDLE;
  ASSERT_EQ(NSFDbOpen("mail.box", &box), NOERROR);
  // The search callback captures nothing, so that it can be passed as a plain function pointer.
  // What it needs and what it finds travel through this struct by way of the void pointer.
  struct Found {
    DBHANDLE db = NULLHANDLE;
    int count = 0;
    std::string subject, recipients;
  } found;
  found.db = box;
  NSFSearch(
      box, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
      [](void* param, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
        Found* f = static_cast<Found*>(param);
        NOTEHANDLE note = NULLHANDLE;
        // Returning NOERROR passes over a note that cannot be opened and lets the search go on; an
        // error status would end it. Such a note is not counted.
        if (NSFNoteOpen(f->db, match->ID.NoteID, 0, &note) != NOERROR) return NOERROR;
        char text[256] = {0};
        NSFItemGetText(note, "Subject", text, sizeof text);
        f->subject = text;
        NSFItemGetText(note, "SendTo", text, sizeof text);
        f->recipients = text;
        ++f->count;
        NSFNoteClose(note);
        return NOERROR;
      },
      &found, nullptr);
  NSFDbClose(box);
  EXPECT_EQ(found.count, 1);
  EXPECT_EQ(found.subject, "Gateway candidates");
  EXPECT_NE(found.recipients.find("admin@acme.com"), std::string::npos) << found.recipients;
}

}  // namespace
