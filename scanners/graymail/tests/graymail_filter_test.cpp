// The graymail filter of a mail rule: its settings (per kind, EUQ from the
// anti-spam key), the kind of a category text, and its actions on mails
// carrying the anti-spam scanner's graymail verdict - quarantine, block,
// pass with a stamp, EUQ tag - with their documents; mails without the
// verdict are left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvGrayMailHandler.h"
#include "KvI18NMessage.h"
#include "notes/nsfnote.h"
#include "scanner_fixture.h"

using ZRKQ::KvGrayMailHandler;

namespace {

// Runs the graymail filter against real documents in the test databases and checks what is left
// behind. The helpers build the policy keys and deposit mails with or without the verdict headers;
// the tests load a handler from those keys, pass it a mail and then look at the outcome, the
// mailbox, the quarantine and the log. The handler needs its list key before LoadSettings, so each
// successful load follows a SetListKey call.
class GrayMailFilterTest : public ScannerTest {
 protected:
  // The policy's "mailscan" key with its "AntiSpam" subkey.
  KvRegKey* MailScan(const std::vector<KeyValue>& antiSpam = {}) {
    KvRegKey* mailScan = Key("mailscan", {});
    // The subkey is wanted even when there are no values for it, since LoadSettings fails without
    // an AntiSpam key.
    AddValues(mailScan, antiSpam, "AntiSpam");
    return mailScan;
  }
  // A deposited mail carrying the anti-spam scanner's graymail verdict.
  std::unique_ptr<HeldMail> GrayMail(const char* isGray, const char* category) {
    // The running number gives each mail of a test its own Message-ID.
    auto held = OpenHeld(DepositMime("From: news@outside.test\r\nTo: alice@example.test\r\nSubject: Weekly digest\r\n"
                                     "Message-ID: <gm-" + std::to_string(++mails_) +
                                     "@outside.test>\r\n\r\nnews\r\n"));
    // A null argument leaves its header out, which is how a mail without a category is made.
    if (isGray) held->mail.AddXHeader("X-KV-AS-IS_GRAYMAIL", isGray, "X-KV-AS-IS_GRAYMAIL");
    if (category) held->mail.AddXHeader("X-KV-AS-GRAYMAIL_TYPE", category, "X-KV-AS-GRAYMAIL_TYPE");
    return held;
  }
  // Gives an empty text when the subject cannot be read, so a comparison with the expected subject
  // fails instead of the helper.
  std::string Subject(HeldMail* held) {
    KvText subject;
    std::string text;
    if (held->mail.GetSubject(&subject) == 0) subject.GetValue(&text);
    return text;
  }
  // Takes the last document as the newest. With no document it returns a text that no expectation
  // uses, so the failure message shows the cause.
  std::string NewestLog(const char* item) {
    std::vector<NOTEID> logs = Documents(kVirusLogDb);
    return logs.empty() ? "<no log>" : ItemText(kVirusLogDb, logs.back(), item);
  }

