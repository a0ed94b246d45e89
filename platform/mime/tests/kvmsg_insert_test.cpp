// Text insertion (disclaimers) into plain, HTML, alternative and Japanese
// bodies: where the text lands, which charset and encoding the body ends
// with, and that the other parts stay byte for byte.
#include "kvmsg_fixture.h"

namespace {

int Insert(KvMsgMessage* message, int position, const std::string& text) {
  KvMsgResourceLocator* locator =
      KvMsg_CreateResourceLocator(text.data(), KVMSG_RESOURCE_MEMORY, text.size(), text.size(), 0);
  int status = message->InsertText(position, locator, KVMSG_INSERT_PLAIN | KVMSG_INSERT_HTML, "utf-8", "utf-8");
  KvMsg_DeleteResourceLocator(locator);
  return status;
}

class KvMsgInsertTest : public KvMsgTest {
 protected:
  // Inserts, writes, parses the result again and answers its entities' contents.
  std::vector<std::string> InsertAndReparse(const std::string& mail, int position, const std::string& text,
                                            std::string* written, std::vector<std::string>* charsets = nullptr) {
    int status;
    KvMsgMessage* message = ParseText(mail, &status);
    EXPECT_EQ(status, KVMSG_OK);
    EXPECT_EQ(Insert(message, position, text), KVMSG_OK) << message->GetErrorText();
    *written = WriteText(message);
    KvMsg_DeleteMailMessage(message);
    KvMsgMessage* again = ParseText(*written, &status);
    EXPECT_EQ(status, KVMSG_OK);
    std::vector<std::string> contents;
    for (KvMsgEntity* e : Walk(again)) {
      const KvMsgBodyAttributes* attributes = e->GetBodyAttributes();
      if (!attributes) continue;
      int content_status;
      contents.push_back(Content(e, &content_status));
      if (charsets) charsets->push_back(attributes->charset);
    }
    KvMsg_DeleteMailMessage(again);
    return contents;
  }
};

TEST_F(KvMsgInsertTest, PlainBodyGetsTheTextAtTopOrBottom) {
  std::string written;
  std::vector<std::string> top = InsertAndReparse(samples::Plain(), KVMSG_INSERT_TOP, "Scanned\nby us", &written);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0], "Scanned\r\nby us\r\nHello Bob,\r\nthe numbers are in.\r\n");
  EXPECT_EQ(written.substr(0, written.find("\r\n\r\n")),
            samples::Plain().substr(0, samples::Plain().find("\r\n\r\n")));  // ASCII text: headers untouched

  std::vector<std::string> bottom = InsertAndReparse(samples::Plain(), KVMSG_INSERT_BOTTOM, "Footer", &written);
  EXPECT_EQ(bottom[0], "Hello Bob,\r\nthe numbers are in.\r\nFooter\r\n");
}

TEST_F(KvMsgInsertTest, AlternativeGetsTheTextInPlainAndHtml) {
  std::string written;
  std::vector<std::string> contents =
      InsertAndReparse(samples::HtmlAlternative(), KVMSG_INSERT_BOTTOM, "Confidential <b>& private", &written);
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_EQ(contents[0],
            "Gr\xc3\xbc\xc3\x9f"
            "e aus Berlin\r\nConfidential <b>& private\r\n");
  EXPECT_EQ(contents[1], "<html><body><p>Hello</p><br>\r\nConfidential &lt;b&gt;&amp; private</body></html>");
  EXPECT_NE(written.find("epilogue text"), std::string::npos);

  contents = InsertAndReparse(samples::HtmlAlternative(), KVMSG_INSERT_TOP, "Top", &written);
  EXPECT_EQ(contents[1], "<html><body>Top<br>\r\n<p>Hello</p></body></html>");
}

TEST_F(KvMsgInsertTest, AttachmentsAndAttachedMailsAreNotTouched) {
  std::string mail = samples::NestedWithAttachments();
  std::string written;
  InsertAndReparse(mail, KVMSG_INSERT_BOTTOM, "Footer", &written);
  size_t attachment = mail.find("--outer\r\nContent-Type: application/octet-stream");
  EXPECT_EQ(written.substr(written.size() - (mail.size() - attachment)), mail.substr(attachment));
  EXPECT_NE(written.find("see attached\r\nFooter\r\n"), std::string::npos);
  EXPECT_NE(written.find("<p>see attached</p><br>\r\nFooter"), std::string::npos);
}

