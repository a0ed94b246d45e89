// Tests of the mail message: classification, recipient lists, sender,
// priority, RFC822 header items, caches, and text insertion into the
// subject and into rich-text bodies.
#include <algorithm>
#include <string>
#include <vector>

#include "KvMailMessage.h"
#include "KvRichText.h"
#include "model_fixture.h"
#include "notes/compound.h"
#include "notes/nsfitem.h"
#include "notes/ods.h"
#include "notes/osenv.h"

namespace {

// Tests work on the note and database of the model fixture. The helpers read items back through
// the Notes API instead of through KvMailMessage, so a writer of that class is not checked by its
// own reader.
class MailMessageTest : public ModelTest {
 protected:
  std::vector<std::string> ListOf(const char* item) {
    std::vector<std::string> entries;
    // An item that is not there yields no entries, and the result is an empty list rather than an
    // error.
    WORD count = NSFItemGetTextListEntries(note_, item);
    for (WORD i = 0; i < count; ++i) {
      char buffer[256];
      WORD n = NSFItemGetTextListEntry(note_, item, i, buffer, sizeof(buffer));
      entries.emplace_back(buffer, n);
    }
    return entries;
  }
  std::string Text(const char* item) {
    char buffer[1024];
    WORD n = NSFItemGetText(note_, item, buffer, sizeof(buffer));
    return std::string(buffer, n);
  }
  // The plain text of every "Body" item.
  std::string BodyText() {
    KvRichTexts bodies;
    // The marker keeps a note without a rich-text body apart from one whose body is empty, and it
    // shows up in the failure messages that print the body.
    if (bodies.Initialize(note_, "Body", 0) != NOERROR) return "<no body>";
    std::string text(8192, '\0');
    bodies.GetBodyContent2Buf(&text[0], static_cast<unsigned>(text.size()));
    // The buffer starts out filled with zeros. Returning it through c_str ends the string at the
    // first of them and drops the unused rest of the 8192 bytes.
    return text.c_str();
  }
  void RichBody(const std::string& text) {
    // Each call adds a further "Body" item and does not replace an earlier one; the test of a body
    // stored as several items relies on this. A failing ASSERT here leaves the helper, not the
    // test that called it.
    HCOMPOUNDTEXT compound;
    ASSERT_EQ(NOERROR, CompoundTextCreate(note_, "Body", &compound));
    COMPOUNDSTYLE style;
    CompoundTextInitStyle(&style);
    DWORD id;
    ASSERT_EQ(NOERROR, CompoundTextDefineStyle(compound, "", &style, &id));
    ASSERT_EQ(NOERROR, CompoundTextAddTextExt(compound, id, DEFAULT_FONT_ID, text.data(),
                                              static_cast<DWORD>(text.size()), "\r\n", 2, nullptr));
    ASSERT_EQ(NOERROR, CompoundTextClose(compound, nullptr, nullptr, nullptr, 0));
  }
};

TEST_F(MailMessageTest, ClassificationByFormOrTheThreeHeaderItems) {
  // The names Memo and Reply are enough by themselves and are compared with case: "memo" without
  // the headers is not mail. With the three headers another form will do, as Notice shows, but
  // without a Form item even they do not make a mail.
  struct Case {
    const char* form;  // null: no Form item
    bool headers;      // From, SendTo and Subject present
    bool mail;
  } cases[] = {
      {"Memo", false, true}, {"Reply", false, true}, {"memo", false, false},
      {"memo", true, true},  {"Notice", true, true}, {nullptr, true, false},
  };
  for (const Case& c : cases) {
    // A new note for each case keeps the items of one case from deciding the next.
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
    if (c.form) NSFItemSetText(note, "Form", c.form, MAXWORD);
    if (c.headers) {
      NSFItemSetText(note, "From", "CN=A/O=X", MAXWORD);
      NSFItemCreateTextList(note, "SendTo", "b@x.com", MAXWORD);
      NSFItemSetText(note, "Subject", "s", MAXWORD);
    }
    KvMailMessage mail;
    mail.Initialize(note);
    EXPECT_EQ(c.mail, mail.IsMail()) << (c.form ? c.form : "<none>") << " headers " << c.headers;
    NSFNoteClose(note);
  }
}

TEST_F(MailMessageTest, RecipientWritersSplitAndStoreEachAddressOnce) {
  KvMailMessage mail;
  mail.Initialize(note_);
  // Both separators occur, and "a" comes twice. The second "a" is dropped and the order of first
  // appearance stays, which gives a, b, c.
  std::string text = "a,b;c,a";
  EXPECT_EQ(0, mail.SetRecipients(text.data(), static_cast<int>(text.size())));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), ListOf("Recipients"));
  // A second write replaces the list.
  EXPECT_EQ(0, mail.SetRecipients("d", 1));
  EXPECT_EQ((std::vector<std::string>{"d"}), ListOf("Recipients"));
  KvTextList list;
  // A missing copy list is reported as an error and not as an empty list. The same list object is
  // then filled once the item exists.
  EXPECT_EQ(KV_MAIL_ERR_GET_CC, mail.GetCC(&list));
  EXPECT_EQ(0, mail.SetCC("x;y", 3));
  EXPECT_EQ(0, mail.GetCC(&list));
  EXPECT_EQ(2, list.GetCount());
}

