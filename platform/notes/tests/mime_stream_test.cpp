// mime_stream_test.cpp - native MIME tests, the MIME read stream, RFC822-text
// items and the mail-composing calls, on notes of a temporary database.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "notes/attach.h"
#include "notes/compound.h"
#include "notes/mailcalls.h"
#include "notes/mime.h"
#include "notes/ods.h"
#include "notes/osmem.h"
#include "notes/timedate.h"
#include "nsf_test_fixture.h"

namespace {

// A TYPE_MIME_PART value without its type word.
std::string Part(const std::string& boundary, const std::string& headers, const std::string& body, DWORD extraFlags = 0,
                 BYTE partType = MIME_PART_BODY) {
  // The record starts zeroed, so fields not set below reach the item as zeros.
  MIME_PART header = {};
  header.wVersion = 2;
  // The boundary and header flags follow from what is passed, so a caller names only further
  // flags. A continuation such as Part("", "", slice) carries neither.
  header.dwFlags =
      extraFlags | (boundary.empty() ? 0 : MIME_PART_HAS_BOUNDARY) | (headers.empty() ? 0 : MIME_PART_HAS_HEADERS);
  header.cPartType = partType;
  // The count covers boundary, headers and body, and the body is what the other two lengths leave
  // over. "--XX--\r\n" with "epilogue\r\n" gives 18 in all, 8 for the boundary and 0 for headers,
  // so 10 for the body. The sum must fit a WORD, or the cast would wrap it.
  header.wByteCount = static_cast<WORD>(boundary.size() + headers.size() + body.size());
  header.wBoundaryLen = static_cast<WORD>(boundary.size());
  header.wHeadersLen = static_cast<WORD>(headers.size());
  // The record is sized by its stored form, which need not match the struct in memory.
  // ODSWriteMemory moves the pointer it is given, so it gets a copy and the string keeps its
  // start.
  std::string value(ODSLength(_MIME_PART), '\0');
  void* out = &value[0];
  ODSWriteMemory(&out, _MIME_PART, &header, 1);
  return value + boundary + headers + body;
}

// With these flags the body bytes of a part are the name of a "$FILE" object, and the stream puts
// that object's content there instead of the name.
const DWORD kFileBody = MIME_PART_BODY_IN_DBOBJECT | MIME_PART_SHARED_DBOBJECT;

// From, To and Subject must stay ahead of MIME-Version: one test gets its expected text by cutting
// the mail at that field. The boundary value has to match the "--XX" lines of the parts.
const char kTopHeaders[] =
    "From: a@example.com\r\nTo: b@example.com\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed;\r\n boundary=\"XX\"\r\n\r\n";

// Fixture with one new note in a new database per test. Helpers append part items to the note and
// return the bytes a stream should give, and ReadAll reads them back for an exact comparison.
class MimeStreamTest : public DataDirTest {
 protected:
  MimeStreamTest() : DataDirTest("mimestream") {}
  void SetUp() override {
    DataDirTest::SetUp();
    db_ = CreateOpen("mail.box");
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note_));
  }
  // Releases in the reverse order of SetUp, the note before its database. It closes whatever note_
  // holds by then, so a test may replace the note if it closes the first one itself.
  void TearDown() override {
    NSFNoteClose(note_);
    NSFDbClose(db_);
    DataDirTest::TearDown();
  }
  // Repeated calls add further items of the same name, and the stream follows the order in which
  // they were appended. A failed assertion here leaves only this helper, not the calling test.
  void AddPart(const std::string& value) {
    ASSERT_EQ(NOERROR,
              NSFItemAppend(note_, 0, "Body", 4, TYPE_MIME_PART, value.data(), static_cast<DWORD>(value.size())));
  }
  // A multipart mail whose second part keeps its body in "$FILE" "big.dat".
  std::string BuildFileBackedMail(const std::string& big) {
    AddPart(Part("", kTopHeaders, "preamble\r\n"));
    AddPart(Part("--XX\r\n", "Content-Type: text/plain\r\n\r\n", "hello\r\n"));
    AddPart(Part("--XX\r\n", "Content-Type: application/octet-stream\r\n\r\n", "big.dat", kFileBody));
    AddPart(Part("--XX--\r\n", "", "epilogue\r\n", 0, 3));
    char stored[64] = {0};
    // These checks are EXPECT because ASSERT returns without a value, which a function returning a
    // string can't do. The stored name matters: the third part finds its body by "big.dat", so a
    // changed name would break the tie.
    EXPECT_EQ(NOERROR, NSFNoteAttachMemorySA(note_, "$FILE", "big.dat", big.data(), static_cast<DWORD>(big.size()), 0,
                                             stored, sizeof stored));
    EXPECT_STREQ("big.dat", stored);
    // The expected stream holds no part records, and the bytes of big stand where the third part
    // has only the file's name.
    return std::string(kTopHeaders) + "preamble\r\n--XX\r\nContent-Type: text/plain\r\n\r\nhello\r\n" +
           "--XX\r\nContent-Type: application/octet-stream\r\n\r\n" + big + "--XX--\r\nepilogue\r\n";
  }
  // The whole stream read in chunks of `chunk` bytes; status of the open.
  STATUS ReadAll(DWORD flags, DWORD chunk, std::string* out, size_t* reads = nullptr) {
    HMIMESTREAM stream = NULLHANDLE;
    STATUS status = MIMEStreamOpen(note_, "Body", 4, flags, &stream);
    // A failed open is handed to the caller with no stream to close and *out untouched.
    if (status != NOERROR) return status;
    std::vector<char> buffer(chunk);
    DWORD got = 0;
    size_t count = 0;
    WORD answer;
    // Only a successful read delivers bytes and is counted. Any other answer ends the loop, so the
    // checks after it must tell a normal end from an error.
    while ((answer = MIMEStreamRead(buffer.data(), &got, chunk, stream)) == MIME_STREAM_SUCCESS) {
      EXPECT_LE(got, chunk);
      out->append(buffer.data(), got);
      ++count;
    }
    // The end is a separate answer with no bytes: the last data arrives as a success, and EOS
    // comes on the call after it.
    EXPECT_EQ(MIME_STREAM_EOS, answer);
    EXPECT_EQ(0u, got);
    MIMEStreamClose(stream);
    if (reads) *reads = count;
    return NOERROR;
  }
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

