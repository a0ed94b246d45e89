// Tests of the parsed part trees one mail keeps for its scanners: a reader
// after a writer sees what a fresh parse of the parts gives (a disclaimer or
// a clean written back, a change never written), and an unchanged tree is
// lent again instead of parsed.
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvMimePartTrees.h"
#include "mime_mail_fixture.h"
#include "mime_itemizer.h"
#include "notes/mime.h"

namespace {

const char kMail[] =
    "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: trees\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
    "--outer\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nThe inventory, one file per item.\r\n"
    "--outer\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
    "Content-Disposition: attachment; filename=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "Zmlyc3QgZmlsZQ==\r\n"
    "--outer\r\nContent-Type: application/octet-stream; name=\"b.bin\"\r\n"
    "Content-Disposition: attachment; filename=\"b.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "c2Vjb25kIGZpbGU=\r\n"
    "--outer--\r\n";

class MimePartTreesTest : public MimeMailTest {
 protected:
  // What a read-only scanner sees of the mail: every entity's type, file
  // name and decoded content, part by part.
  static std::string ReadAll(KvMailMessage* mail) {
    KvMIMEBodies bodies;
    if (mail->GetMIMEBodies(&bodies) != 0) return "<no bodies>";
    std::string seen;
    for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
      KvMIMEbody& part = bodies[i];
      if (!part.IsRealBody() || part.GetRawContentLen() == 0) continue;
      if (part.ParseRawContent(bodies.bIsSimpleMIMEMail()) != 0) return "<no parse>";
      for (KvMsgEntity* entity = part.GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity()) {
        const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
        if (attributes == nullptr) continue;
        seen += std::string("[") + attributes->contentType + " " + attributes->fileName + "] ";
        KvMsgResourceLocator* content = nullptr;
        if (entity->GetContent(&content) == 0 && content != nullptr)
          seen.append(static_cast<const char*>(content->GetData()), static_cast<size_t>(content->GetSize()));
        if (content != nullptr) KvMsg_DeleteResourceLocator(content);
        seen += "\n";
      }
    }
    return seen;
  }

  // The part whose tree names `fileName`, parsed; null when none does.
  static KvMsgEntity* FindEntity(KvMIMEBodies& bodies, const char* fileName, KvMIMEbody** found) {
    for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
      KvMIMEbody& part = bodies[i];
      if (!part.IsRealBody() || part.GetRawContentLen() == 0) continue;
      if (part.ParseRawContent(bodies.bIsSimpleMIMEMail()) != 0) continue;
      for (KvMsgEntity* entity = part.GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity()) {
        const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
        if (attributes != nullptr && strcmp(attributes->fileName, fileName) == 0) {
          *found = &part;
          return entity;
        }
      }
    }
    return nullptr;
  }

  // Replaces an attachment's content in its parsed part; written back into
  // the note (a clean) or not (a change the scanner then drops).
  static void ReplaceAttachment(KvMailMessage* mail, const char* fileName, const char* text, bool writeBack) {
    KvMIMEBodies bodies;
    ASSERT_EQ(0, mail->GetMIMEBodies(&bodies));
    KvMIMEbody* part = nullptr;
    KvMsgEntity* entity = FindEntity(bodies, fileName, &part);
    ASSERT_NE(nullptr, entity);
    KvMsgResourceLocator* content = KvMsg_CreateResourceLocator(text, 1, strlen(text), strlen(text), 0);
    ASSERT_EQ(0, entity->SetBody(content, "application/octet-stream", "", "base64"));
    KvMsg_DeleteResourceLocator(content);
    if (!writeBack) return;
    std::vector<char> output(1 << 16);
    ASSERT_EQ(0, part->CreateOuputResource(output.data(), static_cast<DWORD>(output.size()), 1, nullptr));
    ASSERT_EQ(0, part->WriteTo(output.data(), 0, 1, 0));
  }
};