  int mails_ = 0;
};

// One handler goes through the failing loads first and a good one last, which shows that a failure
// neither marks it as loaded nor prevents a later load.
TEST_F(GrayMailFilterTest, SettingsPerKindAndTheirErrors) {
  KvGrayMailHandler handler;
  // The missing filter key is reported ahead of the missing list key, though both are absent here.
  EXPECT_EQ(KvGrayMailHandler::kErrNoFilterKey, handler.LoadSettings(nullptr, nullptr, nullptr));
  EXPECT_EQ(KvGrayMailHandler::kErrNoAntiSpamKey, handler.LoadSettings(nullptr, nullptr, Key("gray", {})))
      << "no mailscan key handed over";
  // A list key without the AntiSpam subkey must give the same error as no list key at all.
  handler.SetListKey(Key("mailscan-without-antispam", {}));
  EXPECT_EQ(KvGrayMailHandler::kErrNoAntiSpamKey, handler.LoadSettings(nullptr, nullptr, Key("gray", {})));
  EXPECT_FALSE(handler.IsLoaded());

  // The range "0" is expected to limit EUQ to the named groups; the range "1" in
  // ActionsOnTheVerdict stands for all users.
  handler.SetListKey(MailScan({Text("EUQEnable", "Y"), Text("EUQRange", "0"), List("EUQGroup", {"Sales"})}));
  // Each kind covers a different path: marketing has a known letter and no stamp text, social an
  // unknown letter with a full stamp, and the other kind is switched off although it has an action
  // letter.
  ASSERT_EQ(0, handler.LoadSettings(nullptr, nullptr,
                                    Key("gray", {Text("GreyMailMMLEnabled", "1"), Text("GreyMailMMLActionContent", "B"),
                                                 Text("GreyMailSocialActionEnabled", "Y"),
                                                 Text("GreyMailSocialActionContent", "X"),
                                                 Text("GreyMailSocialStampEnabled", "1"),
                                                 Text("GreyMailSocialStampContent", "[social] "),
                                                 Text("GreyMailOtherActionEnabled", "N"),
                                                 Text("GreyMailOtherActionContent", "B")})));
  EXPECT_TRUE(handler.IsLoaded());
  const auto& kinds = handler.Settings().kinds;
  EXPECT_TRUE(kinds[KvGrayMailHandler::kMarketing].actionEnabled);
  EXPECT_EQ(KvScanner::kActionBlock, kinds[KvGrayMailHandler::kMarketing].action);
  // The default text is filled in although the marketing stamp is not switched on, because the
  // text depends on the action switch alone.
  EXPECT_STREQ("Graymail-Marketing", kinds[KvGrayMailHandler::kMarketing].stampText) << "the default stamp text";
  EXPECT_EQ(KvScanner::kActionQuarantine, kinds[KvGrayMailHandler::kSocial].action) << "an unknown letter";
  EXPECT_STREQ("[social] ", kinds[KvGrayMailHandler::kSocial].stampText);
  EXPECT_TRUE(kinds[KvGrayMailHandler::kSocial].stampEnabled);
  EXPECT_FALSE(kinds[KvGrayMailHandler::kOther].actionEnabled);
  EXPECT_TRUE(handler.Settings().euq.enabled);
  EXPECT_TRUE(handler.Settings().euq.groupsOnly);

  // 'D' stands for letters the filter does not know and 0 for an empty setting; both must fall
  // back to quarantine.
  const struct {
    char letter;
    uint16_t action;
  } letters[] = {{'B', KvScanner::kActionBlock}, {'P', KvScanner::kActionPass}, {'Q', KvScanner::kActionQuarantine},
                 {'D', KvScanner::kActionQuarantine}, {0, KvScanner::kActionQuarantine}};
  for (const auto& c : letters) EXPECT_EQ(c.action, KvGrayMailHandler::changeCharToMailAction(c.letter)) << c.letter;
}

// Covers the prefix rule from both sides: lower case and trailing text still match, while
// "CAT_ML", one letter short of "CAT_MML", must not.
TEST_F(GrayMailFilterTest, KindOfACategoryText) {
  const struct {
    const char* category;
    KvGrayMailHandler::Kind kind;
  } cases[] = {{"KV_AS_GRAY_EMAIL_CAT_SOCIAL_NETWORK", KvGrayMailHandler::kSocial},
               {"kv_as_gray_email_cat_mml", KvGrayMailHandler::kMarketing},
               {"KV_AS_GRAY_EMAIL_CAT_MML trailing", KvGrayMailHandler::kMarketing},
               {"KV_AS_GRAY_EMAIL_CAT_UNKNOWN", KvGrayMailHandler::kOther},
               {"KV_AS_GRAY_EMAIL_CAT_ML", KvGrayMailHandler::kOther},
               {"", KvGrayMailHandler::kOther}};
  for (const auto& c : cases) EXPECT_EQ(c.kind, KvGrayMailHandler::KindOfCategory(c.category)) << c.category;
}

// Each case loads a new handler with its own filter and EUQ values, so no setting leaks from one
// case to the next.
TEST_F(GrayMailFilterTest, ActionsOnTheVerdict) {
  struct Case {
    const char* name;
    const char* isGray;
    const char* category;
    std::vector<KeyValue> gray;
    // These values go into the AntiSpam subkey, not the filter's own key. They decide whether a
    // quarantine action really moves the mail or only tags it.
    std::vector<KeyValue> euq;
    // In the cases below 0 goes with a mail that stays, 2 with a blocked one and 3 with a
    // quarantined one. A mail tagged for EUQ also ends with 0.
    uint16_t outcome;
    bool inMailBox;
    bool quarantined;
    const char* tag;       // ZRKQ_IS_GRAY_MAIL
    const char* subject;
    int logAction;         // 0: no log entry
    // The letter of the kind, as _writeLog hands it to the log: M, S or O.
    const char* subFilter;
  } cases[] = {
      {"marketing quarantined", "YES", "KV_AS_GRAY_EMAIL_CAT_MML", {Text("GreyMailMMLEnabled", "1")}, {}, 3, false, true,
       "<absent>", "Weekly digest", 70024, "M"},
      {"social blocked", "yes", "KV_AS_GRAY_EMAIL_CAT_SOCIAL_NETWORK",
       {Text("GreyMailSocialActionEnabled", "1"), Text("GreyMailSocialActionContent", "B")}, {}, 2, false, false,
       "<absent>", "Weekly digest", 70023, "S"},
      {"other kind switched off", "YES", "KV_AS_GRAY_EMAIL_CAT_UNKNOWN", {Text("GreyMailMMLEnabled", "1")}, {}, 0, true,
       false, "<absent>", "Weekly digest", 0, ""},
      {"pass with a stamp", "YES", "KV_AS_GRAY_EMAIL_CAT_UNKNOWN",
       {Text("GreyMailOtherActionEnabled", "1"), Text("GreyMailOtherActionContent", "P"),
        Text("GreyMailOtherStampEnabled", "1"), Text("GreyMailOtherStampContent", "[bulk] ")},
       {}, 0, true, false, "<absent>", "[bulk] Weekly digest", 70020, "O"},
      {"EUQ for all users tags the mail", "YES", "KV_AS_GRAY_EMAIL_CAT_MML", {Text("GreyMailMMLEnabled", "1")},
       {Text("EUQEnable", "1"), Text("EUQRange", "1")}, 0, true, false, "1", "Weekly digest", 70020, "M"},
      {"EUQ for no named group quarantines", "YES", "KV_AS_GRAY_EMAIL_CAT_MML", {Text("GreyMailMMLEnabled", "1")},
       {Text("EUQEnable", "1"), Text("EUQRange", "2")}, 3, false, true, "<absent>", "Weekly digest", 70024, "M"},
      {"no verdict", "NO", "KV_AS_GRAY_EMAIL_CAT_MML", {Text("GreyMailMMLEnabled", "1")}, {}, 0, true, false,
       "<absent>", "Weekly digest", 0, ""},
      {"verdict without a category", "YES", nullptr, {Text("GreyMailMMLEnabled", "1")}, {}, 0, true, false,
       "<absent>", "Weekly digest", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvGrayMailHandler handler;
    handler.SetListKey(MailScan(c.euq));
    ASSERT_EQ(0, handler.LoadSettings(nullptr, nullptr, Key("gray", c.gray)));
    auto held = GrayMail(c.isGray, c.category);
    // The databases keep the documents of earlier cases, so the counts are taken before the call
    // and only the difference is checked.
    size_t logs = Documents(kVirusLogDb).size();
    size_t quarantined = Documents(kQuarantineDb).size();
    // No case expects 99, so an outcome the handler failed to set would show up.
    uint16_t outcome = 99;
    EXPECT_EQ(0, handler.PostsiftItem(held->get(), nullptr, nullptr, &outcome, nullptr, &held->handle));
    EXPECT_EQ(c.outcome, outcome);
    EXPECT_EQ(c.inMailBox, HasDocument(kMailBoxDb, held->id));
    EXPECT_EQ(quarantined + (c.quarantined ? 1 : 0), Documents(kQuarantineDb).size());
    // Looked at only for quarantined mails: in the other cases the last document would belong to
    // an earlier case, or there would be none.
    if (c.quarantined) {
      EXPECT_EQ("GM", ItemText(kQuarantineDb, Documents(kQuarantineDb).back(), "I_Blocktype"));
    }
    // The tag and the subject are read from the mail in the mailbox, so they can be checked only
    // while it is still there.
    if (c.inMailBox) {
      EXPECT_EQ(c.tag, ItemText(kMailBoxDb, held->id, "ZRKQ_IS_GRAY_MAIL"));
      EXPECT_EQ(c.subject, Subject(held.get()));
    }
    // Exactly one entry is expected for a mail that was acted on and none for one left alone, so
    // an action that logged twice would fail too.
    EXPECT_EQ(logs + (c.logAction ? 1 : 0), Documents(kVirusLogDb).size());
    if (c.logAction) {
      // The log holds the message text, not its number, so the expected number is turned into text
      // first.
      EXPECT_EQ(KvI18NMessage::GetMessage(c.logAction), NewestLog("I_Aktion"));
      EXPECT_EQ(c.subFilter, NewestLog("I_Actual_SubFilter"));
    }
  }
}

TEST_F(GrayMailFilterTest, UnloadedFilterAndNotesMailAreLeftAlone) {
  KvGrayMailHandler unloaded;
  auto held = GrayMail("YES", "KV_AS_GRAY_EMAIL_CAT_MML");
  // Starts at a value other than 0 to show that the outcome is reset even when no settings are
  // loaded.
  uint16_t outcome = 9;
  EXPECT_EQ(0, unloaded.PostsiftItem(held->get(), nullptr, nullptr, &outcome, nullptr, &held->handle));
  EXPECT_EQ(0, outcome);
  EXPECT_TRUE(HasDocument(kMailBoxDb, held->id));
  // The handler is still unloaded here, so these two calls also show that a missing mail or handle
  // is reported before the settings are looked at.
  EXPECT_EQ(KvGrayMailHandler::kErrNoMail, unloaded.PostsiftItem(nullptr, nullptr, nullptr, &outcome, nullptr,
                                                                  &held->handle));
  EXPECT_EQ(KvGrayMailHandler::kErrNoHandle, unloaded.PostsiftItem(held->get(), nullptr, nullptr, &outcome, nullptr,
                                                                    nullptr));

  KvGrayMailHandler handler;
  handler.SetListKey(MailScan());
  // Marketing is switched on with the default quarantine action, so the filter is ready to act and
  // only the missing verdict headers keep the mail in place.
  ASSERT_EQ(0, handler.LoadSettings(nullptr, nullptr, Key("gray", {Text("GreyMailMMLEnabled", "1")})));
  // A mail deposited in Notes form, without the two graymail headers that GrayMail adds to its
  // mails. The word "unsubscribe" in its text must not matter, since the filter goes by the
  // headers and not by the content.
  NOTEID notes = DepositNotes("From \"CN=Pat Lee/O=SimOrg\"\nTo \"alice@example.test\"\nSubject \"digest\"\n"
                              "Text \"unsubscribe\"\n");
  auto notesMail = OpenHeld(notes);
  EXPECT_EQ(0, handler.PostsiftItem(notesMail->get(), nullptr, nullptr, &outcome, nullptr, &notesMail->handle));
  EXPECT_EQ(0, outcome);
  EXPECT_TRUE(HasDocument(kMailBoxDb, notes));
}

}  // namespace
