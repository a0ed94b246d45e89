// zrnreal under the simulated server: its end-user-quarantine threads take
// a record of a delivered spam-tagged mail from KV_EUQ_QUEUE and move the
// mail from the owner's inbox into the junk folder, in the task's process;
// its gateway-notification thread mails the administrators the unknown
// relays at the end of a period in which a sender was not found.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "e2e_support.h"
#include "euq_fixture.h"
#include "KvGatewayNotification.h"
#include "KvRichText.h"
#include "notes/mq.h"
#include "notes/nsfsearch.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "program_runner.h"
#include "../../tests/realscan_server_fixture.h"
#include "console_socket.h"

namespace {

const std::string kBin = DOMSIM_BIN_DIR;
const char kMailFile[] = "mail/aable.nsf";

using Fixture = euq_test::EuqFixture;

class EuqThreadE2E : public RealscanServerTest {
 protected:
  EuqThreadE2E() : RealscanServerTest("zrneuq_e2e") {}
  // The bodies of the documents of a database whose subject starts so.
  static std::vector<std::string> Bodies(const char* path, const std::string& subject) {
    struct Search {
      DBHANDLE db;
      std::string subject;
      std::vector<std::string> bodies;
    } search{NULLHANDLE, subject, {}};
    if (NSFDbOpen(path, &search.db) != NOERROR) return {};
    NSFSearch(
        search.db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void* param, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
          Search* s = static_cast<Search*>(param);
          NOTEHANDLE note = NULLHANDLE;
          if (NSFNoteOpen(s->db, match->ID.NoteID, 0, &note) != NOERROR) return NOERROR;
          char text[1024] = {0};
          NSFItemGetText(note, "Subject", text, sizeof text);
          if (std::string(text).compare(0, s->subject.size(), s->subject) == 0) {
            KvRichTexts body;
            std::string plain(4096, '\0');
            if (body.Initialize(note, "Body", 0) == NOERROR)
              body.GetBodyContent2Buf(&plain[0], static_cast<unsigned>(plain.size()));
            s->bodies.push_back(plain.c_str());
          }
          NSFNoteClose(note);
          return NOERROR;
        },
        &search, nullptr);
    NSFDbClose(search.db);
    return search.bodies;
  }

};

TEST_F(EuqThreadE2E, QueuedSpamMovesToTheJunkFolder) {
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen(kMailFile, &db));
  NOTEID spam = Fixture::Deliver(db, {{"ZRKQ_IS_SPAM_MAIL", {"1"}}, {"From", {"bulk@spam.test"}}});
  NOTEID approved = Fixture::Deliver(db, {{"ZRKQ_IS_SPAM_MAIL", {"1"}}, {"From", {"friend@partner.test"}}});
  {
    NOTEHANDLE profile = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFProfileOpen(db, "CalendarProfile", MAXWORD, nullptr, 0, TRUE, &profile));
    NSFItemCreateTextList(profile, "$Filter_ApprovedSenderList", "@partner.test", MAXWORD);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(profile, 0));
    NSFNoteClose(profile);
  }

  ASSERT_NO_FATAL_FAILURE(StartServer());
  MQHANDLE queue = 0;
  ASSERT_TRUE(e2e::WaitUntil([&] { return MQOpen("KV_EUQ_QUEUE", 0, &queue) == NOERROR; }, 30000)) << Log();
  for (NOTEID id : {approved, spam}) {
    std::string record = Fixture::Record(id, kMailFile);
    ASSERT_EQ(NOERROR, MQPut(queue, 1, record.data(), static_cast<WORD>(record.size()), 0));
  }
  MQClose(queue, 0);

  // Added to the junk folder first, then taken out of the inbox.
  EXPECT_TRUE(e2e::WaitUntil(
      [&] {
        return Fixture::Contains(Fixture::Folder(db, "($JunkMail)"), spam) &&
               !Fixture::Contains(Fixture::Folder(db, "($Inbox)"), spam);
      },
      30000))
      << Log();
  EXPECT_TRUE(Fixture::Contains(Fixture::Folder(db, "($Inbox)"), approved));
  EXPECT_FALSE(Fixture::Contains(Fixture::Folder(db, "($JunkMail)"), approved));
  NSFDbClose(db);
}

GatewayMsg Report(int32_t type, const char* address, uint8_t found) {
  GatewayMsg msg = {};
  msg.type = type;
  msg.found = found;
  if (address != nullptr) strncpy(msg.address, address, sizeof msg.address - 1);
  return msg;
}

TEST_F(EuqThreadE2E, UnknownRelaysAreMailedToTheAdministrators) {
  // Periods in minutes, and server time running fast so that one passes
  // within a second or two.
  OSSetEnvironmentVariable("ZRN_NOTIFICATION_IN_MINUTE", "1");
  setenv("NOTES_SA_TIME_SCALE", "120", 1);
  ASSERT_NO_FATAL_FAILURE(StartServer());
  unsetenv("NOTES_SA_TIME_SCALE");
  MQHANDLE queue = 0;
  ASSERT_TRUE(e2e::WaitUntil([&] { return MQOpen("KV_GATEWAY_QUEUE", 0, &queue) == NOERROR; }, 30000)) << Log();
  // Four relays, so the three listed are the most frequent, in order.
  const GatewayMsg reports[] = {Report(KV_GATEWAY_MSG_ADDRESS, "198.51.100.7", 0),
                                Report(KV_GATEWAY_MSG_ADDRESS, "203.0.113.9", 0),
                                Report(KV_GATEWAY_MSG_END, nullptr, 1),
                                Report(KV_GATEWAY_MSG_ADDRESS, "198.51.100.7", 0),
                                Report(KV_GATEWAY_MSG_ADDRESS, "203.0.113.9", 0),
                                Report(KV_GATEWAY_MSG_ADDRESS, "192.0.2.1", 0),
                                Report(KV_GATEWAY_MSG_END, nullptr, 0),
                                Report(KV_GATEWAY_MSG_ADDRESS, "198.51.100.7", 0),
                                Report(KV_GATEWAY_MSG_ADDRESS, "192.0.2.2", 0),
                                Report(KV_GATEWAY_MSG_END, nullptr, 1)};
  for (const GatewayMsg& msg : reports) ASSERT_EQ(NOERROR, MQPut(queue, 1, &msg, sizeof msg, 0));
  MQClose(queue, 0);

  // The shipped subject and template; the administrators' group is mailed.
  const std::string subject = "Graymail gateway addresses to review";
  std::vector<std::string> bodies;
  EXPECT_TRUE(e2e::WaitUntil(
      [&] {
        bodies = Bodies("mail/sadmin.nsf", subject);
        return !bodies.empty();
      },
      60000))
      << Log();
  ASSERT_FALSE(bodies.empty());
  EXPECT_NE(bodies[0].find("198.51.100.7"), std::string::npos) << bodies[0];
  EXPECT_NE(bodies[0].find("203.0.113.9"), std::string::npos) << bodies[0];
  EXPECT_LT(bodies[0].find("198.51.100.7"), bodies[0].find("203.0.113.9")) << bodies[0];
}

}  // namespace
