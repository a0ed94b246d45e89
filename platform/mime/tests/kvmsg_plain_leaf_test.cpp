// A message of one plain leaf part is built from its bytes without GMime:
// every reading a caller can take of it must be the one GMime's parse gives,
// for every header section the shortcut takes, and those it must leave to
// GMime must still be read by GMime.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kvmsg_fixture.h"
#include "message_impl.h"
#include "parameter_list.h"
#include "plain_leaf_head.h"
#include "plain_multipart.h"
#include "reading_dump.h"

namespace {

using kvmsg_test::ReadingDump;

// One row serves both table tests: plain is compared with PlainLeafHead's Holds in the first and
// with PlainMultipart's in the second. The message is a std::string rather than a C string, so a
// row can carry a NUL byte and its size still counts what follows it.
struct LeafCase {
  const char* what;
  std::string bytes;
  bool plain;  // the shortcut takes it
};

const std::string kCrlfBody = "Hello there,\r\nthe figures are attached.\r\n";

// The change tests need two trees of one message, one built with the shortcut and one by GMime
// alone. WrittenAfter makes both, applies the same change to each and returns the two texts; the
// tests compare only those texts, so a difference in the trees counts when it shows in what is
// written.
class PlainLeafTest : public KvMsgTest {
 protected:
  // The bytes parsed with the shortcut on and then off, the message's first
  // entity below its root changed alike by change, and each written back.
  template <typename Change>
  static std::vector<std::string> WrittenAfter(const std::string& bytes, Change change) {
    // Index 0 is the text from the parse with the shortcut on and index 1 the one with it off. The
    // callers rely on this order, which comes from the loop's list.
    std::vector<std::string> written;
    for (bool plain : {true, false}) {
      kvmsg::MessageImpl message;
      // The switch has to be set before Parse, since it is the parse that chooses how the tree is
      // built.
      message.SetPlainLeafReads(plain);
      EXPECT_EQ(message.Parse(KvMsg_CreateResourceLocator(bytes.data(), KVMSG_RESOURCE_MEMORY, bytes.size(),
                                                          bytes.size(), 1)),
                KVMSG_OK);
      // For a leaf message child 0 of the root is the part itself; for a multipart message it is
      // the multipart, and the parts are its children. A message without a root gives null here
      // instead of a call through a null pointer.
      KvMsgEntity* entity = message.GetRootEntity() ? message.GetRootEntity()->GetChild(0) : nullptr;
      EXPECT_NE(entity, nullptr);
      // A missing entity has already failed the EXPECT above. The loop goes on without the change,
      // so that written still gets two entries and the callers can index both.
      if (entity) change(entity);
      written.push_back(WriteText(&message));
    }
    return written;
  }
  // Gives the entity a new body together with a new type, charset and encoding. The parts it is
  // used on are base64 application/octet-stream, so the written header fields are put to the test
  // along with the body. The locator made here is also deleted here, before the message is
  // written.
  static void ReplaceBody(KvMsgEntity* entity) {
    const std::string replacement = "cleaned";
    KvMsgResourceLocator* content = KvMsg_CreateResourceLocator(replacement.data(), KVMSG_RESOURCE_MEMORY,
                                                                replacement.size(), replacement.size(), 1);
    EXPECT_EQ(entity->SetBody(content, "text/plain", "us-ascii", "7bit"), KVMSG_OK);
    KvMsg_DeleteResourceLocator(content);
  }
};

// Two things are checked for each row: whether the shortcut takes the bytes, and whether the dump
// of readings is the same with the shortcut allowed and with it off. The second check also runs
// for refused rows, where it shows that the bytes still reach GMime.
TEST_F(PlainLeafTest, EveryReadingOfAPartIsGMimesWhetherTheShortcutTakesItOrNot) {
  // Put after a plain text head below, to show that a file embedded in the text does not keep the
  // shortcut from taking the part.
  const std::string uuencoded =
      "see below\r\nbegin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n";
  // The head decides, not the body: broken base64, a body cut short and a body that looks like
  // headers are all taken. A taken head has one Content-Type with a subtype, unfolded ASCII fields
  // and an empty line at its end. Taken rows also stand among the refused ones further down, so go
  // by the last column and not by the position. The NUL row adds its zero byte as a separate char,
  // because a string built from one literal would end at it.
  const LeafCase cases[] = {
      {"plain text", "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + kCrlfBody, true},
      {"LF line ends", "Content-Type: text/plain; charset=us-ascii\n\nline one\nline two\n", true},
      {"base64 attachment",
       "Content-Type: application/octet-stream; name=\"a.bin\"\r\nContent-Disposition: attachment; "
       "filename=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nSGVsbG8gd29ybGQ=\r\n",
       true},
      {"quoted-printable", "Content-Type: text/html; charset=\"utf-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n<p>caf=C3=A9 =\r\nsoon</p>\r\n", true},
      {"id, description, version",
       "MIME-Version: 1.0\r\nContent-Type: image/png; name=x.png\r\nContent-ID: <img1@acme.example>\r\n"
       "Content-Description: a picture\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n",
       true},
      {"upper case names and values", "CONTENT-TYPE: TEXT/PLAIN; CHARSET=ISO-8859-1\r\nCONTENT-TRANSFER-ENCODING: 8BIT\r\n\r\ncaf\xe9\r\n", true},
      {"8-bit body", "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xc3\xa9t\xc3\xa9\r\n", true},
      {"empty body", "Content-Type: text/plain\r\n\r\n", true},
      {"body without a last line end", "Content-Type: text/plain\r\n\r\nno end", true},
      {"uuencoded file in the text", "Content-Type: text/plain\r\n\r\n" + uuencoded, true},
      {"bad base64", "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n%%%%not base64!!\r\n", true},
      {"body looks like headers", "Content-Type: text/plain\r\n\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n\r\nhi\r\n--x--\r\n", true},
      {"inline disposition no params", "Content-Type: text/plain\r\nContent-Disposition: inline\r\n\r\nhi\r\n", true},
      {"blank before a parameter", "Content-Type: text/plain ;charset=us-ascii\r\n\r\nhi\r\n", true},
      {"executable by name", "Content-Type: application/x-msdownload; name=\"setup.exe\"\r\nContent-Disposition: attachment; filename=\"setup.exe\"\r\nContent-Transfer-Encoding: base64\r\n\r\nTVqQAAMAAAAEAAAA//8AALgAAAAAAAAAQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAgAAAAA==\r\n", true},
      {"name with blanks and no extension", "Content-Type: application/octet-stream; name=\"quarterly report final\"\r\nContent-Disposition: attachment; filename=\"quarterly report final\"\r\n\r\nraw\r\n", true},
      {"name only in the type", "Content-Type: application/vnd.openxmlformats-officedocument.wordprocessingml.document; name=plan.docx\r\nContent-Transfer-Encoding: base64\r\n\r\nUEsDBBQAAAAIAA==\r\n", true},
      {"names that differ", "Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; filename=\"a.pdf.exe\"\r\n\r\n%PDF-1.4\r\n", true},
      {"cut short quoted-printable", "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nabc=4", true},
      {"base64 cut mid-quantum", "Content-Type: application/zip; name=a.zip\r\nContent-Transfer-Encoding: base64\r\n\r\nUEsDBBQ", true},
      {"inline text with a name", "Content-Type: text/plain; charset=iso-2022-jp; name=j.txt\r\nContent-Disposition: inline; filename=j.txt\r\nContent-Transfer-Encoding: 7bit\r\n\r\n\x1b$B$3$s\x1b(B\r\n", true},
      // Left to GMime.
      {"forwarded message with an attachment", "Content-Type: message/rfc822; name=fw.eml\r\n\r\nContent-Type: multipart/mixed; boundary=q\r\n\r\n--q\r\nContent-Type: application/octet-stream; name=x.exe\r\n\r\nMZ\r\n--q--\r\n", false},
      {"digest", "Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\nSubject: inner\r\n\r\nhi\r\n--d--\r\n", false},
      {"signed", "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=s\r\n\r\n--s\r\nContent-Type: text/plain\r\n\r\nhi\r\n--s--\r\n", false},
      {"no content type", "Content-Transfer-Encoding: 7bit\r\n\r\nhi\r\n", false},
      {"multipart", "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n\r\nhi\r\n--b--\r\n", false},
      {"multipart without boundary", "Content-Type: multipart/mixed\r\n\r\nhi\r\n", false},
      {"forwarded message", "Content-Type: message/rfc822\r\n\r\nSubject: x\r\n\r\nhi\r\n", false},
      {"partial", "Content-Type: message/partial; id=\"a\"; number=1; total=2\r\n\r\nhi\r\n", false},
      {"rfc822 headers", "Content-Type: text/rfc822-headers\r\n\r\nSubject: x\r\n", false},
      {"repeated content type", "Content-Type: text/plain\r\nContent-Type: application/octet-stream\r\n\r\nhi\r\n", false},
      {"repeated encoding", "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\nContent-Transfer-Encoding: 7bit\r\n\r\naGk=\r\n", false},
      {"repeated parameter", "Content-Type: text/plain; name=a.txt; name=b.exe\r\n\r\nhi\r\n", false},
      {"RFC 2231 parameter", "Content-Type: text/plain; name*=utf-8''a%20b.txt\r\n\r\nhi\r\n", false},
      {"encoded word", "Content-Type: text/plain; name=\"=?utf-8?q?a.exe?=\"\r\n\r\nhi\r\n", false},
      {"escaped quote", "Content-Type: text/plain; name=\"a\\\".exe\"\r\n\r\nhi\r\n", false},
      {"unclosed quote", "Content-Type: text/plain; name=\"a.exe\r\n\r\nhi\r\n", false},
      {"folded field", "Content-Type: text/plain;\r\n name=a.txt\r\n\r\nhi\r\n", false},
      {"8-bit header", "Content-Type: text/plain; name=\"caf\xe9.txt\"\r\n\r\nhi\r\n", false},
      {"address field", "From: a@b.example\r\nContent-Type: text/plain\r\n\r\nhi\r\n", true},
      {"other field", "X-Mailer: x\r\nContent-Type: text/plain\r\n\r\nhi\r\n", true},
      {"a mail's own head",
       "Received: from 127.0.0.1 by mail.example (SMTP deposit) for <alice@example.test>; Mon, 14 Dec 2026 09:30:00 "
       "+0000\r\nFrom: Pat Lee <pat@outside.test>\r\nTo: Alice Able <alice@example.test>, bob@example.test\r\n"
       "Subject: road 7\r\nMessage-ID: <road.7@outside.test>\r\nDate: Mon, 14 Dec 2026 09:30:00 +0000\r\n"
       "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + kCrlfBody,
       true},
      {"repeated trace and resent fields",
       "Received: from a by b\r\nReceived: from c by d\r\nResent-To: a@b.example\r\nResent-To: c@d.example\r\n"
       "Return-Path: <a@b.example>\r\nX-Priority: 1\r\nImportance: high\r\nReferences: <a@b> <c@d>\r\n"
       "In-Reply-To: <a@b>\r\nContent-Type: text/plain\r\n\r\nhi\r\n",
       true},
      {"addresses with digits, dots and dashes",
       "Sender: list-bounces+x_y@lists.example-1.test\r\nCc: J 2 <j.2@a.b.c>, k@d\r\nBcc: <z@z>\r\n"
       "Content-Type: text/plain\r\n\r\nhi\r\n",
       true},
      {"repeated subject", "Subject: a\r\nSubject: b\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"repeated from, same value", "From: a@b\r\nFrom: a@b\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"repeated date", "Date: x\r\nContent-Type: text/plain\r\nDate: y\r\n\r\nhi\r\n", false},
      {"encoded subject", "Subject: =?utf-8?b?aGk=?=\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"8-bit subject", "Subject: caf\xc3\xa9\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"folded trace field", "Received: from a\r\n by b\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"quoted display name", "From: \"Lee, Pat\" <pat@x.test>\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"address with a comment", "From: pat@x.test (Pat)\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"group", "To: friends: a@b, c@d;\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"empty address list", "To:\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"address without a domain", "To: alice\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"two addresses without a comma", "To: a@b c@d\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"unclosed angle", "To: Al <a@b\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"doubled dot", "To: a..b@c\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"domain literal", "To: a@[127.0.0.1]\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"trailing comma", "To: a@b,\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"other content field", "Content-Location: http://x/\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"content md5", "Content-MD5: Q2hlY2sgSW50ZWdyaXR5IQ==\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"mbox separator", "From pat@x.test Mon Dec 14 09:30:00 2026\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"blank before the colon", "Subject : x\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"underscore in a name", "X_Mailer: x\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"no empty line", "Content-Type: text/plain\r\n", false},
      {"headers to the end", "Content-Type: text/plain", false},
      {"no headers", "\r\nhi there\r\n", false},
      {"not a header line", "Content-Type: text/plain\r\nthis is text\r\n\r\nhi\r\n", false},
      {"bare CR", "Content-Type: text/plain\rX: y\r\n\r\nhi\r\n", false},
      {"unknown encoding", "Content-Type: text/plain\r\nContent-Transfer-Encoding: x-uue\r\n\r\nhi\r\n", false},
      {"empty parameter", "Content-Type: text/plain;\r\n\r\nhi\r\n", false},
      {"type without subtype", "Content-Type: text\r\n\r\nhi\r\n", false},
      {"bad message id", "Content-Type: text/plain\r\nContent-ID: no brackets\r\n\r\nhi\r\n", false},
      {"other version", "MIME-Version: 2.0\r\nContent-Type: text/plain\r\n\r\nhi\r\n", false},
      {"NUL in a header", std::string("Content-Type: text/plain\r\nContent-Description: a") + '\0' + "b\r\n\r\nhi\r\n", false},
  };
  for (const LeafCase& c : cases) {
    // The checks below are the same two lines for the whole table, so a failure can be told apart
    // only by this name.
    SCOPED_TRACE(c.what);
    // Pins the decision itself. Without it a shortcut that refused every row would pass the
    // comparison below, since both dumps would then come from GMime.
    EXPECT_EQ(kvmsg::PlainLeafHead(c.bytes.data(), c.bytes.size()).Holds(), c.plain);
    // EXPECT rather than ASSERT, so that one bad row does not hide the rows after it.
    EXPECT_EQ(ReadingDump::Of(c.bytes, true), ReadingDump::Of(c.bytes, false));
  }
}

// A mail's head and a multipart of the given parts, closed.
std::string Multipart(const std::string& head, const std::vector<std::string>& parts, const std::string& boundary = "b0",
                      const std::string& preamble = "", const std::string& epilogue = "") {
  // The head must end with its last field's line end; the line end added here makes the empty line
  // that closes it. A preamble must bring its own line end, or the first delimiter would not begin
  // a line. The head H, one part P and the boundary b0 give H, an empty line, --b0, P and --b0--,
  // each on its own line.
  std::string mail = head + "\r\n" + preamble;
  // In MIME the line end before a delimiter belongs to the delimiter and not to the part. Parts
  // are therefore passed without a final line end: a part ending in "see attached." has a body
  // that ends at the full stop.
  for (const std::string& part : parts) mail += "--" + boundary + "\r\n" + part + "\r\n";
  // The boundary given here must be the one the head names, as nothing compares the two. An
  // epilogue begins on the line after the closing delimiter.
  return mail + "--" + boundary + "--\r\n" + epilogue;
}

// Ends with a complete field line and no empty line, which Multipart adds. Further fields can thus
// be put in front of it, as the rows with a repeated subject and a folded trace field do. Its
// boundary is Multipart's default, so the two must be changed together.
const std::string kMailHead =
    "From: Alice Sender <alice@acme.example>\r\nTo: Bob <bob@acme.example>\r\nSubject: figures\r\n"
    "Message-ID: <m1@acme.example>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n";
// Has no final line end, because Multipart adds the one that belongs to the next delimiter. The
// random multiparts use it as a part that the shortcut takes.
const std::string kTextPart = "Content-Type: text/plain; charset=us-ascii\r\n\r\nHello there,\r\nsee attached.";
// An attachment named in both its type and its disposition. The length of its encoded line matters
// to one row below that cuts the message a fixed number of bytes from its end.
const std::string kBase64Part =
    "Content-Type: application/octet-stream; name=\"a.bin\"\r\nContent-Disposition: attachment; "
    "filename=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nSGVsbG8gd29ybGQ=";

// The same two checks as for a single leaf, now with the decision taken for the message as a
// whole: the mail's head, the delimiter lines and each part's head must be plain together.
TEST_F(PlainLeafTest, EveryReadingOfAMultipartIsGMimesWhetherTheShortcutTakesItOrNot) {
  const std::string zip = "Content-Type: application/zip; name=a.zip\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                          "UEsDBAoAAAAAAAAAIQAAAAAAAAAAAAAAAAAFAAAAYS50eHRQSwECFAAKAAAAAAAAACEAAAAAAAAAAAAAAAAABQAA\r\n"
                          "AAAAAAAAAAAAAAAAAABhLnR4dFBLBQYAAAAAAQABADMAAAAjAAAAAAA=";
  // Holds both uses of the equals sign in quoted-printable: encoded bytes, and a soft line break
  // at the end of a line.
  const std::string qp = "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                         "<p>caf=C3=A9 =\r\nsoon</p>";
  // The rows for messages cut short are made from this one. Its last 8 bytes are the closing
  // delimiter and its line end, so taking off 8 leaves the text ending at a line end. Taking off
  // 20 removes those 8, the line end before them and 10 of the 16 characters of base64. Taking off
  // 2 leaves the closing delimiter without its line end.
  const std::string whole = Multipart(kMailHead, {kTextPart, kBase64Part});
  // One part that must go to GMime sends the whole message there: the nested multipart row has a
  // plain attachment beside it and is still refused. The boundary's text inside a line does no
  // harm, but a line that begins with two dashes and is not an exact delimiter does, even a
  // signature line or one in the preamble. A closing delimiter must be there, with its line end,
  // and no delimiter may follow it.
  const LeafCase cases[] = {
      {"text and a base64 attachment", whole, true},
      {"one part", Multipart(kMailHead, {kTextPart}), true},
      {"the same content twice", Multipart(kMailHead, {kBase64Part, kBase64Part}), true},
      {"an archive and quoted-printable", Multipart(kMailHead, {qp, zip}), true},
      {"alternative", Multipart("Content-Type: multipart/alternative; boundary=alt\r\n", {kTextPart, qp}, "alt"), true},
      {"related, upper case", Multipart("CONTENT-TYPE: MULTIPART/RELATED; BOUNDARY=\"R\"\r\n", {qp, kBase64Part}, "R"), true},
      {"preamble and epilogue",
       Multipart(kMailHead, {kTextPart}, "b0", "This is a multi-part message in MIME format.\r\n", "bye\r\n"), true},
      {"LF line ends",
       "Content-Type: multipart/mixed; boundary=b0\n\n--b0\nContent-Type: text/plain\n\nhi\n--b0\n"
       "Content-Type: application/pdf; name=a.pdf\n\n%PDF\n--b0--\n",
       true},
      {"a body that looks like a head", Multipart(kMailHead, {"Content-Type: text/plain\r\n\r\nContent-Type: x/y\r\n\r\nhi"}), true},
      {"bad base64", Multipart(kMailHead, {"Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n%%%!!"}), true},
      {"8-bit body", Multipart(kMailHead, {"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xc3\xa9t\xc3\xa9"}), true},
      {"a boundary inside a line", Multipart(kMailHead, {"Content-Type: text/plain\r\n\r\nsee --b0 here"}), true},
      // Left to GMime.
      {"cut at a line end before the closing delimiter", whole.substr(0, whole.size() - strlen("--b0--\r\n")), false},
      {"cut inside the attachment", whole.substr(0, whole.size() - 20), false},
      {"closing delimiter without a line end", whole.substr(0, whole.size() - 2), false},
      {"nested multipart",
       Multipart(kMailHead, {"Content-Type: multipart/alternative; boundary=in\r\n\r\n--in\r\n" + kTextPart + "\r\n--in--", kBase64Part}),
       false},
      {"forwarded message", Multipart(kMailHead, {"Content-Type: message/rfc822\r\n\r\nSubject: x\r\n\r\nhi"}), false},
      {"signed", Multipart("Content-Type: multipart/signed; protocol=\"a/b\"; boundary=b0\r\n", {kTextPart, kTextPart}), false},
      {"digest", Multipart("Content-Type: multipart/digest; boundary=b0\r\n", {kTextPart}), false},
      {"no boundary", "Content-Type: multipart/mixed\r\n\r\n--b0\r\n" + kTextPart + "\r\n--b0--\r\n", false},
      {"encoded multipart", Multipart("Content-Type: multipart/mixed; boundary=b0\r\nContent-Transfer-Encoding: base64\r\n", {kTextPart}), false},
      {"no parts", "Content-Type: multipart/mixed; boundary=b0\r\n\r\npreamble\r\n--b0--\r\n", false},
      {"a part without a head", Multipart(kMailHead, {"\r\njust text"}), false},
      {"a part without a type", Multipart(kMailHead, {"Content-Transfer-Encoding: 7bit\r\n\r\nhi"}), false},
      {"a part without a body", Multipart(kMailHead, {"Content-Type: text/plain\r\n"}), false},
      {"two delimiters in a row", "Content-Type: multipart/mixed; boundary=b0\r\n\r\n--b0\r\n--b0\r\n" + kTextPart + "\r\n--b0--\r\n", false},
      {"a part's folded head", Multipart(kMailHead, {"Content-Type: text/plain;\r\n charset=us-ascii\r\n\r\nhi"}), false},
      {"a part's encoded name", Multipart(kMailHead, {"Content-Type: text/plain; name=\"=?utf-8?q?a.exe?=\"\r\n\r\nhi"}), false},
      {"a delimiter with blanks after it", "Content-Type: multipart/mixed; boundary=b0\r\n\r\n--b0 \r\n" + kTextPart + "\r\n--b0--\r\n", false},
      {"a longer boundary", Multipart(kMailHead, {"Content-Type: text/plain\r\n\r\nhi\r\n--b0x\r\nmore"}), false},
      {"a signature line", Multipart(kMailHead, {"Content-Type: text/plain\r\n\r\nhi\r\n-- \r\nAlice"}), false},
      {"a delimiter in the epilogue", Multipart(kMailHead, {kTextPart}, "b0", "", "--b0\r\n" + kTextPart + "\r\n"), false},
      {"a delimiter in the preamble that is not one", Multipart(kMailHead, {kTextPart}, "b0", "--b1\r\n"), false},
      {"repeated subject", Multipart("Subject: a\r\nSubject: b\r\n" + kMailHead, {kTextPart}), false},
      {"a mail's folded head", Multipart("Received: from a\r\n by b\r\n" + kMailHead, {kTextPart}), false},
      {"a bare CR in a delimiter", "Content-Type: multipart/mixed; boundary=b0\r\n\r\n--b0\r\r\n" + kTextPart + "\r\n--b0--\r\n", false},
  };
  for (const LeafCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Asks PlainMultipart and not PlainLeafHead, so a false here may come from the outer head,
    // from a delimiter line or from any one of the parts.
    EXPECT_EQ(kvmsg::PlainMultipart(c.bytes.data(), c.bytes.size()).Holds(), c.plain);
    EXPECT_EQ(ReadingDump::Of(c.bytes, true), ReadingDump::Of(c.bytes, false));
  }
}

// A changed part of a multipart the shortcut built is written back as from
// GMime's tree, and so is a part taken out.
TEST_F(PlainLeafTest, TheShortcutsMultipartTakesChangesLikeGMimesTree) {
  // Children 1 and 2 have the same bytes on purpose. If the shortcut's tree let a change to one
  // reach the other, its text would differ from the text of GMime's tree, where only one of them
  // changes.
  const std::string bytes = Multipart(kMailHead, {kTextPart, kBase64Part, kBase64Part});
  // If the shortcut refused these bytes, both texts would come from trees built by GMime and the
  // comparison would say nothing about the shortcut. The test therefore stops here in that case.
  ASSERT_TRUE(kvmsg::PlainMultipart(bytes.data(), bytes.size()).Holds());
  // WrittenAfter parses the bytes anew on each call, so the second change does not start from the
  // result of the first.
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "part removed" : "body replaced");
    std::vector<std::string> written = WrittenAfter(bytes, [remove](KvMsgEntity* multipart) {
      // A failed ASSERT returns from this lambda only. WrittenAfter then still writes the message,
      // and the checks after the call still run.
      ASSERT_EQ(multipart->GetChildCount(), 3);
      if (remove) {
        // Takes out the middle part, so that a part has to be written on either side of the gap.
        EXPECT_EQ(multipart->RemoveChild(1), KVMSG_OK);
      } else {
        // Changes the last part, so that the two before it must come out as they do from GMime's
        // tree.
        ReplaceBody(multipart->GetChild(2));
      }
    });
    EXPECT_EQ(written[0], written[1]);
    // Two trees that both ignored the change would write equal texts and pass the check above;
    // this one makes sure that the change reached the output.
    EXPECT_NE(written[0], bytes);
  }
}

// The same comparison for a message that is one leaf. The entity that WrittenAfter hands over is
// the part itself, so its body can be replaced without looking further down.
TEST_F(PlainLeafTest, TheShortcutsTreeTakesChangesLikeGMimesTree) {
  const std::string bytes =
      "Content-Type: application/octet-stream; name=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "SGVsbG8gd29ybGQ=\r\n";
  // Keeps the test from comparing GMime's tree with itself, should the shortcut stop taking this
  // head.
  ASSERT_TRUE(kvmsg::PlainLeafHead(bytes.data(), bytes.size()).Holds());
  std::vector<std::string> written = WrittenAfter(bytes, [](KvMsgEntity* part) { ReplaceBody(part); });
  EXPECT_EQ(written[0], written[1]);
}

// The value is the whole field value, with its type or disposition in front. It is a C string, so
// a row here cannot contain a NUL byte.
struct ParameterCase {
  const char* value;
  bool plain;  // read without GMime
};

// Checks the decision of ParsePlain, and then that a list built in the ordinary way answers like
// one that is told not to use the plain reading. The refused rows are compared too, since they
// must still be read by GMime.
TEST_F(PlainLeafTest, PlainParameterListsReadAsGMimeReadsThem) {
  // A repeated name is refused even when the two differ in case, as name and NAME do. A blank
  // inside a value is plain only between quotes: "a b.txt" is taken quoted and refused bare. A
  // semicolon with nothing after it is refused, as are an empty value and one padded with blanks.
  // A semicolon inside quotes belongs to the value and is taken.
  const ParameterCase cases[] = {
      {"text/plain; charset=us-ascii", true},
      {"text/plain; charset=\"utf-8\"; name=\"a b.txt\"", true},
      {"application/octet-stream;name=a.bin ;  x-mac-type=\"3F3F3F3F\"", true},
      {"attachment; filename=\"report.pdf\"; size=1024; creation-date=\"Mon, 1 Jan 2024 10:00:00 +0000\"", true},
      {"text/plain; NAME=Upper.TXT; Charset=ISO-8859-1", true},
      {"attachment; filename=\"a;b.txt\"", true},
      {"text/plain; format=flowed; delsp=yes", true},
      {"text/plain;\tcharset=us-ascii", true},
      {"text/plain; name=\"a\\\".exe\"", false},
      {"text/plain; name=\"=?utf-8?b?YS5leGU=?=\"", false},
      {"text/plain; name=a.txt; name=b.exe", false},
      {"text/plain; name=a.txt; NAME=b.exe", false},
      {"text/plain; name*=utf-8''a%20b.txt", false},
      {"text/plain; name*0=a; name*1=b.exe", false},
      {"text/plain; name=\"\"", false},
      {"text/plain; name=\" padded.txt \"", false},
      {"text/plain; name=\"unclosed", false},
      {"text/plain; name", false},
      {"text/plain; =x", false},
      {"text/plain;", false},
      {"text/plain; name=a.txt;", false},
      {"text/plain; name=caf\xc3\xa9.txt", false},
      {"text/plain; name=a b.txt", false},
      {"text/plain; (comment) name=a.txt", false},
  };
  for (const ParameterCase& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string value = c.value;
    // Every row has a semicolon, so the result is used without a check for npos.
    const size_t semicolon = value.find(';');
    // The range starts at the semicolon itself and not after it. For "text/plain;
    // charset=us-ascii" the semicolon is at 10 of 28 characters, so 18 are passed. Only the return
    // value matters here, so no place for the parameters is given.
    EXPECT_EQ(kvmsg::ParameterList::ParsePlain(value.c_str() + semicolon, value.c_str() + value.size(), nullptr),
              c.plain);
    // The second argument turns the plain reading off, which makes this list the reference. The
    // first list may use either way of reading.
    kvmsg::ParameterList plain(value), gmime(value, false);
    // Some names are asked for in another case than the rows write them, and boundary is in no
    // row, so the answer for a missing parameter is compared as well.
    for (const char* name : {"charset", "name", "NAME", "filename", "x-mac-type", "size", "creation-date", "format",
                             "delsp", "boundary", "Charset"})
      EXPECT_EQ(plain.Get(name), gmime.Get(name)) << name;
  }
}

// Header sections made at random from the pieces a part's head is made of,
// some bytes then changed at random: wherever the shortcut takes one, every
// reading must be GMime's. The pieces are chosen so that the shortcut takes
// a good share of them, or the comparison would prove nothing.
class RandomPartHead {
 public:
  // A fixed seed gives the same sequence on each run of a build, so a failure reported by its
  // number comes back at that number.
  explicit RandomPartHead(unsigned seed) : random_(seed) {}