TEST_F(MailMessageTest, SenderGetsTheDomainOnlyWhenItHasNoAtSign) {
  KvMailMessage mail;
  mail.Initialize(note_);
  ASSERT_EQ(NOERROR, mail.SetSender("alice", 5));
  EXPECT_EQ("alice", Text("Principal"));
  NSFItemSetText(note_, "FromDomain", "acme.com", MAXWORD);
  char buffer[64];
  EXPECT_EQ(0, mail.GetSender(buffer, sizeof(buffer)));
  EXPECT_STREQ("alice@acme.com", buffer);
  // FromDomain is still set, but this sender already has an '@' and is returned as it stands.
  mail.SetSender("bob@x.org", 9);
  mail.GetSender(buffer, sizeof(buffer));
  EXPECT_STREQ("bob@x.org", buffer);
  // A short buffer is cut, never overrun.
  char small[4];
  mail.GetSender(small, sizeof(small));
  EXPECT_STREQ("bob", small);
}

TEST_F(MailMessageTest, DeliveryPriorityWritesDeletesOrIgnores) {
  KvMailMessage mail;
  mail.Initialize(note_);
  EXPECT_EQ(0, mail.SetDeliveryPriority(0));
  EXPECT_EQ("H", Text("DeliveryPriority"));
  // A value outside 0 to 2 is tried while "H" is stored, so ignoring it can be told from deleting
  // the item or writing another value; the call still returns 0.
  EXPECT_EQ(0, mail.SetDeliveryPriority(5));
  EXPECT_EQ("H", Text("DeliveryPriority"));
  EXPECT_EQ(0, mail.SetDeliveryPriority(2));
  EXPECT_EQ("L", Text("DeliveryPriority"));
  // Normal priority is expressed by having no item. "L" is stored at this point, so its absence
  // afterwards proves a deletion.
  EXPECT_EQ(0, mail.SetDeliveryPriority(1));
  EXPECT_FALSE(NSFItemIsPresent(note_, "DeliveryPriority", 16));
}

