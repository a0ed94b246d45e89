// A mail rule's basic actions on held mails: block always, and hold for a
// send window. A mail inside any of the rule's windows is not held; a block
// or hold that fails leaves the mail held in the mailbox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvActionHandle.h"
#include "KvMailPolicyFlow.h"
#include "KvRegKey.h"
#include "KvScanner.h"
#include "notes/nsfitem.h"
#include "notes/sa_faults.h"
#include "notes/timedate.h"
#include "scanner_fixture.h"

namespace {

// Runs one rule's basic actions on a held mail and checks both the outcome and what is left in the
// databases. A fixture test deposits a mail, builds a rule key and passes both to RunBasics, which
// opens the mail, calls ScanRuleBasicFilter and answers its outcome word. Hold windows go from
// Window() through a time-range item on a scratch note into the rule's SendTimeRange value. The
// choice among windows is also tested directly, without any mail.
const char kMail[] = "From: alice@outside.example\r\nTo: bob@acme.example\r\nSubject: hello\r\n\r\nhello\r\n";
const char kEveryDay[] = "01111111";

// A window of the times of day from now + fromHours to now + toHours.
KvMailPolicyFlow::HoldWindow Window(int fromHours, int toHours) {
  // Both ends start from one clock reading, so the span is exact. The third number of
  // TimeDateAdjust is hours and may be negative: at 23:30, Window(-1, 1) runs from 22:30 to 00:30
  // the next day.
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  KvMailPolicyFlow::HoldWindow window = {now, now};
  TimeDateAdjust(&window.start, 0, 0, fromHours, 0, 0, 0);
  TimeDateAdjust(&window.end, 0, 0, toHours, 0, 0, 0);
  return window;
}

// One open window anywhere in the list means no hold. With all closed the first listed is chosen,
// not the next to open: {muchLater, later} gives 0. On a day that is off even an open window does
// not count, so {open, later} gives 0 too.
TEST(FlowHoldWindowTest, AMailIsHeldOnlyWhenNoWindowIsOpen) {
  const auto open = Window(-1, 1);
  const auto later = Window(2, 3);
  const auto muchLater = Window(4, 5);
  struct Case {
    const char* name;
    const char* days;
    std::vector<KvMailPolicyFlow::HoldWindow> windows;
    int expected;  // index of the window chosen, -1 for none
  } cases[] = {
      {"open now", kEveryDay, {open}, -1},
      {"closed now", kEveryDay, {later}, 0},
      {"a later window is open", kEveryDay, {later, open}, -1},
      {"all closed: the first", kEveryDay, {muchLater, later}, 0},
      {"today is off", "00000000", {open, later}, 0},
      {"no window", kEveryDay, {}, -1},
  };
  for (const Case& c : cases) {
    const KvMailPolicyFlow::HoldWindow* chosen = KvMailPolicyFlow::ChooseHoldWindow(c.days, c.windows);
    // The answer points into the vector passed in, so subtracting data() gives its index. This is
    // why the loop takes each case by reference and passes that same vector.
    int index = chosen ? static_cast<int>(chosen - c.windows.data()) : -1;
    EXPECT_EQ(c.expected, index) << c.name;
  }
}

class FlowBasicActionsTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    ASSERT_EQ(NOERROR, scratch_.Open("scannertest.nsf"));
    ASSERT_EQ(NOERROR, values_.Create(scratch_.get()));
  }
  // Armed faults go first, so that none can hit the closing calls or a later test. The note is
  // closed before the database it was created in.
  void TearDown() override {
    NotesSAClearFailures();
    values_.Close();
    scratch_.Close();
    ScannerTest::TearDown();
  }
  // Adds a "SendTimeRange" of the given windows to a rule key.
  void AddTimeRange(KvRegKey* rule, const std::vector<KvMailPolicyFlow::HoldWindow>& windows) {
    std::string value;
    // The item value is a RANGE with no single times and one range per window, followed by the
    // pairs. Two windows make 4 + 2 * 16 = 36 bytes.
    RANGE header = {0, static_cast<WORD>(windows.size())};
    value.append(reinterpret_cast<const char*>(&header), sizeof(header));
    for (const auto& window : windows) {
      TIMEDATE_PAIR pair = {window.start, window.end};
      value.append(reinterpret_cast<const char*>(&pair), sizeof(pair));
    }
    // NSFItemAppend does not replace an item of the same name, so each call needs its own: a test
    // that builds two hold rules gets Range1 and Range2.
    std::string item = "Range" + std::to_string(++ranges_);
    ASSERT_EQ(NOERROR, NSFItemAppend(values_.get(), 0, item.c_str(), static_cast<WORD>(item.size()), TYPE_TIME_RANGE,
                                     value.data(), value.size()));
    ASSERT_EQ(0, rule->SetValue("SendTimeRange", KV_REG_TIMERANGE, values_.get(), item.c_str()));
  }
  uint16_t RunBasics(NOTEID id, KvRegKey* rule, int delayed = 0, int* rc = nullptr) {
    auto held = OpenHeld(id);
    held->mail.SetDelay(delayed);
    // Starts at 99 so that a filter that never sets the word shows up in the comparison.
    uint16_t action = 99;
    int result = KvMailPolicyFlow::ScanRuleBasicFilter(&held->mail, rule, &action, &held->handle);
    if (rc) *rc = result;
    return action;
  }
  // Lists all seven days, so only the windows decide whether the mail is held.
  KvRegKey* HoldRule(const std::vector<KvMailPolicyFlow::HoldWindow>& windows) {
    KvRegKey* rule =
        Key("rule", {Text("HoldSendEnabled", "1"), List("SendDaysRange", {"1", "2", "3", "4", "5", "6", "7"})});
    AddTimeRange(rule, windows);
    return rule;
  }

  // Declared before the note, so it is destroyed after it if TearDown did not run.
  domsim::DbGuard scratch_;
  domsim::NoteGuard values_;
  int ranges_ = 0;
};