  // A value with parameters, as in a Content-Type or Content-Disposition.
  std::string NextParameterValue() {
    // Parameters may add nothing, so the value can come out without a semicolon; a caller that
    // looks for one must allow for that.
    std::string value = std::string(Pick(kTypes, 5)) + Parameters();
    if (Pick(4) == 0) Mutate(&value);
    return value;
  }

  std::string Next() {
    std::string head;
    const int fields = 1 + Pick(5);
    // The type comes first in half of the heads, plus its share of the other half. With five
    // fields that is 1/2 + 1/10, or 60 heads in 100.
    const int type_at = Pick(2) == 0 ? 0 : Pick(fields);  // a mail's own fields often come first
    // One field is always made a Content-Type. The others are drawn independently and may be a
    // Content-Type too, or repeat one another, which is how repeated fields come about.
    for (int i = 0; i < fields; ++i) head += Field(i == type_at) + LineEnd();
    head += LineEnd();
    head += Pick(kBodies);
    // The changed byte can fall in the body as well as in the head. A head has at least one field,
    // so it is not empty, as Mutate needs.
    if (Pick(4) == 0) Mutate(&head);
    return head;
  }

 private:
  // The first five are the usual ones, as the calls of Pick pass 5. The order therefore carries
  // meaning: an entry added in front moves one of the five out of the favoured group and changes
  // how many heads the shortcut takes. The tables below that are picked with a second number work
  // the same way.
  static constexpr const char* kTypes[] = {"text/plain", "application/octet-stream", "image/png",
                                           "TEXT/HTML", "application/pdf", "multipart/mixed",
                                           "message/rfc822", "text/rfc822-headers", "text", "text/"};
  // The favoured seven include both name and NAME, so lists that repeat a name in another case
  // come up often. The empty name is among the rare ones.
  static constexpr const char* kNames[] = {"name", "filename", "charset", "NAME", "boundary", "format",
                                           "x-mac-type", "name*", "size", ""};
  // The fifth value has a blank in it and is plain only when quoted. Parameters quotes about half
  // of the values, so both outcomes occur among the favoured five.
  static constexpr const char* kValues[] = {"a.txt", "setup.exe", "us-ascii", "utf-8", "a b.txt", "",
                                            " padded ", "a;b.txt", "a\\\"b", "=?utf-8?q?a.exe?=", "caf\xe9",
                                            "%41.txt", "a(b)", "x=y", "1024", "b", "a\\b.txt", "a\tb"};
  static constexpr const char* kSeparators[] = {"; ", ";", " ;", ";\t", " ; ", ";  "};
  // The favoured seven include x-uue, an encoding the shortcut leaves to GMime, so not every usual
  // pick makes a plain head.
  static constexpr const char* kEncodings[] = {"7bit", "base64", "quoted-printable", "8bit", "binary",
                                               "x-uue", "BASE64", " base64 ", "base64 x"};
  // The favoured 13 end at Resent-To. Among the rest are a second Content-Type, one with a blank
  // before its colon and a name with an underscore, which bring in heads that must be refused.
  static constexpr const char* kOtherFields[] = {
      "Content-Disposition", "Content-ID",      "Content-Description", "MIME-Version", "Content-Transfer-Encoding",
      "From",                "To",              "Subject",             "Received",     "Cc",
      "Date",                "Message-ID",      "Resent-To",           "X-Mailer",     "Content-Type",
      "content-id",          "Content-Type ",   "Content-Location",    "Reply-To",     "X_Y"};
  // The first five are forms the shortcut reads; most of the rest are forms that the table test
  // lists as refused, such as a quoted name, a comment, a group or a missing domain.
  static constexpr const char* kAddresses[] = {
      "a@b.example",   "Pat Lee <pat@x.test>", "a@b, C D <c@d.e>", "<z@z>", "list+x_y@a-b.c",
      "\"Lee, P\" <p@x>", "p@x (Pat)",          "g: a@b;",           "",      "alice",
      "a@b c@d",       "Al <a@b",               "a..b@c",            "a@[1.2.3.4]", "a@b,",
      "a@b.",          "<>",                    "Pat  Lee<p@x>",     "a@b ,c@d",    "=?utf-8?q?P?= <p@x>"};
  // A body is drawn without regard to the encoding that the head names, so base64 text may stand
  // under quoted-printable and the other way round. Decoding of unfit bodies is thereby compared
  // too.
  static constexpr const char* kBodies[] = {"SGVsbG8gd29ybGQ=\r\n", "caf=C3=A9 =\r\nsoon\r\n",
                                            "plain text\r\nmore\r\n", "", "no end",
                                            "begin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n"};