TEST_F(MimeStreamTest, StreamGivesTheMailBackInAnyChunkSizeWithFileBodiesInPlace) {
  std::string big;
  // Numbered lines make a lost, repeated or swapped piece show up in the comparison, which a run
  // of one character would hide.
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i) + " of the large body\r\n";
  std::string mail = BuildFileBackedMail(big);
  // The sizes range from one byte, where a read ends at each possible place, to two megabytes,
  // which takes the whole mail at once.
  for (DWORD chunk : {1u, 7u, 4096u, 65536u, 2097152u}) {
    std::string read;
    size_t reads = 0;
    ASSERT_EQ(NOERROR,
              ReadAll(MIME_STREAM_OPEN_READ | MIME_STREAM_MIME_INCLUDE_HEADERS | MIME_STREAM_RFC2822_INCLUDE_HEADERS,
                      chunk, &read, &reads));
    EXPECT_EQ(mail, read) << chunk;
    // Rounding up means that each read but the last must fill its chunk, even across a part
    // border. A mail of 300500 bytes in chunks of 65536 takes 5 reads; a short read at a border
    // would make it more.
    EXPECT_EQ((mail.size() + chunk - 1) / chunk, reads) << chunk;
  }
}

TEST_F(MimeStreamTest, WithoutRfc822HeadersTheTopPartKeepsOnlyItsMimeFields) {
  std::string mail = BuildFileBackedMail("x\r\n");
  std::string read;
  // 17 and the 49 used below differ by 32, the bit that brings in the From, To and Subject fields.
  // The later parts come through the same either way.
  ASSERT_EQ(NOERROR, ReadAll(17, 4096, &read));
  std::string expected = mail.substr(mail.find("MIME-Version"));
  EXPECT_EQ(expected, read);
  std::string full;
  ASSERT_EQ(NOERROR, ReadAll(49, 4096, &full));
  EXPECT_EQ(mail, full);
}

