// scanner_attach_test.cpp - the attachment services on deposited mails and
// parsed MIME messages: entities loaded into memory and into temporary
// files, removal and the text notice that replaces a removed attachment,
// removal (or emptying) of MIME entities, rewriting a changed MIME part and
// decoding MIME attachment names.
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "KvAttachment.h"
#include "KvMIMEBody.h"
#include "KvOleObj.h"
#include "notes/nls.h"
#include "notes/sa_faults.h"
#include "probe_scanner.h"
#include "scanner_fixture.h"

namespace {

// Checks the attachment services on two kinds of content: files attached to a stored note, reached
// through KvAttachments, and entities of a MIME message parsed in memory. One scanner per test
// loads, removes, replaces or rewrites parts, and the results are read back from the note, from
// the message written out again and from the scanner's temporary folder. SetUp has to set that
// folder before a service writes to it, and tests that use it expect it to be empty at the end.
// Tests that change a note build a new list of its parts before they go on.
const char kNotesMail[] =
    "From     \"CN=Alice Sender/O=Acme\"\n"
    "To       \"bob@example.com\"\n"
    "Subject  \"files\"\n"
    "Text     \"two files attached\"\n"
    "Attach   \"first.txt\" \"first.txt\"\n"
    "Attach   \"second.bin\" \"Second File.bin\"\n";

class ScannerAttachTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    // A fatal failure in the base's SetUp only returns from that function, so it is tested here
    // before the files and the scanner are prepared.
    if (HasFatalFailure()) return;
    WriteFile("first.txt", "first file content");
    WriteFile("second.bin", std::string("\x01\x02second\x00binary", 15));
    // Gives the scanner its temporary folder, the one TempFiles looks into.
    scanner_._loadServerSetting(Key("local", {Text("MailScanTempDir", "scantmp")}));
  }
  void TearDown() override {
    NotesSAClearFailures();
    ScannerTest::TearDown();
  }
  // Files left in the scanner's temporary folder.
  std::vector<std::string> TempFiles() {
    std::vector<std::string> names;
    DIR* folder = opendir(scanner_.GetTempDir());
    // A folder that cannot be opened counts as holding no files.
    if (!folder) return names;
    while (struct dirent* entry = readdir(folder))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(folder);
    return names;
  }
  // The attachments of the held note, by stored name: content.
  std::vector<std::pair<std::string, std::string>> Attachments(NOTEHANDLE note) {
    std::vector<std::pair<std::string, std::string>> found;
    KvAttachments attachments;
    // The list is built anew at each call, so it shows the note as it is now, notices included.
    attachments.Initialize(note);
    for (WORD i = 0; i < attachments.GetItemCount(); ++i) {
      char original[1024] = {0};
      attachments[i].GetOriginalAttachmentName(original);
      std::string path = dir_ + "/extracted";
      attachments[i].Extract(path.c_str());
      found.emplace_back(original, ReadFile(path));
      // The same path serves every attachment in turn, so the file is removed before the next one
      // is extracted.
      unlink(path.c_str());
    }
    return found;
  }
  static std::string Utf8(const char* lmbcs) {
    // The zeroed buffer ends the text, without relying on OSTranslate to add a terminator.
    char out[1024] = {0};
    OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, lmbcs, static_cast<WORD>(strlen(lmbcs)), out, sizeof(out));
    return out;
  }

  ProbeScanner scanner_;
};

