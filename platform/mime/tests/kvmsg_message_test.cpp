// Parse, walk, header decoding, content decoding and byte-for-byte
// write-back of the MIME library on plain, HTML, nested, attached-message,
// Japanese and damaged mails.
#include <cstring>

#include "kvmsg_fixture.h"

namespace {

// Parses sample mails into entity trees, then checks what the getters answer, what each body
// decodes to and which bytes are written. Tests pick entities by their index in the list Walk
// returns, so an index stands for a place in document order. Expected output after an edit is
// mostly cut from the source string around the place of the edit. The status of the parse and that
// of a body are separate: a mail can parse with KVMSG_OK while one of its parts answers
// KVMSG_CONTENT_DAMAGED. Entities are reached through their message, and none is used after
// KvMsg_DeleteMailMessage.
const char kJapaneseIso2022[] =
    "\x1b\x24\x42\x46\x7c\x4b\x5c\x38\x6c\x24\x4e\x25\x46\x25\x2d\x25\x39\x25\x48\x24\x47\x24\x39\x21\x23\x1b\x28\x42";
// "日本語のテキストです。" in UTF-8.
const char kJapaneseUtf8[] =
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88\xe3\x81\xa7"
    "\xe3\x81\x99\xe3\x80\x82";

// The attachment carries two different names, an RFC 2047 one in Content-Type and an RFC 2231 one
// in Content-Disposition, so a test can tell which was taken. Walk gives four entities: root,
// multipart, text and PDF.
std::string JapaneseMail() {
  return samples::Crlf(
      "From: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?= <taro@example.jp>\n"
      "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"jp\"\n"
      "\n"
      "--jp\n"
      "Content-Type: text/plain; charset=ISO-2022-JP\n"
      "Content-Transfer-Encoding: 7bit\n"
      "\n" +
      std::string(kJapaneseIso2022) +
      "\n"
      "--jp\n"
      "Content-Type: application/pdf; name=\"=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=.pdf\"\n"
      "Content-Disposition: attachment; filename*=UTF-8''%E6%97%A5%E6%9C%AC.pdf\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "JVBERi0xLjQK\n"
      "--jp--\n");
}

TEST_F(KvMsgTest, UnchangedMailsAreWrittenBackByteForByte) {
  // Several of these have bare LF line ends, no closing delimiter or no empty line after the
  // headers. A writer that normalised line ends or completed the structure would fail on them.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"plain", samples::Plain()},
      {"html alternative", samples::HtmlAlternative()},
      {"nested with attachments", samples::NestedWithAttachments()},
      {"LF line ends", "From: a@b\nContent-Type: multipart/mixed; boundary=q\n\n--q\n\nx\n--q--\n"},
      {"japanese", JapaneseMail()},
      {"unterminated multipart", "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nfirst\n--b\n\ncut he"},
      {"no blank line", "From: a@b\nSubject: only headers"},
      {"boundary without parameter", "Content-Type: multipart/mixed\n\n--x\n\nbody\n--x--\n"},
      {"header without colon", "From: a@b\nthis is not a header\nSubject: s\n\nbody\n"},
  };
  for (const auto& c : cases) {
    int status;
    KvMsgMessage* message = ParseText(c.text, &status);
    EXPECT_EQ(status, KVMSG_OK) << c.name << ": " << message->GetErrorText();
    ASSERT_NE(message->GetRootEntity(), nullptr) << c.name;
    for (KvMsgEntity* e : Walk(message)) {
      int content_status;
      // The text is ignored and only the status counts. Since every entity is decoded before the
      // write, the comparison below also fails if reading a body alters the message.
      Content(e, &content_status);
      EXPECT_TRUE(content_status == KVMSG_OK || content_status == KVMSG_CONTENT_DAMAGED ||
                  content_status == KVMSG_CONTENT_NONE)
          << c.name << ": " << content_status;
    }
    EXPECT_EQ(WriteText(message), c.text) << c.name;
    KvMsg_DeleteMailMessage(message);
  }
}