TEST_F(MimeStreamTest, MailKeptAsOneFileStreamsThatFile) {
  std::string mail = "From: a@example.com\r\nSubject: kept whole\r\n\r\nbody\r\n";
  ASSERT_EQ(NOERROR, NSFNoteAttachMemorySA(note_, "$FILE", "Message.EML", mail.data(), static_cast<DWORD>(mail.size()),
                                           0, nullptr, 0));
  EXPECT_FALSE(NSFNoteHasMIME(note_));
  // The file alone does not make this a MIME note; the item naming it does. The case differs from
  // the attached "Message.EML" on purpose, so the lookup has to ignore case. MAXWORD stands for a
  // zero-terminated text.
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, ITEM_NAME_INT_MAIL_MSG_FILE_NAME, "message.eml", MAXWORD));
  EXPECT_TRUE(NSFNoteHasMIME(note_));
  EXPECT_FALSE(NSFNoteHasMIMEPart(note_));
  std::string read;
  ASSERT_EQ(NOERROR, ReadAll(49, 10, &read));
  EXPECT_EQ(mail, read);
}

TEST_F(MimeStreamTest, OpenFailuresHaveTheirOwnStatus) {
  // A value that is not null shows that a failed open clears the handle instead of leaving the old
  // one.
  HMIMESTREAM stream = 1234;
  EXPECT_EQ(ERR_SA_NO_MIME, MIMEStreamOpen(note_, "Body", 4, 17, &stream));
  EXPECT_EQ(NULLHANDLE, stream);
  // A "$FILE" body whose object is missing, then one detached.
  AddPart(Part("", "Content-Type: text/plain\r\n\r\n", "gone.dat", kFileBody));
  // The file object is looked up by the open itself, so its absence is reported here and not by a
  // later read.
  EXPECT_EQ(ERR_SA_MIME_OBJECT_MISSING, MIMEStreamOpen(note_, "Body", 4, 49, &stream));
  ASSERT_EQ(NOERROR, NSFNoteAttachMemorySA(note_, "$FILE", "gone.dat", "abc", 3, 0, nullptr, 0));
  ASSERT_EQ(NOERROR, MIMEStreamOpen(note_, "Body", 4, 49, &stream));
  MIMEStreamClose(stream);
  BLOCKID item;
  ASSERT_EQ(NOERROR, NSFItemInfo(note_, "$FILE", 5, &item, nullptr, nullptr, nullptr));
  ASSERT_EQ(NOERROR, NSFNoteDetachFile(note_, item));
  EXPECT_EQ(ERR_SA_OBJECT_DETACHED, MIMEStreamOpen(note_, "Body", 4, 49, &stream));
  // A damaged part record, a write stream, a bad handle.
  std::string damaged = Part("", "", "abc");
  // The count goes from 3 to 99 while only 3 bytes follow the record, so it points past the end of
  // the item.
  damaged[8] = 99;  // byte count
  ASSERT_EQ(NOERROR, NSFItemDelete(note_, "Body", 4));
  AddPart(damaged);
  EXPECT_EQ(ERR_SA_MIME_PART_CORRUPT, MIMEStreamOpen(note_, "Body", 4, 49, &stream));
  // The damaged part is still on the note, so this answer also shows that the mode is checked
  // before the parts.
  EXPECT_EQ(ERR_SA_NOT_SUPPORTED, MIMEStreamOpen(note_, "Body", 4, MIME_STREAM_OPEN_WRITE, &stream));
  char buffer[8];
  DWORD got = 5;
  EXPECT_EQ(MIME_STREAM_IO, MIMEStreamRead(buffer, &got, sizeof buffer, 999999));
  EXPECT_EQ(0u, got);
}

TEST_F(MimeStreamTest, AnObjectRemovedWhileTheStreamIsReadEndsItWithIo) {
  BuildFileBackedMail(std::string(100000, 'z'));
  HMIMESTREAM stream = NULLHANDLE;
  ASSERT_EQ(NOERROR, MIMEStreamOpen(note_, "Body", 4, 49, &stream));
  std::vector<char> chunk(100);
  DWORD got = 0;
  // The top headers are longer than 100 bytes, so this read stops inside them and the file body is
  // still ahead when its object is removed.
  ASSERT_EQ(MIME_STREAM_SUCCESS, MIMEStreamRead(chunk.data(), &got, 100, stream));
  ASSERT_EQ(NOERROR, NSFItemDelete(note_, "$FILE", 5));
  WORD answer;
  // Bytes already at hand may still be delivered, so how many reads succeed is left open. Only the
  // closing answer counts: it must not pass for a normal end of the mail.
  while ((answer = MIMEStreamRead(chunk.data(), &got, 100, stream)) == MIME_STREAM_SUCCESS) {
  }
  EXPECT_EQ(MIME_STREAM_IO, answer);
  MIMEStreamClose(stream);
}