TEST_F(MailMessageTest, HeaderItemsOnlyOnMIMEMail) {
  KvMailMessage mail;
  mail.Initialize(note_);
  EXPECT_EQ(0, mail.IsRFC822Message());
  // On a note that is not MIME mail the header calls return 0 without doing anything. A result of
  // 0 therefore does not prove that an item was written, and GetMailer leaves the caller's text
  // alone.
  EXPECT_EQ(0, mail.AddXHeader("X_Test", "v", "X-Test"));
  EXPECT_FALSE(NSFItemIsPresent(note_, "X_Test", 6));
  std::string text = "kept";
  EXPECT_EQ(0, mail.GetMailer(&text));
  EXPECT_EQ("kept", text);

  // A MIME body: the header item is written and read back, line breaks cut.
  std::string part(40, '\0');
  Append("Body", TYPE_MIME_PART, part);
  // The mail was bound before the MIME item was added and is not bound again, so the earlier
  // answer of 0 must not be kept for the note.
  ASSERT_EQ(1, mail.IsRFC822Message());
  // On MIME mail a missing header item is an error, whereas the same call returned 0 before the
  // body was there.
  EXPECT_EQ(KV_MAIL_ERR_RFC822_ITEM, mail.GetMailer(&text));
  // With its line break kept, the value would continue as a header line of its own beginning with
  // "Bcc:". Only the CR and LF are removed; the rest of the text stays in the value.
  EXPECT_EQ(NOERROR, mail.AddXHeader("X_KV_Test", "yes\r\nBcc: evil@x", "X-KV-Test"));
  EXPECT_EQ(0, mail.GetRFC822Text("X_KV_Test", &text));
  // The value is the header body; CR and LF never reach it.
  EXPECT_EQ("yesBcc: evil@x", text);
  EXPECT_EQ(1, mail.IsSMTPFromNotes());
  NSFItemSetText(note_, "$SMTPNotFromNotes", "1", 1);
  EXPECT_EQ(0, mail.IsSMTPFromNotes());
}

// A document with attachments in a database under notes.ini's
// QuickPlaceSubdirectory is never MIME mail. One mail object is bound to each
// note in turn: the setting and the database count for the note bound now,
// not for the one before, and asking twice gives the same answer.
TEST_F(MailMessageTest, QuickPlaceAttachmentsAreDocumentsForTheNoteBoundNow) {
  // A second database beside the fixture's model.nsf, so that the same setting can match the one
  // and not the other.
  ASSERT_EQ(NOERROR, NSFDbCreate("qplace.nsf", DBCLASS_NOTEFILE, FALSE));
  DBHANDLE place = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen("qplace.nsf", &place));
  struct Case {
    // The setting matches a database whose path starts with it: "qpl" covers qplace.nsf and
    // "model" covers model.nsf, while an empty setting covers nothing. An answer of 0 needs both a
    // match and an attachment. Neighbouring rows alternate, 0, 1, 0, so an answer kept from the
    // note before would show.
    const char* setting;
    DBHANDLE db;
    bool attachment;  // a $FILE item beside the MIME part
    int mime;
  } cases[] = {
      {"qpl", place, true, 0},  {"qpl", db_, true, 1},     {"qpl", place, true, 0},
      {"", place, true, 1},     {"qpl", place, false, 1},  {"model", place, true, 1},
      {"model", db_, true, 0},  {"qpl", place, true, 0},
  };
  KvMailMessage mail;
  for (const Case& c : cases) {
    OSSetEnvironmentVariable("QuickPlaceSubdirectory", c.setting);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteCreate(c.db, &note));
    std::string part(40, '\0');
    NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, part.data(), static_cast<DWORD>(part.size()));
    if (c.attachment) NSFItemSetText(note, "$FILE", "report.txt", MAXWORD);
    mail.Initialize(note);
    const char* where = c.db == place ? "qplace.nsf" : "model.nsf";
    EXPECT_EQ(c.mime, mail.IsRFC822Message()) << c.setting << " " << where << " " << c.attachment;
    EXPECT_EQ(c.mime, mail.IsRFC822Message()) << c.setting << " " << where << " asked again";
    NSFNoteClose(note);
  }
  // The setting outlives this test, so it is emptied again to keep it from deciding the MIME check
  // in later ones.
  OSSetEnvironmentVariable("QuickPlaceSubdirectory", "");
  NSFDbClose(place);
}

