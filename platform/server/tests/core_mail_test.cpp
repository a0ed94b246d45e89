// RFC 822 checks, address lists, encoded words, dates and the native MIME cut.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mime_itemizer.h"
#include "rfc822_message.h"

namespace domsim {
namespace {

// Exercises the mail parser and the MIME splitter on mails built in memory, with no database
// involved. The parser tests check the CRLF form of a mail, the reasons for refusals, and the
// static readers of addresses, encoded words and dates. The splitter tests cut a mail with Split
// and demand that boundary, headers and body of the segments, joined in order, give back the same
// bytes. Segments then pass through Encode and Decode, which must keep each one within the size of
// an item.
TEST(Rfc822Message, AcceptsMailsAndNormalisesLineEnds) {
  Rfc822Message message;
  std::string error;
  ASSERT_TRUE(message.Parse("From: A <a@x.test>\nSubject: one\n two\n\nline1\nline2", &error)) << error;
  EXPECT_EQ("one two", message.Field("subject"));
  EXPECT_TRUE(message.HasField("FROM"));
  EXPECT_EQ("From: A <a@x.test>\r\nSubject: one\r\n two\r\n\r\nline1\r\nline2\r\n", message.normalized());
  EXPECT_EQ("line1", message.normalized().substr(message.body_offset(), 5));
  message.PrependField("Received", "from peer by server");
  EXPECT_EQ(0u, message.normalized().find("Received: from peer by server\r\nFrom:"));
  EXPECT_EQ("line1", message.normalized().substr(message.body_offset(), 5));

  // Headers only, no empty line: still a mail.
  ASSERT_TRUE(message.Parse("Subject: x\r\n", &error)) << error;
  EXPECT_EQ("Subject: x\r\n\r\n", message.normalized());
}

// Each input is paired with a fragment of its error text, so the wording around the fragment may
// change. The input with the zero byte is given its length of 14, since a string built from the
// bare literal would end at that byte.
TEST(Rfc822Message, RefusesWhatIsNotAMailWithTheReason) {
  const struct {
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"", "empty"},
      {"hello world\n\nbody", "line 1 is not a header field"},
      {" folded first\n", "continuation"},
      {"Subject: ok\nno colon here\n\n", "line 2 is not a header field"},
      {std::string("Subject: a\0b\n\n", 14), "zero byte"},
      {"\n\nbody only", "no header fields"},
      {": no name\n\n", "line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Rfc822Message message;
    std::string error;
    EXPECT_FALSE(message.Parse(c.bytes, &error));
    EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
  }
}

// A comma separates addresses except inside quotes or a comment, as in "Doe, John" and (Carol, the
// boss). A group's name and its closing semicolon are dropped while its members are kept, so an
// empty group gives an empty list and no error.
TEST(Rfc822Message, AddressListsYieldTheAddrSpecs) {
  const struct {
    const char* value;
    std::vector<std::string> addresses;
  } cases[] = {
      {"a@x.test", {"a@x.test"}},
      {"Alice <alice@x.test>, bob@y.test", {"alice@x.test", "bob@y.test"}},
      {"\"Doe, John\" <john@x.test>", {"john@x.test"}},
      {"team: a@x.test, b@x.test;, c@x.test", {"a@x.test", "b@x.test", "c@x.test"}},
      {"c@x.test (Carol, the boss)", {"c@x.test"}},
      {"undisclosed-recipients:;", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.addresses, Rfc822Message::ParseAddressList(c.value));
  }
}

// White space between two adjacent encoded words is dropped, but a space before plain text stays,
// which turns the a, b, c case into "ab c". An unknown charset or a word without its end mark is
// passed through unchanged, so the reader still sees the raw text.
TEST(Rfc822Message, EncodedWordsBecomeUtf8) {
  const struct {
    const char* value;
    const char* decoded;
  } cases[] = {
      {"plain text", "plain text"},
      {"=?UTF-8?B?5pel5pys6Kqe?=", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"=?iso-8859-1?Q?caf=E9_au_lait?=", "caf\xC3\xA9 au lait"},
      {"=?UTF-8?Q?a?= =?UTF-8?Q?b?= c", "ab c"},
      {"=?x-unknown?B?YWJj?=", "=?x-unknown?B?YWJj?="},
      {"=?UTF-8?B?broken", "=?UTF-8?B?broken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.decoded, Rfc822Message::DecodeEncodedWords(c.value));
  }
}

TEST(Rfc822Message, DatesAreReadWithTheirZone) {
  time_t utc = 0;
  ASSERT_TRUE(Rfc822Message::ParseDate("Mon, 2 Jan 2006 15:04:05 +0900", &utc));
  // 15:04:05 at +0900 is 06:04:05 UTC. The next date gives 06:04 without seconds and so lies five
  // seconds earlier, at 1136181840; weekday and seconds are both optional.
  EXPECT_EQ(1136181845, utc);
  ASSERT_TRUE(Rfc822Message::ParseDate("2 Jan 2006 06:04 -0000", &utc));
  EXPECT_EQ(1136181840, utc);
  EXPECT_FALSE(Rfc822Message::ParseDate("yesterday", &utc));
  EXPECT_FALSE(Rfc822Message::ParseDate("Mon, 2 Foo 2006 15:04:05 +0900", &utc));
}

TEST(Rfc822Message, HugeYearsAndZoneOffsetsAreRefusedNotOverflowed) {
  time_t utc = 0;
  // 99999999999 does not fit a 32-bit int while 2147483647 just does, so the second year needs a
  // range check and not merely a failed conversion. Year 10000 is refused here and 9999 accepted
  // below, which fixes the limit between them.
  const char* refused[] = {
      "Mon, 2 Jan 99999999999 15:04:05 +0900",  // year past int
      "Mon, 2 Jan 2147483647 15:04:05 +0900",   // year past the date range
      "Mon, 2 Jan 10000 15:04:05 +0900",         "Mon, 99999999999 Jan 2006 15:04:05 +0900",
      "Mon, 2 Jan 2006 99999999999:04:05 +0900", "Mon, 2 Jan 2006 -5:04:05 +0900",
  };
  for (const char* date : refused) EXPECT_FALSE(Rfc822Message::ParseDate(date, &utc)) << date;
  // A zone that is no "+hhmm" counts as UTC, whatever its size.
  ASSERT_TRUE(Rfc822Message::ParseDate("Mon, 2 Jan 2006 06:04:05 +99999999999999999999", &utc));
  EXPECT_EQ(1136181845, utc);
  ASSERT_TRUE(Rfc822Message::ParseDate("Mon, 2 Jan 2006 06:04:05 -9999999", &utc));
  EXPECT_EQ(1136181845, utc);
  ASSERT_TRUE(Rfc822Message::ParseDate("Fri, 31 Dec 9999 23:59:59 -2359", &utc));
  // 253402300799 is the last second of 9999 in UTC. A zone of -2359 lies behind UTC, so 82,800 +
  // 3,540 = 86,340 seconds are added: the year limit applies to the year as written, not to the
  // UTC result.
  EXPECT_EQ(253402300799 + 23 * 3600 + 59 * 60, utc);
}

// The measure for "nothing lost": segments must come in mail order and carry their own bytes, so
// it is applied to cuts made with copies, not to those made by reference.
std::string Join(const std::vector<MimeSegment>& segments) {
  std::string all;
  for (const MimeSegment& s : segments) all += s.boundary + s.headers + s.body;
  return all;
}

TEST(MimeItemizer, PartsFollowTheMimeTreeAndGiveBackTheMail) {
  std::string mail =
      "From: a@x.test\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
      "preamble\r\n"
      "--outer\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
      "--outer\r\nContent-Type: multipart/alternative;\r\n boundary=inner\r\n\r\n"
      "--inner\r\nContent-Type: text/html\r\n\r\n<p>hi</p>\r\n"
      "--inner--\r\n"
      "--outer--\r\nepilogue\r\n";
  std::vector<MimeSegment> parts = MimeItemizer::Split(mail);
  EXPECT_EQ(mail, Join(parts));
  // The six are the top headers with the preamble, the plain text, the headers of the inner
  // multipart, the HTML, the inner closing line, and the outer closing line with the epilogue. A
  // closing line is thus a segment of its own, even when nothing follows it.
  ASSERT_EQ(6u, parts.size());
  EXPECT_EQ("preamble\r\n", parts[0].body);
  EXPECT_EQ(0u, parts[0].headers.find("From:"));
  EXPECT_EQ("--outer\r\n", parts[1].boundary);
  EXPECT_EQ("hello\r\n", parts[1].body);
  EXPECT_EQ("--inner\r\n", parts[3].boundary);
  EXPECT_EQ("<p>hi</p>\r\n", parts[3].body);
  EXPECT_EQ(kMimePartTypeEpilog, parts[4].partType);
  EXPECT_EQ("--inner--\r\n", parts[4].boundary);
  EXPECT_EQ("--outer--\r\n", parts[5].boundary);
  EXPECT_EQ("epilogue\r\n", parts[5].body);
}

TEST(MimeItemizer, BrokenAndLargeMailsLoseNothing) {
  const std::string big(150000, 'x');
  const std::string cases[] = {
      "Subject: plain\r\n\r\nbody\r\n",
      "Subject: none\r\n\r\n",
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nno close\r\n",
      "Content-Type: multipart/mixed; boundary=b\r\n\r\nno delimiter at all\r\n",
      "Content-Type: multipart/mixed\r\n\r\n--b\r\nx\r\n",
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nheaders without end\r\n--b--\r\n",
      "Subject: big\r\n\r\n" + big + "\r\n",
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: a/b\r\n\r\n" + big + "\r\n--b--\r\n",
  };
  for (const std::string& mail : cases) {
    SCOPED_TRACE(mail.substr(0, 60));
    std::vector<MimeSegment> parts = MimeItemizer::Split(mail);
    EXPECT_EQ(mail, Join(parts));
    for (const MimeSegment& part : parts) {
      std::string value = MimeItemizer::Encode(part);
      // The limit counts boundary, headers and body together, with the record on top. Since Decode
      // must return all of them, a body larger than the limit has to be spread over several
      // segments.
      EXPECT_LE(value.size(), kMaxPartBytes + sizeof(MimePartRecord));
      MimeSegment back;
      ASSERT_TRUE(MimeItemizer::Decode(value, &back));
      EXPECT_EQ(part.boundary + part.headers + part.body, back.boundary + back.headers + back.body);
      // Compared on its own because the joined text would stay equal if the border between headers
      // and body had moved.
      EXPECT_EQ(part.headers, back.headers);
    }
  }
  MimeSegment unused;
  EXPECT_FALSE(MimeItemizer::Decode("short", &unused));
}

// A header section of any size stays headers: one too large for its item
// goes into the part's object in front of the body, the part keeps its
// place in the tree, the children after it are parts of their own, and the
// record says the part has headers although its item holds none.
TEST(MimeItemizer, HeaderSectionsOfAnySizeStayHeaders) {
  // The size is tried once as a single huge field and once as many short ones, so a cut that looks
  // for a line end inside the headers would show up in one of the two.
  struct Case {
    const char* name;
    size_t bytes;
    bool oneLine;
  };
  const Case cases[] = {
      {"short lines, 59,000 bytes", 59000, false}, {"one line, 59,000 bytes", 59000, true},
      {"short lines, 61,000 bytes", 61000, false}, {"one line, 61,000 bytes", 61000, true},
      {"short lines, 70,000 bytes", 70000, false}, {"one line, 70,000 bytes", 70000, true},
      {"short lines, 400,000 bytes", 400000, false}, {"one line, 400,000 bytes", 400000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string filler;
    if (c.oneLine) {
      filler = "X-Filler: " + std::string(c.bytes, 'f') + "\r\n";
    } else {
      // Stops at the first line that reaches the size, so the filler exceeds it by less than one
      // line.
      for (int i = 0; filler.size() < c.bytes; ++i) filler += "X-Filler-" + std::to_string(i) + ": some value\r\n";
    }
    std::string top = "From: a@x.test\r\n" + filler + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    std::string mail = top + "preamble\r\n--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
                             "--b\r\nContent-Type: application/octet-stream; name=\"x.bin\"\r\n\r\nbytes\r\n--b--\r\n";
    // The expectations do not depend on this switch: an oversized header section goes into an
    // object even where objects are not asked for.
    for (bool objects : {false, true}) {
      std::vector<MimeSegment> parts = MimeItemizer::Split(mail, objects);
      EXPECT_EQ(mail, Join(parts));
      ASSERT_EQ(4u, parts.size()) << "the tree is kept: top, two children, epilogue";
      EXPECT_EQ(top, parts[0].headers);
      EXPECT_EQ("preamble\r\n", parts[0].body);
      EXPECT_EQ("hello\r\n", parts[1].body);
      EXPECT_EQ("bytes\r\n", parts[2].body);
      // The length of the header section alone decides, and the preamble follows it into the
      // object, so both flags change together.
      const bool large = top.size() > kMaxPartBytes;
      EXPECT_EQ(large, parts[0].headersInObject);
      EXPECT_EQ(large, parts[0].bodyInObject);
      for (MimeSegment& part : parts) {
        // Split leaves naming the object to its caller, so the name is filled in before the part
        // is measured and encoded.
        if (part.bodyInObject) part.objectName = "ATT00001";
        ASSERT_TRUE(MimeItemizer::Fits(part));
        std::string value = MimeItemizer::Encode(part);
        EXPECT_LE(value.size(), kMaxPartBytes + sizeof(MimePartRecord));
        MimeSegment back;
        ASSERT_TRUE(MimeItemizer::Decode(value, &back));
        EXPECT_EQ(part.headersInObject, back.headersInObject);
        EXPECT_EQ(part.headersInObject ? "" : part.headers, back.headers);
        MimePartRecord record;
        // Copied out instead of cast, as the string's bytes need not be aligned for the record.
        std::memcpy(&record, value.data(), sizeof record);
        EXPECT_EQ(!part.headers.empty(), (record.flags & kMimePartHasHeaders) != 0) << "wherever the headers are";
      }
      if (large) {
        // The object holds headers and then body; the boundary line is no part of it.
        EXPECT_EQ(top + "preamble\r\n", parts[0].ObjectBytes());
      }
      // The same cut without copies: each object's bytes where they lie.
      std::vector<MimeSegment> referenced = MimeItemizer::Split(mail, objects, true);
      ASSERT_EQ(parts.size(), referenced.size());
      for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].bodyInObject, referenced[i].objectByReference);
        if (!referenced[i].objectByReference) continue;
        // Offset and length refer to the mail passed to Split, so that string must stay unchanged
        // for as long as they are used.
        EXPECT_EQ(parts[i].ObjectBytes(), mail.substr(referenced[i].objectOffset, referenced[i].objectLength));
        // With the same name on both sides, a difference between the two encodings can come from
        // the cut alone.
        referenced[i].objectName = parts[i].objectName;
        EXPECT_EQ(MimeItemizer::Encode(parts[i]), MimeItemizer::Encode(referenced[i]));
      }
    }
  }
}

TEST(MimeItemizer, ABoundaryLinePaddedPastAnItemIsNotEncodedWithATruncatedLength) {
  // The boundary line comes to 3 + 70,000 + 2 = 70,005 bytes; cut down to 16 bits that length
  // would read 4,469.
  std::string padding(70000, ' ');
  std::string mail = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\npreamble\r\n--b" + padding +
                     "\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b--\r\n";
  std::vector<MimeSegment> segments = MimeItemizer::Split(mail);
  EXPECT_EQ(mail, Join(segments));  // nothing lost
  bool allFit = true;
  for (const MimeSegment& segment : segments) {
    // Fits has to be asked before Encode, since Split returns an oversized boundary line whole
    // instead of dropping or cutting it.
    if (!MimeItemizer::Fits(segment)) {
      allFit = false;
      continue;
    }
    // What fits decodes to itself.
    MimeSegment back;
    ASSERT_TRUE(MimeItemizer::Decode(MimeItemizer::Encode(segment), &back));
    EXPECT_EQ(segment.boundary + segment.headers + segment.body, back.boundary + back.headers + back.body);
  }
  EXPECT_FALSE(allFit);  // the deposit refuses such a mail
}

}  // namespace
}  // namespace domsim