  // Three times in four one of the first `usual` entries (those the
  // shortcut may take), else any.
  template <size_t N>
  const char* Pick(const char* const (&list)[N], int usual = static_cast<int>(N)) {
    // The second arm draws from the whole list, favoured entries included. With 10 types and usual
    // at 5, a favoured one comes up 3/4 + 1/4 * 1/2 = 7/8 of the time. Without the second argument
    // both arms draw from the whole list, and the choice is even.
    return list[Pick(4) != 0 ? Pick(usual) : Pick(static_cast<int>(N))];
  }
  // Gives 0 to n - 1. n must be at least 1, as a remainder by zero is undefined. The plain
  // remainder is used instead of a library distribution, whose results may differ from one
  // standard library to another.
  int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

  // Drawn anew for each line, so one head can mix both kinds of line end.
  std::string LineEnd() { return Pick(8) == 0 ? "\n" : "\r\n"; }

  std::string Parameters() {
    std::string out;
    // None to three parameters. The names are drawn independently, so a list may repeat one.
    const int count = Pick(4);
    for (int i = 0; i < count; ++i) {
      out += Pick(kSeparators);
      out += Pick(kNames, 7);
      out += "=";
      const char* value = Pick(kValues, 5);
      // The value goes between the quotes as it is, without escaping. The entry with a backslash
      // before a quote thus gives an escaped quote when quoted, and a stray one when bare.
      out += Pick(2) == 0 ? std::string("\"") + value + "\"" : std::string(value);
    }
    // Can also follow a list of no parameters, which gives the bare "text/plain;" that the
    // parameter table refuses.
    if (Pick(10) == 0) out += ";";
    return out;
  }

