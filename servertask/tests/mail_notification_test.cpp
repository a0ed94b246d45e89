// Tests of the notification queue: merging by recipients, commit and
// discard, the mask, the mail box choice and the notification mails the
// router picks up from the mail box.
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

// Runs KvActionHandle and KvNotification against a real mail box and reads the outcome back from
// the stored documents. SetUp writes configuration values as items of a note, copies them into the
// policy, rule and filter keys and registers the tokens; Bind then hands the three keys to an
// action. On the full path Notification prepares entries from the templates, SendNotification
// commits them and SendNotificationAll writes the mails, in that order. Other tests stop halfway
// to look at the pending list, or drive the queue directly with Add and SendRecp.
class NotificationTest : public MailActionTest {
 protected:
  void SetUp() override {
    MailActionTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so without this check the
    // set-up would go on without a usable mail box.
    if (HasFatalFailure()) return;
    // The configuration values are read from a note, as the loader does.
    ASSERT_EQ(NOERROR, NSFNoteCreate(mailBox_, &settings_));
    NSFItemCreateTextList(settings_, "AllMailRecipients", "CN=Admin/O=Acme", MAXWORD);
    // The second call appends to the list item created above, giving a two-entry list; the tests
    // expect both names in the SendTo of one mail.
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
    // The templates lie in the "Notify" subkey, not in the rule key itself. The sender test
    // fetches the same subkey again with GetSubkey to add its own templates.
    ASSERT_EQ(0, rule_.CreateKey("Notify", &notify));
    ASSERT_EQ(0, notify->SetValue("AdminSubject", KV_REG_TEXT, settings_, "AdminSubject"));
    ASSERT_EQ(0, notify->SetValue("AdminBody", KV_REG_TEXT, settings_, "AdminBody"));
    // Only the administrators' switch goes into the filter key here. The senders' switches stay
    // absent from it until a test copies them in.
    ASSERT_EQ(0, filter_.SetValue("AdminNotifyEnabled", KV_REG_NUMBER, settings_, "AdminNotifyEnabled"));
    ASSERT_EQ(0, tokens_.Initialize(8, nullptr));
    // Names are registered without values. The texts expected later, such as "Alert on
    // Mail01/Acme", come from values the action fills in.
    for (const char* token : {"SERVER", "RULENAME", "RULENUMBER", "PRODUCTVERSION", "TEST_SUBJECT"})
      tokens_.AddOneToken(token);
  }
  void TearDown() override {
    // The note was created in mailBox_, so its handle is given back before the base fixture takes
    // down its own resources. The check covers a set-up that stopped before the note existed.
    if (settings_ != NULLHANDLE) NSFNoteClose(settings_);
    MailActionTest::TearDown();
  }
  // The action gets the addresses of fixture members, which outlive the actions declared inside
  // the test bodies.
  void Bind(KvActionHandle* action) {
    action->SetEffectivePolicy(&policy_);
    action->SetRulePolicy(&rule_);
    action->SetFilterPolicy(&filter_);
  }
  // Picks documents by their marker item, because the mails stored by StoreMail lie in the same
  // mail box and must not be counted.
  std::vector<NOTEID> Notifications() {
    std::vector<NOTEID> found;
    for (NOTEID id : Documents("mail.box"))
      if (ItemText("mail.box", id, "$ZRNNotification") == "1") found.push_back(id);
    return found;
  }
  // The plain text of the rich-text body of a mail-box document.
  std::string Body(NOTEID id) {
    NOTEHANDLE note;
    // Returns a readable marker instead of failing, so the caller's text comparison shows what
    // went wrong.
    if (NSFNoteOpen(mailBox_, id, 0, &note) != NOERROR) return "<no note>";
    KvRichTexts bodies;
    std::string text(8192, '\0');
    if (bodies.Initialize(note, "Body", 0) == NOERROR)
      bodies.GetBodyContent2Buf(&text[0], static_cast<unsigned>(text.size()));
    NSFNoteClose(note);
    // Going through c_str() cuts the 8192-byte buffer at its first zero byte. If the body could
    // not be read, the zero-filled buffer yields an empty string.
    return text.c_str();
  }

  NOTEHANDLE settings_ = NULLHANDLE;
  KvRegKey policy_, rule_, filter_;
  KvTokenManager tokens_;
};

