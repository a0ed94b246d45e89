// Tests of the MIME views of a mail: parts collected and rewritten in place,
// text inserted into plain, HTML and multipart mails with attachments kept
// byte for byte, the whole-mail stream in memory and beyond 2 MB, and the
// header field added to the parsed message.
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "KvActionHandle.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvTaskGlobals.h"
#include "mime_mail_fixture.h"
#include "mime_itemizer.h"
#include "notes/attach.h"
#include "notes/compound.h"
#include "notes/mime.h"
#include "notes/sa_faults.h"

namespace {

const char kPlain[] =
    "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: plain\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n\r\nHello Bob,\r\nsee you.\r\n";

std::string Multipart(const std::string& attachment) {
  return "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: mixed\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
         "--outer\r\nContent-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
         "--inner\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPlain text body\r\n"
         "--inner\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>Html body</p></body></html>\r\n"
         "--inner--\r\n"
         "--outer\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
         "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         attachment + "\r\n--outer--\r\n";
}

class MimeTest : public MimeMailTest {
 protected:
  // Rewrites the part whose body lies in a file object as the text
  // "removed", written back into its item; `index` is that part's.
  static void RewriteFilePartAsText(KvMIMEBodies& parts, size_t* index) {
    *index = parts.GetItemCount();
    for (size_t i = 0; i < parts.GetItemCount(); ++i)
      if (parts[i].IsWithFileOBJBody()) *index = i;
    ASSERT_LT(*index, parts.GetItemCount());
    KvMIMEbody& part = parts[*index];
    ASSERT_EQ(0, part.ParseRawContent(false));
    const char kept[] = "removed";
    KvMsgResourceLocator* text = KvMsg_CreateResourceLocator(kept, 1, 7, 7, 0);
    ASSERT_EQ(0, part.GetRootEntity()->SetBody(text, "text/plain", "us-ascii", "7bit"));
    KvMsg_DeleteResourceLocator(text);
    std::vector<char> output(1 << 20);
    ASSERT_EQ(0, part.CreateOuputResource(output.data(), static_cast<DWORD>(output.size()), 1, nullptr));
    ASSERT_EQ(0, part.WriteTo(output.data(), 0, 1, 0));
  }
  // Inserts a text at the bottom of a stored mail's body, saves it and
  // answers the mail as the stream gives it back.
  std::string InsertAndStream(NOTEID id, const char* text) {
    NOTEHANDLE note;
    if (NSFNoteOpen(mailBox_, id, 0, &note) != NOERROR) return "<no note>";
    {
      KvMailMessage mail;
      mail.Initialize(note);
      KvMIMEBodies bodies;
      EXPECT_EQ(0, mail.GetMIMEBodies(&bodies));
      EXPECT_EQ(0, mail.InsertDisclaimer(KV_INSERT_BODY_BOTTOM, text, static_cast<int>(strlen(text)), &bodies));
      EXPECT_EQ(NOERROR, mail.Save(UPDATE_FORCE));
    }
    std::string all = Streamed(note);
    NSFNoteClose(note);
    return all;
  }
  // The mail as the stream gives it back.
  std::string Streamed(NOTEHANDLE note) {
    HMIMESTREAM stream;
    std::string all;
    if (MIMEStreamOpen(note, "Body", 4, 0x31, &stream) != NOERROR) return "<no stream>";
    std::vector<char> chunk(65536);
    DWORD length = 0;
    while (MIMEStreamRead(chunk.data(), &length, static_cast<DWORD>(chunk.size()), stream) == MIME_STREAM_SUCCESS)
      all.append(chunk.data(), length);
    MIMEStreamClose(stream);
    return all;
  }
  // Decoded content of the first entity with that file name.
  static std::string AttachmentBytes(KvMsgMessage* message, const char* name) {
    for (KvMsgEntity* e = message->GetRootEntity(); e; e = e->GetNextEntity()) {
      const KvMsgBodyAttributes* attributes = e->GetBodyAttributes();
      if (!attributes || strcmp(attributes->fileName, name) != 0) continue;
      KvMsgResourceLocator* content = nullptr;
      const int status = e->GetContent(&content);
      std::string bytes = content ? std::string(static_cast<const char*>(content->GetData()), content->GetSize()) : "";
      if (content) KvMsg_DeleteResourceLocator(content);  // damaged content has its locator too
      return status != 0 || !content ? "<no content>" : bytes;
    }
    return "<not found>";
  }
};

TEST_F(MimeTest, PlainMailGetsTextAtTopAndBottom) {
  NOTEID id = StoreMime(kPlain);
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(mailBox_, id, 0, &note));
  {
    KvMailMessage mail;
    mail.Initialize(note);
    ASSERT_EQ(1, mail.IsRFC822Message());
    KvMIMEBodies bodies;
    ASSERT_EQ(0, mail.GetMIMEBodies(&bodies));
    EXPECT_EQ(0, mail.InsertDisclaimer(KV_INSERT_BODY_TOP, "TOP LINE", 8, &bodies));
    KvMIMEBodies again;
    ASSERT_EQ(0, mail.GetMIMEBodies(&again));
    EXPECT_EQ(0, mail.InsertDisclaimer(KV_INSERT_BODY_BOTTOM, "BOTTOM LINE", 11, &again));
    ASSERT_EQ(NOERROR, mail.Save(UPDATE_FORCE));
  }
  std::string text = Streamed(note);
  NSFNoteClose(note);
  size_t top = text.find("TOP LINE"), body = text.find("Hello Bob"), bottom = text.find("BOTTOM LINE");
  ASSERT_NE(std::string::npos, top) << text;
  ASSERT_NE(std::string::npos, bottom) << text;
  EXPECT_LT(top, body);
  EXPECT_LT(body, bottom);
  EXPECT_NE(std::string::npos, text.find("Subject: plain"));
}