TEST_F(ScannerAttachTest, EntitiesLoadIntoTheSharedBufferOrATemporaryFile) {
  auto held = OpenHeld(DepositNotes(kNotesMail));
  KvAttachments attachments;
  ASSERT_EQ(0, attachments.Initialize(held->note.get()));
  ASSERT_EQ(2u, attachments.GetItemCount());
  KvScanner::KvNoteEntity first, second;
  // The entities are zeroed first so that the memory pointer and the temporary file name start out
  // empty.
  memset(&first, 0, sizeof(first));
  memset(&second, 0, sizeof(second));
  ASSERT_EQ(0, scanner_._createEntity(&attachments[0], &first));
  ASSERT_EQ(0, scanner_._createEntity(&attachments[1], &second));
  EXPECT_STREQ("first.txt", first.originalName);
  EXPECT_STREQ("Second File.bin", second.originalName);
  EXPECT_EQ(18u, first.size);
  EXPECT_EQ(15u, second.size);

  ASSERT_TRUE(scanner_._canScanInMem(&first));
  ASSERT_EQ(0, scanner_._load2Mem(&first, &attachments[0]));
  EXPECT_EQ("first file content", std::string(first.memory, first.size));
  // A zero follows the content, so the buffer is at least one byte larger than the file and text
  // can be read as a C string.
  EXPECT_EQ('\0', first.memory[first.size]);
  ASSERT_EQ(0, scanner_._load2Mem(&second, &attachments[1]));
  // One buffer per scanner: the first entity now shows the second file.
  EXPECT_EQ(first.memory, second.memory);
  EXPECT_EQ(std::string("\x01\x02second\x00binary", 15), std::string(first.memory, 15));

  ASSERT_EQ(0, scanner_._load2File(&first, &attachments[0]));
  // An entity has its content in one place at a time: loading it into a file drops the pointer to
  // the shared buffer.
  EXPECT_EQ(nullptr, first.memory);
  ASSERT_NE('\0', first.tempFile[0]);
  EXPECT_EQ(0, strncmp(scanner_.GetTempDir(), first.tempFile, strlen(scanner_.GetTempDir())));
  EXPECT_EQ("first file content", ReadFile(first.tempFile));
  EXPECT_EQ(1u, TempFiles().size());
  // Releasing deletes the file and also empties the name, so the entity no longer points to a file
  // that is gone.
  EXPECT_EQ(0, scanner_._releaseResEntity(&first));
  EXPECT_STREQ("", first.tempFile);
  EXPECT_TRUE(TempFiles().empty());
}

// The buffer follows the in-memory size of a settings reload: a file that
// fits the new size is read whole, never past the old buffer.
TEST_F(ScannerAttachTest, MemoryBufferFollowsAReloadedInMemorySize) {
  auto held = OpenHeld(DepositNotes(kNotesMail));
  KvAttachments attachments;
  ASSERT_EQ(0, attachments.Initialize(held->note.get()));
  KvScanner::KvNoteEntity first, second;
  memset(&first, 0, sizeof(first));
  memset(&second, 0, sizeof(second));
  scanner_._createEntity(&attachments[0], &first);
  scanner_._createEntity(&attachments[1], &second);
  // The second file has 15 bytes, just under this limit, so the buffer is first made for a small
  // size.
  scanner_.m_inMemSize = 16;
  ASSERT_TRUE(scanner_._canScanInMem(&second));
  ASSERT_EQ(0, scanner_._load2Mem(&second, &attachments[1]));
  // The first file has 18 bytes. It fits the new limit but not a buffer made for 16, so the buffer
  // has to grow before the file is read.
  scanner_.m_inMemSize = 64;
  ASSERT_TRUE(scanner_._canScanInMem(&first));
  ASSERT_EQ(0, scanner_._load2Mem(&first, &attachments[0]));
  EXPECT_EQ("first file content", std::string(first.memory));
}

TEST_F(ScannerAttachTest, InMemorySizeIsAStrictBound) {
  KvScanner::KvNoteEntity entity;
  memset(&entity, 0, sizeof(entity));
  scanner_.m_inMemSize = 100;
  entity.size = 99;
  EXPECT_TRUE(scanner_._canScanInMem(&entity));
  // The limit itself is already too large: with 100 set, 99 bytes are scanned in memory and 100
  // are not.
  entity.size = 100;
  EXPECT_FALSE(scanner_._canScanInMem(&entity));
  scanner_.m_inMemSize = 0;
  entity.size = 0;
  // A limit of 0 refuses even an empty entity, which turns scanning in memory off altogether.
  EXPECT_FALSE(scanner_._canScanInMem(&entity));
}

TEST_F(ScannerAttachTest, EmbeddedObjectsCarryTheCatalogueName) {
  KvScanner::KvNoteEntity entity;
  memset(&entity, 0, sizeof(entity));
  // The object may be null here; both names come from the message catalogue and not from the
  // object.
  EXPECT_EQ(0, scanner_._createEmbededEntity(nullptr, &entity));
  EXPECT_STREQ("(embedded object)", entity.name);
  EXPECT_STREQ("(embedded object)", entity.originalName);
}

