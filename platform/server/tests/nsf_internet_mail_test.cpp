// nsf_internet_mail_test.cpp - what the deposit stores for Internet and Notes
// mail and what the mail code reads back: MIME streams over the stored
// parts, "$FILE" bodies, RFC822-text items, mails kept as one file, Notes
// mail with attachments and links, filing into the inbox, mail-file ACLs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "data_directory_setup.h"
#include "data_directory_test.h"
#include "mail_reading.h"
#include "mail_router.h"
#include "notes/acl.h"
#include "notes/attach.h"
#include "notes/compound.h"
#include "notes/idtable.h"
#include "notes/mime.h"
#include "notes/nif.h"
#include "notes/osmem.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "smtp_deposit.h"

namespace domsim {
namespace {

// Deposits mails through SmtpDeposit and reads them back with the calls a mail client or scanner
// would use. Most tests follow one path: Deposit reports the mailbox and note id, the note is
// opened there, and its items or its MIME stream are compared with the source. Stream and Count
// are the shared readers for that. One test also lets MailRouter carry the mail on into a mail
// file, and another looks at the mail files as the set-up made them, with no deposit.
class InternetMail : public DataDirectoryTest {
 protected:
  InternetMail() : DataDirectoryTest("domsim_imail", 1) {}
  // The stream of a stored mail (flags 49 or 17), read in 1 MB chunks.
  static std::string Stream(NOTEHANDLE note, DWORD flags) {
    HMIMESTREAM stream = NULLHANDLE;
    EXPECT_EQ(NOERROR, MIMEStreamOpen(note, "Body", 4, flags, &stream));
    std::string all;
    std::vector<char> chunk(1 << 20);
    DWORD got = 0;
    while (MIMEStreamRead(chunk.data(), &got, static_cast<DWORD>(chunk.size()), stream) == MIME_STREAM_SUCCESS) {
      all.append(chunk.data(), got);
    }
    MIMEStreamClose(stream);
    return all;
  }
  static int Count(NOTEHANDLE note, const char* item) {
    int count = 0;
    BLOCKID found;
    WORD nameLength = static_cast<WORD>(std::strlen(item));
    STATUS status = NSFItemInfo(note, item, nameLength, &found, nullptr, nullptr, nullptr);
    while (status == NOERROR) {
      ++count;
      status = NSFItemInfoNext(note, found, item, nameLength, &found, nullptr, nullptr, nullptr);
    }
    return count;
  }
};

// Gives the form in which the deposit stores line ends. The input must hold bare "\n", since an
// existing "\r\n" would become "\r\r\n".
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST_F(InternetMail, StoredMailStreamsBackWithLargeBodiesInFileObjects) {
  std::string big;
  // The shift binds tighter than the comparison, so lines are added up to 3 MiB (3,145,728 bytes).
  // That is more than one chunk of Stream, so reading it back takes several calls.
  for (int i = 0; big.size() < 3 << 20; ++i)
    big += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0NTY3ODkwYWJjZGVmZ2hpamtsbW5vcHFy" + std::to_string(i % 10) + "\n";
  // fileBodies is the expected number of "$FILE" items: one for each large body, so two for the
  // mail with two attachments and none for the short mails.
  const struct {
    const char* name;
    std::string mail;
    int fileBodies;
  } cases[] = {
      {"plain", "From: a@x.test\nTo: alice@example.test\nSubject: plain\nX-Mailer: Mailer 7\n\nhello\n", 0},
      {"html alternative",
       "From: a@x.test\nTo: alice@example.test\nMIME-Version: 1.0\n"
       "Content-Type: multipart/alternative; boundary=\"alt\"\n\n--alt\nContent-Type: text/plain\n\nhi\n"
       "--alt\nContent-Type: text/html\n\n<p>hi</p>\n--alt--\n",
       0},
      {"japanese",
       "From: a@x.test\nTo: alice@example.test\nSubject: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=\nMIME-Version: 1.0\n"
       "Content-Type: text/plain; charset=ISO-2022-JP\n\n\x1b$BF|K\\8l\x1b(B\n",
       0},
      {"nested with a large attachment",
       "From: a@x.test\nTo: alice@example.test\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"m\"\n\n"
       "--m\nContent-Type: multipart/alternative; boundary=\"a\"\n\n--a\nContent-Type: text/plain\n\ntext\n--a--\n"
       "--m\nContent-Type: application/zip; name=\"a.zip\"\nContent-Transfer-Encoding: base64\n\n" +
           big + "--m\nContent-Type: application/zip; name=\"b.zip\"\nContent-Transfer-Encoding: base64\n\n" + big +
           "--m--\n",
       2},
      {"single large body", "From: a@x.test\nTo: alice@example.test\n\n" + big, 1},
  };
  SmtpDeposit deposit(DataDirectorySetup::MailBoxNames(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DepositResult result;
    std::string error;
    ASSERT_TRUE(deposit.Deposit(c.mail, Envelope(), &result, &error)) << error;
    DbGuard box;
    ASSERT_EQ(NOERROR, box.Open(result.mailBox));
    NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(box.get(), result.noteId));
    EXPECT_EQ("1", note.Text("$SMTPNotFromNotes"));
    EXPECT_TRUE(NSFNoteHasMIME(note.get()));
    EXPECT_TRUE(NSFNoteHasMIMEPart(note.get()));
    EXPECT_EQ(c.fileBodies, Count(note.get(), "$FILE"));
    std::string full = Stream(note.get(), 49);
    // The deposit puts a Received line of its own in front. The next check skips to the first line
    // end and expects the rest to equal the source.
    ASSERT_EQ(0u, full.find("Received: from localhost"));
    // Compared inside EXPECT_TRUE so that a failure prints 300 bytes and not two texts of several
    // megabytes.
    EXPECT_TRUE(full.substr(full.find("\r\n") + 2) == Crlf(c.mail)) << full.substr(0, 300);
    // Without the RFC 822 header the top part keeps its MIME fields only.
    std::string mimeOnly = Stream(note.get(), 17);
    // When no header field is left, the stream begins with the empty line itself, and a search for
    // a double line end would stop at a later paragraph or find none. That case is therefore
    // handled first, by dropping just two bytes.
    auto bodyOf = [](const std::string& mail) {
      return mail.compare(0, 2, "\r\n") == 0 ? mail.substr(2) : mail.substr(mail.find("\r\n\r\n") + 4);
    };
    // Cutting the body's length off the end leaves the header section, so a "From:" inside the
    // body cannot disturb the check.
    EXPECT_EQ(std::string::npos, mimeOnly.substr(0, mimeOnly.size() - bodyOf(mimeOnly).size()).find("From:"));
    EXPECT_TRUE(bodyOf(full) == bodyOf(mimeOnly));
    // Header items as RFC822 text.
    WORD type = 0;
    ASSERT_EQ(NOERROR, NSFItemInfo(note.get(), "Received", 8, nullptr, &type, nullptr, nullptr));
    EXPECT_EQ(TYPE_RFC822_TEXT, type);
    // The field X-Mailer is stored under the item name "$Mailer"; its original name survives
    // inside the item's RFC 822 text.
    if (c.mail.find("X-Mailer") != std::string::npos) {
      BLOCKID value;
      DWORD length = 0;
      ASSERT_EQ(NOERROR, NSFItemInfo(note.get(), "$Mailer", 7, nullptr, &type, &value, &length));
      EXPECT_EQ(TYPE_RFC822_TEXT, type);
      RFC822ITEMDESC descriptor;
      const char *name, *body;
      // Name and body are pointers into the locked item and are not zero-terminated. The lengths
      // of the descriptor must be used, and the strings copied before the unlock.
      ASSERT_TRUE(
          NSFItemParseRFC822TextSA(OSLockObject(value.pool), length, &descriptor, nullptr, &name, nullptr, &body));
      EXPECT_EQ("X-Mailer", std::string(name, descriptor.wNotesNameLen));
      // The raw item keeps the line end, whereas Text, used further down, returns the value
      // without it.
      EXPECT_EQ("Mailer 7\r\n", std::string(body, descriptor.wBodyLen));
      OSUnlockObject(value.pool);
      EXPECT_EQ("Mailer 7", note.Text("$Mailer"));
    }
  }
}

// A header section of any size is stored whole as headers: past one item
// it goes into the top part's "$FILE" object in front of the preamble, and
// every child keeps its own part, so the stored mail streams back byte for
// byte and has as many parts as with a short header section.
TEST_F(InternetMail, HeaderSectionsOfAnySizeAreStoredAsHeaders) {
  // The sizes lie on both sides of the limit for one item. Short lines grow when stored: 56,012
  // bytes in 2,197 lines become 58,209 with CRLF, which has to be counted in when a case close to
  // the limit is added.
  const struct {
    const char* name;
    size_t bytes;
    bool oneLine;
    bool inObject;
  } cases[] = {
      {"short lines, 56,000 bytes", 56000, false, false}, {"one line, 59,000 bytes", 59000, true, false},
      {"short lines, 61,000 bytes", 61000, false, true},  {"one line, 61,000 bytes", 61000, true, true},
      {"short lines, 1,000 lines", 24000, false, false},  {"short lines, 300,000 bytes", 300000, false, true},
      {"one line, 300,000 bytes", 300000, true, true},
  };
  SmtpDeposit deposit(DataDirectorySetup::MailBoxNames(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string filler;
    if (c.oneLine) {
      filler = "X-Filler: " + std::string(c.bytes, 'f') + "\n";
    } else {
      for (int i = 0; filler.size() < c.bytes; ++i) filler += "X-Filler-" + std::to_string(i) + ": some value\n";
    }
    std::string mail = "From: a@x.test\nTo: alice@example.test\nSubject: long headers\n" + filler +
                       "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"m\"\n\npreamble\n"
                       "--m\nContent-Type: text/plain\n\nhello\n"
                       "--m\nContent-Type: application/octet-stream; name=\"e.com\"\n\nX5O!P%@AP\n--m--\n";
    DepositResult result;
    std::string error;
    ASSERT_TRUE(deposit.Deposit(mail, Envelope(), &result, &error)) << error;
    DbGuard box;
    ASSERT_EQ(NOERROR, box.Open(result.mailBox));
    NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(box.get(), result.noteId));
    std::string full = Stream(note.get(), 49);
    // This holds for both places of storage: a reader of the stream cannot tell whether the
    // headers came from the item or from the object.
    EXPECT_TRUE(full.substr(full.find("\r\n") + 2) == Crlf(mail)) << full.substr(0, 200);
    // Without the RFC 822 header the top part keeps its MIME fields only,
    // wherever its header section is kept.
    std::string mimeOnly = Stream(note.get(), 17);
    EXPECT_EQ(0u, mimeOnly.find("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\npreamble"))
        << mimeOnly.substr(0, 200);
    // Both texts are compared from the empty line before the preamble on, because the headers
    // above it differ by design.
    EXPECT_TRUE(full.substr(full.find("\r\n\r\npreamble")) == mimeOnly.substr(mimeOnly.find("\r\n\r\npreamble")));
    EXPECT_EQ(4, Count(note.get(), "Body")) << "top, two children, epilogue";
    EXPECT_EQ(c.inObject ? 1 : 0, Count(note.get(), "$FILE"));
    // The first part's record: headers in the item, or none there and the
    // part marked as having headers in its object.
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    ASSERT_EQ(NOERROR, NSFItemInfo(note.get(), "Body", 4, &item, &type, &value, &length));
    ASSERT_EQ(TYPE_MIME_PART, type);
    MIME_PART part;
    // The value starts with the two-byte item type, which is skipped to reach the part record.
    void* cursor = static_cast<char*>(OSLockObject(value.pool)) + value.block + 2;
    // Converts the record from its stored form into the host's structure and moves the cursor
    // behind it.
    ODSReadMemory(&cursor, _MIME_PART, &part, 1);
    OSUnlockObject(value.pool);
    // Must be set in both cases, since a header length of 0 alone would look like a part without
    // headers.
    EXPECT_NE(0u, part.dwFlags & MIME_PART_HAS_HEADERS);
    EXPECT_EQ(c.inObject, (part.dwFlags & MIME_PART_BODY_IN_DBOBJECT) != 0);
    if (c.inObject) EXPECT_EQ(0, part.wHeadersLen);
    else EXPECT_GT(part.wHeadersLen, c.bytes);
  }
}

TEST_F(InternetMail, AMailKeptAsOneFileStreamsFromItsAttachment) {
  SmtpDeposit deposit(DataDirectorySetup::MailBoxNames(1));
  Envelope envelope;
  // Stores the mail as one attachment in place of MIME parts. That is why the part check below is
  // false while the note still counts as MIME.
  envelope.keepAsFile = true;
  std::string mail = "From: a@x.test\nTo: alice@example.test\nSubject: whole\n\nkept whole\n";
  DepositResult result;
  std::string error;
  ASSERT_TRUE(deposit.Deposit(mail, envelope, &result, &error)) << error;
  DbGuard box;
  ASSERT_EQ(NOERROR, box.Open(result.mailBox));
  NoteGuard note;
  ASSERT_EQ(NOERROR, note.Open(box.get(), result.noteId));
  EXPECT_FALSE(NSFNoteHasMIMEPart(note.get()));
  EXPECT_TRUE(NSFNoteHasMIME(note.get()));
  EXPECT_EQ("mailmsg.eml", note.Text("$IntMailMsgFileName"));
  std::string streamed = Stream(note.get(), 49);
  // Starts at "From:" to leave out whatever the deposit put in front; the rest must match to the
  // last byte.
  EXPECT_EQ(Crlf(mail), streamed.substr(streamed.find("From:")));
}

TEST_F(InternetMail, DeliveredMailIsFiledIntoTheInbox) {
  SmtpDeposit deposit(DataDirectorySetup::MailBoxNames(1));
  DepositResult result;
  std::string error;
  ASSERT_TRUE(deposit.Deposit("From: a@x.test\nTo: alice@example.test\nMessage-ID: <in@x>\n\nhi\n", Envelope(), &result,
                              &error))
      << error;
  // The router has to watch the same mailboxes the deposit writes to, or the pass finds nothing.
  MailRouter router(DataDirectorySetup::MailBoxNames(1));
  std::vector<RoutingEvent> events;
  // The pass returns the number of mails it handled, here the single one deposited above.
  ASSERT_EQ(1, router.RoutePass(&events, &error)) << error;
  DbGuard mailFile;
  ASSERT_EQ(NOERROR, mailFile.Open("mail/aable.nsf"));
  std::vector<NOTEID> filed;
  // Reads through the ($Inbox) view, so a mail that was copied into the file but not filed in the
  // inbox would be missed here and fail the test.
  ASSERT_EQ(NOERROR, ReadInboxEntries(mailFile.get(), &filed));
  ASSERT_EQ(1u, filed.size());
  NoteGuard note;
  ASSERT_EQ(NOERROR, note.Open(mailFile.get(), filed[0]));
  EXPECT_EQ("<in@x>", note.Text("$MessageID"));
}

TEST_F(InternetMail, EveryMailFileHasItsOwnerAndTheServersAsManagers) {
  using Entry = std::tuple<std::string, WORD, WORD>;
  // Pairs each mail file with the full name its owner must have in both the ACL and the calendar
  // profile.
  for (const auto& file : {std::make_pair("mail/aable.nsf", "CN=Alice Able/O=SimOrg"),
                           std::make_pair("mail/bbaker.nsf", "CN=Bob Baker/O=SimOrg")}) {
    DbGuard db;
    ASSERT_EQ(NOERROR, db.Open(file.first));
    DHANDLE acl = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFDbReadACL(db.get(), &acl));
    std::vector<Entry> entries;
    // The enumeration takes a plain function pointer, so the lambda captures nothing and the
    // vector reaches it through the void pointer.
    ACLEnumEntries(
        acl,
        [](void* param, char* name, WORD level, ACL_PRIVILEGES*, WORD flags) {
          static_cast<std::vector<Entry>*>(param)->emplace_back(name, level, flags);
        },
        &entries);
    // NSFDbReadACL hands the caller a memory handle, which is freed here because the entries have
    // been copied.
    OSMemFree(acl);
    // The owner is also in the calendar profile, a stored note.
    NOTEHANDLE profile = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFProfileOpen(db.get(), "CalendarProfile", 15, nullptr, 0, TRUE, &profile));
    NoteGuard owner;
    // The guard takes over the handle while the raw value stays in use below, so the guard has to
    // live until the note id has been read.
    owner.Adopt(profile);
    EXPECT_EQ(file.second, owner.Text("Owner"));
    EXPECT_EQ("0", owner.Text("$Filter_GrayMailMMLEnabled"));  // graymail goes to the junk folder
    NOTEID id = 0;
    NSFNoteGetInfo(profile, _NOTE_ID, &id);
    // A profile that was never written would have the id 0.
    EXPECT_NE(0u, id);
    ASSERT_EQ(3u, entries.size()) << file.first;
    // The entries are compared by position as well, with the owner first and the server group
    // second. For the third, just the level is checked.
    EXPECT_EQ(Entry(file.second, ACL_LEVEL_MANAGER, ACL_FLAG_PERSON), entries[0]);
    EXPECT_EQ(Entry("LocalDomainServers", ACL_LEVEL_MANAGER, ACL_FLAG_SERVER | ACL_FLAG_GROUP), entries[1]);
    EXPECT_EQ(ACL_LEVEL_NOACCESS, std::get<1>(entries[2]));
  }
}