// A scan of one database asks once whether it lies under
// QuickPlaceSubdirectory and tells each bound note: the told answer decides
// the MIME check of that note alone, the next note bound asks again.
TEST_F(MailMessageTest, QuickPlaceAnswerToldHoldsForTheNoteBoundNow) {
  const struct {
    const char* setting;
    const char* path;
    bool inside;
  } paths[] = {{"qpl", "qplace.nsf", true}, {"qpl", "model.nsf", false}, {"", "qplace.nsf", false},
               {"model", "model.nsf", true}};
  for (const auto& c : paths) {
    OSSetEnvironmentVariable("QuickPlaceSubdirectory", c.setting);
    // Needs neither a note nor a mail object, which is what lets a scan ask once for a whole
    // database.
    EXPECT_EQ(c.inside, KvMailMessage::IsQuickPlacePath(c.path)) << c.setting << " " << c.path;
  }
  OSSetEnvironmentVariable("QuickPlaceSubdirectory", "qpl");
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  std::string part(40, '\0');
  NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, part.data(), static_cast<DWORD>(part.size()));
  NSFItemSetText(note, "$FILE", "report.txt", MAXWORD);
  KvMailMessage mail;
  mail.Initialize(note);
  // The setting is "qpl" and the note lies in model.nsf, so a lookup would say no. The 0 that
  // follows can come only from what was told here.
  mail.KnowQuickPlaceDatabase(true);
  EXPECT_EQ(0, mail.IsRFC822Message()) << "told: under the folder";
  mail.Initialize(note);
  EXPECT_EQ(1, mail.IsRFC822Message()) << "bound again: model.nsf is not under qpl";
  mail.KnowQuickPlaceDatabase(false);
  // This setting would turn the answer to 0 if the mail looked it up, as a row of the test before
  // shows for model.nsf with an attachment. The 1 that follows proves that the told answer still
  // holds.
  OSSetEnvironmentVariable("QuickPlaceSubdirectory", "model");
  EXPECT_EQ(1, mail.IsRFC822Message()) << "told: not under the folder, whatever the file says now";
  NSFNoteClose(note);
  OSSetEnvironmentVariable("QuickPlaceSubdirectory", "");
}

TEST_F(MailMessageTest, CachesAnswerNameSizeAndRecordMatches) {
  KvMailMessage mail;
  mail.Initialize(note_);
  mail.AddReplacedTxtAttachment("a.txt", 10);
  // Name and size must both agree; the next two lines change one of them at a time.
  EXPECT_TRUE(mail.IsReplacedTxtAttachment("a.txt", 10));
  EXPECT_FALSE(mail.IsReplacedTxtAttachment("a.txt", 11));
  EXPECT_FALSE(mail.IsReplacedTxtAttachment("b.txt", 10));
  FILEOBJECT object = {};
  object.FileSize = 7;
  mail.AddNoPlainTextAttachment(object);
  EXPECT_TRUE(mail.IsNoPlainTextAttachment(object));
  // A difference in the size field alone makes it another attachment.
  object.FileSize = 8;
  EXPECT_FALSE(mail.IsNoPlainTextAttachment(object));
  // Cached texts are found by their whole file object and freed with the mail.
  static int freed = 0;
  {
    // The inner block ends the life of this mail, so the count can be checked before and after its
    // destructor runs.
    KvMailMessage holder;
    holder.Initialize(note_);
    KvMailAttachmentTEXT* record = new KvMailAttachmentTEXT;
    record->fileObject = object;
    record->rawText = static_cast<char*>(malloc(4));
    // No real texts are needed: the pointer carries the address of the counter, and the free
    // function adds one through it. The record belongs to the mail once it has been added, so the
    // test does not delete it.
    record->texts = reinterpret_cast<VecTextData*>(&freed);
    record->freeTexts = [](VecTextData* texts) { ++*reinterpret_cast<int*>(texts); };
    holder.AddMailAttachmentText(record);
    EXPECT_EQ(1u, holder.GetMailAttachmentTexts().size());
    EXPECT_EQ(record, holder.FindMailAttachmentText(object));
    // The record was stored with a size of 8, so a lookup with 7 must give null rather than a near
    // match.
    object.FileSize = 7;
    EXPECT_EQ(nullptr, holder.FindMailAttachmentText(object));
    EXPECT_EQ(0, freed);
  }
  EXPECT_EQ(1, freed);
}