// A removed Notes attachment is replaced by a numbered text notice naming
// the file and the filter; the mail records each notice it carries.
TEST_F(ScannerAttachTest, RemovedNotesAttachmentsAreReplacedByNumberedNotices) {
  auto held = OpenHeld(DepositNotes(kNotesMail));
  scanner_.BeginMail(held->get(), &held->handle);
  {
    KvAttachments attachments;
    ASSERT_EQ(0, attachments.Initialize(held->note.get()));
    // No _deleteObject comes first, yet only the two notices remain at the end, so the service
    // removes the attachment itself in this form of the call.
    scanner_._replaceAttachmentWithTxtFile(&attachments[1], 0);
  }
  {
    KvAttachments attachments;
    // The note has changed, so its attachments are listed again; first.txt is still at index 0.
    ASSERT_EQ(0, attachments.Initialize(held->note.get()));
    ASSERT_EQ(0, scanner_._deleteObject(attachments[0]));
    EXPECT_EQ(NOERROR, attachments[0].Destroy());  // a caller's own clean-up is harmless
    // The attachment is already deleted, but the object still knows its name, which the second
    // notice has to mention.
    scanner_._replaceAttachmentWithTxtFile(&attachments[0], 1);
  }
  // The notice is UTF-8 text with a byte order mark. Its three bytes count towards the size
  // recorded for the notice, as the check by name and size below shows.
  const std::string bom = "\xEF\xBB\xBF";
  const std::string firstNotice = bom + "The attachment Second File.bin was removed by Probe Filter.";
  const std::string secondNotice = bom + "The attachment first.txt was removed by Probe Filter.";
  auto files = Attachments(held->note.get());
  ASSERT_EQ(2u, files.size());
  EXPECT_EQ("ZRN_Removed_Attachment_0.txt", files[0].first);
  EXPECT_EQ(firstNotice, files[0].second);
  EXPECT_EQ("ZRN_Removed_Attachment_1.txt", files[1].first);
  EXPECT_EQ(secondNotice, files[1].second);
  EXPECT_EQ(2u, held->mail.GetReplacedTxtAttachmentCount());
  EXPECT_TRUE(
      held->mail.IsReplacedTxtAttachment("ZRN_Removed_Attachment_0.txt", static_cast<DWORD>(firstNotice.size())));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(ScannerAttachTest, NoticeIsNotRecordedWhenItCannotBeAttached) {
  auto held = OpenHeld(DepositNotes(kNotesMail));
  scanner_.BeginMail(held->get(), &held->handle);
  KvAttachments attachments;
  ASSERT_EQ(0, attachments.Initialize(held->note.get()));
  ASSERT_EQ(NOERROR, NotesSAFailCall("NSFNoteAttachFile", 0, 1, 1));
  scanner_._replaceAttachmentWithTxtFile(&attachments[0], 0);
  EXPECT_EQ(0u, held->mail.GetReplacedTxtAttachmentCount());
  // The temporary file with the notice text is removed on the failing path too.
  EXPECT_TRUE(TempFiles().empty());

  // This service attaches through another server call than the one above, so the failure has to be
  // armed for that call.
  ASSERT_EQ(NOERROR, NotesSAFailCall("MailAddMessageAttachment", 0, 1, 1));
  scanner_._addReplacedTxtAttachment("virus.exe");
  EXPECT_EQ(0u, held->mail.GetReplacedTxtAttachmentCount());
  // The failure was good for one call, so this try succeeds. The failed notice was not counted,
  // and this one therefore still gets number 0.
  scanner_._addReplacedTxtAttachment("virus.exe");
  EXPECT_EQ(1u, held->mail.GetReplacedTxtAttachmentCount());
  bool found = false;
  for (const auto& file : Attachments(held->note.get()))
    if (file.first == "ZRN_Removed_Attachment_0.txt") {
      found = true;
      EXPECT_EQ("\xEF\xBB\xBFThe attachment virus.exe was removed by Probe Filter.", file.second);
    }
  EXPECT_TRUE(found);
  EXPECT_TRUE(TempFiles().empty());
}

// ---- MIME entities ----

struct ParsedMail {
  // The message is parsed from memory, so the text is copied into a member that lives as long as
  // the message.
  explicit ParsedMail(const std::string& text) : source(text) {
    message = KvMsg_CreateMailMessage(0);
    message->Parse(KvMsg_CreateResourceLocator(source.data(), KVMSG_RESOURCE_MEMORY, source.size(), source.size(), 1));
  }
  ~ParsedMail() { KvMsg_DeleteMailMessage(message); }
  KvMsgEntity* ByName(const char* name) {
    for (KvMsgEntity* e = message->GetRootEntity(); e; e = e->GetNextEntity()) {
      const KvMsgBodyAttributes* attributes = e->GetBodyAttributes();
      // Entities without body attributes are passed over, and the first match in message order is
      // returned. After a removal the null result shows that the entity has left the tree.
      if (attributes && strcmp(attributes->fileName, name) == 0) return e;
    }
    return nullptr;
  }
  std::string Written() {
    std::vector<char> buffer(65536);
    KvMsgResourceLocator* out = KvMsg_CreateResourceLocator(buffer.data(), KVMSG_RESOURCE_MEMORY, buffer.size(), 0, 0);
    std::string text;
    // A failed write gives an empty string.
    if (message->WriteTo(out) == 0) text.assign(static_cast<const char*>(out->GetData()), out->GetSize());
    KvMsg_DeleteResourceLocator(out);
    return text;
  }
  std::string source;
  KvMsgMessage* message;
};

// Three parts, so that removing one leaves two. The encoded text of each attachment serves as the
// mark to search for in the written message.
const char kTwoAttachments[] =
    "From: a@example.com\r\nSubject: mime\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain\r\n\r\nbody text\r\n"
    "--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"bad.exe\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nTVqQAA==\r\n"
    "--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"ok.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n"
    "--b1--\r\n";

const char kOnlyAttachment[] =
    "From: a@example.com\r\nSubject: mime\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"bad.exe\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nTVqQAA==\r\n"
    "--b1--\r\n";

TEST_F(ScannerAttachTest, MimeEntityWithSiblingsIsRemovedAlone) {
  ParsedMail mail(kTwoAttachments);
  KvMsgEntity* bad = mail.ByName("bad.exe");
  ASSERT_NE(nullptr, bad);
  // The parent is fetched first, since the entity must not be used once it has been deleted.
  KvMsgEntity* multipart = bad->GetParent();
  EXPECT_EQ(0, ProbeScanner::DeleteMimeEntity(bad));
  EXPECT_EQ(2, multipart->GetChildCount());
  EXPECT_EQ(nullptr, mail.ByName("bad.exe"));
  EXPECT_NE(nullptr, mail.ByName("ok.pdf"));
  std::string written = mail.Written();
  EXPECT_EQ(std::string::npos, written.find("TVqQAA")) << written;
  // The body text must still be there; this also rules out that the search above found nothing
  // only because the write failed.
  EXPECT_NE(std::string::npos, written.find("body text"));
}

TEST_F(ScannerAttachTest, OnlyChildTakesItsMultipartAlongWhichIsEmptied) {
  ParsedMail mail(kOnlyAttachment);
  KvMsgEntity* bad = mail.ByName("bad.exe");
  ASSERT_NE(nullptr, bad);
  KvMsgEntity* multipart = bad->GetParent();
  // The multipart hangs directly below the message entity, so there is no further multipart from
  // which it could be removed. It is emptied in place and becomes a plain text part.
  ASSERT_EQ(KVMSG_ENTITY_MESSAGE, multipart->GetParent()->GetEntityType());
  EXPECT_EQ(0, ProbeScanner::DeleteMimeEntity(bad));
  EXPECT_EQ(0, multipart->GetChildCount());
  const KvMsgBodyAttributes* attributes = multipart->GetBodyAttributes();
  ASSERT_NE(nullptr, attributes);
  EXPECT_STREQ("text/plain", attributes->contentType);
  std::string written = mail.Written();
  EXPECT_EQ(std::string::npos, written.find("TVqQAA")) << written;
  EXPECT_EQ(std::string::npos, written.find("bad.exe")) << written;
}

TEST_F(ScannerAttachTest, EntityWithoutParentIsEmptied) {
  ParsedMail mail(
      "From: a@example.com\r\nSubject: single\r\nContent-Type: application/octet-stream; name=\"bad.exe\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nTVqQAA==\r\n");
  KvMsgEntity* root = mail.message->GetRootEntity();
  // The answer is 1 here and 0 in the two tests above, although the content and the file name are
  // gone in this case as well.
  EXPECT_EQ(1, ProbeScanner::DeleteMimeEntity(root));
  std::string written = mail.Written();
  EXPECT_EQ(std::string::npos, written.find("TVqQAA")) << written;
  EXPECT_EQ(std::string::npos, written.find("bad.exe")) << written;
}

TEST_F(ScannerAttachTest, AttachmentNamesDecodeIntoLmbcs) {
  ParsedMail mail(
      "From: a@example.com\r\nSubject: names\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "--b1\r\nContent-Type: text/plain\r\n\r\nno name\r\n"
      "--b1\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
      "filename=\"=?utf-8?B?csOpc3Vtw6kucGRm?=\"\r\n\r\nx\r\n"
      "--b1\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"plain.pdf\"\r\n\r\ny\r\n"
      "--b1--\r\n");
  char out[256];
  KvMsgEntity* unnamed = mail.message->GetRootEntity()->GetChild(0)->GetChild(0);
  // An answer of 0 means the part has no name, but the buffer is filled all the same, with the
  // catalogue's substitute text.
  EXPECT_EQ(0, scanner_._getAttachnameLMBCS(unnamed, out, sizeof(out)));
  EXPECT_STREQ("(unnamed attachment)", out);
  KvMsgEntity* encoded = mail.message->GetRootEntity()->GetChild(0)->GetChild(1);
  EXPECT_EQ(1, scanner_._getAttachnameLMBCS(encoded, out, sizeof(out)));
  // The LMBCS result is translated back before the comparison, while _getAttachname below gives
  // UTF-8 directly.
  EXPECT_EQ("r\xC3\xA9sum\xC3\xA9.pdf", Utf8(out));
  EXPECT_EQ(1, scanner_._getAttachname(encoded, out, sizeof(out)));
  EXPECT_STREQ("r\xC3\xA9sum\xC3\xA9.pdf", out);
  KvMsgEntity* plain = mail.message->GetRootEntity()->GetChild(0)->GetChild(2);
  // Six bytes leave room for five characters and the terminator. The shortened name still counts
  // as a name, so the answer stays 1.
  EXPECT_EQ(1, scanner_._getAttachnameLMBCS(plain, out, 6));
  EXPECT_STREQ("plain", out);  // cut to the buffer
}

// A changed MIME part is written back; one that does not fit is reported,
// so the caller can count it as uncleanable: one too large for its item
// after it was written in memory, one past the 2 MB memory output after
// the try through a temporary file.
TEST_F(ScannerAttachTest, RewrittenMimePartReportsItsStatus) {
  NOTEID id = DepositMime(
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: rewrite\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain\r\n\r\noriginal text\r\n");
  auto held = OpenHeld(id);
  // With 2 MB being 2097152 bytes, the row of 2000000 still fits the memory output and fails at
  // the item, while 2200000 is past it and takes the way through a temporary file.
  struct Case {
    size_t size;
    int status;
  } cases[] = {{20, 0}, {70000, 1}, {2000000, 1}, {2200000, KV_MIME_ERR_WRITE}};
  for (const Case& c : cases) {
    const size_t size = c.size;
    SCOPED_TRACE(size);
    // The bodies are read again in each round, because the first row has changed the note.
    KvMIMEBodies bodies;
    ASSERT_EQ(0, bodies.Initialize(held->note.get()));
    ASSERT_GE(bodies.GetItemCount(), 1u);
    KvMIMEbody& part = bodies[bodies.GetItemCount() - 1];
    std::vector<char> raw(part.GetRawContentLen());
    ASSERT_EQ(0, part.GetRawContent(raw.data()));
    ASSERT_EQ(0, part.CreateInputResource(raw.data(), static_cast<DWORD>(raw.size()), 1, nullptr));
    std::string text(size, 'z');
    // The inserted text makes the part count as changed and sets its size for this row.
    ASSERT_EQ(0, part.InsertDisclaimer(KV_INSERT_BODY_BOTTOM, text.data(), static_cast<int>(text.size()), "utf-8"));
    EXPECT_EQ(c.status, scanner_._rewriteMIMEbody(part, 0));
  }
  ASSERT_EQ(NOERROR, NSFNoteUpdate(held->note.get(), 0));
  std::string stored;
  {
    KvMIMEBodies bodies;
    ASSERT_EQ(0, bodies.Initialize(held->note.get()));
    KvMIMEbody& part = bodies[bodies.GetItemCount() - 1];
    std::vector<char> raw(part.GetRawContentLen());
    part.GetRawContent(raw.data());
    stored.assign(raw.begin(), raw.end());
  }
  EXPECT_NE(std::string::npos, stored.find(std::string(20, 'z'))) << stored;
  // A run of exactly 20 letters means that the first row was stored and that none of the larger
  // texts replaced it or was written in part.
  EXPECT_EQ(std::string::npos, stored.find(std::string(21, 'z')));
  EXPECT_TRUE(TempFiles().empty());
}

}  // namespace
