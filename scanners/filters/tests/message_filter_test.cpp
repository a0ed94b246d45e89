// message_filter_test.cpp - the message-property filter on mails deposited
// through the simulated server: the size check and its actions, encrypted
// mail by direction with the subject stamp, partial mail, body charsets, an
// action made to fail, and the order in which a disposed mail ends the scan.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KvCommonMsgScanner.h"
#include "filter_fixture.h"
#include "notes/attach.h"

namespace {

const char kPartial[] =
    "From: alice@acme.example\r\nTo: bob@acme.example\r\nSubject: part 1\r\nMIME-Version: 1.0\r\n"
    "Content-Type: message/partial; id=\"abc@acme\"; number=1; total=2\r\n\r\n"
    "Content-Type: text/plain; charset=iso-8859-2\r\n\r\nfirst half of the text\r\n";

class MessageFilterTest : public FilterTest {
 protected:
  KvCommonMsgScanner* Filter(const std::vector<KeyValue>& values) {
    std::vector<KeyValue> all = {Text("AdminMessage", "%CAUSE%: %ACTION%")};
    all.insert(all.end(), values.begin(), values.end());
    return Loaded<KvCommonMsgScanner>(all);
  }
  std::vector<KeyValue> SizeOver(long kilobytes, const char* action) {
    return {Text("MessageSizeEnabled", "Y"), Text("MessageSizeCompare", "2"), Number("MessageSizeThreshold", kilobytes),
            Text("MessageSizeMultiplier", "K"), Text("MessageSizeAction", action)};
  }
  std::string LastLog(const char* item) {
    std::vector<NOTEID> logs = Documents(kVirusLogDb);
    return logs.empty() ? "<none>" : ItemText(kVirusLogDb, logs.back(), item);
  }
  void Seal(HeldMail* held) { ASSERT_EQ(NOERROR, NSFItemSetText(held->note.get(), ITEM_NAME_SEAL, "sealed", MAXWORD)); }
};

TEST_F(MessageFilterTest, SizeActions) {
  const std::string big = MimeMail("big", {{"data.bin", std::string(8000, 'd')}});
  struct {
    const char* what;
    std::vector<KeyValue> settings;
    uint16_t outcome;
    bool stays;
    const char* actual;
  } cases[] = {
      {"over 2 KB, block", SizeOver(2, "B"), 2, false, "MB"},
      {"over 2 KB, D is quarantine here", SizeOver(2, "D"), 3, false, "MQ"},
      {"over 2 KB, pass is logged", SizeOver(2, "P"), 0, true, "MP"},
      {"below 1 MB",
       {Text("MessageSizeEnabled", "Y"), Text("MessageSizeCompare", "0"), Number("MessageSizeThreshold", 1),
        Text("MessageSizeMultiplier", "M"), Text("MessageSizeAction", "B")},
       2,
       false,
       "MB"},
      {"over 1 MB: no hit", SizeOver(1024, "B"), 0, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t logged = Documents(kVirusLogDb).size();
    NOTEID id = DepositMime(big);
    KvCommonMsgScanner* scanner = Filter(c.settings);
    auto held = OpenHeld(id);
    EXPECT_EQ(c.outcome, Scan(scanner, held.get()));
    held.reset();
    EXPECT_EQ(c.stays, InMailBox(id));
    if (c.actual == nullptr) {
      EXPECT_EQ(logged, Documents(kVirusLogDb).size());
      continue;
    }
    ASSERT_EQ(logged + 1, Documents(kVirusLogDb).size());
    EXPECT_EQ(c.actual, LastLog("I_Actual_Action"));
    EXPECT_EQ(KvI18NMessage::GetMessage(70007), LastLog("I_VirusName"));
    EXPECT_EQ(KvI18NMessage::GetMessage(70028), LastLog("I_Infectfilename"));
  }
  std::vector<NOTEID> quarantined = Documents(kQuarantineDb);
  ASSERT_EQ(1u, quarantined.size());
  EXPECT_EQ("FB", ItemText(kQuarantineDb, quarantined[0], "I_Blocktype"));
}

TEST_F(MessageFilterTest, EncryptedMailByDirectionWithStamp) {
  const std::vector<KeyValue> allChecks = {
      Text("EncryptedWithinEnabled", "Y"),   Text("EncryptedWithinAction", "P"),
      Text("EncryptedInboundEnabled", "Y"),  Text("EncryptedInboundAction", "P"),
      Text("EncryptedOutboundEnabled", "Y"), Text("EncryptedOutboundAction", "P"),
      Text("EncryptedStampEnabled", "1"),    Text("EncryptedStampMessage", " [encrypted]")};
  KvCommonMsgScanner* scanner = Filter(allChecks);
  // Direction: 1 local only; 2, 3 local sender to outside; 4 to 6 from outside.
  const struct {
    int bound;
    int cause;
    const char* letters;
  } cases[] = {{1, 70008, "WP"}, {2, 70010, "OP"}, {3, 70010, "OP"},
               {4, 70009, "IP"}, {5, 70009, "IP"}, {6, 70009, "IP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound);
    size_t logged = Documents(kVirusLogDb).size();
    NOTEID id = DepositMime(MimeMail("secret", {}));
    auto held = OpenHeld(id);
    Seal(held.get());
    held->mail.SetBound(c.bound);
    EXPECT_EQ(1, Scan(scanner, held.get()));  // passed, with the stamp
    ASSERT_EQ(logged + 1, Documents(kVirusLogDb).size());
    EXPECT_EQ(KvI18NMessage::GetMessage(c.cause), LastLog("I_VirusName"));
    EXPECT_EQ(c.letters, LastLog("I_Actual_Action"));
    Deliver(held.get());
    EXPECT_EQ("secret [encrypted]", ItemText(kMailBoxDb, id, "Subject"));
  }

  // "Y" is not the stamp switch; an unencrypted mail is not looked at.
  std::vector<KeyValue> yes = allChecks;
  yes[6] = Text("EncryptedStampEnabled", "Y");
  KvCommonMsgScanner* noStamp = Filter(yes);
  NOTEID id = DepositMime(MimeMail("secret", {}));
  auto held = OpenHeld(id);
  EXPECT_EQ(0, Scan(noStamp, held.get()));
  Seal(held.get());
  held->mail.SetBound(1);
  EXPECT_EQ(0, Scan(noStamp, held.get()));
  // With the stamp alone an encrypted mail is stamped, and that is all.
  KvCommonMsgScanner* stampOnly = Filter({Text("EncryptedStampEnabled", "1"), Text("EncryptedStampMessage", " [e]")});
  EXPECT_EQ(1, Scan(stampOnly, held.get()));
}

TEST_F(MessageFilterTest, PartialMailAndCharsets) {
  const std::vector<KeyValue> charset = {Text("CharsetEnabled", "y"), Text("CharsetAction", "B"),
                                         List("CharsetSetting", {"iso-8859-2", "koi8-r"})};
  std::vector<KeyValue> partialToo = charset;
  partialToo.push_back(Text("PartialEnabled", "Y"));
  partialToo.push_back(Text("PartialAction", "B"));
  struct {
    const char* what;
    bool notes;
    std::string source;
    std::vector<KeyValue> settings;
    uint16_t outcome;
    int cause;  // 0: nothing logged
  } cases[] = {
      {"text part in a listed charset (upper case)", false, MimeMail("charset", {}, "ISO-8859-2"), charset, 2, 70048},
      {"listed charset only on an attachment", false,
       MimeMail("charset", {{"a.txt", "text", "text/plain; charset=iso-8859-2"}}), charset, 0, 0},
      {"Notes mail has no MIME charset", true, "Subject \"charset\"\nText \"plain\"\n", charset, 0, 0},
      {"partial mail blocked before the charsets", false, kPartial, partialToo, 2, 70011},
      {"partial mail cannot show its charsets", false, kPartial, charset, 2, 70042},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t logged = Documents(kVirusLogDb).size();
    NOTEID id =
        c.notes ? DepositNotes("From \"CN=Alice/O=Acme\"\nTo \"CN=Bob/O=Acme\"\n" + c.source) : DepositMime(c.source);
    ASSERT_NE(0u, id);
    KvCommonMsgScanner* scanner = Filter(c.settings);
    auto held = OpenHeld(id);
    EXPECT_EQ(c.outcome, Scan(scanner, held.get()));
    size_t expected = logged + (c.cause ? 1 : 0);
    ASSERT_EQ(expected, Documents(kVirusLogDb).size());
    if (c.cause) {
      EXPECT_EQ(KvI18NMessage::GetMessage(c.cause), LastLog("I_VirusName"));
    }
  }
}

TEST_F(MessageFilterTest, DisposedMailEndsTheScan) {
  // Size blocks: the encryption check, its stamp and the charsets are not
  // looked at.
  std::vector<KeyValue> settings = SizeOver(1, "B");
  settings.push_back(Text("EncryptedWithinEnabled", "Y"));
  settings.push_back(Text("EncryptedWithinAction", "P"));
  settings.push_back(Text("EncryptedStampEnabled", "1"));
  settings.push_back(Text("EncryptedStampMessage", " [e]"));
  settings.push_back(Text("CharsetEnabled", "Y"));
  settings.push_back(Text("CharsetAction", "P"));
  settings.push_back(List("CharsetSetting", {"us-ascii"}));
  KvCommonMsgScanner* scanner = Filter(settings);
  NOTEID id = DepositMime(MimeMail("big", {{"data.bin", std::string(4000, 'd')}}));
  auto held = OpenHeld(id);
  Seal(held.get());
  held->mail.SetBound(1);
  EXPECT_EQ(2, Scan(scanner, held.get()));
  EXPECT_EQ(1u, Documents(kVirusLogDb).size());
}

TEST_F(MessageFilterTest, FailedActionLeavesTheMailHeld) {
  ASSERT_EQ(0, unlink((dir_ + "/" + kQuarantineDb).c_str()));
  ASSERT_EQ(0, mkdir((dir_ + "/" + kQuarantineDb).c_str(), 0700));
  std::vector<KeyValue> settings = SizeOver(1, "Q");
  settings.push_back(Text("CharsetEnabled", "Y"));
  settings.push_back(Text("CharsetAction", "P"));
  settings.push_back(List("CharsetSetting", {"us-ascii"}));
  KvCommonMsgScanner* scanner = Filter(settings);
  NOTEID id = DepositMime(MimeMail("big", {{"data.bin", std::string(4000, 'd')}}));
  auto held = OpenHeld(id);
  EXPECT_EQ(KvScanner::kOutcomeActionFailed, Scan(scanner, held.get()));
  held.reset();
  EXPECT_TRUE(InMailBox(id));
  // One entry, logged with no action taken; the charset check did not run.
  ASSERT_EQ(1u, Documents(kVirusLogDb).size());
  EXPECT_EQ(KvI18NMessage::GetMessage(70027), LastLog("I_Aktion"));
}

TEST_F(MessageFilterTest, UnloadedScannerPassesEverything) {
  KvCommonMsgScanner scanner;
  EXPECT_EQ(KV_SCAN_ERR_NO_FILTER_KEY, scanner.LoadSettings(local_, nullptr, nullptr));
  NOTEID id = DepositMime(MimeMail("anything", {}));
  auto held = OpenHeld(id);
  EXPECT_EQ(0, Scan(&scanner, held.get()));
  uint16_t outcome = 0;
  EXPECT_EQ(KV_MSG_ERR_NO_HANDLE, scanner.PostsiftItem(held->get(), nullptr, nullptr, &outcome, nullptr, nullptr));
  EXPECT_EQ(KV_MSG_ERR_NO_MAIL, scanner.PostsiftItem(nullptr, nullptr, nullptr, &outcome, nullptr, &held->handle));
}

}  // namespace

namespace {

// One held mail through many message filters in a row, as the rules of a
// policy run them: each rule's verdict is the one it gives a fresh mail, so
// what one rule kept of the mail (the parse of its body) never changes what
// the next finds; a hit's log names the mail's sender.
TEST_F(MessageFilterTest, ManyRulesOnOneMailGiveEachRulesOwnVerdict) {
  const std::vector<KeyValue> misses = SizeOver(1024 * 1024, "B");
  std::vector<KeyValue> partialLogged = misses;
  partialLogged.push_back(Text("PartialEnabled", "Y"));
  partialLogged.push_back(Text("PartialAction", "P"));
  std::vector<KeyValue> partialBlocked = misses;
  partialBlocked.push_back(Text("PartialEnabled", "Y"));
  partialBlocked.push_back(Text("PartialAction", "B"));
  struct {
    const char* what;
    const char* source;
    std::vector<KeyValue> last;  // behind 100 rules that only look at the size
    uint16_t outcome;
    size_t logs;
  } cases[] = {
      {"partial mail, last rule blocks it", kPartial, partialBlocked, 2, 1},
      {"partial mail, last rule logs it", kPartial, partialLogged, 0, 1},
      {"whole mail, last rule checks for partial", nullptr, partialBlocked, 0, 0},
      {"partial mail, last rule looks at the size only", kPartial, misses, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NOTEID id = DepositMime(c.source ? std::string(c.source) : MimeMail("whole", {}));
    ASSERT_NE(0u, id);
    auto held = OpenHeld(id);
    size_t logged = Documents(kVirusLogDb).size();
    for (int rule = 0; rule < 100; ++rule) {
      std::vector<KeyValue> settings = rule % 2 ? misses : partialLogged;
      if (!c.source) settings = partialBlocked;
      uint16_t outcome = Scan(Filter(settings), held.get());
      ASSERT_EQ(0, outcome) << "rule " << rule;
    }
    size_t before = Documents(kVirusLogDb).size();
    EXPECT_EQ(logged + (c.source ? 50 : 0), before);
    EXPECT_EQ(c.outcome, Scan(Filter(c.last), held.get()));
    ASSERT_EQ(before + c.logs, Documents(kVirusLogDb).size());
    if (c.logs) {
      EXPECT_EQ(KvI18NMessage::GetMessage(70011), LastLog("I_VirusName"));
      EXPECT_NE(std::string::npos, LastLog("I_UserName").find("alice")) << LastLog("I_UserName");
    }
  }
}

// Rules that differ only in their size threshold and comparison, each run
// on one held mail that grows between rounds as a filter's change would make
// it: every rule compares the size the mail has when it runs, to the byte.
TEST_F(MessageFilterTest, SizeRulesOnOneMailCompareTheSizeItHasNow) {
  auto held = OpenHeld(DepositMime(MimeMail("sizes", {})));
  struct Threshold {
    const char* compare;  // "0" less than, "1" equal to, "2" greater than
    long offset;          // from the size the mail has in the round
  } thresholds[] = {{"2", -1}, {"2", 0}, {"1", 0}, {"1", 1}, {"0", 1}, {"0", 0}};
  DWORD previous = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      std::string grown(static_cast<size_t>(100 * round), 'g');
      ASSERT_EQ(NOERROR, NSFItemSetText(held->note.get(), "Grown", grown.c_str(), MAXWORD));
    }
    const DWORD size = held->mail.GetSize();
    EXPECT_LT(previous, size);
    previous = size;
    for (int repeat = 0; repeat < 10; ++repeat) {
      for (const Threshold& t : thresholds) {
        SCOPED_TRACE(std::string("compare ") + t.compare + " offset " + std::to_string(t.offset));
        const bool hit = t.compare[0] == '2' ? t.offset < 0 : t.compare[0] == '1' ? t.offset == 0 : t.offset > 0;
        size_t logged = Documents(kVirusLogDb).size();
        KvCommonMsgScanner* scanner =
            Filter({Text("MessageSizeEnabled", "Y"), Text("MessageSizeCompare", t.compare),
                    Number("MessageSizeThreshold", static_cast<long>(size) + t.offset),
                    Text("MessageSizeMultiplier", "B"), Text("MessageSizeAction", "P")});
        ASSERT_EQ(0, Scan(scanner, held.get()));
        ASSERT_EQ(logged + (hit ? 1 : 0), Documents(kVirusLogDb).size());
      }
    }
  }
}

}  // namespace

namespace {

// What the rules of one mail keep of it (KvMailPropertiesKept, as the rule
// flow holds it): each step's verdict is the one the mail as it is now
// gives. A change of the mail (its subject grown, as a stamp or disclaimer
// grows it) or another note taken into the same mail object must be seen
// by the next rule; a rule whose check cannot read the mail says so each
// time. Steps: scan with a filter (the cause logged, 0 for none), grow the
// subject, or take the next mail of the case into the same object.
TEST_F(MessageFilterTest, KeptPropertiesFollowTheMailTheyWereReadOf) {
  struct Mail {
    bool notes;
    bool sealed;
    std::string source;
  };
  const Mail whole{false, false, MimeMail("whole", {})};
  const Mail sealed{false, true, MimeMail("sealed", {})};
  const Mail partial{false, false, kPartial};
  const Mail latin2{false, false, MimeMail("latin2", {}, "iso-8859-2")};
  const Mail notes{true, false, "Subject \"notes\"\nText \"plain\"\n"};
  const std::vector<KeyValue> partialCheck = {Text("PartialEnabled", "Y"), Text("PartialAction", "P")};
  const std::vector<KeyValue> encryptedCheck = {Text("EncryptedWithinEnabled", "Y"),
                                                Text("EncryptedWithinAction", "P")};
  const std::vector<KeyValue> charsetCheck = {Text("CharsetEnabled", "Y"), Text("CharsetAction", "P"),
                                              List("CharsetSetting", {"iso-8859-2"})};
  enum Kind { kScan, kGrow, kNextMail };
  struct Step {
    Kind kind;
    std::vector<KeyValue> settings;  // kScan: the filter; a size check is added by "size"
    int cause;
  };
  auto scan = [](std::vector<KeyValue> settings, int cause) { return Step{kScan, std::move(settings), cause}; };
  const Step grow{kGrow, {}, 0}, next{kNextMail, {}, 0};
  // The size check: over the mail's size as deposited plus 500 bytes.
  const std::vector<KeyValue> size = {Text("size", "")};
  struct Case {
    const char* what;
    std::vector<Mail> mails;
    std::vector<Step> steps;
  } cases[] = {
      {"the subject grows past a size limit", {whole}, {scan(size, 0), scan(size, 0), grow, scan(size, 70007)}},
      {"a whole mail, then a partial one", {whole, partial}, {scan(partialCheck, 0), next, scan(partialCheck, 70011)}},
      {"a Notes mail, then a MIME one", {notes, partial}, {scan(partialCheck, 0), next, scan(partialCheck, 70011)}},
      {"a plain mail, then a sealed one",
       {whole, sealed},
       {scan(encryptedCheck, 0), next, scan(encryptedCheck, 70008)}},
      {"a us-ascii mail, then a listed charset",
       {whole, latin2},
       {scan(charsetCheck, 0), next, scan(charsetCheck, 70048)}},
      {"a sealed mail, then a plain one",
       {sealed, whole},
       {scan(encryptedCheck, 70008), next, scan(encryptedCheck, 0)}},
      {"hits and misses in turn",
       {partial},
       {scan(size, 0), scan(partialCheck, 70011), scan(encryptedCheck, 0), scan(partialCheck, 70011), scan(size, 0)}},
      {"a partial mail's charsets cannot be read, each rule says so",
       {partial},
       {scan(charsetCheck, 70042), scan(size, 0), scan(charsetCheck, 70042), scan(charsetCheck, 70042)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<HeldMail>> helds;
    for (const Mail& mail : c.mails) {
      NOTEID id = mail.notes ? DepositNotes("From \"CN=Alice/O=Acme\"\nTo \"CN=Bob/O=Acme\"\n" + mail.source)
                             : DepositMime(mail.source);
      ASSERT_NE(0u, id);
      helds.push_back(OpenHeld(id));
      if (mail.sealed) Seal(helds.back().get());
    }
    // One mail object for the whole case, as one record's rules see it.
    HeldMail* held = helds[0].get();
    held->mail.SetBound(1);
    const long limit = static_cast<long>(held->mail.GetSize()) + 500;
    KvMailPropertiesKept kept(held->get());
    ASSERT_EQ(NOERROR, held->mail.SetScanMark(false));
    size_t mail = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      if (step.kind == kGrow) {
        std::string subject(1000, 's');
        ASSERT_EQ(NOERROR, held->mail.SetSubject(subject.c_str(), static_cast<int>(subject.size())));
        continue;
      }
      if (step.kind == kNextMail) {
        held->mail.Initialize(helds[++mail]->note.get());
        held->mail.SetBound(1);
        ASSERT_EQ(NOERROR, held->mail.SetScanMark(false));
        continue;
      }
      std::vector<KeyValue> settings = step.settings;
      if (settings.size() == 1 && settings[0].name == "size")
        settings = {Text("MessageSizeEnabled", "Y"), Text("MessageSizeCompare", "2"),
                    Number("MessageSizeThreshold", limit), Text("MessageSizeMultiplier", "B"),
                    Text("MessageSizeAction", "P")};
      size_t logged = Documents(kVirusLogDb).size();
      EXPECT_EQ(0, Scan(Filter(settings), held));
      const size_t now = Documents(kVirusLogDb).size();
      EXPECT_EQ(logged + (step.cause ? 1 : 0), now);
      if (step.cause && now == logged + 1) {
        EXPECT_EQ(KvI18NMessage::GetMessage(step.cause), LastLog("I_VirusName"));
      }
    }
  }
}

}  // namespace