// Text put into a part holds what a sender wrote (a subject, a file name in
// a notification): a line of it that reads as a delimiter of the multiparts
// around the part never ends the part or starts one, in either of the
// alternatives; the mail keeps its delimiters and no more.
TEST_F(MimeTest, InsertedDelimitersNeverEndThePart) {
  const std::string part = "Content-Type: application/x-msdownload; name=\"evil.exe\"\r\n\r\nMZ";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"the outer delimiter", "Subject: x\r\n--outer\r\n" + part},
      {"the inner delimiter", "--inner\r\n" + part},
      {"the closing delimiter", "x\r\n--outer--\r\nepilogue"},
      {"line feeds alone", "x\n--outer\n" + part},
  };
  const std::string source = Multipart("QUJD");
  auto lines = [](const std::string& text, const std::string& start) {
    size_t count = 0;
    for (size_t at = text.find("\n" + start); at != std::string::npos; at = text.find("\n" + start, at + 1)) ++count;
    return count;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string all = InsertAndStream(StoreMime(source), c.text.c_str());
    EXPECT_EQ(lines(source, "--outer"), lines(all, "--outer")) << all;
    EXPECT_EQ(lines(source, "--inner"), lines(all, "--inner")) << all;
    EXPECT_EQ(std::string::npos, all.find("evil.exe")) << all;
    EXPECT_NE(std::string::npos, all.find("QUJD")) << all;
  }
}

TEST_F(MimeTest, MultipartGetsTextInPlainAndHtmlAndKeepsTheAttachment) {
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 7) & 0xFF);
  // base64 of the bytes, 76 columns.
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (size_t i = 0; i < binary.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(binary[i]) << 16) |
                 (i + 1 < binary.size() ? static_cast<unsigned char>(binary[i + 1]) << 8 : 0) |
                 (i + 2 < binary.size() ? static_cast<unsigned char>(binary[i + 2]) : 0);
    encoded += alphabet[(v >> 18) & 63];
    encoded += alphabet[(v >> 12) & 63];
    encoded += i + 1 < binary.size() ? alphabet[(v >> 6) & 63] : '=';
    encoded += i + 2 < binary.size() ? alphabet[v & 63] : '=';
    if (encoded.size() % 78 == 76) encoded += "\r\n";
  }
  NOTEID id = StoreMime(Multipart(encoded));
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(mailBox_, id, 0, &note));
  {
    KvMailMessage mail;
    mail.Initialize(note);
    KvMIMEBodies bodies;
    ASSERT_EQ(0, mail.GetMIMEBodies(&bodies));
    EXPECT_EQ(0, mail.InsertDisclaimer(KV_INSERT_BODY_TOP, "Disclaimer <top> & more", 23, &bodies));
    ASSERT_EQ(NOERROR, mail.Save(UPDATE_FORCE));
  }
  std::string text = Streamed(note);
  EXPECT_NE(std::string::npos, text.find("Disclaimer <top> & more")) << text;
  EXPECT_NE(std::string::npos, text.find("Disclaimer &lt;top&gt; &amp; more")) << text;
  EXPECT_NE(std::string::npos, text.find("Plain text body"));
  EXPECT_NE(std::string::npos, text.find("Html body"));
  // The whole mail parses again with the attachment's bytes unchanged.
  {
    KvMailMessage mail;
    mail.Initialize(note);
    KvMsgMessage* message = mail.GetMimeMsg();
    ASSERT_NE(nullptr, message);
    EXPECT_EQ(binary, AttachmentBytes(message, "data.bin"));
    EXPECT_EQ(0, mail.InsertMIMEXheader("X-KV-Test", "yes\r\nBcc: x"));
    EXPECT_STREQ("yesBcc: x", message->GetRootEntity()->GetHeaderValue("X-KV-Test", nullptr));
  }
  NSFNoteClose(note);
}