// Each writer runs between two readers of the same mail object; the second
// reader must see what a fresh mail object (no kept trees) sees of the
// note, and the writer's effect must be there exactly when it was written.
TEST_F(MimePartTreesTest, AReaderAfterAWriterSeesTheMailAsItIsNow) {
  struct Case {
    const char* what;
    std::function<void(KvMailMessage*)> write;
    const char* present;  // in what the reader sees afterwards
    const char* absent;
  } cases[] = {
      {"a disclaimer written into the text part",
       [](KvMailMessage* mail) {
         KvMIMEBodies bodies;
         ASSERT_EQ(0, mail->GetMIMEBodies(&bodies));
         ASSERT_EQ(0, mail->InsertDisclaimer(KV_INSERT_BODY_BOTTOM, "Added by the gateway", 20, &bodies));
       },
       "Added by the gateway", nullptr},
      {"a disclaimer written through parts of the note that keep no trees",
       [](KvMailMessage* mail) {
         KvMIMEBodies bodies;
         ASSERT_EQ(0, bodies.Initialize(mail->GetNotehandle()));
         ASSERT_EQ(0, mail->InsertDisclaimer(KV_INSERT_BODY_BOTTOM, "Added from outside", 18, &bodies));
       },
       "Added from outside", nullptr},
      {"a cleaned attachment written back",
       [](KvMailMessage* mail) { ReplaceAttachment(mail, "b.bin", "cleaned content", true); }, "cleaned content",
       "second file"},
      {"an attachment changed in the tree and never written",
       [](KvMailMessage* mail) { ReplaceAttachment(mail, "a.bin", "never written", false); }, "first file",
       "never written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NOTEID id = StoreMime(kMail);
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteOpen(mailBox_, id, 0, &note));
    {
      KvMailMessage mail;
      mail.Initialize(note);
      const std::string before = ReadAll(&mail);
      EXPECT_NE(std::string::npos, before.find("second file")) << before;
      EXPECT_GT(mail.GetPartTrees().Size(), 0u) << "the reader's trees are kept for the next one";
      c.write(&mail);
      const std::string after = ReadAll(&mail);
      KvMailMessage fresh;
      fresh.Initialize(note);
      EXPECT_EQ(ReadAll(&fresh), after);
      if (c.present != nullptr) {
        EXPECT_NE(std::string::npos, after.find(c.present)) << after;
      }
      if (c.absent != nullptr) {
        EXPECT_EQ(std::string::npos, after.find(c.absent)) << after;
      }
    }
    NSFNoteClose(note);
  }
}

// Readers that change nothing share one parse per part: the second reader
// takes every tree the first gave back and gives them back again.
TEST_F(MimePartTreesTest, UnchangedTreesAreLentAgain) {
  NOTEID id = StoreMime(kMail);
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(mailBox_, id, 0, &note));
  {
    KvMailMessage mail;
    mail.Initialize(note);
    const std::string first = ReadAll(&mail);
    const size_t kept = mail.GetPartTrees().Size();
    EXPECT_GE(kept, 3u) << "the text part and the two attachments";
    {
      KvMIMEBodies bodies;
      ASSERT_EQ(0, mail.GetMIMEBodies(&bodies));
      for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
        if (bodies[i].IsRealBody() && bodies[i].GetRawContentLen() != 0) {
          ASSERT_EQ(0, bodies[i].ParseRawContent(bodies.bIsSimpleMIMEMail()));
        }
      }
      EXPECT_EQ(0u, mail.GetPartTrees().Size()) << "every tree is lent out";
    }
    EXPECT_EQ(kept, mail.GetPartTrees().Size());
    EXPECT_EQ(first, ReadAll(&mail));
  }
  NSFNoteClose(note);
}