// A large body stored the older way, continued over many part items, is
// read from those items as its turn comes: the bytes come back whole, and
// items removed under an open stream end it with an I/O answer instead of
// stale bytes.
TEST_F(MimeStreamTest, BodyContinuedOverManyPartItemsStreamsFromTheItems) {
  std::string mail = std::string(kTopHeaders) + "--XX\r\nContent-Type: application/octet-stream\r\n\r\n";
  AddPart(Part("", kTopHeaders, ""));
  AddPart(Part("--XX\r\n", "Content-Type: application/octet-stream\r\n\r\n", ""));
  // Each slice has its own letter, 'a' to 't', so a wrong order shows. 50000 bytes stay within the
  // part's 16-bit count, and the body adds up to 1000000 bytes.
  for (int i = 0; i < 20; ++i) {
    std::string slice(50000, static_cast<char>('a' + i));
    AddPart(Part("", "", slice));
    mail += slice;
  }
  AddPart(Part("--XX--\r\n", "", "", 0, 3));
  mail += "--XX--\r\n";
  // One chunk is smaller than a slice, one is larger so that a read spans two items, and one is
  // larger than the whole mail.
  for (DWORD chunk : {4096u, 65536u, 2097152u}) {
    std::string read;
    ASSERT_EQ(NOERROR, ReadAll(49, chunk, &read));
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of a megabyte each; the
    // sizes are shown instead.
    EXPECT_TRUE(mail == read) << chunk << ": " << read.size() << " bytes of " << mail.size();
  }

  HMIMESTREAM stream = NULLHANDLE;
  ASSERT_EQ(NOERROR, MIMEStreamOpen(note_, "Body", 4, 49, &stream));
  std::vector<char> buffer(4096);
  DWORD got = 0;
  ASSERT_EQ(MIME_STREAM_SUCCESS, MIMEStreamRead(buffer.data(), &got, 4096, stream));
  // Deletes until no "Body" item is left, since the mail is spread over many items of that name.
  while (NSFItemDelete(note_, "Body", 4) == NOERROR) {
  }
  WORD answer;
  while ((answer = MIMEStreamRead(buffer.data(), &got, 4096, stream)) == MIME_STREAM_SUCCESS) {
  }
  EXPECT_EQ(MIME_STREAM_IO, answer);
  MIMEStreamClose(stream);
}

TEST_F(MimeStreamTest, HasMimeTellsNativeMimeNotes) {
  EXPECT_FALSE(NSFNoteHasMIME(note_));
  EXPECT_FALSE(NSFNoteHasMIMEPart(note_));
  // The two questions have separate sources: this item alone answers the first, and the second
  // stays false until a part item exists.
  ASSERT_EQ(NOERROR, NSFItemSetText(note_, ITEM_NAME_NOTE_HAS_NATIVE_MIME, "1", MAXWORD));
  EXPECT_TRUE(NSFNoteHasMIME(note_));
  EXPECT_FALSE(NSFNoteHasMIMEPart(note_));
  AddPart(Part("", "Content-Type: text/plain\r\n\r\n", "x"));
  EXPECT_TRUE(NSFNoteHasMIMEPart(note_));
  EXPECT_FALSE(NSFNoteHasMIME(NULLHANDLE));
}