// Two inline text parts are two texts the reader sees: the inserted text
// goes into the first only. Plain and HTML alternatives each get it once.
TEST_F(MimeTest, TextGoesInOnceEvenWithTwoInlineTextParts) {
  const std::string head = "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: two\r\nMIME-Version: 1.0\r\n";
  struct Case {
    const char* what;
    std::string mail;
    size_t plain, html;  // how often the text is in the plain and the HTML parts
  } cases[] = {
      {"two inline parts",
       head + "Content-Type: multipart/mixed; boundary=\"M\"\r\n\r\n--M\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
              "--M\r\nContent-Type: text/plain\r\n\r\nsecond\r\n--M--\r\n",
       1, 0},
      {"alternatives inside a mixed mail",
       head + "Content-Type: multipart/mixed; boundary=\"M\"\r\n\r\n--M\r\nContent-Type: multipart/alternative; "
              "boundary=\"A\"\r\n\r\n--A\r\nContent-Type: text/plain\r\n\r\nplain\r\n--A\r\nContent-Type: "
              "text/html\r\n\r\n<p>html</p>\r\n--A--\r\n--M\r\nContent-Type: text/plain\r\n\r\nnote\r\n--M--\r\n",
       1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = InsertAndStream(StoreMime(c.mail), "DISCLAIMER");
    size_t count = 0;
    for (size_t at = text.find("DISCLAIMER"); at != std::string::npos; at = text.find("DISCLAIMER", at + 1)) ++count;
    EXPECT_EQ(c.plain + c.html, count) << text;
  }
}

// A mail object bound to another note parses that note, never the one it
// parsed before (which may be closed by then).
TEST_F(MimeTest, ParsedMessageFollowsTheNoteTheMailIsBoundTo) {
  NOTEHANDLE first, second;
  ASSERT_EQ(NOERROR, NSFNoteOpen(mailBox_, StoreMime(kPlain), 0, &first));
  ASSERT_EQ(NOERROR, NSFNoteOpen(mailBox_, StoreMime(Multipart("QUJD")), 0, &second));
  KvMailMessage mail;
  mail.Initialize(first);
  ASSERT_NE(nullptr, mail.GetMimeMsg());
  EXPECT_STREQ("plain", mail.GetMimeMsg()->GetRootEntity()->GetHeaderValue("Subject", nullptr));
  NSFNoteClose(first);
  mail.Initialize(second);
  ASSERT_NE(nullptr, mail.GetMimeMsg());
  EXPECT_STREQ("mixed", mail.GetMimeMsg()->GetRootEntity()->GetHeaderValue("Subject", nullptr));
  NSFNoteClose(second);
}

TEST_F(MimeTest, MailWithoutMimeHasNoParsedMessage) {
  NOTEID id = StoreMail("notes mail");
  OpenMail mail(mailBox_, id);
  EXPECT_EQ(nullptr, mail->GetMimeMsg());
  EXPECT_EQ(KV_MAIL_ERR_XHEADER, mail->InsertMIMEXheader("X-A", "b"));
  KvMIMEStream stream(NULLHANDLE);
  EXPECT_EQ(nullptr, stream.GetMessage());
}

TEST_F(MimeTest, LargeMailMovesFromMemoryToAFileInOrder) {
  std::string body;
  std::string line(70, 'a');
  for (int i = 0; body.size() < 2500000; ++i) body += std::to_string(i) + line + "\r\n";
  std::string mail = std::string(kPlain).substr(0, std::string(kPlain).find("\r\n\r\n") + 4) + body;
  NOTEID id = StoreMime(mail);
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(mailBox_, id, 0, &note));
  std::string expected = Streamed(note);
  {
    KvMIMEStream stream(note);
    ASSERT_NE(nullptr, stream.GetMessage());
    EXPECT_EQ(expected.size(), stream.GetTotal());
    KvMsgResourceLocator* out = KvMsg_CreateResourceLocator((dir_ + "/out.eml").c_str(), 0, 0, 0, 0);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(0, stream.GetMessage()->WriteTo(out));
    KvMsg_DeleteResourceLocator(out);
    EXPECT_EQ(expected, ReadFile(dir_ + "/out.eml"));
  }
  // Parts of a continued body take no text of their own; the mail stays whole.
  {
    KvMailMessage message;
    message.Initialize(note);
    KvMIMEBodies bodies;
    ASSERT_EQ(0, message.GetMIMEBodies(&bodies));
    EXPECT_GT(bodies.GetItemCount(), 1u);
    message.InsertDisclaimer(KV_INSERT_BODY_BOTTOM, "x", 1, &bodies);
    EXPECT_EQ(expected, Streamed(note));
  }
  NSFNoteClose(note);
}