TEST_F(KvMsgInsertTest, CharsetOfTheBodyIsKeptWhenItCarriesTheText) {
  // Japanese text into an ISO-2022-JP body stays ISO-2022-JP; into a
  // US-ASCII body the body becomes UTF-8 quoted-printable.
  const std::string japanese_utf8 = "\xe6\x97\xa5\xe6\x9c\xac";  // 日本
  std::string iso_mail = samples::Crlf(
      "Subject: jp\nContent-Type: text/plain; charset=iso-2022-jp\nContent-Transfer-Encoding: 7bit\n\n"
      "\x1b$BF|K\\\x1b(B\n");
  std::string written;
  std::vector<std::string> charsets;
  std::vector<std::string> contents = InsertAndReparse(iso_mail, KVMSG_INSERT_TOP, japanese_utf8, &written, &charsets);
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_EQ(charsets[0], "iso-2022-jp");
  EXPECT_EQ(contents[0], "\x1b$BF|K\\\x1b(B\r\n\x1b$BF|K\\\x1b(B\r\n");

  // Latin-1 and KOI8-R bodies keep their charsets for texts they can carry.
  std::string latin1_mail = samples::Crlf(
      "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\nGr=FC=DFe\n");
  charsets.clear();
  contents = InsertAndReparse(latin1_mail, KVMSG_INSERT_BOTTOM,
                              "Gr\xc3\xbc\xc3\x9f"
                              "e",
                              &written, &charsets);
  EXPECT_EQ(charsets[0], "iso-8859-1");
  EXPECT_EQ(contents[0],
            "Gr\xfc\xdf"
            "e\r\nGr\xfc\xdf"
            "e\r\n");
  std::string koi8_mail = samples::Crlf(
      "Content-Type: text/plain; charset=koi8-r\nContent-Transfer-Encoding: 8bit\n\n\xf0\xd2\xc9\xd7\xc5\xd4\n");
  charsets.clear();
  contents = InsertAndReparse(koi8_mail, KVMSG_INSERT_TOP, "\xd0\x9c\xd0\xb8\xd1\x80", &written, &charsets);  // "Мир"
  EXPECT_EQ(charsets[0], "koi8-r");
  EXPECT_EQ(contents[0], "\xed\xc9\xd2\r\n\xf0\xd2\xc9\xd7\xc5\xd4\r\n");

  charsets.clear();
  contents = InsertAndReparse(samples::Plain(), KVMSG_INSERT_BOTTOM, japanese_utf8, &written, &charsets);
  EXPECT_EQ(charsets[0], "utf-8");
  EXPECT_NE(written.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos);
  EXPECT_EQ(contents[0], "Hello Bob,\r\nthe numbers are in.\r\n" + japanese_utf8 + "\r\n");
}

// Parameter lists GMime's encoder never finishes (a name of 70 to 72
// characters with an 8-bit value, also RFC 2231-encoded): the body's charset
// changes all the same, and every other parameter keeps its bytes.
TEST_F(KvMsgInsertTest, TheCharsetChangesInAnyParameterList) {
  const std::string name70(70, 'A'), name71(71, 'B'), name72(72, 'C');
  struct Case {
    const char* what;
    std::string type;      // the Content-Type value
    std::string expected;  // after the charset change
  };
  const Case cases[] = {
      {"8-bit quoted value", "text/plain; " + name70 + "=\"AAA\xde\xc4" "ding\"",
       "text/plain; " + name70 + "=\"AAA\xde\xc4" "ding\"; charset=utf-8"},
      {"UTF-8 value", "text/plain; " + name71 + "=\"\xc3\xa9t\xc3\xa9\"; format=flowed",
       "text/plain; " + name71 + "=\"\xc3\xa9t\xc3\xa9\"; format=flowed; charset=utf-8"},
      {"RFC 2231 value", "text/plain; " + name72 + "*=utf-8''%C3%A9t%C3%A9",
       "text/plain; " + name72 + "*=utf-8''%C3%A9t%C3%A9; charset=utf-8"},
      {"charset in its place", "text/plain; charset=us-ascii; " + name70 + "=\"x\xff\"",
       "text/plain; charset=utf-8; " + name70 + "=\"x\xff\""},
      {"quoted semicolon and comment", "text/plain; note=\"a;b\" (c;d); Charset=\"us-ascii\"; x=1",
       "text/plain; note=\"a;b\" (c;d); charset=utf-8; x=1"},
  };
  const std::string japanese_utf8 = "\xe6\x97\xa5\xe6\x9c\xac";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string written;
    std::vector<std::string> contents = InsertAndReparse(
        "Subject: s\r\nContent-Type: " + c.type + "\r\n\r\nHello\r\n", KVMSG_INSERT_BOTTOM, japanese_utf8, &written);
    // The header line as written (GMime's own reading of a raw 8-bit
    // parameter may lose the charset beside it).
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents[0], "Hello\r\n" + japanese_utf8 + "\r\n");
    EXPECT_NE(written.find("Content-Type: " + c.expected + "\r\n"), std::string::npos) << written;
  }
}

