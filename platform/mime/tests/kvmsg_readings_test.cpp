// The other readings of a mail: what a lenient reader could see that the
// tree does not show, each a parsed message whose content can be scanned.
#include <algorithm>
#include <functional>
#include <string>

#include "kvmsg_fixture.h"

namespace {

struct ReadingCase {
  const char* name;
  const char* mail;
  const char* expected;  // content that some reading must hold; "" for none expected
};

// A text whose file starts on a line that crosses the 64 KiB the text is
// read by.
const std::string kFileAcrossReadBlocks = "Content-Type: text/plain\r\n\r\n" + std::string(65500, 'x') + "\r\n" +
                                          std::string(26, 'y') + "\r\nbegin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n";

const ReadingCase kReadingCases[] = {
    {"Epilogue",
     "Content-Type: multipart/mixed; boundary=\"AAA\"\r\n\r\n--AAA\r\n\r\nhi\r\n--AAA--\r\n"
     "--AAA\r\nContent-Transfer-Encoding: base64\r\n\r\nc2VjcmV0\r\n--AAA--\r\n",
     "secret"},
    {"Preamble", "Content-Type: multipart/mixed; boundary=\"AAA\"\r\n\r\npreamble words\r\n--AAA\r\n\r\nhi\r\n--AAA--\r\n",
     "preamble words"},
    {"RepeatedBoundary",
     "Content-Type: multipart/mixed; boundary=\"AAA\"; boundary=\"BBB\"\r\n\r\n--BBB\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\nc2VjcmV0\r\n--BBB--\r\n",
     "secret"},
    {"RepeatedTransferEncoding",
     "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: 7bit\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\nc2VjcmV0\r\n",
     "secret"},
    {"RepeatedContentType",
     "Content-Type: multipart/mixed; boundary=\"Q\"\r\nContent-Type: text/plain\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\nc2VjcmV0\r\n",
     "secret"},
    {"RepeatedContentTypeOtherOrder",
     "Content-Type: text/plain\r\nContent-Type: multipart/mixed; boundary=\"Q\"\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\nc2VjcmV0\r\n",
     "secret"},
    {"UuencodeInText", "Content-Type: text/plain\r\n\r\nsee:\r\nbegin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n", "abc"},
    {"UuencodeBase64InText", "Content-Type: text/plain\r\n\r\nbegin-base64 644 s.txt\r\nc2VjcmV0\r\n====\r\n",
     "secret"},
    {"UuencodeInHtml",
     "Content-Type: text/html\r\n\r\n<pre>begin 644 a.txt<br>\r\n#86)C<br>\r\n`<br>\r\nend</pre>\r\n", "abc"},
    {"UuencodeInHtmlAfterACharacterReference",
     "Content-Type: text/html\r\n\r\n&#98;egin 644 a.txt<br>\r\n#86)C<br>\r\n`<br>\r\nend<br>\r\n", "abc"},
    {"UuencodeBase64OnTheLastLineWithoutBreak",
     "Content-Type: text/plain\r\n\r\nwords\r\nbegin-base64 644 s.txt\r\nc2VjcmV0", "secret"},
    {"UuencodeStartingAcrossReadBlocks", kFileAcrossReadBlocks.c_str(), "abc"},
    {"IndentedBeginIsText", "Content-Type: text/plain\r\n\r\n begin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n", ""},
    {"YencInText", "Content-Type: text/plain\r\n\r\n=ybegin line=128 size=3 name=a.bin\r\nkl\x8d\r\n=yend size=3\r\n",
     "ABc"},
    {"PlainMailHasNone", "Content-Type: text/plain\r\n\r\njust text\r\n", ""},
    {"DelimitersOnlyAfterTheEndHoldNothing",
     "Content-Type: multipart/mixed; boundary=\"AAA\"\r\n\r\n--AAA\r\n\r\nhi\r\n--AAA--\r\n\r\n--AAA--\r\n", ""},
};

class KvMsgReadingsTest : public KvMsgTest, public ::testing::WithParamInterface<ReadingCase> {
 protected:
  // Every decoded content of every reading, readings of readings included.
  static void Collect(KvMsgMessage* message, int depth, std::vector<std::string>* contents, int* failures) {
    for (int i = 0; i < message->GetReadingCount(); ++i) {
      KvMsgMessage* reading = nullptr;
      if (message->GetReading(i, &reading) != KVMSG_OK || reading == nullptr) {
        ++*failures;
        continue;
      }
      for (KvMsgEntity* entity : Walk(reading)) {
        int status = 0;
        contents->push_back(Content(entity, &status));
      }
      if (depth < 8) Collect(reading, depth + 1, contents, failures);
    }
  }
};

TEST_P(KvMsgReadingsTest, SomeReadingHoldsTheHiddenContent) {
  const ReadingCase& c = GetParam();
  int status = -1;
  KvMsgMessage* message = ParseText(std::string("From: a@example.test\r\nMIME-Version: 1.0\r\n") + c.mail, &status);
  ASSERT_EQ(KVMSG_OK, status) << message->GetErrorText();
  std::vector<std::string> contents;
  int failures = 0;
  Collect(message, 0, &contents, &failures);
  EXPECT_EQ(0, failures);
  std::string expected = c.expected;
  if (expected.empty()) {
    EXPECT_EQ(0, message->GetReadingCount());
  } else {
    bool found = false;
    for (const std::string& content : contents) found = found || content.find(expected) != std::string::npos;
    EXPECT_TRUE(found) << contents.size() << " contents";
  }
  // The tree and the written mail stay as they were.
  EXPECT_EQ(std::string("From: a@example.test\r\nMIME-Version: 1.0\r\n") + c.mail, WriteText(message));
  KvMsg_DeleteMailMessage(message);
}

INSTANTIATE_TEST_SUITE_P(Cases, KvMsgReadingsTest, ::testing::ValuesIn(kReadingCases),
                         [](const ::testing::TestParamInfo<ReadingCase>& info) { return info.param.name; });

// A text part read in 64 KiB pieces: an embedded file is found whichever
// of its lines a piece ends in (at the offset of the decoded text given,
// the uuencoded block begins), its last line without a line end.
class KvMsgReadingsAcrossPiecesTest : public KvMsgTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(KvMsgReadingsAcrossPiecesTest, FindsTheFileWhereverAPieceEnds) {
  const size_t begin = GetParam();
  std::string text;
  while (text.size() + 62 <= begin - 2) text += std::string(60, 'x') + "\r\n";
  text += std::string(begin - 2 - text.size(), 'y') + "\r\n";
  ASSERT_EQ(begin, text.size());
  text += "begin 644 a.txt\r\n#86)C\r\n`\r\nend";
  int status = -1;
  KvMsgMessage* message = ParseText("From: a@example.test\r\nContent-Type: text/plain\r\n\r\n" + text, &status);
  ASSERT_EQ(KVMSG_OK, status) << message->GetErrorText();
  ASSERT_EQ(1, message->GetReadingCount());
  KvMsgMessage* reading = nullptr;
  ASSERT_EQ(KVMSG_OK, message->GetReading(0, &reading));
  std::vector<std::string> contents;
  for (KvMsgEntity* entity : Walk(reading)) {
    int decoded = 0;
    contents.push_back(Content(entity, &decoded));
  }
  EXPECT_NE(contents.end(), std::find(contents.begin(), contents.end(), "abc")) << contents.size() << " contents";
  KvMsg_DeleteMailMessage(message);
}

// The first piece ends inside the "begin" line, just before its line end,
// on it, one byte after it, inside the data line, and inside the last line.
INSTANTIATE_TEST_SUITE_P(Offsets, KvMsgReadingsAcrossPiecesTest,
                         ::testing::Values(size_t{65530}, size_t{65520}, size_t{65519}, size_t{65518}, size_t{65514},
                                           size_t{65508}));

TEST_F(KvMsgTest, ReadingsOutOfRangeAndTooManyAreRefused) {
  int status = -1;
  std::string mail = "From: a@example.test\r\nContent-Type: text/plain\r\n\r\n";
  for (int i = 0; i < 300; ++i) mail += "begin 644 f" + std::to_string(i) + "\r\n#86)C\r\nend\r\n";
  KvMsgMessage* message = ParseText(mail, &status);
  ASSERT_EQ(KVMSG_OK, status);
  KvMsgMessage* reading = nullptr;
  EXPECT_EQ(KVMSG_ERR_NOT_FOUND, message->GetReading(message->GetReadingCount(), &reading));
  EXPECT_EQ(nullptr, reading);
  // More files than readings kept: the mail cannot be read whole.
  EXPECT_NE(KVMSG_OK, message->GetReading(0, &reading));
  KvMsg_DeleteMailMessage(message);
}

}  // namespace
