// Tests of what a parsed message tells of its changes: IsChanged after each
// kind of change (and never after reads), and the body attributes answered
// after a change of the entity's own headers or of its parent's.
#include <functional>
#include <string>

#include "kvmsg_fixture.h"

namespace {

const char kMail[] =
    "From: a@example.test\r\nTo: b@example.test\r\nSubject: changes\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"M\"\r\n\r\n"
    "--M\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nbody text\r\n"
    "--M\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n\r\nfirst\r\n"
    "--M--\r\n";

// The n-th entity of the message in document order.
KvMsgEntity* Nth(KvMsgMessage* message, int n) {
  KvMsgEntity* entity = message->GetRootEntity();
  for (int i = 0; i < n && entity != nullptr; ++i) entity = entity->GetNextEntity();
  return entity;
}

TEST_F(KvMsgTest, EveryKindOfChangeMakesTheMessageChangedAndReadsDoNot) {
  struct Case {
    const char* what;
    std::function<bool(KvMsgMessage*)> change;  // true when the change was made
  } cases[] = {
      {"a header field added", [](KvMsgMessage* m) { return m->GetRootEntity()->AddHeaderField(-1, "X-A", "1", 0) != 0; }},
      {"a header field set", [](KvMsgMessage* m) { return Nth(m, 2)->SetHeaderField("Content-Type", "text/html") == 0; }},
      {"a header field removed", [](KvMsgMessage* m) { return Nth(m, 3)->RemoveHeaderField("Content-Disposition") == 0; }},
      {"a child removed", [](KvMsgMessage* m) { return Nth(m, 1)->RemoveChild(1) == 0; }},
      {"a body replaced",
       [](KvMsgMessage* m) {
         KvMsgResourceLocator* text = KvMsg_CreateResourceLocator("new", KVMSG_RESOURCE_MEMORY, 3, 3, 0);
         const bool set = Nth(m, 3)->SetBody(text, "text/plain", "", "7bit") == 0;
         KvMsg_DeleteResourceLocator(text);
         return set;
       }},
      {"text inserted",
       [](KvMsgMessage* m) {
         KvMsgResourceLocator* text = KvMsg_CreateResourceLocator("note", KVMSG_RESOURCE_MEMORY, 4, 4, 0);
         const bool inserted = m->InsertText(KVMSG_INSERT_BOTTOM, text, KVMSG_INSERT_PLAIN, "utf-8", "utf-8") == 0;
         KvMsg_DeleteResourceLocator(text);
         return inserted;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int status = 0;
    KvMsgMessage* message = ParseText(kMail, &status);
    ASSERT_EQ(KVMSG_OK, status);
    // Reads of every kind change nothing.
    for (KvMsgEntity* e = message->GetRootEntity(); e != nullptr; e = e->GetNextEntity()) {
      e->GetBodyAttributes();
      e->GetHeaderValue("Content-Type", nullptr);
      int got = 0;
      Content(e, &got);
    }
    message->GetReadingCount();
    EXPECT_FALSE(message->IsChanged());
    ASSERT_TRUE(c.change(message));
    EXPECT_TRUE(message->IsChanged());
    KvMsg_DeleteMailMessage(message);
  }
}

TEST_F(KvMsgTest, BodyAttributesFollowChangesOfTheirOwnAndTheParentsHeaders) {
  int status = 0;
  KvMsgMessage* message = ParseText(kMail, &status);
  ASSERT_EQ(KVMSG_OK, status);
  KvMsgEntity* attachment = Nth(message, 3);
  ASSERT_NE(nullptr, attachment);
  EXPECT_STREQ("a.txt", attachment->GetBodyAttributes()->fileName);
  EXPECT_STREQ("text/plain", attachment->GetBodyAttributes()->contentType);
  ASSERT_EQ(0, attachment->SetHeaderField("Content-Disposition", "attachment; filename=\"b.txt\""));
  EXPECT_STREQ("b.txt", attachment->GetBodyAttributes()->fileName);
  ASSERT_EQ(0, attachment->RemoveHeaderField("Content-Disposition"));
  EXPECT_STREQ("", attachment->GetBodyAttributes()->fileName);
  EXPECT_EQ(0, attachment->GetBodyAttributes()->isAttachment);
  // A part without a type of its own takes the digest's default.
  ASSERT_EQ(0, Nth(message, 1)->SetHeaderField("Content-Type", "multipart/digest; boundary=\"M\""));
  EXPECT_STREQ("message/rfc822", attachment->GetBodyAttributes()->contentType);
  KvMsg_DeleteMailMessage(message);
}

}  // namespace