// Beyond 2 MB without a place for the temporary file the stream stops: a
// mail with a piece missing is never handed on as if it were whole.
TEST_F(MimeTest, StreamThatCannotMoveToAFileIsNotParsed) {
  std::string body;
  while (body.size() < 2200000) body += std::string(98, 'b') + "\r\n";
  std::string mail = std::string(kPlain).substr(0, std::string(kPlain).find("\r\n\r\n") + 4) + body;
  NOTEID id = StoreMime(mail);
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(mailBox_, id, 0, &note));
  std::string saved = g_szNativeMailTempDir;
  snprintf(g_szNativeMailTempDir, sizeof(g_szNativeMailTempDir), "%s/no/such/folder", dir_.c_str());
  {
    KvMIMEStream stream(note);
    EXPECT_EQ(nullptr, stream.GetMessage());
    EXPECT_EQ(0, stream.HasMIME());
    EXPECT_EQ(-3, stream.Initialize());
  }
  snprintf(g_szNativeMailTempDir, sizeof(g_szNativeMailTempDir), "%s", saved.c_str());
  KvMailMessage message;
  message.Initialize(note);
  EXPECT_NE(nullptr, message.GetMimeMsg());
  NSFNoteClose(note);
}

TEST_F(MimeTest, FileObjectBodyWithoutItsAttachmentFailsTheCollection) {
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(mailBox_, &note));
  domsim::MimeSegment segment;
  segment.headers = "Content-Type: application/octet-stream\r\n\r\n";
  segment.body = "missing.bin";
  std::string value = domsim::MimeItemizer::Encode(segment);
  // Body in a shared "$FILE" object: flags 0x4 and 0x8 on the record.
  DWORD flags = 0;
  memcpy(&flags, value.data() + 2, 4);
  flags |= 0xC;
  memcpy(&value[2], &flags, 4);
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, value.data(), static_cast<DWORD>(value.size())));
  KvMIMEBodies bodies;
  EXPECT_EQ(KV_MIME_ERR_NO_OBJECT, bodies.Initialize(note));
  NSFNoteClose(note);
}

// A rich-text "Body" beside the MIME parts is another reading of the mail
// (what a client set to show Notes bodies shows), no part of its MIME: the
// parts are read as they are, a part rewritten leaves the rich text in
// place, and the files of the rich text that no part keeps its body in are
// named as the files beside the parts. A mail of MIME parts only has none.
TEST_F(MimeTest, ARichTextBodyBesideTheMimePartsIsNoPartOfThem) {
  const std::string mail =
      "From: a@x.test\r\nSubject: beside\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
      "--b\r\nContent-Type: application/octet-stream; name=\"p.bin\"\r\n\r\n" +
      std::string(90000, 'p') + "\r\n--b--\r\n";
  for (bool beside : {true, false}) {
    SCOPED_TRACE(beside ? "a rich text and a file beside the parts" : "MIME parts only");
    NOTEID id = StoreMime(mail, true);
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteOpen(mailBox_, id, 0, &note));
    char stored[64] = {0};
    const std::string file = "a file of the rich text";
    ASSERT_EQ(NOERROR, NSFNoteAttachMemorySA(note, "$FILE", "shown.doc", file.data(), static_cast<DWORD>(file.size()),
                                             0, stored, sizeof stored));
    if (beside) {
      HCOMPOUNDTEXT body = NULLHANDLE;
      ASSERT_EQ(NOERROR, CompoundTextCreate(note, "Body", &body));
      ASSERT_EQ(NOERROR, CompoundTextAddFileHotspotSA(body, stored, "shown.doc"));
      ASSERT_EQ(NOERROR, CompoundTextClose(body, nullptr, nullptr, nullptr, 0));
    }
    KvMailMessage message;
    message.Initialize(note);
    ASSERT_TRUE(message.IsRFC822Message());
    std::set<std::string> files;
    ASSERT_EQ(0, message.GetFilesBesideMime(&files));
    EXPECT_EQ(beside ? std::set<std::string>{stored} : std::set<std::string>{}, files);
    KvMIMEBodies parts;
    ASSERT_EQ(0, parts.Initialize(note));
    for (size_t i = 0; i < parts.GetItemCount(); ++i)
      ASSERT_TRUE(parts[i].GetAttachment() == nullptr || parts[i].GetAttachment()->GetAttachmentName() != stored);
    size_t index = 0;
    ASSERT_NO_FATAL_FAILURE(RewriteFilePartAsText(parts, &index));
    std::string streamed = Streamed(note);
    EXPECT_NE(std::string::npos, streamed.find("removed")) << streamed.substr(0, 300);
    EXPECT_NE(std::string::npos, streamed.find("hello"));
    KvRichTexts rich;
    std::string shown;
    ASSERT_EQ(0, message.GetNoteShownBody(&rich, &shown));
    EXPECT_EQ(beside ? 1u : 0u, rich.GetCount()) << "the rich text stays as it was";
    NSFNoteClose(note);
  }
}

