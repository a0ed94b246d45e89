// A multipart's header section alone is left unparsed by the walks over a
// mail's bodies (the virus and attachment filters). These tests hold the
// recognition to what a parse of the same bytes gives: whatever it accepts
// parses without error into no entity with a body and no other reading, and
// what it refuses (text after the headers, fields that give other readings,
// anything not well formed) is parsed as before.
#include <string.h>

#include <string>
#include <vector>

#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvMimeBareHead.h"
#include "mime_mail_fixture.h"

namespace {

// Why a parse of bytes holds something a walk over bodies would read; ""
// when it holds nothing.
std::string WhatAParseHolds(const std::string& bytes) {
  // Parsed on its own, with no mail behind it, so the answer rests on these bytes alone. The first
  // reason met is returned.
  KvMIMEbody fresh;
  int status = fresh.CreateInputResource(bytes.data(), static_cast<DWORD>(bytes.size()), 1, nullptr);
  // A failed parse counts as holding something, so an accepted section must also parse with status
  // 0.
  if (status != 0) return "parse status " + std::to_string(status);
  KvMsgMessage* message = fresh.GetParsedMessage();
  if (message == nullptr) return "no message";
  // A header section may still give entities; what counts is whether one of them has body
  // attributes.
  for (KvMsgEntity* entity = message->GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity()) {
    if (entity->GetBodyAttributes() != nullptr) return "an entity with a body";
  }
  // The entity walk does not look at readings, which are kept on the message, so they are counted
  // apart.
  if (message->GetReadingCount() != 0) return std::to_string(message->GetReadingCount()) + " other readings";
  return "";
}

// The name does more than label a failure: RefusedSectionsWithContentHoldItInTheirParse looks
// entries up by it, so a renamed entry has to be renamed there too. bare is the answer expected
// from Holds().
struct HeadCase {
  const char* name;
  std::string bytes;
  bool bare;
};

// Ends after the MIME-Version line, with no Content-Type and no empty line, so a case adds its own
// type and ends the header section itself. The folded To field and the encoded Subject bring
// continuations and encoded words into an accepted case.
const std::string kTop =
    "Received: from relay.example by mx.example; Sun, 20 Dec 2026 05:00:00 +0000\r\n"
    "From: Alice Sender <alice@acme.example>\r\nTo: Bob <bob@acme.example>,\r\n Carol <carol@acme.example>\r\n"
    "Subject: =?utf-8?q?figures_f=C3=BCr?= the review\r\nMessage-ID: <m1@acme.example>\r\nMIME-Version: 1.0\r\n";

// Near pairs mark the limits. Extra CRLFs after the headers are accepted, but a line holding one
// space is refused; one transfer encoding is accepted, two are not; a missing boundary parameter
// is accepted, a repeated one is not. The NUL case gives its length by hand, because the literal
// would otherwise be cut at the NUL: 14 bytes of Subject line, 43 of Content-Type line and 2 for
// the empty line make 59, and an edit to that text must change the number.
std::vector<HeadCase> HeadCases() {
  return {
      {"type alone", "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n", true},
      {"a mail's top headers", kTop + "Content-Type: multipart/mixed; boundary=\"b0undary\"\r\n\r\n", true},
      {"line feeds only", "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=x\n\n", true},
      {"no MIME-Version", "Subject: s\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n", true},
      {"no boundary parameter", "MIME-Version: 1.0\r\nContent-Type: multipart/mixed\r\n\r\n", true},
      {"blank lines after", "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n\r\n\r\n", true},
      {"folded type", "Content-Type:\r\n multipart/related;\r\n\ttype=\"text/html\";\r\n boundary=\"r1\"\r\n\r\n", true},
      {"names and type in other case", "content-type: MULTIPART/Mixed; BOUNDARY=q\r\n\r\n", true},
      {"signed with protocol",
       "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256; boundary=s\r\n\r\n",
       true},
      {"type with a comment", "Content-Type: multipart/mixed (parts); boundary=\"c\"\r\n\r\n", true},
      {"one transfer encoding", "Content-Type: multipart/mixed; boundary=b\r\nContent-Transfer-Encoding: 7bit\r\n\r\n",
       true},
      {"a disposition with a name",
       "Content-Type: multipart/mixed; boundary=b\r\nContent-Disposition: attachment; filename=\"x.exe\"\r\n\r\n", true},
      {"preamble text", "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\nThis is a multi-part message.\r\n",
       false},
      {"preamble of blanks", "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n \r\n", false},
      {"uuencoded preamble",
       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\nbegin 644 a.com\r\n#6%A80``\r\n`\r\nend\r\n", false},
      {"two types", "Content-Type: multipart/mixed; boundary=b\r\nContent-Type: text/plain\r\n\r\n", false},
      {"two transfer encodings",
       "Content-Type: multipart/mixed; boundary=b\r\nContent-Transfer-Encoding: 7bit\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n",
       false},
      {"two boundaries", "Content-Type: multipart/mixed; boundary=one; boundary=two\r\n\r\n", false},
      {"a single part", "Content-Type: text/plain; charset=us-ascii\r\n\r\n", false},
      {"no type", "Subject: s\r\nMIME-Version: 1.0\r\n\r\n", false},
      {"partial", "Content-Type: message/partial; id=\"p1\"; number=1; total=2\r\n\r\n", false},
      {"nested message", "Content-Type: message/rfc822\r\n\r\n", false},
      {"type without subtype", "Content-Type: multipart\r\n\r\n", false},
      {"type with empty subtype", "Content-Type: multipart/; boundary=b\r\n\r\n", false},
      {"a line without a colon", "Content-Type: multipart/mixed; boundary=b\r\nnot a field\r\n\r\n", false},
      {"a continuation first", " folded: x\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n", false},
      {"8-bit text in a field", "Subject: f\xC3\xBCr\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n", false},
      {"a NUL byte", std::string("Subject: a\0b\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n", 59), false},
      {"no empty line", "Content-Type: multipart/mixed; boundary=b\r\n", false},
      {"a line cut short", "Content-Type: multipart/mixed; boundary=b", false},
      {"a lone carriage return", "Content-Type: multipart/mixed; boundary=b\r\r\n\r\n", false},
      {"empty", "", false},
  };
}

TEST(MimeBareHeadTest, AcceptsOnlyHeaderSectionsWhoseParseHoldsNothingToRead) {
  for (const HeadCase& test : HeadCases()) {
    SCOPED_TRACE(test.name);
    const bool bare = KvMimeBareHead(test.bytes.data(), test.bytes.size()).Holds();
    EXPECT_EQ(test.bare, bare);
    // Goes by the actual answer, not test.bare, so a section accepted by mistake is parsed too and
    // the failure shows what it would have hidden.
    if (bare) {
      EXPECT_EQ("", WhatAParseHolds(test.bytes));
    }
  }
}

// A refused section that would hide something must really hold it: the
// cases above that hold text or other readings are not refused for nothing.
TEST(MimeBareHeadTest, RefusedSectionsWithContentHoldItInTheirParse) {
  // Spell these as in HeadCases(): an entry is parsed only when its name matches. Refused cases
  // such as "partial" or "no empty line" are left out, and nothing is claimed here about their
  // parse.
  for (const char* name : {"preamble text", "uuencoded preamble", "two types", "two transfer encodings",
                           "two boundaries", "a single part"}) {
    SCOPED_TRACE(name);
    for (const HeadCase& test : HeadCases()) {
      if (strcmp(test.name, name) == 0) {
        EXPECT_NE("", WhatAParseHolds(test.bytes));
      }
    }
  }
}

// One count serves both ways of storing the mail, so recognition that depended on where the bodies
// lie would fail one of the two runs.
struct StoredCase {
  const char* name;
  std::string mail;
  size_t bareParts;  // parts recognised, bodies in items and in objects alike
};

// Holds no MIME-Version and stops before the empty line, so a case can go on with its own MIME
// fields. It also serves as the header of the inner mail in "a forwarded message".
const std::string kFrom = "From: Alice <alice@example.com>\r\nTo: bob@example.com\r\nSubject: parts\r\n";
// A whole part: headers, empty line, body and closing line break. It must follow directly on a
// delimiter line, and the next delimiter can follow it without another CRLF.
const std::string kAttachment =
    "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
    "Content-Disposition: attachment; filename=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "AAECAwQFBgcICQ==\r\n";

// "nested multiparts" gives 2, the outer head and the inner one; "mixed with a preamble" gives 0
// because text stands between the headers and the first delimiter. In "a forwarded message" only
// the outer multipart counts, not the one inside the message/rfc822 part, and a repeated boundary
// parameter rules its head out as in "two boundaries" above.
std::vector<StoredCase> StoredCases() {
  return {
      {"single part", kFrom + "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nhello\r\n", 0},
      {"mixed with an attachment",
       kFrom + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
               "--b1\r\nContent-Type: text/plain\r\n\r\nbody\r\n--b1\r\n" +
           kAttachment + "--b1--\r\n",
       1},
      {"mixed with a preamble",
       kFrom + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b2\"\r\n\r\nbefore the parts\r\n"
               "--b2\r\nContent-Type: text/plain\r\n\r\nbody\r\n--b2--\r\n",
       0},
      {"nested multiparts",
       kFrom + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"out\"\r\n\r\n"
               "--out\r\nContent-Type: multipart/alternative; boundary=\"in\"\r\n\r\n"
               "--in\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
               "--in\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--in--\r\n"
               "--out\r\n" +
           kAttachment + "--out--\r\n",
       2},
      {"a forwarded message",
       kFrom + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"f\"\r\n\r\n"
               "--f\r\nContent-Type: text/plain\r\n\r\nsee below\r\n"
               "--f\r\nContent-Type: message/rfc822\r\n\r\n" +
           kFrom + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"g\"\r\n\r\n--g\r\n" + kAttachment +
           "--g--\r\n--f--\r\n",
       1},
      {"a repeated boundary",
       kFrom + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"r1\"; boundary=\"r2\"\r\n\r\n"
               "--r1\r\nContent-Type: text/plain\r\n\r\nbody\r\n--r2\r\n" +
           kAttachment + "--r1--\r\n",
       0},
      {"missing closing delimiter",
       kFrom + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b3\"\r\n\r\n"
               "--b3\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--b3\r\n" +
           kAttachment,
       1},
      {"a partial mail", kFrom + "MIME-Version: 1.0\r\nContent-Type: message/partial; id=\"x\"; number=1\r\n\r\npart\r\n",
       0},
  };
}

class MimeBareHeadStoredTest : public MimeMailTest {};

// Parts stored as the SMTP deposit stores them: the recognised ones are the
// multipart heads, and their own parse (through the mail, as the walks would
// make it) holds nothing to read.
TEST_F(MimeBareHeadStoredTest, OnlyEmptyMultipartHeadsOfStoredMailsAreRecognised) {
  for (const StoredCase& test : StoredCases()) {
    for (bool inObjects : {false, true}) {
      SCOPED_TRACE(std::string(test.name) + (inObjects ? ", bodies in objects" : ", bodies in items"));
      NOTEID id = StoreMime(test.mail, inObjects);
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NOERROR, NSFNoteOpen(mailBox_, id, 0, &note));
      {
        // The inner block ends mail and bodies before NSFNoteClose() below, as mail was set up
        // with this note's handle. bodies is declared later and so is destroyed first.
        KvMailMessage mail;
        mail.Initialize(note);
        KvMIMEBodies bodies;
        ASSERT_EQ(0, mail.GetMIMEBodies(&bodies));
        size_t bare = 0;
        for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
          KvMIMEbody& part = bodies[i];
          // Parts not recognised are skipped without a check; a head missed here shows up in the
          // count at the end.
          if (!part.IsBareMultipartHead()) continue;
          ++bare;
          // Must succeed before going on, because GetParsedMessage() is dereferenced below.
          ASSERT_EQ(0, part.ParseRawContent(bodies.bIsSimpleMIMEMail())) << "part " << i;
          for (KvMsgEntity* entity = part.GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity())
            EXPECT_EQ(nullptr, entity->GetBodyAttributes()) << "part " << i;
          EXPECT_EQ(0, part.GetParsedMessage()->GetReadingCount()) << "part " << i;
        }
        EXPECT_EQ(test.bareParts, bare);
      }
      NSFNoteClose(note);
    }
  }
}

}  // namespace