  // The argument marks the field that must be the Content-Type. That is not always the first field
  // of the head, since Next chooses the place.
  std::string Field(bool first) {
    const char* name = first ? (Pick(6) == 0 ? "CONTENT-TYPE" : "Content-Type") : Pick(kOtherFields, 13);
    std::string value;
    std::string lower(name);
    // The cast is needed because tolower is undefined for a negative char other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Compares only the beginning, so that the name with a blank before its colon also gets a type
    // for its value and differs from a good field in that blank alone.
    if (lower.rfind("content-type", 0) == 0) {
      value = std::string(Pick(kTypes, 5)) + Parameters();
    } else if (lower == "content-transfer-encoding") {
      value = Pick(kEncodings, 7);
    } else if (lower == "content-disposition") {
      value = std::string(Pick(2) == 0 ? "attachment" : "inline") + Parameters();
    } else if (lower == "content-id") {
      static constexpr const char* kIds[] = {"<a@b.example>", "a@b", "<>", "<a b>", "<x@y> z"};
      // Favours only the first, well-formed id, which comes up 3/4 + 1/4 * 1/5 = 80 times in 100.
      value = Pick(kIds, 1);
    } else if (lower == "mime-version") {
      static constexpr const char* kVersions[] = {"1.0", " 1.0 ", "1.1", "1.0 (x)"};
      value = Pick(kVersions, 2);
    } else if (lower == "from" || lower == "to" || lower == "cc" || lower == "reply-to" || lower == "resent-to") {
      value = Pick(kAddresses, 5);
    } else {
      // Subject, Date, Received and the others not named above get this text, so no valid date is
      // ever made here.
      value = "a value";
    }
    std::string field = std::string(name) + ":" + (Pick(5) == 0 ? "" : " ") + value;
    if (Pick(12) == 0) {
      // Folds only a field that has a semicolon, so fewer than one field in twelve is folded.
      // "text/plain; name=a.txt" is broken after the semicolon and keeps its own blank, so the
      // second line begins with two.
      size_t semicolon = field.find(';');
      if (semicolon != std::string::npos) field.insert(semicolon + 1, "\r\n ");  // folded
    }
    return field;
  }