TEST_F(MimeStreamTest, Rfc822TextItemsKeepTheirLayoutAndReadAsText) {
  ASSERT_EQ(NOERROR,
            NSFItemSetRFC822TextSA(note_, "$Mailer", "X-Mailer", "Mailer 1.0", MAXWORD, "Mailer 1.0", MAXWORD));
  BLOCKID value;
  WORD type = 0;
  DWORD length = 0;
  ASSERT_EQ(NOERROR, NSFItemInfo(note_, "$Mailer", 7, nullptr, &type, &value, &length));
  EXPECT_EQ(TYPE_RFC822_TEXT, type);
  RFC822ITEMDESC descriptor;
  const char *native, *name, *delimiter, *body;
  // The pointers are read while the pool is locked, so the comparisons come before the unlock.
  ASSERT_TRUE(
      NSFItemParseRFC822TextSA(OSLockObject(value.pool), length, &descriptor, &native, &name, &delimiter, &body));
  EXPECT_EQ(RFC822_ITEM_VERSION, descriptor.wVersion);
  EXPECT_EQ(static_cast<DWORD>(RFC822_ITEM_FLAGS_NATIVE), descriptor.dwFlags);
  EXPECT_EQ("X-Mailer", std::string(name, descriptor.wNotesNameLen));
  // The call adds the delimiter and the closing line end itself: "Mailer 1.0" goes in with 10
  // bytes and is stored with 12. Reading the item as text drops the line end again and gives 10.
  EXPECT_EQ(": ", std::string(delimiter, descriptor.wNotesDelimLen));
  EXPECT_EQ("Mailer 1.0\r\n", std::string(body, descriptor.wBodyLen));
  OSUnlockObject(value.pool);
  char text[64];
  EXPECT_EQ(10, NSFItemGetText(note_, "$Mailer", text, sizeof text));
  EXPECT_STREQ("Mailer 1.0", text);
  // An item of the type stored as plain bytes (older stores) still reads.
  ASSERT_EQ(NOERROR, NSFItemAppend(note_, 0, "Old", 3, TYPE_RFC822_TEXT, "plain", 5));
  EXPECT_EQ(5, NSFItemGetText(note_, "Old", text, sizeof text));
  EXPECT_STREQ("plain", text);
  // Values that do not fit the 16-bit lengths are refused.
  std::string huge(70000, 'a');
  // MAXWORD makes the call measure the string, so it meets the real 70000. Cut to 16 bits that
  // would be 4464, a wrong length that looks valid.
  EXPECT_EQ(ERR_SA_BAD_ARGUMENT, NSFItemSetRFC822TextSA(note_, "Big", "X-Big", "", 0, huge.c_str(), MAXWORD));
}

class MailComposeTest : public MimeStreamTest {
 protected:
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    // Binary mode keeps "\r\n" and other bytes as given. The stream is a temporary, so the file is
    // written and closed before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Stream() {
    std::string read;
    EXPECT_EQ(NOERROR, ReadAll(49, 65536, &read));
    return read;
  }
};

TEST_F(MailComposeTest, MessageWithHeaderItemsAndBodyLines) {
  NOTEHANDLE mail = NULLHANDLE;
  ASSERT_EQ(NOERROR, MailCreateMessage(db_, &mail));
  char text[256];
  NSFItemGetText(mail, "Form", text, sizeof text);
  EXPECT_STREQ("Memo", text);
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  ASSERT_EQ(NOERROR, MailAddHeaderItem(mail, MAIL_POSTEDDATE_ITEM, &now, sizeof now));
  // A posted date must have the size of a TIMEDATE. The comparison below also shows that the
  // refused call left the earlier value in place.
  EXPECT_EQ(ERR_SA_BAD_ARGUMENT, MailAddHeaderItem(mail, MAIL_POSTEDDATE_ITEM, "x", 1));
  ASSERT_EQ(NOERROR, MailAddHeaderItem(mail, MAIL_FROMDOMAIN_ITEM, "AcmeDomain", 10));
  TIMEDATE posted;
  ASSERT_TRUE(NSFItemGetTime(mail, "PostedDate", &posted));
  EXPECT_EQ(0, std::memcmp(&now, &posted, sizeof now));
  NSFItemGetText(mail, "FromDomain", text, sizeof text);
  EXPECT_STREQ("AcmeDomain", text);

  DHANDLE body = NULLHANDLE;
  DWORD size = 0;
  ASSERT_EQ(NOERROR, MailCreateBodyItem(&body, &size));
  // The lines cover trailing blanks, which must survive, and an empty line, which must still count
  // as one.
  for (const char* line : {"Approval requested", "a b c   ", ""}) {
    ASSERT_EQ(NOERROR, MailAppendBodyItemLine(body, &size, line, static_cast<WORD>(std::strlen(line))));
  }
  ASSERT_EQ(NOERROR, MailAddBodyItemExt(mail, body, size, nullptr));
  BLOCKID value;
  WORD type = 0;
  DWORD length = 0;
  ASSERT_EQ(NOERROR, NSFItemInfo(mail, "Body", 4, nullptr, &type, &value, &length));
  EXPECT_EQ(TYPE_COMPOSITE, type);
  DHANDLE plain = NULLHANDLE;
  DWORD plainLength = 0;
  ASSERT_EQ(NOERROR, ConvertItemToText(value, length, "\n", 1000, &plain, &plainLength, TRUE));
  // Three lines have two separators between them, and the third line is empty, so the text ends in
  // "\n". The width of 1000 keeps the conversion from wrapping.
  EXPECT_EQ("Approval requested\na b c   \n", std::string(static_cast<char*>(OSLockObject(plain)), plainLength));
  OSUnlockObject(plain);
  OSMemFree(plain);
  EXPECT_EQ(NOERROR, NSFNoteUpdate(mail, 0));
  // This note was made by the test and is not note_, so TearDown would not close it.
  NSFNoteClose(mail);
}