// A multipart without its boundary parameter beside such a list: GMime made
// a boundary up and encoded the header again, without end.
TEST_F(KvMsgInsertTest, AMultipartWithoutBoundaryParsesBesideAnyParameterList) {
  const std::string names[] = {std::string(70, 'A'), std::string(71, 'A'), std::string(72, 'A')};
  const std::string values[] = {"\"AAA\xde\xc4" "ding\"", "\"\xc3\xa9t\xc3\xa9\"", "*=utf-8''%C3%A9"};
  for (const std::string& name : names) {
    for (const std::string& value : values) {
      SCOPED_TRACE(name.size());
      SCOPED_TRACE(value);
      std::string assigned = value[0] == '*' ? name + value : name + "=" + value;
      int status;
      KvMsgMessage* message = ParseText(
          "Subject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; " + assigned +
              "\r\n\r\n--AAA\r\nContent-Type: text/plain\r\n\r\nsecret\r\n--AAA--\r\n",
          &status);
      ASSERT_EQ(status, KVMSG_OK);
      EXPECT_FALSE(WriteText(message).empty());
      KvMsg_DeleteMailMessage(message);
    }
  }
}

// Inserted text holds what the sender wrote (a decoded subject, a file
// name): a line that reads as the delimiter of a multipart around the body
// must stay text of the body, never end it or start a part of its own; a
// body hiding such a line in quoted-printable keeps it hidden.
TEST_F(KvMsgInsertTest, InsertedTextNeverEndsTheBodyOrAddsAPart) {
  const std::string nested =
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n--outer\r\n"
      "Content-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n--inner\r\n"
      "Content-Type: text/plain\r\n\r\nhello\r\n--inner--\r\n--outer\r\n"
      "Content-Type: application/octet-stream; name=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "QUJD\r\n--outer--\r\n";
  const std::string hidden =
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n--outer\r\n"
      "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "hello\r\n=2D=2Douter\r\nContent-Type: application/x-msdownload; name=\"evil.exe\"\r\n\r\nMZ\r\n"
      "--outer\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--outer--\r\n";
  const std::string part = "Content-Type: application/x-msdownload; name=\"evil.exe\"\r\n\r\nMZ";
  struct Case {
    const char* what;
    std::string mail, text;
    int position;
  } cases[] = {
      {"a part after the outer delimiter", nested, "Subject: x\r\n--outer\r\n" + part, KVMSG_INSERT_TOP},
      {"the inner delimiter", nested, "--inner\r\n" + part, KVMSG_INSERT_BOTTOM},
      {"the closing delimiter", nested, "x\r\n--outer--\r\nepilogue", KVMSG_INSERT_TOP},
      {"line feeds alone", nested, "x\n--outer\n" + part, KVMSG_INSERT_BOTTOM},
      {"a delimiter with blanks after it", nested, "--outer  \r\n" + part, KVMSG_INSERT_TOP},
      {"a delimiter hidden in quoted-printable", hidden, "Footer", KVMSG_INSERT_BOTTOM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int status;
    KvMsgMessage* original = ParseText(c.mail, &status);
    ASSERT_EQ(status, KVMSG_OK);
    size_t entities = Walk(original).size();
    KvMsg_DeleteMailMessage(original);
    std::string written;
    std::vector<std::string> contents = InsertAndReparse(c.mail, c.position, c.text, &written);
    KvMsgMessage* again = ParseText(written, &status);
    ASSERT_EQ(status, KVMSG_OK);
    EXPECT_EQ(entities, Walk(again).size()) << written;
    KvMsg_DeleteMailMessage(again);
    ASSERT_FALSE(contents.empty()) << written;
    std::string text = contents[0];
    for (char& ch : text) ch = ch == '\r' ? '\n' : ch;
    std::string expected = c.text;
    for (char& ch : expected) ch = ch == '\r' ? '\n' : ch;
    size_t line = 0;
    for (size_t from = 0; from <= expected.size(); ++line) {
      size_t end = expected.find('\n', from);
      std::string piece = expected.substr(from, end == std::string::npos ? std::string::npos : end - from);
      EXPECT_NE(std::string::npos, text.find(piece)) << "line " << line << " in: " << contents[0];
      if (end == std::string::npos) break;
      from = end + 1;
    }
    EXPECT_EQ("ABC", contents.back()) << written;
  }
}

// A body set anew (a cleaned text) in an encoding that writes its bytes
// as they are is written in base64 when a line of it starts with a
// delimiter of a multipart around it, in whichever piece of the body the
// line falls; other bodies keep the encoding asked for.
TEST_F(KvMsgInsertTest, ABodySetAnewNeverEndsItsPartOrAddsOne) {
  const std::string mail =
      "From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"OUT\"\r\n\r\n"
      "--OUT\r\nContent-Type: multipart/alternative; boundary=\"IN\"\r\n\r\n--IN\r\n"
      "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nclean me\r\n--IN--\r\n"
      "--OUT\r\nContent-Type: text/plain\r\n\r\nsecond\r\n--OUT--\r\n";
  const std::string hidden = "\r\nContent-Type: application/x-hidden\r\n\r\nhidden\r\n";
  const struct {
    const char* name;
    std::string body;
    const char* encoding;
    const char* written;  // the encoding the part is written in
  } cases[] = {
      {"outer delimiter", "cleaned\r\n--OUT" + hidden, "quoted-printable", "base64"},
      {"inner delimiter", "cleaned\r\n--IN" + hidden, "7bit", "base64"},
      {"closing delimiter first", "--OUT--\r\nafter", "8bit", "base64"},
      {"line feeds alone", "cleaned\n--IN\n" + hidden, "quoted-printable", "base64"},
      {"past the first piece", std::string(70000, 'a') + "\r\n--OUT" + hidden, "7bit", "base64"},
      {"across two pieces", std::string(65536 - 3, 'a') + "\r\n--OUT" + hidden, "7bit", "base64"},
      {"inside a line", "cleaned text --OUT in a line", "quoted-printable", "quoted-printable"},
      {"another boundary", "cleaned\r\n--ELSE\r\n", "7bit", "7bit"},
  };
  for (const auto& c : cases) {
    int status = -1;
    KvMsgMessage* message = ParseText(mail, &status);
    ASSERT_EQ(KVMSG_OK, status) << c.name;
    std::vector<KvMsgEntity*> entities = Walk(message);
    ASSERT_EQ(5u, entities.size()) << c.name;
    KvMsgResourceLocator* body =
        KvMsg_CreateResourceLocator(c.body.data(), KVMSG_RESOURCE_MEMORY, c.body.size(), c.body.size(), 0);
    ASSERT_EQ(KVMSG_OK, entities[3]->SetBody(body, "text/plain", nullptr, c.encoding)) << c.name;
    KvMsg_DeleteResourceLocator(body);
    const std::string written = WriteText(message);
    KvMsg_DeleteMailMessage(message);
    KvMsgMessage* reparsed = ParseText(written, &status);
    ASSERT_EQ(KVMSG_OK, status) << c.name;
    std::vector<KvMsgEntity*> parts = Walk(reparsed);
    ASSERT_EQ(5u, parts.size()) << c.name << "\n" << written.substr(0, 400);
    char charset[KVMSG_CHARSET_MAX] = "";
    const char* encoding = parts[3]->GetHeaderValue("Content-Transfer-Encoding", charset);
    EXPECT_STREQ(c.written, encoding) << c.name;
    int decoded = 0;
    EXPECT_EQ(c.body, Content(parts[3], &decoded)) << c.name;
    KvMsg_DeleteMailMessage(reparsed);
  }
}

TEST_F(KvMsgInsertTest, MailWithoutTextBodyAnswersNotFound) {
  int status;
  KvMsgMessage* message = ParseText("Content-Type: application/pdf\r\n\r\nJVBERi0=\r\n", &status);
  ASSERT_EQ(status, KVMSG_OK);
  EXPECT_EQ(Insert(message, KVMSG_INSERT_TOP, "x"), KVMSG_ERR_NOT_FOUND);
  EXPECT_EQ(Insert(message, 3, "x"), KVMSG_ERR_ARGUMENT);
  KvMsg_DeleteMailMessage(message);
}

}  // namespace