// Both hits have the same recipients and the same expanded subject, so after two commits the
// administrators' list holds one mail with two lines, and sending it leaves the list empty.
TEST_F(NotificationTest, TwoHitsMergeIntoOneAdministratorMail) {
  NOTEID id = StoreMail("two hits");
  KvActionHandle action;
  Bind(&action);
  {
    OpenMail mail(mailBox_, id);
    EXPECT_EQ(0, action.Notification(&tokens_, mail.get(), KvActionHandle::kVirus));
    EXPECT_EQ(0, action.SendNotification(mail.get(), 0));
    EXPECT_EQ(0, action.Notification(&tokens_, mail.get(), KvActionHandle::kContent));
    EXPECT_EQ(0, action.SendNotification(mail.get(), 0));
  }
  ASSERT_EQ(1u, action.GetNotifications().GetList(KvNotification::kAdmin).size());
  EXPECT_EQ(2u, action.GetNotifications().GetList(KvNotification::kAdmin)[0].lines.size());
  // The mail is already closed at this point: the queue holds all it needs to write the
  // notifications.
  EXPECT_EQ(0, action.SendNotificationAll());
  EXPECT_TRUE(action.GetNotifications().GetList(KvNotification::kAdmin).empty());
  std::vector<NOTEID> sent = Notifications();
  ASSERT_EQ(1u, sent.size());
  NOTEID n = sent[0];
  EXPECT_EQ("Alert on Mail01/Acme", ItemText("mail.box", n, "Subject"));
  EXPECT_EQ("CN=Admin/O=Acme,CN=Root/O=Acme", ItemText("mail.box", n, "SendTo"));
  EXPECT_EQ("CN=ZRN/O=Acme", ItemText("mail.box", n, "From"));
  EXPECT_EQ("Quorvantix_ZRN", ItemText("mail.box", n, "$Mailer"));
  std::string body = Body(n);
  size_t first = body.find("Rule Default rule hit");
  ASSERT_NE(std::string::npos, first) << body;
  // Both hits expand to the same text, so the search restarts one character after the first match;
  // finding it again proves that the second line was not dropped as a duplicate.
  EXPECT_NE(std::string::npos, body.find("Rule Default rule hit", first + 1)) << body;
}

// A scanner's token manager knows its own tokens only: the server, rule and
// version tokens the handle fills are added to it, so that no placeholder of
// the templates is left in the mail.
TEST_F(NotificationTest, TheHandlesTokensAreFilledInAnyScannersManager) {
  NOTEID id = StoreMail("own tokens");
  KvTokenManager scannerTokens;
  ASSERT_EQ(0, scannerTokens.Initialize(8, nullptr));
  scannerTokens.AddOneToken("SUBJECT");
  scannerTokens.SetItem("SUBJECT", "own tokens", 0);
  KvActionHandle action;
  Bind(&action);
  {
    OpenMail mail(mailBox_, id);
    EXPECT_EQ(0, action.Notification(&scannerTokens, mail.get(), KvActionHandle::kVirus));
  }
  // Without SendNotification the entry is still in the pending list, yet its placeholders are
  // already replaced: %SERVER% by Mail01/Acme and %RULENAME% by "Default rule". The reference
  // points into the action's queue, so the action must stay alive while it is used.
  const std::vector<KvNotification::NMail>& pending = action.GetNotifications().GetList(KvNotification::kPendingAdmin);
  ASSERT_EQ(1u, pending.size());
  EXPECT_EQ("Alert on Mail01/Acme", pending[0].subject);
  ASSERT_EQ(1u, pending[0].lines.size());
  EXPECT_EQ("Rule Default rule hit", pending[0].lines[0]);
}

// Covers two ways to drop a notification: discarding it before the commit, and masking its list
// after the commit. In both cases sending still returns 0 and the mail box gets no notification.
TEST_F(NotificationTest, DiscardedAndMaskedListsAreNotSent) {
  NOTEID id = StoreMail("masked");
  KvActionHandle action;
  Bind(&action);
  {
    OpenMail mail(mailBox_, id);
    action.Notification(&tokens_, mail.get(), KvActionHandle::kVirus);
    // Takes the place of SendNotification, so nothing is committed. The same action is used again
    // below, which shows that a discard does not block later hits.
    action.RemoveNotification();
  }
  EXPECT_EQ(0, action.SendNotificationAll());
  EXPECT_TRUE(Notifications().empty());
  {
    OpenMail mail(mailBox_, id);
    action.Notification(&tokens_, mail.get(), KvActionHandle::kVirus);
    action.SendNotification(mail.get(), 0);
  }
  // The mask is set after the commit, so it has to take effect at sending time and not just when
  // an entry is queued.
  action.SetNotificationType(0x1011);  // administrators off
  EXPECT_EQ(0, action.SendNotificationAll());
  EXPECT_TRUE(Notifications().empty());
}