// A save left waiting is stored by whatever update of the note comes next,
// once: StorePendingSave then writes nothing more; with nothing after it,
// StorePendingSave stores it; a mail that lets no save wait saves at once.
TEST_F(MailMessageTest, ASaveThatWaitsIsStoredOnceByTheNextUpdate) {
  // What happens to the note between a save that waits and StorePendingSave. Two of these go
  // through the mail and one goes past it straight to the API.
  enum class Next { kNothing, kSave, kPlainUpdate, kScanMark };
  struct Case {
    const char* name;
    bool mayWait;
    Next next;
  } cases[] = {
      {"nothing after it", true, Next::kNothing},
      {"the mail's own save", true, Next::kSave},
      {"an update of the note through the API", true, Next::kPlainUpdate},
      {"the scanning mark's save", true, Next::kScanMark},
      {"no save may wait", false, Next::kNothing},
  };
  // The note has to be in the database first, because the stored text is read back by its ID.
  NOTEID id = Store();
  // Opens the note a second time from the database, so it shows what was stored and not the items
  // changed in memory on note_. A missing item and a missing note get texts of their own.
  auto storedText = [this, id](const char* item) {
    NOTEHANDLE stored = NULLHANDLE;
    if (NSFNoteOpen(db_, id, 0, &stored) != NOERROR) return std::string("<no note>");
    char buffer[256] = {0};
    std::string text = NSFItemIsPresent(stored, item, static_cast<WORD>(strlen(item)))
                           ? std::string(buffer, NSFItemGetText(stored, item, buffer, sizeof(buffer)))
                           : "<absent>";
    NSFNoteClose(stored);
    return text;
  };
  // The sequence number in the note's OID goes up by one with each update, which makes it a
  // counter of the writes.
  auto sequence = [this]() {
    OID oid = {};
    NSFNoteGetInfo(note_, _NOTE_OID, &oid);
    return oid.Sequence;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvMailMessage mail;
    mail.Initialize(note_);
    mail.LetSavesWait(c.mayWait);
    // The cases share one note, so from the second case on the database still holds the name of
    // the case before. A save that waits must leave that value in place.
    const std::string earlier = storedText("Verdict");
    ASSERT_EQ(NOERROR, NSFItemSetText(note_, "Verdict", c.name, MAXWORD));
    const DWORD before = sequence();
    ASSERT_EQ(NOERROR, mail.SaveOrLetWait(UPDATE_FORCE));
    EXPECT_EQ(c.mayWait, mail.HasPendingSave());
    EXPECT_EQ(c.mayWait ? earlier : std::string(c.name), storedText("Verdict"));
    switch (c.next) {
      case Next::kNothing:
        break;
      case Next::kSave:
        ASSERT_EQ(NOERROR, mail.Save(0));
        break;
      case Next::kPlainUpdate:
        // This update does not pass through the mail object. StorePendingSave has to find out that
        // the note was stored already, or the sequence would rise by two.
        ASSERT_EQ(NOERROR, NSFNoteUpdate(note_, 0));
        break;
      case Next::kScanMark:
        ASSERT_EQ(NOERROR, mail.SetScanMark(true));
        break;
    }
    // Called in every case, also when the save is already done; then it has to succeed without
    // writing.
    ASSERT_EQ(NOERROR, mail.StorePendingSave());
    EXPECT_FALSE(mail.HasPendingSave());
    EXPECT_EQ(c.name, storedText("Verdict"));
    EXPECT_EQ(before + 1, sequence()) << "one update stored the note";
    ASSERT_EQ(NOERROR, mail.StorePendingSave());
    EXPECT_EQ(before + 1, sequence()) << "nothing is left to store";
    // Takes the scanning mark off the shared note so that it does not carry over into the next
    // case.
    NSFItemDelete(note_, "ZRN_Skip_Mail", 13);
  }
}