TEST_F(MailComposeTest, AttachmentOnNotesMailIsAFileObject) {
  std::string path = WriteFile("notice.txt", "replaced\r\n");
  // The note has no MIME parts, so the file becomes an object only, and the check further down
  // confirms that no part was added.
  ASSERT_EQ(NOERROR, MailAddMessageAttachment(note_, path.c_str(), "Notice.txt"));
  BLOCKID item;
  ASSERT_EQ(NOERROR, NSFItemInfo(note_, "$FILE", 5, &item, nullptr, nullptr, nullptr));
  std::string out = dir_ + "/out.txt";
  ASSERT_EQ(NOERROR, NSFNoteExtractFile(note_, item, out.c_str(), nullptr));
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ("replaced\r\n", std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_FALSE(NSFNoteHasMIMEPart(note_));
  EXPECT_EQ(ERR_SA_FILE_NOT_FOUND, MailAddMessageAttachment(note_, (dir_ + "/missing").c_str(), "x"));
}

TEST_F(MailComposeTest, AttachmentOnMimeMailBecomesAPartWithItsFileBody) {
  std::string binary;
  // As 7 is odd, the low bytes run through all 256 values before repeating, so zeros, line ends
  // and high bytes are all encoded.
  for (int i = 0; i < 1000; ++i) binary.push_back(static_cast<char>(i * 7));
  std::string path = WriteFile("sample.bin", binary);
  // The prefix of a wrapped mail stops right after "boundary=", because the call makes up that
  // value. The mixed mail keeps its own boundary, so its prefix can run on to the new part.
  const struct {
    const char* name;
    std::vector<std::string> parts;
    std::string prefix;  // the mail before the new part (the stream's first bytes)
  } cases[] = {
      {"single part is wrapped",
       {Part("", "From: a@x\r\nContent-Type: text/plain\r\n\r\n", "hi\r\n")},
       "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="},
      {"mixed gets one more part",
       {Part("", "From: a@x\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n", ""),
        Part("--B\r\n", "Content-Type: text/plain\r\n\r\n", "hi\r\n"), Part("--B--\r\n", "", "", 0, 3)},
       "From: a@x\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\nContent-Type: "
       "text/plain\r\n\r\nhi\r\n--B\r\n"},
      {"alternative is wrapped",
       {Part("", "From: a@x\r\nContent-Type: multipart/alternative; boundary=\"A\"\r\n\r\n", ""),
        Part("--A\r\n", "Content-Type: text/plain\r\n\r\n", "hi\r\n"),
        Part("--A\r\n", "Content-Type: text/html\r\n\r\n", "<b>hi</b>"), Part("\r\n--A--\r\n", "", "", 0, 3)},
       "From: a@x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a note without the parts and file of the one before. The new handle goes
    // back into note_, so TearDown closes the last one.
    NSFNoteClose(note_);
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note_));
    for (const std::string& p : c.parts) AddPart(p);
    // The quotes in the name force escaping: in the header each must appear with a backslash, or
    // the file name would end early.
    ASSERT_EQ(NOERROR, MailAddMessageAttachment(note_, path.c_str(), "Sample \"1\".bin"));
    std::string mail = Stream();
    EXPECT_EQ(0u, mail.find(c.prefix)) << mail;
    size_t header = mail.find(
        "Content-Disposition: attachment; filename=\"Sample \\\"1\\\".bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n");
    // Must stop on a miss, as the position is the starting point of the next search.
    ASSERT_NE(std::string::npos, header) << mail;
    // The part's body is the base64 text of the file, in a "$FILE" object.
    EXPECT_NE(std::string::npos, mail.find("\r\n--", header)) << mail;
    EXPECT_EQ("--\r\n", mail.substr(mail.size() - 4)) << mail;
    BLOCKID item;
    WORD type;
    ASSERT_EQ(NOERROR, NSFItemInfo(note_, "$FILE", 5, &item, &type, nullptr, nullptr));
    // The start of the file in base64: bytes 0, 7, 14 give "AAcO", and the 68 characters cover the
    // first 51 bytes. Finding them in the stream shows that the object's content was put in place
    // of its name.
    EXPECT_NE(std::string::npos, mail.find("AAcOFRwjKjE4P0ZNVFtiaXB3foWMk5qhqK+2vcTL0tng5+71/AMKERgfJi00O0JJUFde"));
    // Nothing of the old content is lost.
    EXPECT_NE(std::string::npos, mail.find("hi\r\n"));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note_, 0));
  }
}

