// Tests of a part's body attributes read from its Content-Type and
// Content-Disposition fields: charset, file name (Content-Disposition's
// filename before Content-Type's name; RFC 2231 values and continuations,
// encoded words, 8-bit names read in the part's charset), disposition and
// whether the part is an attachment, over many field shapes.
#include <string>

#include "kvmsg_fixture.h"

namespace {

// One row of the table: the header fields of a part and what GetBodyAttributes must answer for
// them. An attribute the fields do not give is expected as an empty string, not as null, since
// EXPECT_STREQ tells the two apart.
struct AttributesCase {
  const char* name;
  const char* fields;  // the part's header fields, each ending in CR LF
  // Expected in lower case whatever the mail says: "ISO-8859-1" in the field is answered as
  // "iso-8859-1".
  const char* charset;
  // The expected name in UTF-8, without quotes, percent escapes or encoded words. The test also
  // derives the expected fileNameCharset from whether this is empty.
  const char* file_name;
  const char* disposition;
  // In this table 1 goes with a file name from either field or with the disposition "attachment".
  // An inline image with a name therefore counts too, while a part with only a type or a charset
  // does not.
  int is_attachment;
};

// The 8-bit rows show the conversion: the bytes F0 D2 C9 read as koi8-r are three Cyrillic
// letters, expected as D0 9F D1 80 D0 B8 in UTF-8. This must hold even when the name stands before
// the charset parameter, so a name cannot be converted before the whole field is read. In new
// rows, split the literal after a \x escape if the next character is a hex digit, or the compiler
// takes it into the escape.
const AttributesCase kCases[] = {
    {"NoFields", "", "", "", "", 0},
    {"TypeOnly", "Content-Type: text/plain\r\n", "", "", "", 0},
    {"QuotedUpperCharset", "Content-Type: text/plain; charset=\"ISO-8859-1\"\r\n", "iso-8859-1", "", "", 0},
    {"UpperCaseParameterNames", "Content-Type: text/plain; CHARSET=UTF-8; NAME=\"x.doc\"\r\n", "utf-8", "x.doc", "", 1},
    {"NoSemicolonNoParameters", "Content-Type: text/plain charset=utf-8\r\n", "", "", "", 0},
    {"NameInTypeOnly", "Content-Type: application/pdf; name=\"a.pdf\"\r\n", "", "a.pdf", "", 1},
    {"FilenameBeforeName",
     "Content-Type: application/pdf; name=\"b.pdf\"\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n", "",
     "a.pdf", "attachment", 1},
    {"InlineWithoutFilenameTakesName",
     "Content-Type: image/png; charset=us-ascii; name=\"p.png\"\r\nContent-Disposition: inline\r\n", "us-ascii",
     "p.png", "inline", 1},
    {"AttachmentWithoutAnyName", "Content-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n", "",
     "", "attachment", 1},
    {"EmptyFilenameTakesName",
     "Content-Type: text/plain; name=\"n.txt\"\r\nContent-Disposition: attachment; filename=\"\"\r\n", "", "n.txt",
     "attachment", 1},
    {"Rfc2231Name", "Content-Type: text/plain; charset=utf-8; name*=utf-8''%E6%97%A5.txt\r\n", "utf-8",
     "\xe6\x97\xa5.txt", "", 1},
    {"Rfc2231Continuations",
     "Content-Type: application/zip\r\nContent-Disposition: attachment; filename*0=\"long\"; "
     "filename*1=\"name.zip\"\r\n",
     "", "longname.zip", "attachment", 1},
    {"Rfc2231EncodedContinuations",
     "Content-Type: text/plain\r\nContent-Disposition: attachment; filename*0*=utf-8''%C3%A9; filename*1=\"t.txt\"\r\n",
     "", "\xc3\xa9t.txt", "attachment", 1},
    {"EncodedWordName", "Content-Type: text/plain; name=\"=?utf-8?B?w6l0w6kudHh0?=\"\r\n", "", "\xc3\xa9t\xc3\xa9.txt",
     "", 1},
    {"FoldedParameters", "Content-Type: text/plain;\r\n\tcharset=utf-8;\r\n name=x.txt\r\n", "utf-8", "x.txt", "", 1},
    {"DuplicateParameterFirstWins", "Content-Type: text/plain; charset=us-ascii; charset=utf-8\r\n", "us-ascii", "", "",
     0},
    {"DuplicateFieldFirstWins",
     "Content-Type: text/plain; charset=koi8-r; name=first.txt\r\nContent-Type: text/html; charset=utf-8; "
     "name=second.txt\r\n",
     "koi8-r", "first.txt", "", 1},
    {"RawUtf8Name", "Content-Type: text/plain; name=\"\xe6\x97\xa5\xe6\x9c\xac.txt\"\r\n", "",
     "\xe6\x97\xa5\xe6\x9c\xac.txt", "", 1},
    // 8-bit names are read in the charset the part declares.
    {"Latin1NameInType", "Content-Type: text/plain; charset=iso-8859-1; name=\"caf\xe9.txt\"\r\n", "iso-8859-1",
     "caf\xc3\xa9.txt", "", 1},
    {"Koi8NameInType", "Content-Type: text/plain; charset=koi8-r; name=\"\xf0\xd2\xc9.txt\"\r\n", "koi8-r",
     "\xd0\x9f\xd1\x80\xd0\xb8.txt", "", 1},
    {"Latin1FilenameInDisposition",
     "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Disposition: attachment; filename=\"\xe9t\xe9.txt\"\r\n",
     "iso-8859-1", "\xc3\xa9t\xc3\xa9.txt", "attachment", 1},
    {"Koi8NameBeforeTheCharset", "Content-Type: text/plain; name=\"\xf0\xd2\xc9.txt\"; charset=koi8-r\r\n", "koi8-r",
     "\xd0\x9f\xd1\x80\xd0\xb8.txt", "", 1},
};

// Joins the started library and temporary folder of KvMsgTest with one table row per test.
class KvMsgBodyAttributesTest : public KvMsgTest, public ::testing::WithParamInterface<AttributesCase> {};

// Puts the row's fields on the only part of a multipart mail, parses it and compares the
// attributes of that part, not those of the mail's own header.
TEST_P(KvMsgBodyAttributesTest, AttributesAsTheFieldsSayThem) {
  const AttributesCase& c = GetParam();
  // The fields follow the delimiter line directly, and the CR LF before "body" makes the blank
  // line that ends the part's header. With empty fields that blank line comes at once, which gives
  // a part without any header; a row lacking its last CR LF would lose the blank line.
  const std::string mail =
      std::string("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n") + c.fields +
      "\r\nbody\r\n--b--\r\n";
  int status = 0;
  KvMsgMessage* message = ParseText(mail, &status);
  ASSERT_EQ(KVMSG_OK, status) << message->GetErrorText();
  std::vector<KvMsgEntity*> entities = Walk(message);
  // The message, its multipart body and the part. The check must be fatal because the loop below
  // indexes entities[2].
  ASSERT_EQ(3u, entities.size());
  // Read twice: the second answer comes from what the first kept.
  for (int round = 0; round < 2; ++round) {
    const KvMsgBodyAttributes* attributes = entities[2]->GetBodyAttributes();
    ASSERT_NE(nullptr, attributes);
    EXPECT_STREQ(c.charset, attributes->charset) << round;
    EXPECT_STREQ(c.file_name, attributes->fileName) << round;
    // A file name is answered in UTF-8 even if the part declares another charset, so its charset
    // is "utf-8" whenever there is a name and empty otherwise.
    EXPECT_STREQ(*c.file_name ? "utf-8" : "", attributes->fileNameCharset) << round;
    EXPECT_STREQ(c.disposition, attributes->disposition) << round;
    EXPECT_EQ(c.is_attachment, attributes->isAttachment) << round;
  }
  KvMsg_DeleteMailMessage(message);
}

// The row's name becomes the end of the test's name, so names must be unique and hold only
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Shapes, KvMsgBodyAttributesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AttributesCase>& info) { return info.param.name; });

}  // namespace