TEST_F(NotificationTest, QueueRulesForTypesAndRecipientSplit) {
  KvNotification queue;
  queue.Add("a", "x", "s", "subj", 7, 0);  // invalid type: nothing
  // Each list is checked, since an entry with an invalid type must not land in some other list
  // either.
  for (int list = 0; list < KvNotification::kListCount; ++list) EXPECT_TRUE(queue.GetList(list).empty());
  queue.Add("a", "one", "s", "subj", 2, 0);
  queue.Add("b", "two", "s", "subj", 2, 0);
  // Different recipients with different texts cannot be merged, so these three calls make three
  // groups.
  queue.Add("c", "three", "s", "subj", 2, 0);
  NOTEID id = StoreMail("three groups");
  OpenMail mail(mailBox_, id);
  // More than two groups cannot go into the delivered mail.
  EXPECT_EQ(KvActionResult(KV_ACT_ERR_NOTIFY), queue.SendRecp(mail.get(), 1));
  // The refused groups are dropped along with the error, so they cannot end up in the next mail
  // handled by this queue.
  EXPECT_TRUE(queue.GetList(KvNotification::kRecipients).empty());
}

TEST_F(NotificationTest, RecipientTextGoesIntoTheDeliveredMailAndItsSplitCopy) {
  NOTEID id = StoreMail("split", "CN=Alice/O=Acme", "CN=Bob/O=Acme");
  KvNotification queue;
  // Two groups are the most one mail can serve: Bob's group stays with the delivered mail, and the
  // external recipient's group gets a copy of its own.
  queue.Add("CN=Bob/O=Acme", "internal notice", "s", "subj", 2, 0);
  queue.Add("ext@example.com", "", "s", "subj", 2, 1);
  {
    OpenMail mail(mailBox_, id);
    EXPECT_EQ(0, queue.SendRecp(mail.get(), 1));
    // The test saves the changed mail itself, because the checks below read the stored document
    // and not the open note.
    ASSERT_EQ(NOERROR, mail->Save(UPDATE_FORCE));
  }
  EXPECT_NE(std::string::npos, Body(id).find("internal notice"));
  EXPECT_EQ("CN=Bob/O=Acme", ItemText("mail.box", id, "Recipients"));
  // The split copy carries the notification marker, so Notifications finds it while the delivered
  // mail is left out.
  std::vector<NOTEID> copies = Notifications();
  ASSERT_EQ(1u, copies.size());
  EXPECT_EQ("ext@example.com", ItemText("mail.box", copies[0], "Recipients"));
  // The notice was meant for Bob's group only and must not reach the other recipient through the
  // copy.
  EXPECT_EQ(std::string::npos, Body(copies[0]).find("internal notice"));
  EXPECT_EQ("<absent>", ItemText("mail.box", copies[0], "RoutingState"));
}

