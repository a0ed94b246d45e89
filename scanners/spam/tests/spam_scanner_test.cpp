// The anti-spam scanner on mails deposited through the simulated server,
// scanned by the installed engine with its shipped rules: verdict headers,
// sender lists, actions and their documents (quarantine, detection log),
// end-user quarantine with its group split, failed actions that keep the
// mail held, the reputation step against rbldnsd with the gateway feed,
// sender-written verdict headers, and the engine callbacks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KvI18NMessage.h"
#include "KvSpamScanner.h"
#include "notes/mq.h"
#include "notes/osenv.h"
#include "notes/sa_faults.h"
#include "rbldnsd_peer.h"
#include "scanner_fixture.h"

// The EUQ group cache of the task (KvRuleMatching.h clashes with the mail
// model's header).
struct KvEUQCache;
extern "C" {
// These declarations must be kept equal to the real ones by hand. C names carry no parameter
// types, so the linker would accept a mismatch without a word.
KvEUQCache* KvEUQCacheInit(int mode, int nabSize);
int KvEUQCacheRelease(KvEUQCache* cache);
}

namespace {

// MQGet copies raw bytes into this record, so its layout must equal the sender's: 4 + 1 + 60 + 3 =
// 68 bytes, with the tail padding spelled out.
struct GatewayRecord {
  // The feed test expects 0 in a record that carries a relay address and 1 in the record that
  // closes a mail's list.
  int32_t type;
  uint8_t found;
  // Holds at most 59 characters and the terminator; a longer relay text does not fit and is not
  // sent.
  char address[60];
  uint8_t padding[3];
};

// Each test starts the engine with Start, deposits a mail, opens it held and passes it through
// ScanHeld. It then compares the outcome with the headers on the open note and with the stored
// documents. The engine, the gateway list, the resolver settings and the injected failures are all
// shared by the process, so TearDown resets each of them.
class SpamScannerTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    // The queue lives while its creator holds it open, as the task does.
    ASSERT_EQ(NOERROR, MQCreate("KV_GATEWAY_QUEUE", 0, 0));
    // Held open for the whole test, so records the engine side sends stay readable until
    // GatewayRecords takes them.
    ASSERT_EQ(NOERROR, MQOpen("KV_GATEWAY_QUEUE", 0, &gatewayQueue_));
    ZRKQ::KvGrayMailScanner::ResetForTests();
  }
  void TearDown() override {
    // Injected failures go first, or the cleanup calls that follow could run into them.
    NotesSAClearFailures();
    KvSpamScanner::StaticCleanup();
    // The gateway list and the resolver settings are static; left in place they would decide which
    // mails the next test takes for internal.
    ZRKQ::KvGrayMailScanner::loadGatewayAddresses({});
    ZRKQ::KvGrayMailScanner::SetResolverConfig(ZRKQ::ReputationResolverConfig());
    // The cache is released after the engine has stopped, and only in tests that created one.
    if (euqCache_ != nullptr) KvEUQCacheRelease(euqCache_);
    dns_.Stop();
    if (gatewayQueue_ != 0) MQClose(gatewayQueue_, 0);
    ScannerTest::TearDown();
  }

  // The engine with these anti-spam values; the local settings name the
  // simulated SMTP peer (127.0.0.1) as the mail gateway.
  KvRegKey* Start(const std::vector<KeyValue>& values) {
    std::vector<KeyValue> all = {Text("Enabled", "Y"), Text("Threshold", "1")};
    all.insert(all.end(), values.begin(), values.end());
    KvRegKey* antiSpam = Key("antispam", all);
    KvRegKey* local = Key("local", {List("GreyMailGatewayAddressList", {"127.0.0.1"})});
    // An EXPECT and not an ASSERT, because this helper returns a value. The local key is kept in
    // local_ so that ScanHeld loads its scanner from the same settings the engine started with.
    EXPECT_EQ(0, KvSpamScanner::StaticInit(antiSpam, local));
    local_ = local;
    return antiSpam;
  }

  // The Received line stands on top and the extra headers follow it, so a Received value given in
  // them counts as an older hop.
  static std::string Mail(const std::string& from, const std::string& subject, const std::string& body,
                          const std::string& headers = "", const std::string& to = "alice@example.test") {
    // Counts over the whole run, which gives every mail a Message-ID of its own.
    static int count = 0;
    return "Received: from mx.outside.test ([192.0.2.10]) by gw.example.test; Tue, 1 Dec 2026 10:00:00 +0000\r\n" +
           headers + "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: <spam-" +
           std::to_string(++count) + "@outside.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" +
           body + "\r\n";
  }
  static std::string Spam(const std::string& from = "seller@outside.test") {
    return Mail(from, "Cheap meds and replica watches", "Our online pharmacy: no prescription needed. 100% free.");
  }
  // Kept apart from Spam because an approved sender gets ordinary spam through but not phishing.
  static std::string Phishing(const std::string& from = "it@outside.test") {
    return Mail(from, "Mailbox notice", "Please verify your account today or your mailbox will be suspended.");
  }
  static std::string Clean(const std::string& from = "friend@outside.test") {
    return Mail(from, "Lunch", "Hello Alice, lunch tomorrow at noon?");
  }
  // Bulk mail marked by its headers as well as by its text, so that the graymail check has a
  // category to report.
  static std::string Newsletter() {
    return Mail("news@outside.test", "Weekly digest", "The news of the week. To unsubscribe reply STOP.",
                "List-Unsubscribe: <mailto:leave@outside.test>\r\nPrecedence: bulk\r\n");
  }

  // The starting values are ones no test expects, so a scan that never sets them cannot pass by
  // chance.
  struct Scan {
    int status = -1;
    uint16_t outcome = 0xFFFF;
  };
  // Scans a held mail with a scanner loaded from the anti-spam key.
  Scan ScanHeld(HeldMail* held, KvRegKey* antiSpam, bool spam = true, bool gray = false) {
    KvSpamScanner scanner;
    EXPECT_EQ(0, scanner.LoadSettings(local_, nullptr, antiSpam));
    scanner.SetSpamEnabled(spam);
    scanner.SetGrayMailEnabled(gray);
    scanner.SetEUQCache(euqCache_);
    Scan scan;
    scan.status = scanner.PostsiftItem(held->get(), nullptr, nullptr, &scan.outcome, nullptr, &held->handle);
    return scan;
  }
  // Reads the open note, which may hold headers not yet stored and stays readable after the mail
  // has left the mail box. "<absent>" remains when the item is missing, which keeps it apart from
  // an empty one. ItemText is the counterpart for stored documents.
  static std::string Header(HeldMail* held, const char* item) {
    std::string text = "<absent>";
    held->mail.GetRFC822Text(item, &text);
    return text;
  }
  // The newest detection-log document's value of an item.
  std::string NewestLog(const char* item) {
    // Takes the last document listed as the newest, so a check must follow directly after the scan
    // it is about.
    std::vector<NOTEID> logs = Documents(kVirusLogDb);
    return logs.empty() ? "<no log>" : ItemText(kVirusLogDb, logs.back(), item);
  }
  // Reading takes the records off the queue, so a second call returns only what has come since.
  // With no wait asked for, the loop ends at the first call that finds the queue empty.
  std::vector<GatewayRecord> GatewayRecords() {
    std::vector<GatewayRecord> records;
    GatewayRecord record;
    WORD length = 0;
    while (MQGet(gatewayQueue_, &record, sizeof record, 0, 0, &length) == NOERROR) records.push_back(record);
    return records;
  }

  KvRegKey* local_ = nullptr;
  // Null unless a test creates the cache; only the end-user quarantine test does.
  KvEUQCache* euqCache_ = nullptr;
  // 0 means not opened, so TearDown closes nothing after a failed SetUp.
  MQHANDLE gatewayQueue_ = 0;
  RbldnsdPeer dns_;
};