TEST_F(MailComposeTest, CompoundTextFileHotspotsAndLinks) {
  HCOMPOUNDTEXT compound = NULLHANDLE;
  ASSERT_EQ(NOERROR, CompoundTextCreate(note_, "Body", &compound));
  ASSERT_EQ(NOERROR, CompoundTextAddFileHotspotSA(compound, "ATT00001", "report.doc"));
  NOTELINK link = {};
  link.Note.File.Innards[0] = 42;
  // The same link is added twice to show that equal links are not merged: each gets its own entry
  // and number.
  ASSERT_EQ(NOERROR, CompoundTextAddLinkSA(compound, note_, &link, "first"));
  ASSERT_EQ(NOERROR, CompoundTextAddLinkSA(compound, note_, &link, "second"));
  ASSERT_EQ(NOERROR, CompoundTextClose(compound, nullptr, nullptr, nullptr, 0));
  BLOCKID value;
  WORD type = 0;
  DWORD length = 0;
  ASSERT_EQ(NOERROR, NSFItemInfo(note_, "$Links", 6, nullptr, &type, &value, &length));
  EXPECT_EQ(TYPE_NOTELINK_LIST, type);
  // Two bytes for the type word, two for the count of entries, then two links in their stored
  // size.
  EXPECT_EQ(2u + 2u + 2u * ODSLength(_NOTELINK), length);
  ASSERT_EQ(NOERROR, NSFItemInfo(note_, "Body", 4, nullptr, &type, &value, &length));
  struct Seen {
    std::vector<WORD> signatures;
    std::vector<WORD> linkIds;
    std::string hotspotData;
  } seen;
  // The lambda captures nothing so that it can serve as a plain callback; what it finds goes out
  // through the context pointer. Returning NOERROR lets the walk go on.
  auto walk = [](char* record, WORD signature, DWORD, void* context) -> STATUS {
    auto* s = static_cast<Seen*>(context);
    s->signatures.push_back(signature);
    if (signature == SIG_CD_LINK) {
      CDLINK link;
      void* in = record;
      ODSReadMemory(&in, _CDLINK, &link, 1);
      s->linkIds.push_back(link.LinkID);
    }
    if (signature == SIG_CD_V4HOTSPOTBEGIN) {
      CDHOTSPOTBEGIN hotspot;
      void* in = record;
      // The read moves "in" past the fixed part of the record, so it then points at the variable
      // data that the next lines copy by DataLength.
      ODSReadMemory(&in, _CDHOTSPOTBEGIN, &hotspot, 1);
      EXPECT_EQ(HOTSPOTREC_TYPE_FILE, hotspot.Type);
      s->hotspotData.assign(static_cast<char*>(in), hotspot.DataLength);
    }
    return NOERROR;
  };
  ASSERT_EQ(NOERROR, EnumCompositeBuffer(value, length, walk, &seen));
  // The length is given because the data has zero bytes inside: 8 + 1 + 10 + 1 = 20. Without it
  // the string would end after "ATT00001".
  EXPECT_EQ(std::string("ATT00001\0report.doc\0", 20), seen.hotspotData);
  EXPECT_EQ((std::vector<WORD>{0, 1}), seen.linkIds);
  // The constant carries more than the record type in its high byte, while the walk passes the
  // type alone, so the mask is needed for a match.
  EXPECT_NE(seen.signatures.end(), std::find(seen.signatures.begin(), seen.signatures.end(), SIG_CD_HOTSPOTEND & 0xFF));
}

}  // namespace
