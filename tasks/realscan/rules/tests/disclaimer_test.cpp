// Disclaimers of mail rules inserted through the mail model into deposited
// Notes and MIME mails: where, how often, on signed mail, and too long.
#include <string>
#include <vector>

#include "KvDisclaimer.h"
#include "KvPolicyMailRule.h"
#include "KvRichText.h"
#include "notes/attach.h"
#include "rules_fixture.h"

namespace {

// Checks what the disclaimer of a mail rule leaves in a stored mail. Rule writes the settings
// under a Disclaimer subkey and loads a real KvPolicyMailRule from them. Insert opens a deposited
// mail, runs InsertDisclaimer for the given rules in turn and saves the mail. The tests then read
// the body and items back from the mailbox, after Insert has let go of its held mail, so they see
// what was stored and not what was in memory.
class DisclaimerTest : public RulesTest {
 protected:
  // A mail rule carrying a disclaimer with the given values.
  KvPolicyMailRule* Rule(const std::vector<KeyValue>& disclaimer) {
    // The count of rules makes the key names distinct: rule0, rule1 and so on. The switch has to
    // be on and the priority present, or LoadPolicyRule returns before it reads the disclaimer.
    KvRegKey* key = Key("rule" + std::to_string(rules_.size()), {Text("RuleEnabled", "Y"), Number("RulePriority", 1)});
    AddValues(key, disclaimer, "Disclaimer");
    rules_.emplace_back(new KvPolicyMailRule());
    // EXPECT, because the ASSERT macros need a function that returns void.
    EXPECT_EQ(0, rules_.back()->LoadPolicyRule(key));
    return rules_.back().get();
  }
  NOTEID NotesMail(const std::string& subject = "Hello") {
    return DepositNotes("From \"CN=Alice Able/O=SimOrg\"\nTo \"CN=Bob Baker/O=SimOrg\"\nSubject \"" + subject +
                        "\"\nText \"The message itself.\"\n");
  }
  // Inserts each rule's disclaimer into the held mail in turn and saves it.
  void Insert(NOTEID id, const std::vector<KvPolicyMailRule*>& rules, bool sign = false) {
    std::unique_ptr<HeldMail> held = OpenHeld(id);
    if (sign) {
      // Signed before the insertion, so that InsertDisclaimer meets a note that already has its
      // signature. A failed ASSERT leaves this helper, not the test that called it.
      ASSERT_EQ(NOERROR, NSFNoteSign(held->note.get()));
    }
    for (KvPolicyMailRule* rule : rules) InsertDisclaimer(held->get(), rule, nullptr);
    ASSERT_EQ(NOERROR, held->mail.Save(0));
  }
  // The text of the rich-text body as stored.
  std::string Body(NOTEID id) {
    std::unique_ptr<HeldMail> held = OpenHeld(id);
    KvRichTexts bodies;
    // A text instead of a failure, so that the caller's expectation fails and prints it.
    if (bodies.Initialize(held->note.get(), "Body", 0) != NOERROR) return "<no body>";
    std::string text(262144, '\0');
    bodies.GetBodyContent2Buf(&text[0], static_cast<unsigned>(text.size()));
    // c_str() drops the unused zero bytes at the end of the buffer.
    return text.c_str();
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search goes on one character after the last hit, so overlapping hits count as well: "aa"
    // is found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  // Owns the rules. The pointers handed out by Rule stay valid as the vector grows, because only
  // the unique_ptr objects move.
  std::vector<std::unique_ptr<KvPolicyMailRule>> rules_;
};

TEST_F(DisclaimerTest, LocationAndSubject) {
  struct Case {
    const char* location;  // null: absent
    bool atBottom;
    const char* subject;  // null: absent
  } cases[] = {{"2", true, " [ext]"}, {"1", false, nullptr}, {"7", false, " [ext]"}, {nullptr, false, ""}};
  // Location "2" alone is expected at the bottom; "1", the unlisted "7" and a missing value go
  // above the message. A null subject leaves the setting out and "" stores an empty one, and both
  // must keep "Hello" as it is.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location ? c.location : "absent");
    std::vector<KeyValue> values = {Text("Enabled", "Y"), List("Body", {"CONFIDENTIAL NOTICE", "second line"})};
    if (c.location) values.push_back(Text("Location", c.location));
    if (c.subject) values.push_back(Text("Subject", c.subject));
    KvPolicyMailRule* rule = Rule(values);
    NOTEID id = NotesMail();
    Insert(id, {rule});
    std::string body = Body(id);
    size_t notice = body.find("CONFIDENTIAL NOTICE");
    size_t message = body.find("The message itself.");
    // Checked before the positions are compared: npos is the largest size_t, so a missing notice
    // would pass for one at the bottom.
    ASSERT_NE(std::string::npos, notice) << body;
    ASSERT_NE(std::string::npos, message) << body;
    EXPECT_EQ(c.atBottom, notice > message) << body;
    EXPECT_LT(notice, body.find("second line"));
    EXPECT_EQ(std::string("Hello") + (c.subject ? c.subject : ""), ItemText(kMailBoxDb, id, "Subject"));
  }
}

TEST_F(DisclaimerTest, NamedDisclaimersAreInsertedOncePerMail) {
  KvPolicyMailRule* legal = Rule({Text("Enabled", "1"), Text("Name", "Legal"), Text("Subject", " [L]"),
                                  List("Body", {"LEGAL TEXT"}), Text("Location", "2")});
  KvPolicyMailRule* privacy =
      Rule({Text("Enabled", "Y"), Text("Name", "privacy"), List("Body", {"PRIVACY TEXT"}), Text("Location", "2")});
  KvPolicyMailRule* unnamed = Rule({Text("Enabled", "Y"), List("Body", {"PLAIN TEXT"}), Text("Location", "2")});
  NOTEID id = NotesMail();
  // The same rule twice in one pass: the second insertion has to see the name left by the first.
  Insert(id, {legal, legal});
  // A new Insert opens the mail again, so "Legal" can only be recognised by what was saved with
  // the mail.
  Insert(id, {privacy, legal, privacy});  // a later pass, e.g. back from the delay database
  // Without a name nothing marks the text as inserted, so it is expected twice.
  Insert(id, {unnamed, unnamed});
  std::string body = Body(id);
  EXPECT_EQ(1u, Count(body, "LEGAL TEXT")) << body;
  EXPECT_EQ(1u, Count(body, "PRIVACY TEXT")) << body;
  EXPECT_EQ(2u, Count(body, "PLAIN TEXT")) << body;
  // The subject suffix follows the body and is added once, not once for each of the three calls.
  EXPECT_EQ("Hello [L]", ItemText(kMailBoxDb, id, "Subject"));
  // The names are kept in upper case, in the order of their first insertion.
  EXPECT_EQ("LEGAL;PRIVACY", ItemText(kMailBoxDb, id, KvDisclaimer::kNameItem));
}

TEST_F(DisclaimerTest, DisabledOrSparedSignedMailIsUntouched) {
  KvPolicyMailRule* spare = Rule({Text("Enabled", "Y"), Text("Name", "N1"), Text("Subject", " [S]"),
                                  List("Body", {"SIGNED NOTICE"}), Text("NoDisclaimerOnSignedMail", "Y")});
  KvPolicyMailRule* off = Rule({Text("Enabled", "N"), List("Body", {"OFF NOTICE"})});
  // "Yes" is not a valid switch value here, so this rule is expected to insert nothing, just like
  // "N".
  KvPolicyMailRule* longSwitch = Rule({Text("Enabled", "Yes"), List("Body", {"LONG SWITCH"})});
  NOTEID id = NotesMail();
  Insert(id, {spare, off, longSwitch}, true);
  std::string body = Body(id);
  // "NOTICE" occurs in the texts of both spare and off, so one search covers the two; the third
  // text needs its own.
  EXPECT_EQ(std::string::npos, body.find("NOTICE")) << body;
  EXPECT_EQ(std::string::npos, body.find("LONG SWITCH")) << body;
  EXPECT_EQ("Hello", ItemText(kMailBoxDb, id, "Subject"));
  // No name may be recorded for a disclaimer that was not inserted, or a later pass would take it
  // as done.
  EXPECT_EQ("<absent>", ItemText(kMailBoxDb, id, KvDisclaimer::kNameItem));

  // The same disclaimer on signed mail when signed mail is not spared.
  KvPolicyMailRule* insert = Rule({Text("Enabled", "Y"), List("Body", {"SIGNED NOTICE"})});
  NOTEID other = NotesMail();
  Insert(other, {insert}, true);
  EXPECT_NE(std::string::npos, Body(other).find("SIGNED NOTICE"));
}

TEST_F(DisclaimerTest, MimeMailGetsTheTextInItsBodyPart) {
  KvPolicyMailRule* rule = Rule({Text("Enabled", "Y"), List("Body", {"MIME NOTICE"}), Text("Location", "2")});
  NOTEID id = DepositMime(
      "From: alice@example.test\r\nTo: bob@example.test\r\nSubject: mime\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\n\r\nThe MIME message.\r\n");
  Insert(id, {rule});
  std::unique_ptr<HeldMail> held = OpenHeld(id);
  KvMIMEBodies parts;
  ASSERT_EQ(0, held->mail.GetMIMEBodies(&parts));
  std::string text;
  // The text is gathered from all parts, so the test does not depend on which of them holds the
  // message.
  for (size_t i = 0; i < parts.GetItemCount(); ++i) {
    DWORD length = parts[i].GetRawContentLen();
    // One byte more than the content, which substr removes again.
    std::string buffer(length + 1, '\0');
    if (length && parts[i].GetRawContent(&buffer[0]) == 0) text += buffer.substr(0, length);
  }
  size_t notice = text.find("MIME NOTICE");
  ASSERT_NE(std::string::npos, notice) << text;
  // If the message itself were lost, find would return npos and this comparison would fail too.
  EXPECT_GT(notice, text.find("The MIME message."));
}

TEST_F(DisclaimerTest, BodyTooLongForOneInsertionIsRefusedWhole) {
  // 70 lines of 1000 bytes: 70140 bytes with the line ends.
  std::vector<std::string> lines(70, std::string(999, 'd') + "Z");
  // The subject is set as well, to show that refusing the body does not cancel the rest of the
  // disclaimer.
  KvPolicyMailRule* rule = Rule({Text("Enabled", "Y"), Text("Subject", " [long]"), List("Body", lines)});
  // The body is already dropped when the rule is loaded, before any mail is involved.
  EXPECT_TRUE(rule->GetDisclaimerSetting()->GetBody().empty());
  NOTEID id = NotesMail();
  Insert(id, {rule});
  // Each line ends in "dddZ", so even a single inserted line would be found.
  EXPECT_EQ(std::string::npos, Body(id).find("dddZ"));
  EXPECT_EQ("Hello [long]", ItemText(kMailBoxDb, id, "Subject"));
}

}  // namespace