TEST_F(InternetMail, NotesMailCarriesRichTextAttachmentsAndLinks) {
  std::string attachment;
  // 13 is odd, so every run of 256 bytes contains each byte value once, zero and line ends
  // included; any treatment as text would change the file. At 70,000 bytes it also exceeds a
  // 16-bit length.
  for (int i = 0; i < 70000; ++i) attachment.push_back(static_cast<char>(i * 13));
  std::ofstream(dir_ + "/report.doc", std::ios::binary) << attachment;
  // Each statement is a keyword with quoted strings, in which \" stands for a quote. Attach takes
  // a file from the folder passed to DepositNotesMail and then the name to show, so the body must
  // mention "Report Q3.doc" and not "report.doc".
  std::string source =
      "# composed in Notes\n"
      "From \"CN=Pat Lee/O=Acme\"\nTo \"alice@example.test\"\nSubject \"Report \\\"Q3\\\"\"\n"
      "Text \"Please read.\"\nAttach \"report.doc\" \"Report Q3.doc\"\nLink \"names.nsf\" \"the directory\"\n";
  SmtpDeposit deposit(DataDirectorySetup::MailBoxNames(1));
  DepositResult result;
  std::string error;
  ASSERT_TRUE(deposit.DepositNotesMail(source, dir_, Envelope(), &result, &error)) << error;
  EXPECT_EQ(std::vector<std::string>{"alice@example.test"}, result.recipients);
  DbGuard box;
  ASSERT_EQ(NOERROR, box.Open(result.mailBox));
  NoteGuard note;
  ASSERT_EQ(NOERROR, note.Open(box.get(), result.noteId));
  EXPECT_EQ("Report \"Q3\"", note.Text("Subject"));
  EXPECT_EQ("Memo", note.Text("Form"));
  // Rich text is stored as a composite Body item, not as MIME, so readers must choose their way by
  // this check.
  EXPECT_FALSE(NSFNoteHasMIME(note.get()));
  WORD type = 0;
  std::string plain;
  ASSERT_EQ(NOERROR, ReadBodyText(note.get(), &type, &plain));
  EXPECT_EQ(TYPE_COMPOSITE, type);
  EXPECT_NE(std::string::npos, plain.find("Please read.")) << plain;
  EXPECT_NE(std::string::npos, plain.find("Report Q3.doc")) << plain;
  // The attachment's bytes, and one link in "$Links".
  BLOCKID item, value;
  DWORD length = 0;
  ASSERT_EQ(NOERROR, NSFItemInfo(note.get(), "$FILE", 5, &item, nullptr, nullptr, nullptr));
  std::string out = dir_ + "/extracted";
  ASSERT_EQ(NOERROR, NSFNoteExtractFile(note.get(), item, out.c_str(), nullptr));
  std::ifstream in(out, std::ios::binary);
  // Compares the extracted file with the bytes first written, both opened in binary mode.
  EXPECT_EQ(attachment, std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_EQ(NOERROR, NSFItemInfo(note.get(), "$Links", 6, nullptr, &type, &value, &length));
  EXPECT_EQ(TYPE_NOTELINK_LIST, type);
  // Two bytes of item type, two for the number of links, and exactly one link in its stored size,
  // which need not equal sizeof.
  EXPECT_EQ(2u + 2u + ODSLength(_NOTELINK), length);

  // Refused sources store nothing.
  const struct {
    // Each source fails for a different reason: a missing file, a missing link target, an unquoted
    // value, no recipient and an unknown keyword. The first two show that valid recipients alone
    // are not enough for a mail to be stored.
    std::string source;
    const char* reason;
  } refused[] = {
      {"To \"alice@example.test\"\nAttach \"missing.doc\"\n", "cannot read the attachment"},
      {"To \"alice@example.test\"\nLink \"nothere.nsf\"\n", "cannot link"},
      {"To alice@example.test\n", "line 1"},
      {"Subject \"nobody\"\n", "no recipients"},
      {"To \"a@x\"\nColour \"red\"\n", "unknown statement"},
  };
  for (const auto& r : refused) {
    DepositResult unused;
    EXPECT_FALSE(deposit.DepositNotesMail(r.source, dir_, Envelope(), &unused, &error)) << r.source;
    EXPECT_NE(std::string::npos, error.find(r.reason)) << error;
  }
  DHANDLE table = NULLHANDLE;
  // A zero time selects all documents of the mailbox, whenever they were stored.
  TIMEDATE since = {};
  TIMEDATE until;
  ASSERT_EQ(NOERROR, NSFDbGetModifiedNoteTable(box.get(), NOTE_CLASS_DOCUMENT, since, &until, &table));
  // The one document is the accepted mail from the start of the test, so none of the five refusals
  // left a partly written note behind.
  EXPECT_EQ(1u, IDEntries(table));
  IDDestroyTable(table);
}

}  // namespace
}  // namespace domsim