TEST_F(MailMessageTest, TextFieldsAndRichTextAreCollected) {
  NSFItemSetText(note_, "Subject", "hello", MAXWORD);
  NSFItemCreateTextList(note_, "Names", "a", MAXWORD);
  NSFItemAppendTextList(note_, "Names", "b", MAXWORD, FALSE);
  RichBody("rich");
  KvMailMessage mail;
  mail.Initialize(note_);
  KvRichTexts bodies;
  std::string text;
  EXPECT_EQ(0, mail.GetAllTextField(&bodies, &text));
  // A list's entries each on a line, as the client lists them: never run
  // into one word.
  EXPECT_EQ("hello\na\nb", text);
  EXPECT_EQ(1u, bodies.GetCount());
  // An empty list of forms selects no note; it does not mean every form.
  EXPECT_FALSE(mail.IsFormNeedScan({}));
  NSFItemSetText(note_, "Form", "Memo", MAXWORD);
  // Here the form name is compared without regard to case, unlike the test for mail, where "memo"
  // is not "Memo".
  EXPECT_TRUE(mail.IsFormNeedScan({"memo"}));
  text.clear();
  KvRichTexts none;
  // A note whose form is not in the list is not an error: the call returns 0 and adds nothing.
  EXPECT_EQ(0, mail.GetNoteBodiesByForms({"Reply"}, true, &none, &text));
  EXPECT_TRUE(text.empty());
}

// The "Body" items that are not rich text are the body's texts too (the
// client shows a text or a text list "Body" all the same); rich text and
// items of other names are not among them.
TEST_F(MailMessageTest, BodyItemsOfTextAreReadBesideTheRichText) {
  RichBody("rich");
  // The item is appended because setting the text would replace the "Body" that is already there.
  // The list below is named "BODY" to show that case does not matter, and "Bodies" that the whole
  // name must match.
  NSFItemAppend(note_, 0, "Body", 4, TYPE_TEXT, "the falcon plans", 16);
  Append("BODY", TYPE_TEXT_LIST, TextList({"first", "falcon"}));
  NSFItemSetText(note_, "Bodies", "other field", MAXWORD);
  NSFItemSetText(note_, "Subject", "subject", MAXWORD);
  KvMailMessage mail;
  mail.Initialize(note_);
  // Text left in the string by the caller must be replaced, not added to.
  std::string text = "left over";
  EXPECT_EQ(0, mail.GetNoteBodyTexts(&text));
  EXPECT_EQ("the falcon plans\nfirst\nfalcon", text);
  // One delete for each of the three items named Body, whatever their type, so that the second
  // half starts without a text body.
  NSFItemDelete(note_, "Body", 4);
  NSFItemDelete(note_, "Body", 4);
  NSFItemDelete(note_, "Body", 4);
  RichBody("rich only");
  EXPECT_EQ(0, mail.GetNoteBodyTexts(&text));
  EXPECT_EQ("", text);
}