TEST_F(MimeTest, RecipientNotificationGoesIntoAMIMEMail) {
  NOTEID id = StoreMime(kPlain);
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(mailBox_, id, 0, &note));
  {
    KvMailMessage mail;
    mail.Initialize(note);
    KvNotification queue;
    queue.Add("bob@example.com", "Scanned: clean", "s", "subj", 2, 0);
    EXPECT_EQ(0, queue.SendRecp(&mail, 1));
  }
  EXPECT_NE(std::string::npos, Streamed(note).find("Scanned: clean"));
  NSFNoteClose(note);
}

// A mail kept whole as one attachment: read from memory below 2 MB and from
// an extracted file above.
TEST_F(MimeTest, MailKeptAsOneFileIsParsedSmallAndLarge) {
  std::string large = std::string(kPlain);
  while (large.size() < 2200000) large += std::string(98, 'c') + "\r\n";
  for (const std::string& content : {std::string(kPlain), large}) {
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(mailBox_, &note));
    NSFItemSetText(note, "$IntMailMsgFileName", "MSG0001.eml", MAXWORD);
    ASSERT_EQ(NOERROR, NSFNoteAttachMemorySA(note, "$FILE", "msg0001.eml", content.data(),
                                             static_cast<DWORD>(content.size()), 0, nullptr, 0));
    {
      KvMIMEStream stream(note);
      ASSERT_NE(nullptr, stream.GetMessage()) << content.size();
      KvMsgEntity* root = stream.GetMessage()->GetRootEntity();
      ASSERT_NE(nullptr, root);
      EXPECT_STREQ("plain", root->GetHeaderValue("Subject", nullptr));
    }
    NSFNoteClose(note);
  }
}

TEST_F(MimeTest, PartHeaderTestsAndOversizedRewriteIsRefused) {
  NOTEID id = StoreMime(kPlain);
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(mailBox_, id, 0, &note));
  KvMIMEBodies bodies;
  ASSERT_EQ(0, bodies.Initialize(note));
  ASSERT_EQ(1u, bodies.GetItemCount());
  KvMIMEbody& part = bodies[0];
  EXPECT_TRUE(part.IsRealBody());
  EXPECT_TRUE(part.IsInsertable());
  EXPECT_FALSE(part.IsUU());
  std::vector<char> raw(part.GetRawContentLen());
  ASSERT_EQ(0, part.GetRawContent(raw.data()));
  EXPECT_EQ(std::string(kPlain), std::string(raw.begin(), raw.end()));
  ASSERT_EQ(0, part.CreateInputResource(raw.data(), static_cast<DWORD>(raw.size()), 1, nullptr));
  std::string big(70000, 'y');
  ASSERT_EQ(0, part.InsertDisclaimer(KV_INSERT_BODY_BOTTOM, big.data(), static_cast<int>(big.size()), "utf-8"));
  std::vector<char> output(1048576);
  ASSERT_EQ(0, part.CreateOuputResource(output.data(), static_cast<DWORD>(output.size()), 1, nullptr));
  EXPECT_EQ(1, part.WriteTo(output.data(), 0, 1, 0));
  EXPECT_EQ(kPlain, Streamed(note));
  NSFNoteClose(note);
}

// What a part's write-back answers and leaves in the mail for an output of
// `capacity` bytes, over a caller's buffer or of the part's own.
struct WriteBack {
  int status;
  std::string mail;
};

class MimeOutputTest : public MimeTest {
 protected:
  // memoryBound: the library's memory bound while the output is made and
  // written (0: as it is).
  WriteBack WriteWithText(bool ownOutput, DWORD capacity, uint64_t memoryBound = 0) {
    NOTEHANDLE note;
    if (NSFNoteOpen(mailBox_, StoreMime(kPlain), 0, &note) != NOERROR) return {-1, "<no note>"};
    WriteBack result = {-1, ""};
    {
      KvMIMEBodies bodies;
      EXPECT_EQ(0, bodies.Initialize(note));
      KvMIMEbody& part = bodies[0];
      std::vector<char> raw(part.GetRawContentLen());
      EXPECT_EQ(0, part.GetRawContent(raw.data()));
      EXPECT_EQ(0, part.CreateInputResource(raw.data(), static_cast<DWORD>(raw.size()), 1, nullptr));
      const char text[] = "Scanned and clean";
      EXPECT_EQ(0, part.InsertDisclaimer(KV_INSERT_BODY_BOTTOM, text, static_cast<int>(strlen(text)), "utf-8"));
      std::vector<char> buffer(ownOutput ? 0 : capacity);
      char* given = ownOutput ? nullptr : buffer.data();
      const uint64_t bound = KvMsg_GetMaxBytesUsingMemResource();
      if (memoryBound != 0) KvMsg_SetMaxBytesUsingMemResource(memoryBound);
      result.status = part.CreateOuputResource(given, capacity, 1, nullptr);
      if (result.status == 0) result.status = part.WriteTo(given, 0, 1, 0);
      KvMsg_SetMaxBytesUsingMemResource(bound);
    }
    result.mail = Streamed(note);
    NSFNoteClose(note);
    return result;
  }
};