TEST_F(KvMsgTest, WalkVisitsEntitiesInDocumentOrder) {
  int status;
  KvMsgMessage* message = ParseText(samples::NestedWithAttachments(), &status);
  ASSERT_EQ(status, KVMSG_OK);
  std::vector<KvMsgEntity*> entities = Walk(message);
  std::vector<int> types;
  for (KvMsgEntity* e : entities) types.push_back(e->GetEntityType());
  // root, mixed, alternative, plain, html, attachment, message/rfc822, its message, its body
  EXPECT_EQ(types, (std::vector<int>{4, 2, 2, 1, 1, 1, 4, 4, 1}));
  // Entity 1 is the outer multipart. Its three children are entities 2, 5 and 6, because the walk
  // goes down into the alternative before it reaches the attachment.
  EXPECT_EQ(entities[1]->GetParent(), entities[0]);
  EXPECT_EQ(entities[1]->GetChildCount(), 3);
  EXPECT_EQ(entities[5]->GetEntityCode(), KVMSG_CODE_ATTACHMENT);
  EXPECT_EQ(entities[3]->GetEntityCode(), KVMSG_CODE_TEXT_PLAIN);
  EXPECT_EQ(entities[4]->GetEntityCode(), KVMSG_CODE_TEXT_HTML);
  // The root message and the multiparts have no attributes, so callers must test the pointer
  // before they use it.
  EXPECT_EQ(entities[0]->GetBodyAttributes(), nullptr);
  EXPECT_EQ(entities[2]->GetBodyAttributes(), nullptr);

  int content_status;
  // No line end is expected: the CRLF before a delimiter line belongs to the delimiter, not to the
  // body.
  EXPECT_EQ(Content(entities[3], &content_status), "see attached");
  EXPECT_EQ(content_status, KVMSG_OK);
  // The length 11 is needed because the first byte is zero; without it the expected string would
  // be empty.
  EXPECT_EQ(Content(entities[5], &content_status), std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\xff", 11));
  Content(entities[1], &content_status);
  EXPECT_EQ(content_status, KVMSG_CONTENT_NONE);
  EXPECT_EQ(Content(entities[8], &content_status), "forwarded body");

  const KvMsgBodyAttributes* attributes = entities[5]->GetBodyAttributes();
  ASSERT_NE(attributes, nullptr);
  EXPECT_STREQ(attributes->fileName, "data.bin");
  EXPECT_STREQ(attributes->transferEncoding, "base64");
  EXPECT_STREQ(attributes->contentType, "application/octet-stream");
  EXPECT_EQ(attributes->isAttachment, 1);
  char charset[KVMSG_CHARSET_MAX] = "";
  // Entity 7 is the message inside the message/rfc822 part, so its own Subject is answered and not
  // the outer one.
  EXPECT_STREQ(entities[7]->GetHeaderValue("subject", charset), "inner mail");
  KvMsg_DeleteMailMessage(message);
}

TEST_F(KvMsgTest, HeadersAreDecodedFromEncodedWordsAndParameters) {
  int status;
  KvMsgMessage* message = ParseText(JapaneseMail(), &status);
  ASSERT_EQ(status, KVMSG_OK);
  std::vector<KvMsgEntity*> entities = Walk(message);
  ASSERT_EQ(entities.size(), 4u);
  KvMsgEntity* root = entities[0];
  char charset[KVMSG_CHARSET_MAX] = "";
  EXPECT_STREQ(root->GetHeaderValue("Subject", charset), "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");
  // The buffer names the charset of the returned text, which is UTF-8. The charset member of
  // KvMsgHeaderField, checked below, names the one the encoded word was written in.
  EXPECT_STREQ(charset, "utf-8");
  KvMsgHeaderField field;
  ASSERT_EQ(root->GetHeaderField(0, &field), KVMSG_OK);
  EXPECT_STREQ(field.name, "From");
  EXPECT_STREQ(field.charset, "iso-2022-jp");
  // Only the encoded word is converted; the plain address after it stays as it was.
  EXPECT_EQ(std::string(field.decoded), "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e <taro@example.jp>");
  EXPECT_EQ(root->GetHeaderField(99, &field), KVMSG_ERR_NOT_FOUND);

  // RFC 2231 filename beats the RFC 2047 name; both decode.
  const KvMsgBodyAttributes* attributes = entities[3]->GetBodyAttributes();
  ASSERT_NE(attributes, nullptr);
  EXPECT_STREQ(attributes->fileName, "\xe6\x97\xa5\xe6\x9c\xac.pdf");
  EXPECT_STREQ(attributes->fileNameCharset, "utf-8");
  char param_charset[KVMSG_CHARSET_MAX] = "";
  // Asked for directly, the Content-Type parameter still gives its own, longer name, although
  // fileName prefers the other. Header and parameter names match in any case.
  EXPECT_STREQ(entities[3]->GetHeaderParameter("content-type", "NAME", param_charset),
               "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.pdf");
  EXPECT_EQ(entities[3]->GetHeaderParameter("content-type", "missing", param_charset), nullptr);

  // The Japanese text part: content as sent, charset declared.
  int content_status;
  EXPECT_EQ(Content(entities[2], &content_status), kJapaneseIso2022);
  // Declared in capitals, answered in lower case.
  EXPECT_STREQ(entities[2]->GetBodyAttributes()->charset, "iso-2022-jp");
  KvMsg_DeleteMailMessage(message);
}

TEST_F(KvMsgTest, RawEightBitHeaderTextIsReadInTheCallersCharset) {
  std::string mail = "Subject: \x93\xfa\x96\x7b\r\nContent-Type: text/plain\r\n\r\nx\r\n";  // Shift_JIS
  int status;
  KvMsgMessage* message = ParseText(mail, &status);
  ASSERT_EQ(status, KVMSG_OK);
  // The buffer works both ways: going in, it names the charset for raw 8-bit bytes, and coming out
  // it says utf-8. A caller that reuses it for another header must set it again.
  char charset[KVMSG_CHARSET_MAX] = "shift_jis";
  EXPECT_STREQ(message->GetRootEntity()->GetHeaderValue("Subject", charset), "\xe6\x97\xa5\xe6\x9c\xac");
  EXPECT_STREQ(charset, "utf-8");
  KvMsg_DeleteMailMessage(message);
}

TEST_F(KvMsgTest, RemovingAnAttachmentKeepsTheOtherPartsByteForByte) {
  std::string mail = samples::NestedWithAttachments();
  int status;
  KvMsgMessage* message = ParseText(mail, &status);
  ASSERT_EQ(status, KVMSG_OK);
  KvMsgEntity* mixed = message->GetRootEntity()->GetChild(0);
  // Child 1 of the outer multipart is data.bin, between the alternative at 0 and the attached
  // message at 2.
  ASSERT_EQ(mixed->RemoveChild(1), KVMSG_OK);
  EXPECT_EQ(mixed->RemoveChild(5), KVMSG_ERR_NOT_FOUND);
  EXPECT_NE(message->GetRootEntity()->RemoveChild(0), KVMSG_OK);  // a message keeps its body
  std::string written = WriteText(message);
  EXPECT_EQ(written.find("data.bin"), std::string::npos);
  size_t alternative = mail.find("--outer\r\nContent-Type: multipart/alternative");
  // This offset starts at the CRLF before the delimiter, since that line end goes away together
  // with the part.
  size_t attachment = mail.find("\r\n--outer\r\nContent-Type: application/octet-stream");
  EXPECT_NE(written.find(mail.substr(0, attachment)), std::string::npos);
  EXPECT_NE(written.find(mail.substr(alternative, attachment - alternative)), std::string::npos);
  size_t attached = mail.find("\r\n--outer\r\nContent-Type: message/rfc822");
  // Compares the tail from the next delimiter on. With the prefix checked above, it pins the
  // removal to the bytes between attachment and attached.
  EXPECT_EQ(written.substr(written.size() - (mail.size() - attached)), mail.substr(attached));

  int again;
  KvMsgMessage* reparsed = ParseText(written, &again);
  EXPECT_EQ(again, KVMSG_OK);
  // The untouched sample walks as nine entities, and the attachment was a single one without
  // children.
  EXPECT_EQ(Walk(reparsed).size(), 8u);
  KvMsg_DeleteMailMessage(reparsed);
  KvMsg_DeleteMailMessage(message);
}

TEST_F(KvMsgTest, EmptyingAMultipartLeavesAPlainPartWithCrLf) {
  int status;
  KvMsgMessage* message = ParseText(samples::HtmlAlternative(), &status);
  ASSERT_EQ(status, KVMSG_OK);
  KvMsgEntity* alternative = message->GetRootEntity()->GetChild(0);
  const char crlf[] = "\r\n";
  KvMsgResourceLocator* body = KvMsg_CreateResourceLocator(crlf, KVMSG_RESOURCE_MEMORY, 2, 2, 0);
  // Setting a body on a multipart turns it into a leaf: its children go, and the reparsed mail has
  // just the root and this part.
  ASSERT_EQ(alternative->SetBody(body, "text/plain", nullptr, "base64"), KVMSG_OK);
  // The locator is gone before the message is written, so writing the new body must not depend on
  // it.
  KvMsg_DeleteResourceLocator(body);
  EXPECT_EQ(alternative->RemoveHeaderField("Content-Disposition"), KVMSG_ERR_NOT_FOUND);
  // The old field is removed before the new one is appended; appending alone would leave two
  // Content-Type fields.
  EXPECT_EQ(alternative->RemoveHeaderField("Content-Type"), KVMSG_OK);
  EXPECT_NE(alternative->AddHeaderField(KVMSG_FIELD_APPEND, "Content-Type", "text/plain", 0), 0);
  std::string written = WriteText(message);
  EXPECT_NE(written.find("Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"), std::string::npos);
  EXPECT_NE(written.find("Content-Type: text/plain\r\n"), std::string::npos);
  EXPECT_EQ(written.find("alt-1"), std::string::npos);

  int again;
  KvMsgMessage* reparsed = ParseText(written, &again);
  ASSERT_EQ(again, KVMSG_OK);
  std::vector<KvMsgEntity*> entities = Walk(reparsed);
  ASSERT_EQ(entities.size(), 2u);
  int content_status;
  // The body is nothing but a line end, so a writer that trimmed it or took it for part of a
  // delimiter would fail here.
  EXPECT_EQ(Content(entities[1], &content_status), "\r\n");
  KvMsg_DeleteMailMessage(reparsed);
  KvMsg_DeleteMailMessage(message);
}

TEST_F(KvMsgTest, AddedHeaderFieldsAreWrittenAndUnsafeValuesRefused) {
  std::string mail = samples::Plain();
  int status;
  KvMsgMessage* message = ParseText(mail, &status);
  ASSERT_EQ(status, KVMSG_OK);
  KvMsgEntity* root = message->GetRootEntity();
  // A line break in the value would start a Bcc field of its own. AddHeaderField answers 0 when it
  // refuses and nonzero when it adds, so its result must not be read like the status of the other
  // calls.
  EXPECT_EQ(root->AddHeaderField(KVMSG_FIELD_APPEND, "X-Scan", "clean\r\nBcc: evil@example.com", 0), 0);
  EXPECT_EQ(root->AddHeaderField(KVMSG_FIELD_APPEND, "Bad Name", "v", 0), 0);
  EXPECT_EQ(WriteText(message), mail);  // refused changes change nothing
  EXPECT_NE(root->AddHeaderField(KVMSG_FIELD_APPEND, "X-Scan", "clean", 0), 0);
  // Six fields come from the sample and one from the accepted call; the two refused ones are not
  // counted.
  EXPECT_EQ(root->GetHeaderFieldCount(), 7);
  char charset[KVMSG_CHARSET_MAX] = "";
  EXPECT_STREQ(root->GetHeaderValue("x-scan", charset), "clean");
  std::string written = WriteText(message);
  size_t body = mail.find("\r\n\r\n");
  // body + 2 cuts after the CRLF that ends the last header line, so the new field stands before
  // the empty line.
  EXPECT_EQ(written, mail.substr(0, body + 2) + "X-Scan: clean\r\n" + mail.substr(body + 2));
  KvMsg_DeleteMailMessage(message);
}

TEST_F(KvMsgTest, PartialMailAnswers30) {
  std::string mail = samples::Crlf(
      "From: a@b\nMIME-Version: 1.0\n"
      "Content-Type: message/partial; id=\"abc@b\"; number=1; total=2\n\nFrom: x\nSubject: part one\n\nhalf\n");
  int status;
  KvMsgMessage* message = ParseText(mail, &status);
  // This status is not KVMSG_OK, yet there is a root with a child and the mail can be written
  // back. Callers must not treat it as a failed parse.
  EXPECT_EQ(status, KVMSG_PARTIAL);
  ASSERT_NE(message->GetRootEntity(), nullptr);
  EXPECT_EQ(message->GetRootEntity()->GetChild(0)->GetEntityType(), KVMSG_ENTITY_PARTIAL);
  EXPECT_EQ(WriteText(message), mail);
  KvMsg_DeleteMailMessage(message);
}

TEST_F(KvMsgTest, DamagedInputGetsAStatusAndLosesNothing) {
  int status;
  // A failed parse still hands back a message object. It has no root, its Split answers null, and
  // it has to be deleted like any other.
  KvMsgMessage* empty = ParseText("", &status);
  EXPECT_EQ(status, KVMSG_ERR_PARSE);
  EXPECT_EQ(empty->GetRootEntity(), nullptr);
  EXPECT_EQ(empty->Split(), nullptr);
  std::vector<char> buffer(16);
  KvMsgResourceLocator* output = KvMsg_CreateResourceLocator(buffer.data(), 1, 16, 16, 0);
  EXPECT_EQ(empty->WriteTo(output), KVMSG_ERR_NO_MESSAGE);
  KvMsg_DeleteResourceLocator(output);
  KvMsg_DeleteMailMessage(empty);
  static const char kNoise[] = "\x01\x02garbage\x00\xff\xfe more";
  // kNoise holds a zero byte, so its length is passed; the - 1 leaves out the terminator.
  KvMsgMessage* noise = ParseText(std::string(kNoise, sizeof kNoise - 1), &status);
  EXPECT_EQ(status, KVMSG_ERR_PARSE);
  KvMsg_DeleteMailMessage(noise);

  // A multipart cut short: the last part is delivered as damaged, the
  // message reports it, and nothing is dropped on the way back.
  std::string cut =
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nfirst\r\n--b\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nAAEC";
  KvMsgMessage* message = ParseText(cut, &status);
  // The cut does not change the parse status; only the error text reports it, so a caller that
  // looks at the status alone will miss it.
  EXPECT_EQ(status, KVMSG_OK);
  EXPECT_NE(std::string(message->GetErrorText()), "");
  std::vector<KvMsgEntity*> entities = Walk(message);
  ASSERT_EQ(entities.size(), 4u);
  int content_status;
  // AAEC is one complete base64 group and decodes to 00 01 02. The damage reported is the missing
  // closing delimiter, and the bytes are delivered all the same.
  EXPECT_EQ(Content(entities[3], &content_status), std::string("\x00\x01\x02", 3));
  EXPECT_EQ(content_status, KVMSG_CONTENT_DAMAGED);
  EXPECT_NE(entities[0]->AddHeaderField(-1, "X-Checked", "yes", 0), 0);
  std::string written = WriteText(message);
  // The last 30 bytes take in the end of the part's header and AAEC, so a closing delimiter added
  // by the writer would show.
  EXPECT_EQ(written.substr(written.size() - 30), cut.substr(cut.size() - 30));
  KvMsg_DeleteMailMessage(message);
}

TEST_F(KvMsgTest, MultipartThatCannotBeLocatedIsReadOnlyAndKeptWhole) {
  // An inner multipart reusing the outer boundary: GMime's tree and the
  // delimiter lines disagree, so the parts are read through GMime only.
  std::string mail =
      "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nA\r\n--b--\r\n"
      "--b\r\n\r\nB\r\n--b--\r\n";
  int status;
  KvMsgMessage* message = ParseText(mail, &status);
  ASSERT_EQ(status, KVMSG_OK);
  // Here too the status is KVMSG_OK and only the error text tells that the parts are read-only.
  EXPECT_NE(std::string(message->GetErrorText()).find("could not be located"), std::string::npos);
  std::vector<KvMsgEntity*> entities = Walk(message);
  ASSERT_GE(entities.size(), 3u);
  KvMsgEntity* multipart = entities[1];
  // The two refusals look different: RemoveChild answers an error status, AddHeaderField answers
  // 0.
  EXPECT_EQ(multipart->RemoveChild(0), KVMSG_ERR_MALFORMED);
  EXPECT_EQ(multipart->AddHeaderField(-1, "X-A", "1", 0), 0);
  int content_status;
  std::string seen;
  for (KvMsgEntity* e : entities) {
    seen += Content(e, &content_status) + "|";
    // No entity may answer KVMSG_OK here: a body that can be read is still marked damaged, because
    // its place in the source is not known.
    EXPECT_TRUE(content_status == KVMSG_CONTENT_DAMAGED || content_status == KVMSG_CONTENT_NONE) << content_status;
  }
  // Both bodies a mail reader shows are walked, B included.
  EXPECT_NE(seen.find("A"), std::string::npos) << seen;
  EXPECT_NE(seen.find("B"), std::string::npos) << seen;
  // The root's own headers can still change; the body goes back unchanged.
  ASSERT_NE(entities[0]->AddHeaderField(-1, "X-Checked", "1", 0), 0);
  std::string written = WriteText(message);
  size_t body = mail.find("\r\n\r\n") + 2;
  // Only the root's header section grows; everything from the empty line on must equal the source.
  EXPECT_EQ(written, mail.substr(0, body) + "X-Checked: 1\r\n" + mail.substr(body));
  KvMsg_DeleteMailMessage(message);
}

TEST_F(KvMsgTest, OutputTooSmallAnswers15) {
  int status;
  KvMsgMessage* message = ParseText(samples::NestedWithAttachments(), &status);
  ASSERT_EQ(status, KVMSG_OK);
  std::vector<char> buffer(100);
  KvMsgResourceLocator* output = KvMsg_CreateResourceLocator(buffer.data(), KVMSG_RESOURCE_MEMORY, 100, 100, 0);
  // The sample is longer than 100 bytes. The same message is then written to a file, so a failed
  // write must leave it usable.
  EXPECT_EQ(message->WriteTo(output), KVMSG_ERR_OUTPUT_TOO_SMALL);
  KvMsg_DeleteResourceLocator(output);
  std::string path = folder_ + "/out.eml";
  // The last argument is 0, so deleting the locator leaves the file on disk.
  output = KvMsg_CreateResourceLocator(path.c_str(), KVMSG_RESOURCE_FILE, 0, 0, 0);
  EXPECT_EQ(message->WriteTo(output), KVMSG_OK);
  EXPECT_EQ(output->GetSize(), samples::NestedWithAttachments().size());
  KvMsg_DeleteResourceLocator(output);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);  // not owned: the file stays
  KvMsg_DeleteMailMessage(message);
}

TEST_F(KvMsgTest, SplitGivesAnIndependentMessage) {
  int status;
  KvMsgMessage* message = ParseText(samples::Plain(), &status);
  ASSERT_EQ(status, KVMSG_OK);
  // Split hands back a second message that must be deleted on its own.
  KvMsgMessage* split = message->Split();
  ASSERT_NE(split, nullptr);
  EXPECT_NE(split->GetRootEntity()->AddHeaderField(-1, "X-Split", "1", 0), 0);
  // The field added to the split message must not appear in the one it came from.
  EXPECT_EQ(WriteText(message), samples::Plain());
  EXPECT_NE(WriteText(split).find("X-Split: 1\r\n"), std::string::npos);
  KvMsg_DeleteMailMessage(split);
  KvMsg_DeleteMailMessage(message);
}

}  // namespace