// The trees a finished mail kept go to its heir (the rescan of its
// delivered copy), and a shelf that draws on the heir lends them for the
// same bytes only: another mail takes none, the copy takes every one and
// gives them back to its own shelf, and both read what a fresh parse gives.
TEST_F(MimePartTreesTest, AFinishedMailLeavesItsTreesToTheRescanOfItsCopy) {
  const char kOther[] =
      "From: carol@example.com\r\nTo: bob@example.com\r\nSubject: other\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\n\r\nNothing in common.\r\n";
  const NOTEID mailId = StoreMime(kMail);
  const NOTEID otherId = StoreMime(kOther);
  // What the document reads through `shelf` (null: a shelf of its own), and,
  // with `heir`, what it leaves there.
  auto read = [this](NOTEID id, std::shared_ptr<KvMimePartTrees> shelf, std::shared_ptr<KvMimePartTrees> heir) {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(mailBox_, id, 0, &note) != NOERROR) return std::string("<no note>");
    std::string seen;
    {
      KvMailMessage mail;
      mail.Initialize(note);
      mail.SharePartTrees(shelf);
      mail.HandPartTreesTo(heir);
      seen = ReadAll(&mail);
    }
    NSFNoteClose(note);
    return seen;
  };
  const std::string fresh = read(mailId, nullptr, nullptr);
  const std::string otherFresh = read(otherId, nullptr, nullptr);

  auto heir = std::make_shared<KvMimePartTrees>();
  EXPECT_EQ(fresh, read(mailId, nullptr, heir));
  const size_t left = heir->Size();
  EXPECT_GE(left, 3u) << "the text part and the two attachments";

  auto otherShelf = std::make_shared<KvMimePartTrees>();
  otherShelf->SetSource(heir);
  EXPECT_EQ(otherFresh, read(otherId, otherShelf, nullptr));
  EXPECT_EQ(left, heir->Size()) << "no tree of other bytes is taken";

  auto copyShelf = std::make_shared<KvMimePartTrees>();
  copyShelf->SetSource(heir);
  EXPECT_EQ(fresh, read(mailId, copyShelf, nullptr));
  EXPECT_EQ(0u, heir->Size()) << "the copy took every tree";
  EXPECT_EQ(left, copyShelf->Size()) << "and gave them back to its own shelf";
}

// A message bound to a note again reads through a shelf of its own: not
// through one it was lent for the note before (shared with another holder,
// or held by the message alone but drawing on another shelf), nor with the
// trees its own shelf kept; the first note bound reads as a fresh parse.
TEST_F(MimePartTreesTest, AMessageBoundAgainReadsThroughAShelfOfItsOwn) {
  const NOTEID id = StoreMime(kMail);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteOpen(mailBox_, id, 0, &note));
  std::string fresh;
  auto heir = std::make_shared<KvMimePartTrees>();
  {
    KvMailMessage mail;
    mail.Initialize(note);
    mail.HandPartTreesTo(heir);
    fresh = ReadAll(&mail);
  }
  const size_t left = heir->Size();
  ASSERT_GE(left, 3u);

  KvMailMessage mail;
  mail.Initialize(note);
  EXPECT_EQ(fresh, ReadAll(&mail));
  EXPECT_EQ(left, heir->Size());
  mail.Initialize(note);
  EXPECT_EQ(0u, mail.GetPartTrees().Size()) << "the trees of the note before are not kept";
  {
    auto drawing = std::make_shared<KvMimePartTrees>();
    drawing->SetSource(heir);
    mail.SharePartTrees(drawing);  // the message holds it alone after this scope
  }
  mail.Initialize(note);
  EXPECT_EQ(fresh, ReadAll(&mail));
  EXPECT_EQ(left, heir->Size()) << "nothing drawn through the shelf lent before";

  auto shared = std::make_shared<KvMimePartTrees>();
  mail.Initialize(note);
  mail.SharePartTrees(shared);
  EXPECT_EQ(fresh, ReadAll(&mail));
  const size_t kept = shared->Size();
  mail.Initialize(note);
  EXPECT_NE(shared.get(), &mail.GetPartTrees());
  EXPECT_EQ(fresh, ReadAll(&mail));
  EXPECT_EQ(kept, shared->Size()) << "nothing taken from or given to the shelf shared before";
  NSFNoteClose(note);
}

// A freshly parsed tree of a small text part, standing for any part.
KvMsgMessage* ParsedSmallPart() {
  static const std::string text = "Content-Type: text/plain\r\n\r\nsmall\r\n";
  KvMsgMessage* message = KvMsg_CreateMailMessage(0);
  message->Parse(KvMsg_CreateResourceLocator(text.data(), KVMSG_RESOURCE_MEMORY, text.size(), text.size(), 1));
  return message;
}

// The kept trees stay within the budget: a tree given back past it is
// deleted, and a tree taken out makes room again.
TEST(MimePartTreesBudget, TreesPastTheBudgetAreDeleted) {
  ASSERT_TRUE(KvEnsureMimeLibrary());
  // Keys standing for large parts: each costs a little over a third of the budget.
  const size_t large = KvMimePartTrees::kBudget / 6;
  KvMimePartTrees trees;
  for (char key = 'a'; key <= 'd'; ++key) trees.GiveBack(std::string(large, key), ParsedSmallPart());
  EXPECT_EQ(2u, trees.Size());
  EXPECT_EQ(nullptr, trees.Take(std::string(large, 'c'))) << "deleted past the budget";
  KvMsgMessage* first = trees.Take(std::string(large, 'a'));
  ASSERT_NE(nullptr, first);
  trees.GiveBack(std::string(large, 'e'), ParsedSmallPart());
  KvMsgMessage* later = trees.Take(std::string(large, 'e'));
  EXPECT_NE(nullptr, later) << "the room of a tree taken out";
  if (later != nullptr) KvMsg_DeleteMailMessage(later);
  KvMsg_DeleteMailMessage(first);
}