// An output of the part's own takes only what is written, yet holds exactly
// as much as a caller's buffer of the same capacity: the same bytes when
// the part fits, "output too small" from the same size on, also when the
// capacity lies beyond the library's memory bound.
TEST_F(MimeOutputTest, OwnOutputFitsAndFailsWhereACallerBufferDoes) {
  // The smallest capacity the written part fits, found with caller buffers.
  DWORD low = 1, high = 65536;
  ASSERT_EQ(0, WriteWithText(false, high).status);
  while (low < high) {
    DWORD middle = low + (high - low) / 2;
    if (WriteWithText(false, middle).status == 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  const DWORD fits = high;
  const std::string written = WriteWithText(false, fits).mail;
  ASSERT_NE(std::string::npos, written.find("Scanned and clean"));
  struct Case {
    DWORD capacity;
    uint64_t memoryBound;
    int status;
  } cases[] = {
      {fits - 1, 0, KV_MIME_ERR_OUTPUT_SMALL}, {fits, 0, 0},
      {fits + 1, 0, 0},                        {1048576, 0, 0},
      {fits, fits - 1, 0},                     {fits - 1, fits - 2, KV_MIME_ERR_OUTPUT_SMALL},
      {fits - 1, fits - 1, KV_MIME_ERR_OUTPUT_SMALL},
  };
  for (const Case& c : cases) {
    WriteBack own = WriteWithText(true, c.capacity, c.memoryBound);
    WriteBack caller = WriteWithText(false, c.capacity);
    EXPECT_EQ(c.status, own.status) << c.capacity << " bound " << c.memoryBound;
    EXPECT_EQ(caller.status, own.status) << c.capacity;
    EXPECT_EQ(caller.mail, own.mail) << c.capacity;
    EXPECT_EQ(c.status == 0 ? written : std::string(kPlain), own.mail) << c.capacity;
  }
}

}  // namespace

namespace {

// A stream that breaks while reading gives no parsed message, never a cut one.
TEST_F(MimeTest, BrokenReadStreamGivesNoMessage) {
  NOTEID id = StoreMime(kPlain);
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(mailBox_, id, 0, &note));
  ASSERT_EQ(NOERROR, NotesSAFailCall("MIMEStreamRead", 0, 1, ERR_SA_IO));
  {
    KvMIMEStream stream(note);
    EXPECT_EQ(nullptr, stream.GetMessage());
  }
  NotesSAClearFailures();
  KvMIMEStream stream(note);
  EXPECT_NE(nullptr, stream.GetMessage());
  NSFNoteClose(note);
}

}  // namespace

namespace {

// A "Body" item whose MIME_PART record is set field by field: what any
// process that can write a document may store.
struct CraftedRecord {
  const char* name;
  WORD byteCount;
  WORD boundaryLength;
  WORD headersLength;
  size_t bytesHeld;
};

std::string CraftedValue(const CraftedRecord& record) {
  MIME_PART part = {};
  part.wVersion = 2;
  part.cPartType = 2;
  part.dwFlags = 0x3;
  part.wByteCount = record.byteCount;
  part.wBoundaryLen = record.boundaryLength;
  part.wHeadersLen = record.headersLength;
  std::string value(ODSLength(_MIME_PART), '\0');
  void* cursor = &value[0];
  ODSWriteMemory(&cursor, _MIME_PART, &part, 1);
  std::string bytes = "--b\r\nContent-Type: text/plain\r\n\r\nbody text of the part\r\n";
  while (bytes.size() < record.bytesHeld) bytes += bytes;
  return value + bytes.substr(0, record.bytesHeld);
}

// Every length of a stored record is checked against the item before it is
// used: a record that claims more bytes than the item holds, a boundary
// longer than the byte count (a length that would wrap to 4 GiB) or
// boundary and headers past it bind no part and read nothing.
TEST_F(MimeTest, PartRecordsWhoseLengthsDoNotMatchTheirItemAreRefused) {
  const CraftedRecord cases[] = {
      {"byte count past the item", 4000, 5, 28, 60},
      {"boundary longer than the byte count", 20, 40, 0, 20},
      {"boundary and headers past the byte count", 60, 30, 40, 60},
      {"byte count short of the item", 30, 5, 10, 60},
  };
  for (const CraftedRecord& c : cases) {
    SCOPED_TRACE(c.name);
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(mailBox_, &note));
    std::string value = CraftedValue(c);
    ASSERT_EQ(NOERROR,
              NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, value.data(), static_cast<DWORD>(value.size())));
    KvMIMEBodies bodies;
    EXPECT_EQ(static_cast<int>(ERR_SA_MIME_PART_CORRUPT), bodies.Initialize(note));
    KvMIMEbody part;
    KvAttachments attachments;
    EXPECT_EQ(static_cast<int>(ERR_SA_MIME_PART_CORRUPT), part.Initialize(note, attachments));
    EXPECT_FALSE(part.IsRealBody());
    EXPECT_EQ(0u, part.GetRawContentLen());
    EXPECT_EQ(0u, part.GetRealBodyLen());
    char buffer[8192];
    EXPECT_NE(0, part.GetRawContent(buffer));
    EXPECT_NE(0, part.GetRealBody(buffer));
    EXPECT_NE(0, part.GetHeaderInfo(buffer));
    EXPECT_EQ(-1, part.ParseRawContent(false));
    NSFNoteClose(note);
  }
}