  void Mutate(std::string* head) {
    // Filled from a list of chars and not from a string literal, so the zero byte at the end is an
    // entry like the others and sizeof gives the exact count, 14. They are bytes that can change
    // how a header is read.
    static const char kBytes[] = {':', ';', '"', '\\', ' ', '\t', '\r', '\n', '=', '?', '(', '*', '\x80', '\0'};
    // One byte is overwritten and none is added, so the length stays as it was. The text must not
    // be empty, or Pick would be called with 0. The new byte may equal the old one and change
    // nothing.
    const size_t at = static_cast<size_t>(Pick(static_cast<int>(head->size())));
    (*head)[at] = kBytes[Pick(static_cast<int>(sizeof kBytes))];
  }

  // All draws come from this one generator. A draw added anywhere shifts everything made after it,
  // so the counts that the tests check can move as well.
  std::mt19937 random_;
};

TEST_F(PlainLeafTest, RandomPartHeadsReadAsGMimeReadsThem) {
  RandomPartHead heads(20261220);
  int taken = 0;
  const int kHeads = 4000;
  for (int i = 0; i < kHeads; ++i) {
    const std::string bytes = heads.Next();
    if (kvmsg::PlainLeafHead(bytes.data(), bytes.size()).Holds()) ++taken;
    // Stops at the first difference and prints the head with its number, as thousands of further
    // failures would add little.
    ASSERT_EQ(ReadingDump::Of(bytes, true), ReadingDump::Of(bytes, false)) << "head " << i << ": " << bytes;
  }
  // More than 800 of the 4000 heads must be taken. In a refused head both dumps come from GMime,
  // so with few taken the loop could pass without having tried the shortcut. The upper limit makes
  // sure that at least one head was refused.
  EXPECT_GT(taken, kHeads / 5);
  EXPECT_LT(taken, kHeads);
}

TEST_F(PlainLeafTest, RandomParameterListsReadAsGMimeReadsThem) {
  RandomPartHead values(1220);
  int plain = 0;
  const int kValues = 20000;
  for (int i = 0; i < kValues; ++i) {
    const std::string value = values.NextParameterValue();
    const size_t semicolon = value.find(';');
    // About 22 values in 100 are made without parameters or a closing semicolon (1/4 * 9/10), and
    // a changed byte can remove the only one. They leave nothing to compare, but still count in
    // kValues.
    if (semicolon == std::string::npos) continue;
    if (kvmsg::ParameterList::ParsePlain(value.c_str() + semicolon, value.c_str() + value.size(), nullptr)) ++plain;
    kvmsg::ParameterList shortcut(value), gmime(value, false);
    // The spelling "Name" is never generated from the pieces, so it is found only by a lookup that
    // ignores case.
    for (const char* name : {"name", "filename", "charset", "NAME", "boundary", "format", "x-mac-type", "size", "Name"})
      ASSERT_EQ(shortcut.Get(name), gmime.Get(name)) << "list " << i << ": " << value << " / " << name;
  }
  // Measured against all 20000 values, the skipped ones included, so more than 4000 lists must
  // have been read as plain.
  EXPECT_GT(plain, kValues / 5);
}

// Multiparts made at random of random part heads, their boundaries, delimiter
// lines and ends varied and some bytes then changed at random: wherever the
// shortcut takes one, every reading must be GMime's.
TEST_F(PlainLeafTest, RandomMultipartsReadAsGMimeReadsThem) {
  // The part heads and the layout of the mail have generators of their own, so a draw added to the
  // layout does not change the sequence the heads are drawn from.
  RandomPartHead heads(58);
  std::mt19937 random(5858);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // The first three are the favoured ones. The last three lack a boundary, are signed or name the
  // boundary twice.
  static const char* const kHeads[] = {"Content-Type: multipart/mixed; boundary=\"b0\"\r\n",
                                       "From: a@b.example\r\nContent-Type: multipart/alternative; boundary=b0\r\n",
                                       "Content-Type: multipart/related; boundary=b0; type=\"text/html\"\r\n",
                                       "Content-Type: multipart/mixed; boundary=b0\r\nContent-Transfer-Encoding: 7bit\r\n",
                                       "Content-Type: multipart/mixed\r\n",
                                       "Content-Type: multipart/signed; boundary=b0\r\n",
                                       "Content-Type: multipart/mixed; boundary=b0; boundary=b1\r\n"};
  // The repeated entries add weight. Index 0 is used three times in four and any of the seven
  // otherwise, so the ordinary delimiter comes up 3/4 + 1/4 * 3/7 = 6/7 of the time.
  static const char* const kDelimiters[] = {"--b0\r\n", "--b0\r\n", "--b0\r\n", "--b0\n", "--b0 \r\n", "--b1\r\n", "--b0x\r\n"};
  static const char* const kClosings[] = {"--b0--\r\n", "--b0--\r\n", "--b0--\n", "--b0--", "", "--b0-- \r\n"};
  // The last entry puts a delimiter and a part after the closing one, which the table test lists
  // as left to GMime.
  static const char* const kEnds[] = {"", "", "epilogue\r\n", "--b0\r\nContent-Type: text/plain\r\n\r\nx\r\n"};
  int taken = 0;
  const int kMails = 2000;
  for (int i = 0; i < kMails; ++i) {
    std::string mail = std::string(kHeads[pick(4) != 0 ? pick(3) : pick(7)]) + "\r\n";
    if (pick(3) == 0) mail += "preamble\r\n";
    const int parts = 1 + pick(3);
    for (int p = 0; p < parts; ++p) {
      mail += kDelimiters[pick(4) != 0 ? 0 : pick(7)];
      std::string part = heads.Next();
      // Two parts in three are replaced, unless the head holds a multipart type in this exact
      // spelling; those stay, to keep nested multiparts in the mix. The search minds case and the
      // blank, so a type written differently may still be replaced.
      if (pick(3) != 0 && part.find("Content-Type: multipart") == std::string::npos) {
        // Mostly heads the shortcut takes, so that the comparison proves something.
        part = pick(2) == 0 ? kTextPart : kBase64Part;
      }
      // This line end belongs to the delimiter that follows. Where the part already ended with
      // one, its body keeps that one.
      mail += part + "\r\n";
    }
    mail += kClosings[pick(4) != 0 ? 0 : pick(6)];
    mail += kEnds[pick(4) != 0 ? 0 : pick(4)];
    // One mail in five gets a changed byte anywhere, delimiter lines included; the dash is among
    // the bytes so that dashes can also appear where none belong.
    if (pick(5) == 0) {
      static const char kBytes[] = {'-', '\r', '\n', ' ', ':', ';', '"', '\x80', '\0'};
      mail[static_cast<size_t>(pick(static_cast<int>(mail.size())))] = kBytes[pick(static_cast<int>(sizeof kBytes))];
    }
    if (kvmsg::PlainMultipart(mail.data(), mail.size()).Holds()) ++taken;
    ASSERT_EQ(ReadingDump::Of(mail, true), ReadingDump::Of(mail, false)) << "mail " << i << ": " << mail;
  }
  // More than 400 of the 2000 mails must be taken and at least one refused, for the same reasons
  // as with the single heads.
  EXPECT_GT(taken, kMails / 5);
  EXPECT_LT(taken, kMails);
}

}  // namespace