TEST_F(MailMessageTest, SubjectInsertionPlacesTextWithoutSeparator) {
  NSFItemSetText(note_, "Subject", "Report", MAXWORD);
  KvMailMessage mail;
  mail.Initialize(note_);
  // The inserted text brings its own space. Nothing is put between it and the subject, which is
  // why "[EXT]" later stands directly before "Report".
  EXPECT_EQ(0, mail.InsertDisclaimer(KV_INSERT_AFTER_SUBJECT, " [ok]", 5, nullptr));
  EXPECT_EQ(0, mail.InsertDisclaimer(KV_INSERT_BEFORE_SUBJECT, "[EXT]", 5, nullptr));
  EXPECT_EQ("[EXT]Report [ok]", Text("Subject"));
  EXPECT_FALSE(NSFItemIsPresent(note_, "MIMEMailHeaderCharset", 21));
  // A value that is not one of the insert positions is refused, and the subject stays as it was.
  EXPECT_EQ(KV_MAIL_ERR_INSERT, mail.InsertDisclaimer(16, "x", 1, nullptr));
  EXPECT_EQ("[EXT]Report [ok]", Text("Subject"));
  // LMBCS group 0x10 (Japanese) also marks the header charset.
  const char japanese[] = "\x10\x82\xa0";
  EXPECT_EQ(0, mail.InsertDisclaimer(KV_INSERT_AFTER_SUBJECT, japanese, 3, nullptr));
  EXPECT_EQ("214761473", Text("MIMEMailHeaderCharset"));
  // Too long for the subject buffer: unchanged.
  std::string huge(0x8800, 'x');
  // 0x8800 is 34816 characters. The text is refused as a whole instead of being cut, with the same
  // error code as an unknown position.
  EXPECT_EQ(KV_MAIL_ERR_INSERT,
            mail.InsertDisclaimer(KV_INSERT_AFTER_SUBJECT, huge.data(), static_cast<int>(huge.size()), nullptr));
}

TEST_F(MailMessageTest, RichTextBodyGetsTextAtTopAndBottom) {
  RichBody("Dear Bob");
  KvMailMessage mail;
  mail.Initialize(note_);
  EXPECT_EQ(0, mail.InsertDisclaimer(KV_INSERT_BODY_TOP, "TOP NOTICE", 10, nullptr));
  EXPECT_EQ(0, mail.InsertDisclaimer(KV_INSERT_BODY_BOTTOM, "BOTTOM NOTICE", 13, nullptr));
  std::string body = BodyText();
  size_t top = body.find("TOP NOTICE"), middle = body.find("Dear Bob"), bottom = body.find("BOTTOM NOTICE");
  // These checks must come before the comparisons: npos is the largest size_t, so a missing text
  // would otherwise pass as standing after the others.
  ASSERT_NE(std::string::npos, top) << body;
  ASSERT_NE(std::string::npos, middle) << body;
  ASSERT_NE(std::string::npos, bottom) << body;
  EXPECT_LT(top, middle);
  EXPECT_LT(middle, bottom);
  // The note stores and reads back the same way.
  NOTEID id = Store();
  // The note is reopened into the same member, so the fixture is left with a valid handle, and the
  // body is read from the database instead of from memory.
  NSFNoteClose(note_);
  ASSERT_EQ(NOERROR, NSFNoteOpen(db_, id, 0, &note_));
  EXPECT_EQ(body, BodyText());
}

TEST_F(MailMessageTest, TopInsertionWithoutBodyGivesTheTextAlone) {
  KvMailMessage mail;
  mail.Initialize(note_);
  EXPECT_EQ(0, mail.InsertDisclaimer(KV_INSERT_BODY_TOP, "only", 4, nullptr));
  EXPECT_NE(std::string::npos, BodyText().find("only"));
  WORD type = 0;
  NSFItemInfo(note_, "Body", 4, nullptr, &type, nullptr, nullptr);
  // The body made for a note without one has to be rich text, not a plain text item.
  EXPECT_EQ(TYPE_COMPOSITE, type);
}

TEST_F(MailMessageTest, TopInsertionKeepsEveryBodyItemInOrder) {
  // A body stored as several items (a large Notes body) becomes one item
  // with the text first and all earlier items after it, in order.
  RichBody("first part");
  RichBody("second part");
  KvMailMessage mail;
  mail.Initialize(note_);
  EXPECT_EQ(0, mail.InsertDisclaimer(KV_INSERT_BODY_TOP, "NOTICE", 6, nullptr));
  KvRichTexts bodies;
  ASSERT_EQ(NOERROR, bodies.Initialize(note_, "Body", 0));
  // The count shows that the two items were merged; a third item placed before them would give the
  // same reading order.
  EXPECT_EQ(1u, bodies.GetCount());
  std::string body = BodyText();
  EXPECT_LT(body.find("NOTICE"), body.find("first part")) << body;
  EXPECT_LT(body.find("first part"), body.find("second part")) << body;
}