// A part bound while its record matched reads nothing once the item has
// been cut short under it: each read checks the record again.
TEST_F(MimeTest, PartReadsCheckTheRecordAgainstTheItemAsItIsNow) {
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(mailBox_, &note));
  CraftedRecord whole = {"whole", 60, 5, 28, 60};
  std::string value = CraftedValue(whole);
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, value.data(), static_cast<DWORD>(value.size())));
  KvMIMEbody part;
  KvAttachments attachments;
  ASSERT_EQ(0, part.Initialize(note, attachments));
  ASSERT_EQ(55u, part.GetRawContentLen());
  std::vector<char> raw(part.GetRawContentLen());
  ASSERT_EQ(0, part.GetRawContent(raw.data()));
  EXPECT_EQ(value.substr(ODSLength(_MIME_PART) + 5), std::string(raw.begin(), raw.end()));

  // The same record over 12 bytes: the item shrinks, the bound record does not.
  std::string cut = value.substr(0, ODSLength(_MIME_PART) + 12);
  ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, cut.data(), static_cast<DWORD>(cut.size())));
  std::vector<char> buffer(4096, 'x');
  EXPECT_NE(0, part.GetRawContent(buffer.data()));
  EXPECT_NE(0, part.GetRealBody(buffer.data()));
  EXPECT_NE(0, part.GetHeaderInfo(buffer.data()));
  EXPECT_EQ(std::string(4096, 'x'), std::string(buffer.begin(), buffer.end())) << "nothing was copied";
  NSFNoteClose(note);
}

}  // namespace

namespace {

// A part whose body lived in a "$FILE" object and is rewritten small enough
// for its item (an infected attachment emptied) holds its body in the item
// from then on: it no longer claims an object, the old object (the old
// body) is gone, and the mail still streams whole.
TEST_F(MimeTest, APartRewrittenIntoItsItemLeavesItsObject) {
  std::string payload(90000, 'p');
  std::string mail = "From: a@x.test\r\nSubject: big\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                     "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
                     "--b\r\nContent-Type: application/octet-stream; name=\"p.bin\"\r\n\r\n" +
                     payload + "\r\n--b--\r\n";
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(mailBox_, &note));
  NSFItemSetText(note, "$SMTPNotFromNotes", "1", 1);
  for (domsim::MimeSegment& segment : domsim::MimeItemizer::Split(mail, true)) {
    if (segment.bodyInObject) {
      std::string object = segment.ObjectBytes();
      char name[64] = {0};
      ASSERT_EQ(NOERROR, NSFNoteAttachMemorySA(note, "$FILE", "", object.data(), static_cast<DWORD>(object.size()), 0,
                                               name, sizeof name));
      segment.objectName = name;
    }
    std::string value = domsim::MimeItemizer::Encode(segment);
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, value.data(), static_cast<DWORD>(value.size())));
  }
  {
    KvMIMEBodies parts;
    ASSERT_EQ(0, parts.Initialize(note));
    size_t index = 0;
    ASSERT_NO_FATAL_FAILURE(RewriteFilePartAsText(parts, &index));
    EXPECT_FALSE(parts[index].IsWithFileOBJBody());
  }
  BLOCKID unused;
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, ERR(NSFItemInfo(note, "$FILE", 5, &unused, nullptr, nullptr, nullptr)))
      << "the old body's object is gone";
  std::string streamed = Streamed(note);
  EXPECT_NE(std::string::npos, streamed.find("removed")) << streamed.substr(0, 300);
  EXPECT_EQ(std::string::npos, streamed.find(payload.substr(0, 100)));
  EXPECT_NE(std::string::npos, streamed.find("hello"));
  NSFNoteClose(note);
}