// A shelf lent from one document to the next keeps what the latest
// documents gave back: past the cost asked for, the trees given back
// earliest go first, down to three quarters of it, and a tree taken and
// given back again counts as new.
TEST(MimePartTreesBudget, TheTreesGivenBackEarliestGoFirst) {
  ASSERT_TRUE(KvEnsureMimeLibrary());
  const size_t length = 100;
  const size_t one = 2 * length + KvMimePartTrees::kTreeCost;  // what one of these trees costs
  auto key = [length](char c) { return std::string(length, c); };
  KvMimePartTrees trees;
  for (char c : {'a', 'b', 'c'}) {
    trees.NextDocument();
    trees.GiveBack(key(c), ParsedSmallPart());
  }
  trees.NextDocument();
  KvMsgMessage* taken = trees.Take(key('a'));
  ASSERT_NE(nullptr, taken);
  trees.GiveBack(key('a'), taken);  // 'b' is now the earliest
  trees.DropOldest(3 * one);
  EXPECT_EQ(3u, trees.Size()) << "within the cost: nothing goes";
  trees.DropOldest(3 * one - 1);  // three quarters of it hold two trees
  EXPECT_EQ(2u, trees.Size());
  struct Case {
    char key;
    bool kept;
  } cases[] = {{'a', true}, {'b', false}, {'c', true}};
  for (const Case& c : cases) {
    KvMsgMessage* message = trees.Take(key(c.key));
    EXPECT_EQ(c.kept, message != nullptr) << c.key;
    if (message != nullptr) KvMsg_DeleteMailMessage(message);
  }
}

// Trees kept under one hash are told apart by their bytes: a part whose
// bytes share a hash with a kept tree's (a collision, or a hash carried
// over from other bytes) takes no tree but the one parsed from its own.
TEST(MimePartTreesBudget, ATreeIsFoundByItsBytesNotByItsHash) {
  ASSERT_TRUE(KvEnsureMimeLibrary());
  auto parsed = [](const std::string& text) {
    KvMsgMessage* message = KvMsg_CreateMailMessage(0);
    message->Parse(KvMsg_CreateResourceLocator(text.data(), KVMSG_RESOURCE_MEMORY, text.size(), text.size(), 1));
    return message;
  };
  const std::string first = "Content-Type: text/plain\r\n\r\nfirst\r\n";
  const std::string second = "Content-Type: text/plain\r\n\r\nsecond\r\n";
  const size_t shared = 42;  // one hash for both
  KvMimePartTrees trees;
  KvMsgMessage* firstTree = parsed(first);
  KvMsgMessage* secondTree = parsed(second);
  trees.GiveBack(first, shared, firstTree);
  trees.GiveBack(second, shared, secondTree);
  EXPECT_EQ(nullptr, trees.Take(first + "x", shared)) << "other bytes, same hash";
  EXPECT_EQ(nullptr, trees.Take(first, shared + 1)) << "the same bytes under another hash are not looked at";
  struct Case {
    const std::string* bytes;
    KvMsgMessage* tree;
  } cases[] = {{&second, secondTree}, {&first, firstTree}};
  for (const Case& c : cases) {
    KvMsgMessage* taken = trees.Take(*c.bytes, shared);
    EXPECT_EQ(c.tree, taken) << *c.bytes;
    if (taken != nullptr) KvMsg_DeleteMailMessage(taken);
  }
  EXPECT_EQ(0u, trees.Size());
  // The one-argument calls hash the bytes themselves.
  trees.GiveBack(first, parsed(first));
  KvMsgMessage* again = trees.Take(first, KvMimePartTrees::HashOf(first));
  EXPECT_NE(nullptr, again);
  if (again != nullptr) KvMsg_DeleteMailMessage(again);
}

}  // namespace
