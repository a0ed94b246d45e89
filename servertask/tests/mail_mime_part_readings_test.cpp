// What the readers of a mail's MIME parts get, for damaged and unusual mails:
// every part's raw bytes, its parse status and error text, and every
// entity's headers, body attributes, decoded content and the part's other
// readings. Each mail is stored as the SMTP deposit stores it (bodies in
// items, and bodies in "$FILE" objects), read twice through one mail (the
// second read takes the kept trees), and held to
//   - the reading of each part parsed from the bytes GetRawContent gives
//     (the way every part used to be parsed), and
//   - a digest of the whole reading recorded when the part reads were made
//     to copy a part's bytes once.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "mime_itemizer.h"
#include "mime_mail_fixture.h"
#include "notes/attach.h"
#include "notes/mime.h"

namespace {

// inItems and inObjects are equal for the mails without kBig; the two mails built with it have a
// different digest for each way of storing.
struct ReadingCase {
  const char* name;
  std::string mail;
  // FNV-1a of the reading with bodies in items and with bodies in objects.
  uint64_t inItems;
  uint64_t inObjects;
};

std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Has no MIME-Version, no Content-Type and no empty line, so each case decides which of them its
// mail gets.
const std::string kHeaders = "From: Alice <alice@example.com>\r\nTo: bob@example.com\r\nSubject: readings\r\n";
// 64 bytes a line, line break included, times 1200 gives 76800 bytes. The digests of two cases
// depend on this text.
const std::string kBig = Repeat("line of a large attachment body, long enough to leave its item\r\n", 1200);

// The digests cover the mail text and the format written by Add() and ReadEntities() together, so
// a change to either, even to a label, calls for new values. Several mails are damaged in one
// spot: in "truncated boundary line" the middle delimiter reads --b where b2 is declared, "missing
// closing delimiter" ends without --b3--, and "headers without body" stops before the empty line.
std::vector<ReadingCase> Cases() {
  return {
      {"plain single part", kHeaders + "Content-Type: text/plain; charset=us-ascii\r\n\r\nhello there\r\n",
       0x6979cde1b9bc40edull, 0x6979cde1b9bc40edull},
      {"no MIME headers at all", "Subject: bare\r\n\r\njust text, no structure\r\n", 0xeb8ed3512e2caa87ull,
       0xeb8ed3512e2caa87ull},
      {"headers without body", kHeaders + "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n", 0xe36d094a007f441eull,
       0xe36d094a007f441eull},
      {"multipart with attachment",
       kHeaders + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\npreamble\r\n"
                  "--b1\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
                  "--b1\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
                  "Content-Disposition: attachment; filename=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                  "AAECAwQFBgcICQ==\r\n--b1--\r\nepilogue text\r\n",
       0xa7623476f4635d88ull, 0xa7623476f4635d88ull},
      {"truncated boundary line",
       kHeaders + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b2\"\r\n\r\n"
                  "--b2\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--b\r\nContent-Type: text/plain\r\n\r\nsecond\r\n"
                  "--b2--\r\n",
       0x6cf91bb2120f8d28ull, 0x6cf91bb2120f8d28ull},
      {"missing closing delimiter",
       kHeaders + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b3\"\r\n\r\n"
                  "--b3\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
                  "--b3\r\nContent-Type: application/zip; name=\"cut.zip\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                  "UEsDBAoAAAAAAA==\r\n",
       0x499512b818668d85ull, 0x499512b818668d85ull},
      {"bad base64",
       kHeaders + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b4\"\r\n\r\n"
                  "--b4\r\nContent-Type: application/octet-stream; name=\"x.bin\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n\r\n"
                  "QUJD!!!RE*VG\r\n=QUJD\r\nQU\r\n--b4--\r\n",
       0x9b5f9a420bc83539ull, 0x9b5f9a420bc83539ull},
      {"nested multiparts",
       kHeaders + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"out\"\r\n\r\n"
                  "--out\r\nContent-Type: multipart/alternative; boundary=\"in\"\r\n\r\n"
                  "--in\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
                  "--in\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--in--\r\n"
                  "--out\r\nContent-Type: text/plain; name=\"n.txt\"\r\n\r\nnote\r\n--out--\r\n",
       0x958d4805226c75e7ull, 0x958d4805226c75e7ull},
      {"message/rfc822 part",
       kHeaders + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
                  "--m\r\nContent-Type: message/rfc822\r\n\r\nFrom: inner@example.com\r\nSubject: inner\r\n"
                  "Content-Type: multipart/mixed; boundary=\"i\"\r\n\r\n--i\r\nContent-Type: text/plain\r\n\r\n"
                  "inner text\r\n--i\r\nContent-Type: application/octet-stream; name=\"in.bin\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n\r\naW5uZXI=\r\n--i--\r\n--m--\r\n",
       0xde0ed1eb0927f6f0ull, 0xde0ed1eb0927f6f0ull},
      {"duplicate headers",
       "From: a@example.com\r\nFrom: b@example.com\r\nSubject: one\r\nSubject: two\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=\"d\"\r\nContent-Type: text/plain\r\n\r\n"
       "--d\r\nContent-Type: text/plain\r\nContent-Type: text/html\r\n"
       "Content-Disposition: attachment; filename=\"one.txt\"\r\n"
       "Content-Disposition: inline; filename=\"two.txt\"\r\n\r\ntwice\r\n--d--\r\n",
       0xf96113443f7f4449ull, 0xf96113443f7f4449ull},
      {"odd charsets",
       "From: =?iso-8859-1?q?J=F6rg?= <j@example.com>\r\nSubject: =?x-unknown?b?SGVsbG8=?=\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=\"c\"\r\n\r\n"
       "--c\r\nContent-Type: text/plain; charset=\"x-no-such-charset\"\r\n\r\nstrange\r\n"
       "--c\r\nContent-Type: text/plain; charset=iso-2022-jp; name=\"=?utf-8?b?w6TDtsO8LnR4dA==?=\"\r\n"
       "Content-Transfer-Encoding: 7bit\r\n\r\n\x1b$B$3$s$K$A$O\x1b(B\r\n"
       "--c\r\nContent-Type: application/octet-stream; name*=utf-8''%C3%A9t%C3%A9.bin\r\n\r\n"
       "\xe9t\xe9 8-bit\r\n--c--\r\n",
       0x91b8f430b54a21a6ull, 0x91b8f430b54a21a6ull},
      {"large attachment",
       kHeaders +
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"L\"\r\n\r\n"
           "--L\r\nContent-Type: text/plain\r\n\r\nsee the file\r\n"
           "--L\r\nContent-Type: text/plain; name=\"big.txt\"\r\n\r\n" +
           kBig + "--L--\r\n",
       0xdded42faa1ca8809ull, 0xfb954ac11c86f214ull},
      {"large single part", kHeaders + "Content-Type: text/plain\r\n\r\n" + kBig, 0x168b1c71c94417c4ull,
       0x9da58001bd082cefull},
      {"uuencoded in text",
       kHeaders + "Content-Type: text/plain\r\n\r\nsee below\r\nbegin 644 u.txt\r\n#86)C\r\n`\r\nend\r\n",
       0x545271feefc57446ull, 0x545271feefc57446ull},
  };
}

uint64_t Fnv(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  // The unsigned type matters: a byte such as 0xE9 must enter as 0xE9. Through a signed char it
  // would become 0xFFFFFFFFFFFFFFE9 and change the upper bits of the hash as well.
  for (unsigned char c : text) {
    // The recorded digests depend on this sequence: exclusive or first, then the multiplication,
    // which wraps modulo 2^64 in unsigned arithmetic.
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The length in front keeps values apart even when they contain line breaks or equals signs.
// Add(out, "parse", "0") appends "parse=1:0" and a line break; a value ending in a line break of
// its own still shows where it stops.
void Add(std::string* out, const char* label, const std::string& value) {
  *out += label;
  *out += '=';
  *out += std::to_string(value.size());
  *out += ':';
  *out += value;
  *out += '\n';
}

// Null and empty stay distinct in the reading, and no std::string is built from a null pointer,
// which would be undefined.
std::string Text(const char* text) { return text != nullptr ? text : "<null>"; }

// Calls itself for the message's other readings. Both texts compared in ReadParts() are written
// here, so a difference in this part comes from the parses and not from the format.
void ReadEntities(KvMsgMessage* message, int depth, std::string* out) {
  if (message == nullptr) return Add(out, "message", "<none>");
  Add(out, "error", Text(message->GetErrorText()));
  for (KvMsgEntity* entity = message->GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity()) {
    Add(out, "entity", std::to_string(entity->GetEntityType()) + "/" + std::to_string(entity->GetChildCount()));
    for (int i = 0; i < entity->GetHeaderFieldCount(); ++i) {
      // Zeroed for each field, so a pointer that GetHeaderField() leaves unset is written as
      // <null> and not as a leftover.
      KvMsgHeaderField field = {};
      if (entity->GetHeaderField(i, &field) == 0)
        Add(out, "header",
            Text(field.name) + ": " + Text(field.value) + " | " + Text(field.decoded) + " | " + Text(field.charset));
    }
    char charset[KVMSG_CHARSET_MAX] = {0};
    // Looked up by name besides the list above, which records the one a reader gets when a field
    // is repeated, like the two Subject lines of "duplicate headers".
    Add(out, "subject", Text(entity->GetHeaderValue("subject", charset)));
    Add(out, "name", Text(entity->GetHeaderParameter("content-type", "name", charset)));
    const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
    if (attributes == nullptr) continue;
    Add(out, "attributes",
        Text(attributes->contentType) + "|" + Text(attributes->charset) + "|" + Text(attributes->transferEncoding) +
            "|" + Text(attributes->fileName) + "|" + Text(attributes->fileNameCharset) + "|" +
            Text(attributes->disposition) + "|" + std::to_string(attributes->isAttachment));
    KvMsgResourceLocator* content = nullptr;
    int status = entity->GetContent(&content);
    Add(out, "content status", std::to_string(status));
    if (content != nullptr) {
      // Only content held in memory is written byte for byte; for another kind the size alone is
      // compared.
      if (content->GetKind() == KVMSG_RESOURCE_MEMORY && content->GetData() != nullptr)
        Add(out, "content", std::string(static_cast<const char*>(content->GetData()), content->GetSize()));
      else
        Add(out, "content size", std::to_string(content->GetSize()));
      // The locator is released by the caller. It can go now, as Add() has copied the bytes.
      KvMsg_DeleteResourceLocator(content);
    }
  }
  // Bounds the recursion. The first call has depth 0, so readings are followed from depths 0, 1
  // and 2; a message at depth 3 still has its entities written, but not its readings.
  if (depth > 2) return;
  const int readings = message->GetReadingCount();
  Add(out, "readings", std::to_string(readings));
  for (int i = 0; i < readings; ++i) {
    KvMsgMessage* reading = nullptr;
    Add(out, "reading status", std::to_string(message->GetReading(i, &reading)));
    ReadEntities(reading, depth + 1, out);
  }
}

// The part's reading when parsed from the bytes GetRawContent gives.
std::string ReadFromRawContent(KvMIMEbody& part, bool simpleMail) {
  const DWORD length = part.GetRawContentLen();
  // In a simple mail whose part has no header, a CRLF goes in front. The parser then meets an
  // empty header section first and takes the content as body, not as header lines.
  const size_t offset = simpleMail && part.GetHeaderLen() == 0 ? 2 : 0;
  // One byte longer than what is parsed: a zero stays after the content and is not counted in the
  // size passed to CreateInputResource().
  std::vector<char> buffer(length + offset + 1, '\0');
  if (offset != 0) memcpy(buffer.data(), "\r\n", 2);
  std::string out;
  int status = part.GetRawContent(buffer.data() + offset);
  Add(&out, "raw status", std::to_string(status));
  // ReadParts() writes a raw status of 0 on its side, so a failure here makes the comparison fail.
  if (status != 0) return out;
  KvMIMEbody fresh;  // parses without the mail's kept trees
  status = fresh.CreateInputResource(buffer.data(), static_cast<DWORD>(length + offset), 1, nullptr);
  Add(&out, "parse", std::to_string(status));
  ReadEntities(fresh.GetParsedMessage(), 0, &out);
  return out;
}

class MimePartReadingsTest : public MimeMailTest {
 protected:
  NOTEID Store(const std::string& mail, bool inObjects) { return StoreMime(mail, inObjects); }

  // Every part's reading through the mail (kept trees shared), each beside
  // the reading parsed from its raw content, which must be the same.
  static std::string ReadParts(KvMailMessage* mail, const char* label) {
    // Filled afresh on each call, so a second call tests what the mail kept and not what this
    // object holds.
    KvMIMEBodies bodies;
    std::string out;
    int status = mail->GetMIMEBodies(&bodies);
    Add(&out, "bodies", std::to_string(status));
    if (status != 0) return out;
    const bool simple = bodies.bIsSimpleMIMEMail();
    for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
      KvMIMEbody& part = bodies[i];
      const MIME_PART flags = part.GetMIMEFlags();
      Add(&out, "part",
          std::to_string(flags.cPartType) + "/" + std::to_string(flags.dwFlags) + "/" +
              std::to_string(part.GetBoundaryLen()) + "/" + std::to_string(part.GetHeaderLen()) + "/" +
              std::to_string(part.GetRawContentLen()));
      Add(&out, "boundary", part.GetParentBoundary());
      if (part.IsEpilogue()) {
        std::string delimiter, text;
        // The call is the condition of the ?:, so it has run before the two strings are joined.
        Add(&out, "epilogue", part.GetEpilogue(&delimiter, &text) ? delimiter + "|" + text : "<unread>");
      }
      // Parts without a real body or without content add just the lines above and are not parsed.
      if (!part.IsRealBody() || part.GetRawContentLen() == 0) continue;
      std::string reading;
      const int parsed = part.ParseRawContent(simple);
      // A fixed text, since this route has no GetRawContent() status of its own. It stands for the
      // line ReadFromRawContent() writes, because the two texts are compared whole.
      Add(&reading, "raw status", "0");
      Add(&reading, "parse", std::to_string(parsed));
      ReadEntities(part.GetParsedMessage(), 0, &reading);
      EXPECT_EQ(ReadFromRawContent(part, simple), reading) << label << ", part " << i;
      out += reading;
    }
    return out;
  }
};

TEST_F(MimePartReadingsTest, ReadersGetWhatTheStoredBytesHold) {
  for (const ReadingCase& test : Cases()) {
    for (bool inObjects : {false, true}) {
      SCOPED_TRACE(std::string(test.name) + (inObjects ? ", bodies in objects" : ", bodies in items"));
      NOTEID id = Store(test.mail, inObjects);
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NOERROR, NSFNoteOpen(mailBox_, id, 0, &note));
      std::string first, second;
      {
        // One mail serves both reads, since the kept trees belong to it. The block ends it before
        // the note is closed, while first and second live on for the checks.
        KvMailMessage mail;
        mail.Initialize(note);
        first = ReadParts(&mail, "first read");
        second = ReadParts(&mail, "second read");  // the kept trees lent
      }
      NSFNoteClose(note);
      EXPECT_EQ(first, second);
      const uint64_t expected = inObjects ? test.inObjects : test.inItems;
      // On failure this prints the new digest as a literal in the form Cases() uses, and up to
      // 2000 bytes of the reading to show what was read.
      EXPECT_EQ(expected, Fnv(first)) << "0x" << std::hex << Fnv(first) << "ull\n" << first.substr(0, 2000);
    }
  }
}

}  // namespace