// Each part is parsed from exactly its own bytes (read from its item without
// the boundary, with a leading line break where a part of a single-part mail
// has no headers): the parse equals one of the bytes GetRawContent gives,
// entity by entity, for stored mails and for parts whose lead lies inside and
// before their boundary.
TEST_F(MimeTest, EachPartIsParsedFromTheBytesOfItsRawContent) {
  ASSERT_TRUE(KvEnsureMimeLibrary());
  auto fingerprint = [](KvMsgMessage* message) {
    std::string text;
    for (KvMsgEntity* e = message ? message->GetRootEntity() : nullptr; e; e = e->GetNextEntity()) {
      const KvMsgBodyAttributes* attributes = e->GetBodyAttributes();
      text += attributes ? std::string(attributes->fileName) + "|" : std::string("-|");
      KvMsgResourceLocator* content = nullptr;
      if (e->GetContent(&content) == 0 && content && content->GetData())
        text.append(static_cast<const char*>(content->GetData()), content->GetSize());
      if (content) KvMsg_DeleteResourceLocator(content);
      text += "\n";
    }
    return text;
  };
  std::vector<NOTEHANDLE> notes;
  for (const std::string& mail : {std::string(kPlain), Multipart("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=")}) {
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteOpen(mailBox_, StoreMime(mail), 0, &note));
    notes.push_back(note);
  }
  const CraftedRecord crafted[] = {{"no boundary, no headers", 56, 0, 0, 56}, {"boundary, no headers", 56, 5, 0, 56}};
  for (const CraftedRecord& c : crafted) {
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(mailBox_, &note));
    std::string value = CraftedValue(c);
    ASSERT_EQ(NOERROR,
              NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, value.data(), static_cast<DWORD>(value.size())));
    notes.push_back(note);
  }
  size_t parsed = 0;
  for (NOTEHANDLE note : notes) {
    {
      KvMIMEBodies parts;
      ASSERT_EQ(0, parts.Initialize(note));
      for (size_t i = 0; i < parts.GetItemCount(); ++i) {
        KvMIMEbody& part = parts[i];
        if (!part.IsRealBody() || part.GetRawContentLen() == 0) continue;
        for (bool simple : {false, true}) {
          std::string raw(part.GetRawContentLen(), '\0');
          ASSERT_EQ(0, part.GetRawContent(&raw[0]));
          if (simple && part.GetHeaderLen() == 0) raw.insert(0, "\r\n");
          KvMsgMessage* expected = KvMsg_CreateMailMessage(0);
          const int expectedStatus =
              expected->Parse(KvMsg_CreateResourceLocator(raw.data(), 1, raw.size(), raw.size(), 1));
          EXPECT_EQ(expectedStatus == 0 ? 0 : -1, part.ParseRawContent(simple)) << i;
          EXPECT_EQ(fingerprint(expected), fingerprint(part.GetParsedMessage())) << i << (simple ? " simple" : "");
          KvMsg_DeleteMailMessage(expected);
          ++parsed;
        }
      }
    }
    NSFNoteClose(note);
  }
  EXPECT_EQ(2u * (1 + 5 + 2), parsed);
}

// The From field of a mail received over SMTP comes back as the mail
// carries it (encoded words intact, a folded field unfolded): the server
// keeps the From item decoded. Mail not received over SMTP and mail without
// MIME answer empty.
TEST_F(MimeTest, TheFromFieldIsReadAsTheMailCarriesIt) {
  const std::string field = "=?utf-8?q?carol=40example=2Etest=2C?= <sender@outside.test>";
  const std::string mail = "From: =?utf-8?q?carol=40example=2Etest=2C?=\r\n <sender@outside.test>\r\n"
                           "To: bob@example.com\r\nSubject: from\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: text/plain; charset=us-ascii\r\n\r\nHello\r\n";
  for (bool inObjects : {false, true}) {
    SCOPED_TRACE(inObjects ? "bodies in objects" : "bodies in items");
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteOpen(mailBox_, StoreMime(mail, inObjects), 0, &note));
    {
      KvMailMessage message;
      message.Initialize(note);
      EXPECT_EQ(field, message.GetFromField());
      NSFItemDelete(note, "$SMTPNotFromNotes", 17);
      EXPECT_EQ("", message.GetFromField());
    }
    NSFNoteClose(note);
  }
  NOTEHANDLE notesMail;
  ASSERT_EQ(NOERROR, NSFNoteCreate(mailBox_, &notesMail));
  NSFItemSetText(notesMail, "Form", "Memo", MAXWORD);
  NSFItemSetText(notesMail, "From", "CN=Carol Clark/O=SimOrg", MAXWORD);
  NSFItemSetText(notesMail, "$SMTPNotFromNotes", "1", 1);
  {
    KvMailMessage message;
    message.Initialize(notesMail);
    EXPECT_EQ("", message.GetFromField());
  }
  NSFNoteClose(notesMail);
}

}  // namespace
