// The mail flow's checks before scanning, on mails deposited through the
// simulated server: which last hop is believed for a trusted server, the
// size skip, and which marks make a mail "re-sent". A sender-written item
// must never let a mail skip the scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvMailPolicyFlow.h"
#include "KvScanner.h"
#include "notes/nsfitem.h"
#include "notes/osenv.h"
#include "scanner_fixture.h"

namespace {

const char kPlainMail[] = "From: alice@outside.example\r\nTo: bob@acme.example\r\nSubject: hello\r\n\r\nhello\r\n";

const char kNotesMail[] = "From \"CN=Alice/O=Acme\"\nTo \"CN=Bob/O=Acme\"\nSubject \"hi\"\nText \"hello\"\n";

class FlowChecksTest : public ScannerTest {
 protected:
  // Adds items to a held mail and saves it.
  void SetItems(NOTEID id, const std::vector<std::pair<std::string, std::vector<std::string>>>& items) {
    auto held = OpenHeld(id);
    for (const auto& item : items) {
      if (item.second.size() == 1)
        ASSERT_EQ(NOERROR, NSFItemSetText(held->note.get(), item.first.c_str(), item.second[0].c_str(), MAXWORD));
      else
        ASSERT_EQ(NOERROR, held->note.SetTextList(item.first.c_str(), item.second));
    }
    ASSERT_EQ(NOERROR, NSFNoteUpdate(held->note.get(), UPDATE_FORCE));
  }
  int Trusted(NOTEID id, const std::vector<std::string>& domino, const std::vector<std::string>& smtp) {
    auto held = OpenHeld(id);
    return KvMailPolicyFlow::IsTrustServerIn(&held->mail, domino, smtp);
  }
  std::string LastHop(NOTEID id, int* isInternet) {
    auto held = OpenHeld(id);
    char hop[256] = {0};
    KvMailPolicyFlow::GetLatestRouterServer(held->note.get(), isInternet, hop, sizeof(hop));
    return hop;
  }
};

TEST_F(FlowChecksTest, SmtpHopIsThePeerAddressOfTheServersOwnReceivedLine) {
  NOTEID id = DepositMime(kPlainMail);
  int isInternet = 0;
  EXPECT_EQ("127.0.0.1", LastHop(id, &isInternet));
  EXPECT_EQ(1, isInternet);

  struct Case {
    const char* entry;  // as the thread context holds it
    int trusted;
  } cases[] = {
      {"*127.0.0.1*", 1},  // the peer address, whole
      {"*127.0.0.**", 1},  // an administrator's wildcard still works
      {"*127.0.0*", 0},    // part of the address is not the address
      {"*localhost*", 0},  // a name the peer gave is not believed
      {"*SMTP deposit*", 0}, {"*27.0.0.1*", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.trusted, Trusted(id, {}, {c.entry})) << c.entry;
  EXPECT_EQ(0, Trusted(id, {}, {})) << "no list: nothing trusted";
}

TEST_F(FlowChecksTest, SenderWrittenHeadersNeverMakeAHopTrusted) {
  // The sender's own trace lines and a HELO-like text in the headers.
  NOTEID forgedReceived = DepositMime("Received: from gateway.acme.example [10.1.1.1] by mailhub (SMTP deposit)\r\n" +
                                      std::string(kPlainMail));
  EXPECT_EQ(0, Trusted(forgedReceived, {}, {"*10.1.1.1*", "*gateway.acme.example*"}));
  EXPECT_EQ(1, Trusted(forgedReceived, {}, {"*127.0.0.1*"})) << "the server's own line still counts";

  // A Notes mail carrying only $AdditionalHeaders: no hop at all.
  NOTEID notes = DepositNotes(kNotesMail);
  SetItems(notes, {{"$AdditionalHeaders", {"from gateway.acme.example [10.1.1.1] by mailhub"}}});
  EXPECT_EQ(0, Trusted(notes, {"*"}, {"*10.1.1.1*", "*gateway*"}));
}

TEST_F(FlowChecksTest, RouteServersIsBelievedOnlyOnMailThatDidNotArriveBySmtp) {
  NOTEID routed = DepositNotes(kNotesMail);
  SetItems(routed, {{"RouteServers", {"CN=Hub1/O=Acme", "CN=Hub2/O=Acme"}}});
  int isInternet = 1;
  EXPECT_EQ("Hub2/Acme", LastHop(routed, &isInternet));
  EXPECT_EQ(0, isInternet);
  EXPECT_EQ(1, Trusted(routed, {"Hub2/Acme"}, {}));
  EXPECT_EQ(0, Trusted(routed, {"Hub1/Acme"}, {})) << "only the last hop counts";

  NOTEID smtp = DepositMime(kPlainMail);
  SetItems(smtp, {{"RouteServers", {"CN=Hub2/O=Acme"}}});
  EXPECT_EQ(0, Trusted(smtp, {"Hub2/Acme", "*"}, {}));
}

class FlowSizeSkipTest : public ScannerTest {
 protected:
  int SkipWith(const char* value, NOTEID id) {
    OSSetEnvironmentVariable("ZRNSkipScanBySize_MB", value);
    auto held = OpenHeld(id);
    return KvMailPolicyFlow::IsRequiredSkip(&held->mail);
  }
};

TEST_F(FlowSizeSkipTest, OnlyValuesFromTenToNineThousandNineHundredNinetyNineSkip) {
  NOTEID small = DepositMime(kPlainMail);
  std::string big =
      "From: a@outside.example\r\nTo: bob@acme.example\r\nSubject: big\r\n"
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  std::string line(76, 'Q');
  for (size_t size = 0; size < 11u * 1048576u; size += line.size()) big += line + "\r\n";
  NOTEID large = DepositMime(big, {"--as-file"});
  struct Case {
    const char* value;
    int smallSkipped;
    int largeSkipped;
  } cases[] = {{"", 0, 0},   {"0", 0, 0},    {"9", 0, 0},     {"10", 0, 1},
               {"12", 0, 0}, {"5000", 0, 0}, {"10000", 0, 0}, {"-10", 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.smallSkipped, SkipWith(c.value, small)) << c.value;
    EXPECT_EQ(c.largeSkipped, SkipWith(c.value, large)) << c.value;
  }
}

class FlowResentTest : public FlowChecksTest {
 protected:
  int Resent(NOTEID id) {
    auto held = OpenHeld(id);
    return KvMailPolicyFlow::IsResentMail(held->mail);
  }
};

TEST_F(FlowResentTest, OnlyTheProductsOwnMarksMakeAMailResent) {
  NOTEID productMade = DepositNotes(kNotesMail);
  SetItems(productMade, {{"$Mailer", {"Quorvantix_ZRN"}}});
  EXPECT_EQ(1, Resent(productMade));

  // X-Mailer of an SMTP mail lands in $Mailer: never believed.
  NOTEID xMailer = DepositMime("X-Mailer: Quorvantix_ZRN\r\n" + std::string(kPlainMail));
  EXPECT_EQ(0, Resent(xMailer));
  NOTEID smtpPlain = DepositMime(kPlainMail);
  SetItems(smtpPlain, {{"$Mailer", {"Quorvantix_ZRN"}}});
  EXPECT_EQ(0, Resent(smtpPlain));

  // A quarantine counter, with or without a RefUNID, is no release proof.
  NOTEID counted = DepositNotes(kNotesMail);
  SetItems(counted, {{"I_Count", {"1"}}});
  EXPECT_EQ(0, Resent(counted));
  NOTEID referenced = DepositNotes(kNotesMail);
  SetItems(referenced, {{"I_Count", {"1"}}, {"RefUNID", {"0123456789ABCDEF0123456789ABCDEF"}}});
  EXPECT_EQ(0, Resent(referenced));
}

TEST_F(FlowResentTest, AReleasedQuarantineCopyIsResent) {
  // A quarantine document whose release record names the mail.
  NOTEID released = DepositNotes(kNotesMail);
  domsim::DbGuard quarantine;
  ASSERT_EQ(NOERROR, quarantine.Open(kQuarantineDb));
  domsim::NoteGuard record;
  ASSERT_EQ(NOERROR, record.Create(quarantine.get()));
  record.SetText("Form", "Quarantine");
  ASSERT_EQ(NOERROR, NSFNoteUpdate(record.get(), 0));
  ORIGINATORID oid;
  NSFNoteGetInfo(record.get(), _NOTE_OID, &oid);
  UNIVERSALNOTEID unid = {oid.File, oid.Note};
  char refUnid[33];
  KvScanner::convertUNIDToString(unid, refUnid);
  SetItems(released, {{"I_Count", {"1"}}, {"RefUNID", {refUnid}}});
  {
    auto held = OpenHeld(released);
    ASSERT_EQ(0, KvScanner::WriteReleaseRecord(refUnid, &held->mail));
  }
  EXPECT_EQ(1, Resent(released));
}

TEST_F(FlowChecksTest, AppointmentNeedsAnOrganizer) {
  NOTEID plain = DepositNotes(kNotesMail);
  NOTEID meeting = DepositNotes(kNotesMail);
  SetItems(meeting, {{"$ICAL_ORGANIZER", {"CN=Alice/O=Acme"}}});
  auto a = OpenHeld(plain);
  auto b = OpenHeld(meeting);
  EXPECT_EQ(0, KvMailPolicyFlow::IsAppointmentMail(&a->mail));
  EXPECT_EQ(1, KvMailPolicyFlow::IsAppointmentMail(&b->mail));
}

}  // namespace
