// Transfer decoding keeps every byte a lenient mail reader shows: unpadded
// and re-padded base64, quoted-printable cut short at the end, uuencode
// without its last line break or its end line.
#include <algorithm>
#include <cstdint>

#include "kvmsg_fixture.h"

namespace {

// One encoded body and the bytes it must decode to, damaged or cut short as the body may be.
struct DecodingCase {
  const char* name;
  const char* encoding;
  const char* body;  // the part's body as it stands in the mail
  // Read as a C string, so a row cannot expect a zero byte; the test across slices below covers
  // that value.
  const char* decoded;
};

// For base64, "QUJD" gives ABC; a remaining "RA" holds 12 bits, enough for D, "REU" holds 18 bits,
// enough for DE, and a lone "R" holds 6 bits and gives nothing. For uuencode, "#" is 35 - 32 = 3
// bytes, and "86)C" gives the values 24, 22, 9 and 35, whose bits join to "abc".
const DecodingCase kCases[] = {
    {"Base64Padded", "base64", "QUJDRA==\n", "ABCD"},
    {"Base64FinalQuantumOfTwo", "base64", "QUJDRA\n", "ABCD"},
    {"Base64FinalQuantumOfThree", "base64", "QUJDREU\n", "ABCDE"},
    {"Base64UnpaddedWithoutLineBreak", "base64", "QUJDREU", "ABCDE"},
    {"Base64UnpaddedAcrossLines", "base64", "QUJD\nREU\n", "ABCDE"},
    {"Base64OneEqualsForTwoMissing", "base64", "QUJDRA=\n", "ABCD"},
    {"Base64GoesOnAfterPadding", "base64", "QQ==QUI=\nQUJD\n", "AABABC"},
    {"Base64SingleLetterCarriesNoByte", "base64", "QUJDR\n", "ABC"},
    {"Base64Blanks", "base64", "QU JD\tRE\nU\n", "ABCDE"},
    {"Base64BytesOutsideItsAlphabetSkipped", "base64", "QU\x80JD\xFF-R*E\x7FU\n", "ABCDE"},
    {"Base64PaddingInsideAQuantumOfFour", "base64", "QUI=QUJD", "ABABC"},
    {"QuotedPrintableSoftBreakAtEnd", "quoted-printable", "abc=\n", "abc"},
    {"QuotedPrintableSoftBreakWithoutLineBreak", "quoted-printable", "abc=", "abc"},
    {"QuotedPrintableEscapeCutShort", "quoted-printable", "abc=4", "abc=4"},
    {"QuotedPrintableSecondEscapeCutShort", "quoted-printable", "ab=C3=A", "ab\xC3=A"},
    {"QuotedPrintableInvalidEscapeKept", "quoted-printable", "abc=G1x", "abc=G1x"},
    {"QuotedPrintableInvalidEscapeAtEnd", "quoted-printable", "abc=G", "abc=G"},
    {"QuotedPrintableEscapeCutShortBeforeLineBreak", "quoted-printable", "abc=4\nx", "abc=4\nx"},
    {"UuencodeWhole", "x-uuencode", "begin 644 a.txt\n#86)C\n`\nend\n", "abc"},
    {"UuencodeLastLineWithoutBreak", "x-uuencode", "begin 644 a.txt\n#86)C", "abc"},
    {"UuencodeWithoutEndLine", "x-uuencode", "begin 644 a.txt\n#86)C\n", "abc"},
    {"UuencodeCrLf", "x-uuencode", "begin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n", "abc"},
};

// The decoded content of a one-part mail whose body has the encoding.
class KvMsgOnePartTest : public KvMsgTest {
 protected:
  // Returns through pointers because GoogleTest's ASSERT macros need a void function. A fatal
  // failure leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop
  // as well.
  void DecodeOnePart(const std::string& encoding, const std::string& body, std::string* decoded, int* status) {
    // The body goes last with nothing added, so a body such as "abc=" also ends the mail there; an
    // added line break would turn the cut-short rows into other cases.
    std::string mail = "From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: application/octet-stream\r\n"
                       "Content-Transfer-Encoding: " +
                       encoding + "\r\n\r\n" + body;
    int parsed = -1;
    KvMsgMessage* message = ParseText(mail, &parsed);
    ASSERT_EQ(KVMSG_OK, parsed) << message->GetErrorText();
    std::vector<KvMsgEntity*> entities = Walk(message);
    // The message itself and its single body, which is entities[1].
    ASSERT_EQ(2u, entities.size());
    *decoded = Content(entities[1], status);
    KvMsg_DeleteMailMessage(message);
  }
};

class KvMsgDecodingTest : public KvMsgOnePartTest, public ::testing::WithParamInterface<DecodingCase> {};

// Checks the bytes strictly but the status loosely: the table holds both well-formed and broken
// bodies, and a damaged one must still hand over its content.
TEST_P(KvMsgDecodingTest, ContentHoldsEveryByte) {
  const DecodingCase& c = GetParam();
  std::string decoded;
  int content_status = -1;
  ASSERT_NO_FATAL_FAILURE(DecodeOnePart(c.encoding, c.body, &decoded, &content_status));
  EXPECT_EQ(std::string(c.decoded), decoded);
  EXPECT_TRUE(content_status == KVMSG_OK || content_status == KVMSG_CONTENT_DAMAGED) << content_status;
}

// Every byte value, in a body longer than the slices the decoder is fed, with
// its lines cut where a quantum spans two slices.
TEST_F(KvMsgOnePartTest, Base64ContentHoldsEveryByteValueAcrossSlices) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  // As 7 is odd, value * 7 modulo 256 takes every byte value once per round, and adding the round
  // shifts the sequence so that neighbouring rounds differ. The 400 rounds give 102,400 bytes.
  for (int round = 0; round < 400; ++round)
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>((value * 7 + round) & 0xFF);
  bytes += "xy";  // a final quantum of three letters
  std::string body;
  size_t line = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Without the cast to unsigned char, a byte from 0x80 up could be negative and set the bits
    // above its own place.
    uint32_t bits = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) bits |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) bits |= static_cast<unsigned char>(bytes[i + 2]);
    const size_t letters = i + 2 < bytes.size() ? 4 : bytes.size() - i + 1;
    for (size_t k = 0; k < letters; ++k) {
      // Takes six bits at a time from the top of the 24: the shifts are 18, 12, 6 and 0.
      body += kLetters[(bits >> (18 - 6 * k)) & 63];
      // 73 is 18 * 4 + 1, so each break falls one letter further into a quantum than the one
      // before.
      if (++line == 73) {  // 73 letters a line: quanta cross the line breaks
        body += "\r\n";
        line = 0;
      }
    }
  }
  body += "=\r\n";
  // Guards the purpose of the test: with far fewer rounds the comparison would still pass, but on
  // a body too short to cross slices.
  ASSERT_GT(body.size(), 2u * 65536);
  std::string decoded;
  int content_status = -1;
  ASSERT_NO_FATAL_FAILURE(DecodeOnePart("base64", body, &decoded, &content_status));
  // Stricter than the table test: line breaks inside a quantum must not be reported as damage.
  EXPECT_EQ(KVMSG_OK, content_status);
  // Must be fatal and come first, as std::mismatch below reads decoded for as many bytes as the
  // expected text has.
  ASSERT_EQ(bytes.size(), decoded.size());
  // Compared as a bool so that a failure prints one offset instead of two texts of 100 KB.
  EXPECT_TRUE(decoded == bytes) << "first difference at byte "
                                << std::mismatch(bytes.begin(), bytes.end(), decoded.begin()).first - bytes.begin();
}

// Each row runs as its own test, named after the row, so one broken form of an encoding does not
// hide the others.
INSTANTIATE_TEST_SUITE_P(Cases, KvMsgDecodingTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DecodingCase>& info) { return info.param.name; });

}  // namespace
