// Notification mails carry a Message-ID of their own (the mails of a
// database scan had none), one per mail, in the server's name.
#include <string.h>

#include <set>
#include <string>

#include "KvActionHandle.h"
#include "KvMailMessage.h"
#include "KvRegKey.h"
#include "KvRichText.h"
#include "KvTokenManager.h"
#include "mail_action_fixture.h"
#include "notes/acl.h"
#include "notes/osmem.h"
#include "notes/stats.h"

namespace {

// Fixture and test that run the notification steps of an action handle against a real mail box and
// then check the mails found there. SetUp puts configuration values into a note and loads them
// from it into policy, rule and filter keys, which Bind hands to each action. The test sends for
// one stored mail per task type, collects the marked documents and compares their Message-IDs.
class NotificationIdTest : public MailActionTest {
 protected:
  void SetUp() override {
    MailActionTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this check the
    // code below would go on with a fixture that is not ready.
    if (HasFatalFailure()) return;
    // The configuration values are read from a note, as the loader does.
    ASSERT_EQ(NOERROR, NSFNoteCreate(mailBox_, &settings_));
    // MAXWORD as the length tells the Notes API that the text is null-terminated. The list has to
    // be created with its first entry before the second can be appended.
    NSFItemCreateTextList(settings_, "AllMailRecipients", "CN=Admin/O=Acme", MAXWORD);
    NSFItemAppendTextList(settings_, "AllMailRecipients", "CN=Root/O=Acme", MAXWORD, FALSE);
    NSFItemSetText(settings_, "NotificationSender", "CN=ZRN/O=Acme", MAXWORD);
    NSFItemSetText(settings_, "RuleName", "Default rule", MAXWORD);
    NUMBER one = 1, zero = 0;
    NSFItemSetNumber(settings_, "RulePriority", &one);
    NSFItemSetText(settings_, "AdminSubject", "Alert on %SERVER%", MAXWORD);
    NSFItemSetText(settings_, "AdminBody", "Rule %RULENAME% hit", MAXWORD);
    NSFItemSetNumber(settings_, "AdminNotifyEnabled", &one);
    NSFItemSetNumber(settings_, "IntSenderNotifyEnabled", &zero);
    ASSERT_EQ(0, policy_.SetValue("AllMailRecipients", KV_REG_TEXTLIST, settings_, "AllMailRecipients"));
    ASSERT_EQ(0, policy_.SetValue("NotificationSender", KV_REG_TEXT, settings_, "NotificationSender"));
    ASSERT_EQ(0, rule_.SetValue("RuleName", KV_REG_TEXT, settings_, "RuleName"));
    ASSERT_EQ(0, rule_.SetValue("RulePriority", KV_REG_NUMBER, settings_, "RulePriority"));
    KvRegKey* notify = nullptr;
    // The subject and body templates belong in this subkey of the rule, not in the rule key
    // itself.
    ASSERT_EQ(0, rule_.CreateKey("Notify", &notify));
    ASSERT_EQ(0, notify->SetValue("AdminSubject", KV_REG_TEXT, settings_, "AdminSubject"));
    ASSERT_EQ(0, notify->SetValue("AdminBody", KV_REG_TEXT, settings_, "AdminBody"));
    ASSERT_EQ(0, filter_.SetValue("AdminNotifyEnabled", KV_REG_NUMBER, settings_, "AdminNotifyEnabled"));
    ASSERT_EQ(0, tokens_.Initialize(8, nullptr));
    // Names are registered without the percent signs that enclose them in the templates, as in
    // "Alert on %SERVER%".
    for (const char* token : {"SERVER", "RULENAME", "RULENUMBER", "PRODUCTVERSION", "TEST_SUBJECT"})
      tokens_.AddOneToken(token);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when the handle may still be NULLHANDLE. The note
    // is closed before the base class cleans up, because it was created in mailBox_.
    if (settings_ != NULLHANDLE) NSFNoteClose(settings_);
    MailActionTest::TearDown();
  }
  // The action gets the addresses of fixture members, which outlive the handles local to the test
  // body.
  void Bind(KvActionHandle* action) {
    action->SetEffectivePolicy(&policy_);
    action->SetRulePolicy(&rule_);
    action->SetFilterPolicy(&filter_);
  }
  std::vector<NOTEID> Notifications() {
    std::vector<NOTEID> found;
    // The item filter leaves out the mails the test itself stored.
    for (NOTEID id : Documents("mail.box"))
      if (ItemText("mail.box", id, "$ZRNNotification") == "1") found.push_back(id);
    return found;
  }
  // The plain text of the rich-text body of a mail-box document.
  std::string Body(NOTEID id) {
    NOTEHANDLE note;
    if (NSFNoteOpen(mailBox_, id, 0, &note) != NOERROR) return "<no note>";
    KvRichTexts bodies;
    std::string text(8192, '\0');
    if (bodies.Initialize(note, "Body", 0) == NOERROR)
      bodies.GetBodyContent2Buf(&text[0], static_cast<unsigned>(text.size()));
    NSFNoteClose(note);
    return text.c_str();
  }

  NOTEHANDLE settings_ = NULLHANDLE;
  KvRegKey policy_, rule_, filter_;
  KvTokenManager tokens_;
};

TEST_F(NotificationIdTest, EveryNotificationMailHasItsOwnMessageId) {
  const struct {
    KvActionHandle::TaskType task;
    const char* subject;
  } cases[] = {
      {KvActionHandle::kRealTimeMail, "mail hit"},
      {KvActionHandle::kManualScan, "manual scan hit"},
      {KvActionHandle::kScheduledScan, "scheduled scan hit"},
  };
  for (const auto& c : cases) {
    NOTEID id = StoreMail(c.subject);
    // A new handle for each case keeps state from one task type out of the next.
    KvActionHandle action;
    Bind(&action);
    action.SetTaskType(c.task);
    OpenMail mail(mailBox_, id);
    EXPECT_EQ(0, action.Notification(&tokens_, mail.get(), KvActionHandle::kVirus));
    EXPECT_EQ(0, action.SendNotification(mail.get(), 0));
    EXPECT_EQ(0, action.SendNotificationAll());
  }
  std::vector<NOTEID> sent = Notifications();
  // Two administrators are configured, yet three cases must give three mails: one per case, not
  // one per recipient.
  ASSERT_EQ(3u, sent.size());
  std::set<std::string> ids;
  for (NOTEID n : sent) {
    std::string id = ItemText("mail.box", n, "$MessageID");
    EXPECT_EQ('<', id.front()) << id;
    EXPECT_EQ('>', id.back()) << id;
    EXPECT_NE(std::string::npos, id.find(".zrn@Mail01>")) << id;
    ids.insert(id);
  }
  // The set drops duplicates, so two mails sharing an ID would leave a size of 2 and fail here.
  EXPECT_EQ(3u, ids.size()) << "one Message-ID per mail";
}

}  // namespace