TEST_F(FlowBasicActionsTest, BlockAlwaysDeletesTheMail) {
  NOTEID id = DepositMime(kMail);
  EXPECT_EQ(KvScanner::kOutcomeBlocked, RunBasics(id, Key("rule", {Text("BlockAlwaysEnabled", "1")})));
  EXPECT_FALSE(HasDocument(kMailBoxDb, id));
}

// The rule's notice of a blocked mail goes to its sender alone, whatever
// the From field holds that an address list would split at.
TEST_F(FlowBasicActionsTest, TheBlockNoticeGoesToTheSenderAlone) {
  // A plain name is kept with its address, but a separator in a quoted name, in a comment or after
  // the address reduces the recipient to the bare address. A separator inside the angle brackets
  // leaves no usable sender, so nobody is told.
  const struct {
    const char* from;
    const char* recipients;  // "" when nobody is told
  } cases[] = {
      {"alice@outside.example", "alice@outside.example"},
      {"Alice Able <alice@outside.example>", "Alice Able <alice@outside.example>"},
      {"\"Able, Alice\" <alice@outside.example>", "alice@outside.example"},
      {"\"Alice;carol@acme.example;\" <alice@outside.example>", "alice@outside.example"},
      {"alice@outside.example (carol@acme.example, Carol)", "alice@outside.example"},
      {"Alice <alice@outside.example>,carol@acme.example", "alice@outside.example"},
      {"Alice <alice@outside.example;carol@acme.example>", ""},
  };
  KvRegKey* rule = Key("rule", {Text("BlockAlwaysEnabled", "1"), Text("BasicsNotifyEnabled", "1"),
                                Text("BasicsNotifySubject", "blocked notice"),
                                Text("BasicsNotifyBody", "Blocked: %SUBJECT% to %RECIPIENTS%")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    std::string mail = kMail;
    // Replaces the first line up to its line break, which relies on From being the first header of
    // kMail.
    mail.replace(0, mail.find("\r\n"), std::string("From: ") + c.from);
    NOTEID id = DepositMime(mail);
    ASSERT_EQ(KvScanner::kOutcomeBlocked, RunBasics(id, rule));
    std::vector<std::string> told;
    // The list of ids is taken before the loop, so deleting inside it is harmless. Each notice is
    // removed so that the next case counts its own only.
    for (NOTEID notice : Documents(kMailBoxDb)) {
      if (ItemText(kMailBoxDb, notice, "Subject") != "blocked notice") continue;
      told.push_back(ItemText(kMailBoxDb, notice, "Recipients"));
      domsim::DbGuard box;
      ASSERT_EQ(NOERROR, box.Open(kMailBoxDb));
      NSFNoteDelete(box.get(), notice, 0);
    }
    // The message with told[0] is evaluated only when the check fails, and then the list has an
    // entry.
    if (c.recipients[0])
      EXPECT_EQ(std::vector<std::string>{c.recipients}, told);
    else
      EXPECT_TRUE(told.empty()) << told[0];
  }
}

TEST_F(FlowBasicActionsTest, AFailedBlockLeavesTheMailHeld) {
  NOTEID id = DepositMime(kMail);
  // Both delete calls are made to fail, so the result does not depend on which one the block uses.
  ASSERT_EQ(NOERROR, NotesSAFailCall("NSFNoteDelete", 0, 1, 0x0222));
  ASSERT_EQ(NOERROR, NotesSAFailCall("NSFNoteHardDelete", 0, 1, 0x0222));
  int rc = 0;
  EXPECT_EQ(KvScanner::kOutcomeActionFailed, RunBasics(id, Key("rule", {Text("BlockAlwaysEnabled", "1")}), 0, &rc));
  EXPECT_EQ(1, rc);
  EXPECT_TRUE(HasDocument(kMailBoxDb, id));
}

TEST_F(FlowBasicActionsTest, NoSwitchOnPassesTheMail) {
  NOTEID id = DepositMime(kMail);
  // A switch set to "0" and a missing one must act alike. The same mail serves twice because
  // passing leaves it in place.
  EXPECT_EQ(KvScanner::kOutcomePassed, RunBasics(id, Key("rule", {Text("BlockAlwaysEnabled", "0")})));
  EXPECT_EQ(KvScanner::kOutcomePassed, RunBasics(id, Key("rule", {})));
  EXPECT_TRUE(HasDocument(kMailBoxDb, id));
}

TEST_F(FlowBasicActionsTest, HoldMovesTheMailToTheDelayDatabaseOutsideItsWindows) {
  NOTEID id = DepositMime(kMail);
  // Only the growth by one counts, whatever the delay database already holds.
  size_t delayedBefore = Documents(kDelayDb).size();
  EXPECT_EQ(KvScanner::kOutcomeDelayed, RunBasics(id, HoldRule({Window(2, 3)})));
  EXPECT_FALSE(HasDocument(kMailBoxDb, id));
  EXPECT_EQ(delayedBefore + 1, Documents(kDelayDb).size());
}

TEST_F(FlowBasicActionsTest, HoldLeavesAMailInsideAnyWindowOrBackFromTheDelayDatabase) {
  NOTEID inside = DepositMime(kMail);
  // The first window is closed and the second open, so looking at the first alone would wrongly
  // hold the mail.
  EXPECT_EQ(KvScanner::kOutcomePassed, RunBasics(inside, HoldRule({Window(2, 3), Window(-1, 1)})));
  EXPECT_TRUE(HasDocument(kMailBoxDb, inside));

  NOTEID returned = DepositMime(kMail);
  // The same closed window would hold a new mail. The delay mark of 1 lets this one pass, or it
  // would go back to the delay database again.
  EXPECT_EQ(KvScanner::kOutcomePassed, RunBasics(returned, HoldRule({Window(2, 3)}), 1));
  EXPECT_TRUE(HasDocument(kMailBoxDb, returned));
}

TEST_F(FlowBasicActionsTest, AFailedHoldLeavesTheMailHeld) {
  NOTEID id = DepositMime(kMail);
  // With the copy failing, the original must stay in the mailbox, since no other copy exists.
  ASSERT_EQ(NOERROR, NotesSAFailCall("NSFDbCopyNote", 0, 1, 0x0222));
  size_t delayedBefore = Documents(kDelayDb).size();
  EXPECT_EQ(KvScanner::kOutcomeActionFailed, RunBasics(id, HoldRule({Window(2, 3)})));
  EXPECT_TRUE(HasDocument(kMailBoxDb, id));
  EXPECT_EQ(delayedBefore, Documents(kDelayDb).size());
}

}  // namespace