TEST_F(SpamScannerTest, VerdictsActionsAndSenderLists) {
  // Outcome 0 leaves the mail in the mail box, 3 moves it to the quarantine database and 2 removes
  // it without a copy. verdictHeaders tells whether the engine judged the mail: a blocked sender,
  // or one on both lists, is settled without it, while a sender who is only approved is still
  // scanned, so that phishing is found.
  struct Case {
    const char* name;
    std::string mail;
    std::vector<KeyValue> settings;
    // Decides for a sender on both lists: with "0" the block list wins and the action follows,
    // with "1" the mail passes. Both sender headers are written either way.
    const char* ini;  // ZRKQ_APPROVED_SENDER_FIRST
    uint16_t outcome;
    bool quarantined;
    bool inMailBox;
    const char* approvedHeader;
    const char* blockedHeader;
    bool verdictHeaders;
  } cases[] = {
      {"spam is quarantined", Spam(), {}, "0", 3, true, false, "<absent>", "<absent>", true},
      {"clean mail passes with the verdict written", Clean(), {}, "0", 0, false, true, "<absent>", "<absent>", true},
      {"spam with the pass action", Spam(), {Text("Action", "P")}, "0", 0, false, true, "<absent>", "<absent>", true},
      {"spam of an approved sender passes",
       Spam("seller@partner.test"),
       {Text("ApproveListEnabled", "1"), List("ApproveList", {"PARTNER.test"})},
       "0", 0, false, true, "Yes", "<absent>", true},
      {"phishing of an approved sender is still acted on",
       Phishing("it@partner.test"),
       {Text("ApproveListEnabled", "1"), List("ApproveList", {"partner.test"})},
       "0", 3, true, false, "Yes", "<absent>", true},
      {"a blocked sender is blocked without a verdict",
       Clean("pest@spam.example.invalid"),
       {Text("BlockListEnabled", "1"), List("BlockList", {"spam.example.invalid"}), Text("Action", "B")},
       "0", 2, false, false, "<absent>", "Yes", false},
      {"a sender on both lists is blocked",
       Clean("both@partner.test"),
       {Text("BlockListEnabled", "1"), List("BlockList", {"both@partner.test"}), Text("ApproveListEnabled", "1"),
        List("ApproveList", {"partner.test"})},
       "0", 3, true, false, "Yes", "Yes", false},
      {"approved first keeps a sender on both lists",
       Clean("both@partner.test"),
       {Text("BlockListEnabled", "1"), List("BlockList", {"both@partner.test"}), Text("ApproveListEnabled", "1"),
        List("ApproveList", {"partner.test"})},
       "1", 0, false, true, "Yes", "Yes", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the start and the scan, so it holds for both; the reset after the loop keeps it
    // from later tests.
    OSSetEnvironmentVariable("ZRKQ_APPROVED_SENDER_FIRST", c.ini);
    KvRegKey* antiSpam = Start(c.settings);
    // Earlier rows leave their documents in the quarantine database, so the check compares with
    // the count before the scan and not with a fixed number.
    size_t quarantined = Documents(kQuarantineDb).size();
    NOTEID id = DepositMime(c.mail);
    auto held = OpenHeld(id);
    Scan scan = ScanHeld(held.get(), antiSpam);
    EXPECT_EQ(0, scan.status);
    EXPECT_EQ(c.outcome, scan.outcome);
    EXPECT_EQ(c.inMailBox, HasDocument(kMailBoxDb, id));
    EXPECT_EQ(quarantined + (c.quarantined ? 1 : 0), Documents(kQuarantineDb).size());
    if (c.quarantined) {
      EXPECT_EQ("SP", ItemText(kQuarantineDb, Documents(kQuarantineDb).back(), "I_Blocktype"));
    }
    // Read from the open note, because in the rows with outcome 2 or 3 the document is no longer
    // in the mail box.
    EXPECT_EQ(c.approvedHeader, Header(held.get(), "X_KV_AS_User_Approved_Sender"));
    EXPECT_EQ(c.blockedHeader, Header(held.get(), "X_KV_AS_User_Blocked_Sender"));
    if (c.verdictHeaders) {
      EXPECT_EQ(KvSpamScanner::XHeaderVersion(), Header(held.get(), "X_KV_AS_Product_Ver"));
      EXPECT_NE("<absent>", Header(held.get(), "X-KORVI-Version"));
      EXPECT_NE("<absent>", Header(held.get(), "X-KV-AS-Result"));
    } else {
      EXPECT_EQ("<absent>", Header(held.get(), "X_KV_AS_Product_Ver"));
    }
    // Passed mails are left out here; the log text is 70023 for a blocked mail and 70024 for a
    // quarantined one.
    if (c.outcome == 2 || c.outcome == 3) {
      EXPECT_EQ(KvI18NMessage::GetMessage(c.outcome == 2 ? 70023 : 70024), NewestLog("I_Aktion"));
    }
    // Stops the engine so that the next row starts it with its own lists and action.
    KvSpamScanner::StaticCleanup();
  }
  OSSetEnvironmentVariable("ZRKQ_APPROVED_SENDER_FIRST", nullptr);
}

// A mail that lets saves wait keeps its verdict on the open note until its
// next save (the scan flow's scanning mark), which stores both; a mail the
// scanner acts on, or one that lets no save wait, has the verdict stored
// before the scan returns.
TEST_F(SpamScannerTest, VerdictWaitsForTheMailsNextSaveUnlessAnActionFollows) {
  // In the third row saves may wait and the verdict is stored all the same, because logging the
  // passed spam is an action.
  struct Case {
    const char* name;
    std::string mail;
    std::vector<KeyValue> settings;
    bool savesMayWait;
    bool storedByTheScan;
  } cases[] = {
      {"clean mail letting saves wait", Clean(), {}, true, false},
      {"clean mail saved at once", Clean(), {}, false, true},
      {"spam passed and logged", Spam(), {Text("Action", "P")}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvRegKey* antiSpam = Start(c.settings);
    NOTEID id = DepositMime(c.mail);
    auto held = OpenHeld(id);
    held->mail.LetSavesWait(c.savesMayWait);
    Scan scan = ScanHeld(held.get(), antiSpam);
    // Turning the waiting off does not itself save anything: four lines down the first row still
    // expects a pending save. It only makes the next save go through at once.
    held->mail.LetSavesWait(false);
    EXPECT_EQ(0, scan.status);
    ASSERT_TRUE(HasDocument(kMailBoxDb, id));
    // Looks at the stored document; a verdict that exists only on the open note reads as absent
    // here.
    EXPECT_EQ(c.storedByTheScan, ItemText(kMailBoxDb, id, "X_KV_AS_Product_Ver") != "<absent>");
    // Either the scan stored the verdict or a save is pending, never both and never neither.
    EXPECT_EQ(!c.storedByTheScan, held->mail.HasPendingSave());
    // The mark's own save has to carry the waiting verdict with it. Were it to store the mark
    // alone, the headers below would be missing in the first row.
    ASSERT_EQ(NOERROR, held->mail.SetScanMark(true));
    EXPECT_FALSE(held->mail.HasPendingSave());
    EXPECT_NE("<absent>", ItemText(kMailBoxDb, id, "X_KV_AS_Product_Ver"));
    EXPECT_NE("<absent>", ItemText(kMailBoxDb, id, "X-KV-AS-Result"));
    EXPECT_EQ("Crash_Sample", ItemText(kMailBoxDb, id, "ZRN_Skip_Mail"));
    KvSpamScanner::StaticCleanup();
  }
}

TEST_F(SpamScannerTest, StampGoesBeforeTheSubjectOfAMailActedOn) {
  KvRegKey* antiSpam = Start({Text("Action", "P"), Text("StampEnabled", "1"), Text("StampSubject", "[SPAM] ")});
  auto held = OpenHeld(DepositMime(Spam()));
  Scan scan = ScanHeld(held.get(), antiSpam);
  EXPECT_EQ(0, scan.outcome) << "the pass action sets the outcome after the stamp";
  KvText subject;
  std::string text;
  // Taken from the open mail, where the stamp is put in front of the subject text exactly as
  // configured, trailing blank included.
  ASSERT_EQ(0, held->mail.GetSubject(&subject));
  subject.GetValue(&text);
  EXPECT_EQ("[SPAM] Cheap meds and replica watches", text);
  // The detection log names the mail as it came: the subject before the stamp.
  EXPECT_EQ("Cheap meds and replica watches", NewestLog("Subject"));
  EXPECT_EQ("seller@outside.test", NewestLog("I_UserName"));
  EXPECT_EQ("alice@example.test", NewestLog("I_Empfaenger"));

  // The same key with its stamp still switched on, so only the clean verdict can keep the subject
  // unchanged.
  auto clean = OpenHeld(DepositMime(Clean()));
  ScanHeld(clean.get(), antiSpam);
  ASSERT_EQ(0, clean->mail.GetSubject(&subject));
  subject.GetValue(&text);
  EXPECT_EQ("Lunch", text) << "no stamp on a mail nothing was found in";
}

TEST_F(SpamScannerTest, MailsThatAreNotScanned) {
  KvRegKey* antiSpam = Start({});
  // The text is full of spam words, so an outcome of 0 comes from the mail being no MIME mail and
  // not from harmless content.
  NOTEID notes = DepositNotes("From \"CN=Pat Lee/O=SimOrg\"\nTo \"alice@example.test\"\nSubject \"viagra\"\n"
                              "Text \"online pharmacy, no prescription needed\"\n");
  auto notesMail = OpenHeld(notes);
  EXPECT_EQ(0, ScanHeld(notesMail.get(), antiSpam).outcome);
  EXPECT_TRUE(HasDocument(kMailBoxDb, notes));

  NOTEID composed = DepositMime(Spam());
  auto fromClient = OpenHeld(composed);
  // 17 is the length of the item name without its terminator. With the item gone the deposited
  // mail looks like one composed in a client.
  NSFItemDelete(fromClient->note.get(), "$SMTPNotFromNotes", 17);
  Scan scan = ScanHeld(fromClient.get(), antiSpam);
  EXPECT_EQ(0, scan.outcome) << "MIME mail composed in a Notes client";
  // An outcome of 0 would also fit a clean verdict; the missing version header shows that the
  // engine was not asked at all.
  EXPECT_EQ("<absent>", Header(fromClient.get(), "X_KV_AS_Product_Ver"));

  KvSpamScanner unloaded;
  auto held = OpenHeld(DepositMime(Spam()));
  // Starts at 7 to show that the early return still writes 0.
  uint16_t outcome = 7;
  EXPECT_EQ(0, unloaded.PostsiftItem(held->get(), nullptr, nullptr, &outcome, nullptr, &held->handle))
      << "settings never loaded: nothing to act by";
  EXPECT_EQ(0, outcome);
  // The arguments are checked before the settings: this scanner was never loaded, yet a missing
  // mail or note handle gives an error and not the 0 of the call above.
  EXPECT_EQ(KvSpamScanner::kErrArguments, unloaded.PostsiftItem(nullptr, nullptr, nullptr, &outcome, nullptr,
                                                                &held->handle));
  EXPECT_EQ(KvSpamScanner::kErrArguments, unloaded.PostsiftItem(held->get(), nullptr, nullptr, &outcome, nullptr,
                                                                nullptr));
}

// Internal mail is skipped only when the direction (from the envelope
// sender, set by the task) is local and the newest hop (the simulated SMTP
// peer, 127.0.0.1) is a configured gateway; a local direction through any
// other relay is still scanned.
TEST_F(SpamScannerTest, InternalSubmissionIsSkippedOnlyThroughAGateway) {
  KvRegKey* antiSpam = Start({});
  const struct {
    const char* name;
    int bound;
    const char* gateway;
    bool internal;
  } cases[] = {
      {"local to local through the gateway", 1, "127.0.0.1", true},
      {"local to outside through the gateway", 2, "127.0.0.1", true},
      {"outside to local through the gateway", 4, "127.0.0.1", false},
      {"local direction, only an older hop is a gateway", 1, "192.0.2.10", false},
      {"direction unknown", 0, "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called after Start, so it replaces the gateway list taken from the local key.
    ZRKQ::KvGrayMailScanner::loadGatewayAddresses({c.gateway});
    auto held = OpenHeld(DepositMime(Spam()));
    // Set by hand, as the scan itself does not work the direction out.
    held->mail.SetBound(c.bound);
    EXPECT_EQ(c.internal, KvSpamScanner::IsInternalSubmission(held->get()));
    Scan scan = ScanHeld(held.get(), antiSpam);
    EXPECT_EQ(0, scan.status);
    // The mail is spam in every row, so whatever is scanned ends in quarantine with 3 and only
    // skipping gives 0.
    EXPECT_EQ(c.internal ? 0 : 3, scan.outcome);
    EXPECT_EQ(c.internal, Header(held.get(), "X_KV_AS_Product_Ver") == "<absent>");
  }
}

// One scanner judges mail after mail: the Received chain read for the
// internal-submission look and the reputation step is each mail's own, never
// one an earlier mail left (the deposit's own hop, 127.0.0.1, is newest).
TEST_F(SpamScannerTest, EachMailOfAScannerIsJudgedByItsOwnReceivedChain) {
  KvRegKey* antiSpam = Start({});
  // One scanner outlives all rows here, which is what could let the chain of one mail reach the
  // next.
  KvSpamScanner scanner;
  ASSERT_EQ(0, scanner.LoadSettings(local_, nullptr, antiSpam));
  scanner.SetSpamEnabled(1);
  scanner.SetGrayMailEnabled(1);
  const struct {
    const char* name;
    int bound;
    const char* gateway;
    const char* relay;  // the mail's own hop below the deposit's
    const char* qrv;    // "<absent>": skipped as internal
  } cases[] = {
      {"from outside", 4, "127.0.0.1", "192.0.2.10", "192.0.2.10-0.0.0.0"},
      {"from outside through another relay", 4, "127.0.0.1", "198.51.100.7", "198.51.100.7-0.0.0.0"},
      {"local direction, no gateway in the chain", 1, "10.9.9.9", "203.0.113.5", "0.0.0.0-0.0.0.0"},
      {"local to outside through the gateway", 2, "127.0.0.1", "203.0.113.6", "<absent>"},
      {"from outside after an internal mail", 4, "127.0.0.1", "198.51.100.99", "198.51.100.99-0.0.0.0"},
      {"local to local through the gateway", 1, "127.0.0.1", "192.0.2.77", "<absent>"},
      {"from outside after another internal mail", 4, "127.0.0.1", "203.0.113.8", "203.0.113.8-0.0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZRKQ::KvGrayMailScanner::loadGatewayAddresses({c.gateway});
    std::string text = Clean();
    // The first match is the address in the Received line that Mail puts on top; the old length is
    // passed because the new address may be longer or shorter.
    text.replace(text.find("192.0.2.10"), strlen("192.0.2.10"), c.relay);
    auto held = OpenHeld(DepositMime(text));
    held->mail.SetBound(c.bound);
    uint16_t outcome = 0xFFFF;
    EXPECT_EQ(0, scanner.PostsiftItem(held->get(), nullptr, nullptr, &outcome, nullptr, &held->handle));
    EXPECT_EQ(c.qrv, Header(held.get(), "X-KV-AS-QRV"));
    // A skipped mail has neither header and a scanned one has both, even if the scan comes right
    // after a skipped mail.
    EXPECT_EQ(std::string(c.qrv) == "<absent>", Header(held.get(), "X_KV_AS_Product_Ver") == "<absent>");
  }
}

TEST_F(SpamScannerTest, FailedActionsKeepTheMailHeld) {
  // Each row makes the one server call fail that its action depends on: copying to the quarantine
  // database, or deleting from the mail box.
  const struct {
    const char* name;
    const char* action;
    const char* call;
  } cases[] = {{"quarantine copy fails", "Q", "NSFDbCopyNote"}, {"block fails", "B", "NSFNoteDelete"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KvRegKey* antiSpam = Start({Text("Action", c.action)});
    NOTEID id = DepositMime(Spam());
    auto held = OpenHeld(id);
    size_t quarantined = Documents(kQuarantineDb).size();
    // Set only after the mail is deposited and opened, so that the scan is what meets the failure.
    ASSERT_EQ(NOERROR, NotesSAFailCall(c.call, 0, 1, 1027));
    // A failed delete must not be finished by the hard delete that follows.
    if (std::string(c.call) == "NSFNoteDelete") {
      ASSERT_EQ(NOERROR, NotesSAFailCall("NSFNoteHardDelete", 0, 1, 1027));
    }
    Scan scan = ScanHeld(held.get(), antiSpam);
    // Cleared before the checks, which make server calls of their own.
    NotesSAClearFailures();
    // The outcome is neither 2 nor 3, so the caller can tell that the mail was not dealt with and
    // has to stay held.
    EXPECT_EQ(KvScanner::kOutcomeActionFailed, scan.outcome);
    EXPECT_TRUE(HasDocument(kMailBoxDb, id));
    // A failed copy must not leave a document behind, and a failed block must not turn into a
    // quarantine.
    EXPECT_EQ(quarantined, Documents(kQuarantineDb).size());
    EXPECT_EQ(KvI18NMessage::GetMessage(70027), NewestLog("I_Aktion"));
    KvSpamScanner::StaticCleanup();
  }
}

TEST_F(SpamScannerTest, EndUserQuarantineTagsOrSplitsTheMail) {
  // Created before the first scan, since ScanHeld hands it to each scanner for the group lookups.
  euqCache_ = KvEUQCacheInit(2, 64);
  ASSERT_NE(nullptr, euqCache_);
  // For every user: tagged and delivered.
  KvRegKey* all = Start({Text("EUQEnable", "1"), Text("EUQRange", "1")});
  NOTEID id = DepositMime(Spam());
  auto held = OpenHeld(id);
  // The mail is spam and the action is the default quarantine, yet the outcome is 0: the tagged
  // mail goes to its recipient.
  EXPECT_EQ(0, ScanHeld(held.get(), all).outcome);
  EXPECT_TRUE(HasDocument(kMailBoxDb, id));
  EXPECT_EQ("1", ItemText(kMailBoxDb, id, "ZRKQ_IS_SPAM_MAIL"));
  KvSpamScanner::StaticCleanup();

  // For the group Sales (Alice and Bob): Carol's copy is quarantined, the
  // mail itself keeps Alice and is tagged.
  KvRegKey* groups = Start({Text("EUQEnable", "1"), Text("EUQRange", "2"), List("EUQGroup", {"Sales"})});
  // Counted again before each step, because the step before may have added a document.
  size_t quarantined = Documents(kQuarantineDb).size();
  id = DepositMime(Mail("seller@outside.test", "Cheap meds and replica watches", "online pharmacy, 100% free", "",
                        "alice@example.test, carol@example.test"));
  auto split = OpenHeld(id);
  EXPECT_EQ(0, ScanHeld(split.get(), groups).outcome);
  ASSERT_EQ(quarantined + 1, Documents(kQuarantineDb).size());
  // The two recipient lists must not overlap: a name in both would get the mail twice, a name in
  // neither would lose it.
  std::string copyRecipients = ItemText(kQuarantineDb, Documents(kQuarantineDb).back(), "Recipients");
  EXPECT_NE(std::string::npos, copyRecipients.find("Carol")) << copyRecipients;
  EXPECT_EQ(std::string::npos, copyRecipients.find("Alice")) << copyRecipients;
  std::string kept = ItemText(kMailBoxDb, id, "Recipients");
  EXPECT_NE(std::string::npos, kept.find("Alice")) << kept;
  // Searched without the first letter, so that "Carol" and "carol" are both caught.
  EXPECT_EQ(std::string::npos, kept.find("arol")) << kept;
  EXPECT_EQ("1", ItemText(kMailBoxDb, id, "ZRKQ_IS_SPAM_MAIL"));

  // The outside recipients' copy cannot be quarantined: the whole mail goes
  // to quarantine with every recipient, none loses it silently.
  quarantined = Documents(kQuarantineDb).size();
  id = DepositMime(Mail("seller@outside.test", "Cheap meds and replica watches", "online pharmacy, 100% free", "",
                        "alice@example.test, carol@example.test"));
  auto failed = OpenHeld(id);
  // The copy for Carol is the first one made and fails. The copy of the whole mail that follows
  // succeeds, which gives outcome 3 and just one new quarantine document.
  ASSERT_EQ(NOERROR, NotesSAFailCall("NSFDbCopyNote", 0, 1, 1027));
  EXPECT_EQ(3, ScanHeld(failed.get(), groups).outcome);
  NotesSAClearFailures();
  EXPECT_FALSE(HasDocument(kMailBoxDb, id));
  ASSERT_EQ(quarantined + 1, Documents(kQuarantineDb).size());
  std::string whole = ItemText(kQuarantineDb, Documents(kQuarantineDb).back(), "Recipients");
  EXPECT_NE(std::string::npos, whole.find("arol")) << whole;
  EXPECT_NE(std::string::npos, whole.find("lice")) << whole;
}

TEST_F(SpamScannerTest, GraymailVerdictAndSenderWrittenHeaders) {
  KvRegKey* antiSpam = Start({});
  auto held = OpenHeld(DepositMime(Newsletter()));
  // With the graymail check on, a newsletter gets its two headers but keeps outcome 0: graymail is
  // marked here, not acted on.
  EXPECT_EQ(0, ScanHeld(held.get(), antiSpam, true, true).outcome);
  EXPECT_EQ("YES", Header(held.get(), "X-KV-AS-IS_GRAYMAIL"));
  EXPECT_EQ("KV_AS_GRAY_EMAIL_CAT_MML", Header(held.get(), "X-KV-AS-GRAYMAIL_TYPE"));

  // A clean mail whose sender wrote the verdict himself carries none after
  // the scan.
  auto forged = OpenHeld(DepositMime(Mail("x@outside.test", "Lunch", "Hello",
                                          "X-KV-AS-IS_GRAYMAIL: YES\r\nX-KV-AS-GRAYMAIL_TYPE: "
                                          "KV_AS_GRAY_EMAIL_CAT_SOCIAL_NETWORK\r\n")));
  EXPECT_EQ(0, ScanHeld(forged.get(), antiSpam, true, true).outcome);
  // The sender's lines must be removed even though the scan has nothing to put in their place;
  // otherwise anyone could write a verdict that later readers take for the scanner's.
  EXPECT_EQ("<absent>", Header(forged.get(), "X-KV-AS-IS_GRAYMAIL"));
  EXPECT_EQ("<absent>", Header(forged.get(), "X-KV-AS-GRAYMAIL_TYPE"));

  EXPECT_STREQ("KV_AS_GRAY_EMAIL_CAT_SOCIAL_NETWORK", KvSpamScanner::getGrayMailCategoryTypeByEnum(2));
  // A number outside the known categories gives the UNKNOWN text and not a null pointer.
  EXPECT_STREQ("KV_AS_GRAY_EMAIL_CAT_UNKNOWN", KvSpamScanner::getGrayMailCategoryTypeByEnum(9));
}

TEST_F(SpamScannerTest, ReputationStepAndGatewayFeed) {
  std::string error;
  ASSERT_TRUE(dns_.Start(dir_ + "/dns", {{"zrxy.erep.test", "ip4set", {"192.0.2.10 :127.0.0.2:listed"}}}, &error))
      << error;
  // The lookup settings are in place before the engine starts and are removed at the end, so other
  // tests do not ask a name server that has stopped.
  OSSetEnvironmentVariable("ZRNQRVDNSServer", dns_.Server().c_str());
  OSSetEnvironmentVariable("ZRNQRVZone", "erep.test");
  OSSetEnvironmentVariable("ZRNQRVAccessLabel", "zrxy");
  KvRegKey* antiSpam = Start({});
  // The deposit's own Received value names the gateway 127.0.0.1; below it
  // the mail's Received value names 192.0.2.10, which is listed.
  auto listed = OpenHeld(DepositMime(Clean()));
  ScanHeld(listed.get(), antiSpam, true, true);
  // The address is the hop just below the gateway, the relay that handed the mail in, and not the
  // gateway's own 127.0.0.1.
  EXPECT_EQ("192.0.2.10-127.0.0.2", Header(listed.get(), "X-KV-AS-QRV"));
  EXPECT_EQ("11", Header(listed.get(), "X-KV-AS-GCONF"));
  EXPECT_EQ("1.0 LQ== LQ==", Header(listed.get(), "X-KV-AS-SMTP"));
  // Stored, not only written on the open note (one update with the verdict).
  for (const char* item : {"X-KV-AS-QRV", "X-KV-AS-GCONF", "X-KV-AS-SMTP", "X_KV_AS_Product_Ver"})
    EXPECT_NE("<absent>", ItemText(kMailBoxDb, listed->id, item)) << item;

  // No Received value below the gateway: internal; with anti-spam on the
  // placeholder answer is written and the engine scans.
  std::string internal = Clean();
  // Everything before "From:" is the Received line, so the deposit's own hop is the only one left
  // in the chain.
  internal.erase(0, internal.find("From:"));
  auto inside = OpenHeld(DepositMime(internal));
  ScanHeld(inside.get(), antiSpam, true, true);
  EXPECT_EQ("0.0.0.0-0.0.0.0", Header(inside.get(), "X-KV-AS-QRV"));
  EXPECT_NE("<absent>", Header(inside.get(), "X_KV_AS_Product_Ver"));

  // Graymail only, no gateway in the chain: the relay addresses go to the
  // gateway-notification thread (one too long to send), no engine scan.
  GatewayRecords();
  ZRKQ::KvGrayMailScanner::loadGatewayAddresses({"10.9.9.9"});
  // 62 characters do not fit the 60-byte address field, and its hop is the oldest of the three in
  // the chain.
  std::string longRelay(62, 'a');
  auto unplaced = OpenHeld(DepositMime(
      Mail("x@outside.test", "Cheap meds", "online pharmacy", "Received: from x ([" + longRelay + "]) by y\r\n")));
  // Anti-spam is off, so spam text gives outcome 0 and no version header; only the graymail side
  // looks at the chain.
  Scan scan = ScanHeld(unplaced.get(), antiSpam, false, true);
  EXPECT_EQ(0, scan.outcome);
  EXPECT_EQ("<absent>", Header(unplaced.get(), "X_KV_AS_Product_Ver"));
  EXPECT_EQ("<absent>", Header(unplaced.get(), "X-KV-AS-QRV"));
  std::vector<GatewayRecord> records = GatewayRecords();
  // Two addresses, newest hop first, and one closing record. The relay that is too long is left
  // out without ending the list.
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ(0, records[0].type);
  EXPECT_STREQ("127.0.0.1", records[0].address);
  EXPECT_STREQ("192.0.2.10", records[1].address);
  EXPECT_EQ(1, records[2].type);
  // The closing record carries 0 because no hop of this mail is the configured gateway 10.9.9.9.
  EXPECT_EQ(0, records[2].found);
  for (const char* name : {"ZRNQRVDNSServer", "ZRNQRVZone", "ZRNQRVAccessLabel"}) OSSetEnvironmentVariable(name, nullptr);
}

TEST_F(SpamScannerTest, EngineCallbacks) {
  KvRegKey* antiSpam = Start({});
  auto held = OpenHeld(DepositMime(
      Mail("x@outside.test", "Offer", "See http://shop.example.click/deal and https://Example.org/news now")));
  ScanHeld(held.get(), antiSpam);
  // The scan fills this set on the mail itself: one entry for each of the two links in the body,
  // http and https alike.
  std::set<std::string>& urls = held->mail.GetURLs();
  EXPECT_EQ(2u, urls.size());

  char out[64];
  // Passed by address: it gives the room in the buffer and has to be set again before another
  // call.
  unsigned int size = sizeof out;
  // Four bytes in ISO-8859-1 become five in UTF-8, as the last letter takes two. The source length
  // is given without a terminator, but the result must have one for the comparison below.
  ASSERT_EQ(0, KvSpamScanner::convCharsetCallback("iso-8859-1", "utf-8", "caf\xe9", 4, out, &size));
  EXPECT_STREQ("caf\xc3\xa9", out);
}

}  // namespace