TEST_F(MailMessageTest, MIMEBodyWithoutPartsIsRefused) {
  Append("Body", TYPE_MIME_PART, std::string(40, '\0'));
  KvMailMessage mail;
  mail.Initialize(note_);
  // The zero-filled item marks the note as MIME mail but holds no usable part. The insertion has
  // to report an error.
  EXPECT_EQ(KV_MAIL_ERR_INSERT, mail.InsertDisclaimer(KV_INSERT_BODY_TOP, "x", 1, nullptr));
}

}  // namespace

namespace {

// Collects the signatures of a rich-text item's records and the NOTELINKs
// of its export links.
struct RecordScan {
  // Record types in the order they are met.
  std::vector<WORD> signatures;
  std::vector<NOTELINK> exported;
};
// Called by EnumCompositeBuffer for each record, with the RecordScan passed through as context.
// Returning NOERROR keeps the walk going to the end of the item.
STATUS ScanRecord(char* record, WORD type, DWORD, void* context) {
  RecordScan* scan = static_cast<RecordScan*>(context);
  scan->signatures.push_back(type);
  if (type == SIG_CD_LINKEXPORT2) {
    CDLINKEXPORT2 link;
    void* in = record;
    // The record lies in the item in its stored layout, so it is converted rather than cast. The
    // call moves the pointer it is given, which is why a copy of the record pointer is passed.
    ODSReadMemory(&in, _CDLINKEXPORT2, &link, 1);
    scan->exported.push_back(link.NoteLink);
  }
  return NOERROR;
}

TEST_F(MailMessageTest, TopInsertionTurnsDocumentLinksIntoExportLinks) {
  NOTELINK target = {};
  // Two fields get values of their own, so the later comparison cannot succeed against a link that
  // was left all zero.
  target.File.Innards[0] = 0x1234;
  target.Note.File.Innards[0] = 0xABCD;
  HCOMPOUNDTEXT compound;
  ASSERT_EQ(NOERROR, CompoundTextCreate(note_, "Body", &compound));
  COMPOUNDSTYLE style;
  CompoundTextInitStyle(&style);
  DWORD id;
  CompoundTextDefineStyle(compound, "", &style, &id);
  CompoundTextAddTextExt(compound, id, DEFAULT_FONT_ID, "see", 3, "\r\n", 2, nullptr);
  ASSERT_EQ(NOERROR, CompoundTextAddLinkSA(compound, note_, &target, "the report"));
  ASSERT_EQ(NOERROR, CompoundTextClose(compound, nullptr, nullptr, nullptr, 0));
  KvMailMessage mail;
  mail.Initialize(note_);
  ASSERT_EQ(0, mail.InsertDisclaimer(KV_INSERT_BODY_TOP, "NOTICE", 6, nullptr));
  BLOCKID value;
  DWORD length = 0;
  // This reads one "Body" item, which is enough because inserting at the top leaves the body as a
  // single item.
  ASSERT_EQ(NOERROR, NSFItemInfo(note_, "Body", 4, nullptr, nullptr, &value, &length));
  RecordScan scan;
  ASSERT_EQ(NOERROR, EnumCompositeBuffer(value, length, ScanRecord, &scan));
  EXPECT_EQ(0, std::count(scan.signatures.begin(), scan.signatures.end(), SIG_CD_LINK));
  ASSERT_EQ(1u, scan.exported.size());
  // Comparing the bytes of the whole NOTELINK shows that the target came through the change of
  // record type unaltered.
  EXPECT_EQ(0, memcmp(&target, &scan.exported[0], sizeof(target)));
  std::string body = BodyText();
  EXPECT_LT(body.find("NOTICE"), body.find("see")) << body;
}

}  // namespace