// The sender's notification goes to the sender alone: a From value whose
// display name, comment or second mailbox holds ',' or ';' never makes it a
// mail to the addresses written there.
TEST_F(NotificationTest, TheSendersNotificationGoesToTheSenderAlone) {
  // Both switches are needed because the cases below mix a sender from the organization with
  // senders from outside.
  NUMBER one = 1;
  NSFItemSetNumber(settings_, "IntSenderNotifyEnabled", &one);
  NSFItemSetNumber(settings_, "ExtSenderNotifyEnabled", &one);
  NSFItemSetText(settings_, "SenderSubject", "Your mail was stopped", MAXWORD);
  NSFItemSetText(settings_, "SenderBody", "A detection in your mail", MAXWORD);
  ASSERT_EQ(0, filter_.SetValue("IntSenderNotifyEnabled", KV_REG_NUMBER, settings_, "IntSenderNotifyEnabled"));
  ASSERT_EQ(0, filter_.SetValue("ExtSenderNotifyEnabled", KV_REG_NUMBER, settings_, "ExtSenderNotifyEnabled"));
  KvRegKey* notify = nullptr;
  ASSERT_EQ(0, rule_.GetSubkey("Notify", &notify));
  // Internal and external templates get the same subject, so the loop below can recognize the
  // sender's mail whichever of the two was used.
  for (const char* name : {"InternalSubject", "ExternalSubject"})
    ASSERT_EQ(0, notify->SetValue(name, KV_REG_TEXT, settings_, "SenderSubject"));
  for (const char* name : {"InternalBody", "ExternalBody"})
    ASSERT_EQ(0, notify->SetValue(name, KV_REG_TEXT, settings_, "SenderBody"));
  struct Case {
    const char* from;
    const char* recipient;  // "" when nobody is notified
  };
  // A value without separators is kept whole, display name included. When ',' or ';' appears in a
  // quoted name, a comment or after the first mailbox, only the first mailbox's bare address is
  // left. With a separator inside the angle brackets no single address can be told, so nobody is
  // notified.
  const Case cases[] = {
      {"sender@outside.test", "sender@outside.test"},
      {"Sam Sender <sender@outside.test>", "Sam Sender <sender@outside.test>"},
      {"CN=Alice Sender/O=Acme", "CN=Alice Sender/O=Acme"},
      {"\"Sender, Sam\" <sender@outside.test>", "sender@outside.test"},
      {"\"victim@elsewhere.test, Sam\" <sender@outside.test>", "sender@outside.test"},
      {"\"CN=Bob/O=Acme;victim@elsewhere.test\" <sender@outside.test>", "sender@outside.test"},
      {"sender@outside.test (victim@elsewhere.test, CN=Bob/O=Acme)", "sender@outside.test"},
      {"Sam <sender@outside.test>, victim@elsewhere.test", "sender@outside.test"},
      {"Sam <sender@outside.test;victim@elsewhere.test>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    // Removes the mails of the previous case, which would otherwise be counted again.
    // Notifications returns a finished list of ids, so deleting documents does not disturb the
    // loop.
    for (NOTEID old : Notifications()) NSFNoteDelete(mailBox_, old, 0);
    NOTEID id = StoreMail("sender notified", c.from);
    KvActionHandle action;
    Bind(&action);
    {
      OpenMail mail(mailBox_, id);
      EXPECT_EQ(0, action.Notification(&tokens_, mail.get(), KvActionHandle::kVirus));
      EXPECT_EQ(0, action.SendNotification(mail.get(), 0));
    }
    EXPECT_EQ(0, action.SendNotificationAll());
    std::vector<std::string> toSender;
    // The administrators are notified in each case too, so the sender's mail is singled out by its
    // subject.
    for (NOTEID n : Notifications())
      if (ItemText("mail.box", n, "Subject") == "Your mail was stopped")
        toSender.push_back(ItemText("mail.box", n, "SendTo") + " | " + ItemText("mail.box", n, "Recipients"));
    if (c.recipient[0]) {
      // Comparing the whole vector also proves that there is exactly one such mail, with the same
      // address in SendTo and Recipients.
      EXPECT_EQ(std::vector<std::string>{std::string(c.recipient) + " | " + c.recipient}, toSender);
    } else {
      // The streamed toSender[0] is evaluated only when the expectation fails, that is, when the
      // vector has an element.
      EXPECT_TRUE(toSender.empty()) << toSender[0];
    }
  }
}

TEST_F(NotificationTest, MailBoxChoiceFollowsTheMailBoxCount) {
  LONG four = 4;
  ASSERT_EQ(NOERROR, StatUpdate("Server", "MailBoxes", 0, VT_LONG, &four));
  // The count is static and shared by all tests. Zeroing it first shows that the 4 really comes
  // from the server statistic.
  KvNotification::m_boxs = 0;
  EXPECT_EQ(0, KvActionHandle::InitMailBoxsNumber());
  EXPECT_EQ(4u, KvNotification::m_boxs);
  KvNotification::m_boxs = 1;
  EXPECT_STREQ("mail.box", KvNotification::MailBoxName());
  KvNotification::m_boxs = 4;
  EXPECT_STREQ("mail1.box", KvNotification::MailBoxName());
  // Left at 4, the count would send the notifications of later tests to mail1.box, while
  // Notifications looks in mail.box.
  KvNotification::m_boxs = 0;
}

TEST_F(NotificationTest, PlainNotificationMail) {
  KvActionHandle action;
  Bind(&action);
  // This mail is in the mail box right after the call, with no commit and no SendNotificationAll.
  // Its From is the NotificationSender of the bound policy key.
  EXPECT_EQ(0, action.MailNotification("Pattern outdated", "", "CN=Admin/O=Acme", "update please"));
  std::vector<NOTEID> sent = Notifications();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("CN=ZRN/O=Acme", ItemText("mail.box", sent[0], "From"));
  EXPECT_NE(std::string::npos, Body(sent[0]).find("update please"));
}

}  // namespace

namespace {

TEST_F(NotificationTest, OwnerFromTheProfileElseTheManagers) {
  NOTEID id = StoreMail("owned");
  OpenMail mail(mailBox_, id);
  KvActionHandle action;
  char buffer[256];
  // A database without an owner in its profile is no error: the call returns 0 and leaves an empty
  // string.
  EXPECT_EQ(0, action.GetMailDatabaseOwner(mail.get(), buffer, sizeof(buffer)));
  EXPECT_STREQ("", buffer);
  NOTEHANDLE profile;
  ASSERT_EQ(NOERROR, NSFProfileOpen(mailBox_, "CalendarProfile", 15, nullptr, 0, FALSE, &profile));
  NSFItemSetText(profile, "Owner", "CN=Bob/O=Acme", MAXWORD);
  // The profile is saved before the next call, which then finds the owner in the stored note.
  ASSERT_EQ(NOERROR, NSFNoteUpdate(profile, 0));
  NSFNoteClose(profile);
  EXPECT_EQ(0, action.GetMailDatabaseOwner(mail.get(), buffer, sizeof(buffer)));
  EXPECT_STREQ("CN=Bob/O=Acme", buffer);

  DHANDLE acl;
  ASSERT_EQ(NOERROR, ACLCreate(&acl));
  ACL_PRIVILEGES none = {};
  // Only Bob and Carol meet both conditions, manager level and person. LocalDomainServers is a
  // manager but a server group, and Dave is a person but only an editor.
  ACLAddEntry(acl, "CN=Bob/O=Acme", ACL_LEVEL_MANAGER, &none, ACL_FLAG_PERSON);
  ACLAddEntry(acl, "LocalDomainServers", ACL_LEVEL_MANAGER, &none, ACL_FLAG_SERVER | ACL_FLAG_GROUP);
  ACLAddEntry(acl, "CN=Carol/O=Acme", ACL_LEVEL_MANAGER, &none, ACL_FLAG_PERSON);
  ACLAddEntry(acl, "CN=Dave/O=Acme", ACL_LEVEL_EDITOR, &none, ACL_FLAG_PERSON);
  ASSERT_EQ(NOERROR, NSFDbStoreACL(mailBox_, acl, 0, 0));
  // Storing the ACL does not take over the memory from ACLCreate, so the caller frees it.
  OSMemFree(acl);
  EXPECT_EQ(0, action.GetDatabaseAdmin(mail.get(), buffer, sizeof(buffer)));
  EXPECT_STREQ("CN=Bob/O=Acme,CN=Carol/O=Acme", buffer);
  EXPECT_EQ(KV_ACT_ERR_OPEN_NOTE, action.GetDatabaseAdmin(nullptr, buffer, sizeof(buffer)));
}

// Notification mails carry a Message-ID of their own (the mails of a
// database scan had none), one per mail, in the server's name.
TEST_F(NotificationTest, EveryNotificationMailHasItsOwnMessageId) {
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
    // A new action for each task type sends one mail per round; the mails pile up in the mail box
    // and are checked together after the loop.
    KvActionHandle action;
    Bind(&action);
    action.SetTaskType(c.task);
    OpenMail mail(mailBox_, id);
    EXPECT_EQ(0, action.Notification(&tokens_, mail.get(), KvActionHandle::kVirus));
    EXPECT_EQ(0, action.SendNotification(mail.get(), 0));
    EXPECT_EQ(0, action.SendNotificationAll());
  }
  std::vector<NOTEID> sent = Notifications();
  ASSERT_EQ(3u, sent.size());
  std::set<std::string> ids;
  for (NOTEID n : sent) {
    std::string id = ItemText("mail.box", n, "$MessageID");
    EXPECT_EQ('<', id.front()) << id;
    EXPECT_EQ('>', id.back()) << id;
    // ItemText returns "<absent>" for a missing item, which also begins with '<' and ends with
    // '>', so this search is what tells a real id apart.
    EXPECT_NE(std::string::npos, id.find(".zrn@Mail01>")) << id;
    ids.insert(id);
  }
  // The set folds equal ids into one, so three entries mean that no two mails share an id.
  EXPECT_EQ(3u, ids.size()) << "one Message-ID per mail";
}

}  // namespace
