// The other readings of a mail: what a lenient reader could see that the
// tree does not show, each a parsed message whose content can be scanned.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kvmsg_fixture.h"

namespace {

// The texts are borrowed pointers, so whatever they point at must outlive the test run. Literals
// and the string constants defined ahead of the table do. Each mail starts with its own header
// lines, since the test puts two more header lines directly in front of it.
struct ReadingCase {
  const char* name;
  const char* mail;
  // An empty string asks for more than "not found": the test then wants a reading count of 0, so a
  // case with a harmless extra reading would fail.
  const char* expected;  // content that some reading must hold; "" for none expected
};

// A text whose file starts on a line that crosses the 64 KiB the text is
// read by.
const std::string kFileAcrossReadBlocks = "Content-Type: text/plain\r\n\r\n" + std::string(65500, 'x') + "\r\n" +
                                          std::string(26, 'y') + "\r\nbegin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n";

// Lines with many "data:" words before the one URL they hold.
std::string Repeated(const std::string& text, int times) {
  // Plain appending, so zero or a negative count gives an empty text. With "data: " and 20000 the
  // result is 120000 bytes, all of it without a line break.
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}
// The run of 120000 bytes is longer than the 65536 a text is read by, and the line goes on until
// the URL after it. The URL has to be found although thousands of candidates before it lead
// nowhere.
const std::string kDataUrlAfterManyWords = "Content-Type: text/html\r\n\r\n<p>" + Repeated("data: ", 20000) +
                                           "<img src=\"data:;base64,c2VjcmV0\"></p>\r\n";
// Without blanks between them the 20000 words form one unbroken run of 100000 bytes, in which each
// "data:" is directly followed by the next. The real URL comes after the run and carries its
// content unencoded.
const std::string kDataUrlAfterManyJoinedWords = "Content-Type: text/html\r\n\r\n<p>" + Repeated("data:", 20000) +
                                                 "x\" <a href='data:text/plain,secret'>s</a></p>\r\n";

// The c_str() entries point into constants defined above; within one source file these are built
// in order, so those constants must stay ahead of this table. kFileAcrossReadBlocks has 65500 + 2
// + 26 + 2 = 65530 bytes before its "begin", so the first 65536 end right after "begin ". In the
// uuencoded cases '#' is 35 - 32 = 3 bytes, and "86)C" gives 24, 22, 9, 35, six bits each, which
// is "abc". In the yEnc case 42 is taken off each byte: 'k' is 107 - 42 = 65, "A".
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
    {"BinHexPart",
     "Content-Type: application/mac-binhex40; name=\"run.hqx\"\r\n\r\n"
     "(This file must be converted with BinHex 4.0)\r\n\r\n:\"h*eELjfBR-!9%9B9(4dH(3!!!!!!!B!!!!!p+*cC@0bCA32A3!!:\r\n",
     "secret"},
    {"BinHexInText",
     "Content-Type: text/plain\r\n\r\nHere:\r\n(This file must be converted with BinHex 4.0)\r\n"
     ":\"h*eELjfBR-!9%9B9(4d\r\nH(3!!!!!!!B!!!!!p+*cC@0bCA32A3!!:\r\nBye.\r\n",
     "secret"},
    {"BinHexRepeatsWithoutMarker", "Content-Type: application/x-mac-binhex40\r\n\r\n:\"A)ZG(Kd!&4&@&4dG(Kd!!!!!!!*!!!!!!!!Ff@3\"'0bCA3!!!!!:\r\n", "seeeecret"},
    {"BinHexEscapedMarkerByte", "Content-Type: application/mac-binhex40\r\n\r\n:\"@%ZBQPZ!&4&@&4dG(Kd!!!!!!!*!!!!!(HHN!#3!(0PN!\"MFQ9dp+-!!!:\r\n",
     "\x90\x90se\x90" "cret"},
    {"BinHexMarkerAloneHasNone", "Content-Type: text/plain\r\n\r\n(This file must be converted with BinHex 4.0)\r\n", ""},
    {"DataUrlInHtml", "Content-Type: text/html\r\n\r\n<p>hi <img src=\"data:image/gif;base64,c2VjcmV0\"></p>\r\n",
     "secret"},
    {"DataUrlOverLines",
     "Content-Type: text/html\r\n\r\n<a href=\"DATA:application/octet-stream;base64,c2Vj\r\ncmV0\">x</a>\r\n", "secret"},
    {"SecondDataUrlInALine",
     "Content-Type: text/html\r\n\r\n<img src='data:image/gif;base64,R0lG'><div style=\"background:url(data:;base64,"
     "c2VjcmV0)\">\r\n",
     "secret"},
    {"PercentEncodedDataUrl", "Content-Type: text/html\r\n\r\n<a href='data:text/plain,%73ecr%65t'>x</a>\r\n", "secret"},
    {"DataUrlBehindACharacterReference",
     "Content-Type: text/html\r\n\r\n<img src=\"data&#58;image/png;base64,c2VjcmV0\">\r\n", "secret"},
    {"WordDataInHtmlHasNone",
     "Content-Type: text/html\r\n\r\n<p>Customer data: name, address; metadata:a,b</p>\r\n", ""},
    {"DataUrlAfterManyDataWords", kDataUrlAfterManyWords.c_str(), "secret"},
    {"DataUrlAfterManyJoinedDataWords", kDataUrlAfterManyJoinedWords.c_str(), "secret"},
    {"DataUrlInPlainTextHasNone", "Content-Type: text/plain\r\n\r\nsee data:text/plain,hello\r\n", ""},
    {"Base64AttachedMessage",
     "Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\n"
     "U3ViamVjdDogaW4NCkNvbnRlbnQtVHJhbnNmZXItRW5jb2Rpbmc6IGJhc2U2NA0KDQpjMlZqY21WMA0K\r\n",
     "secret"},
    {"QuotedPrintableAttachedMessageInAPart",
     "Content-Type: multipart/mixed; boundary=\"AAA\"\r\n\r\n--AAA\r\n\r\nhi\r\n--AAA\r\n"
     "Content-Type: message/rfc822\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
     "Subject: in\r\nContent-Type: text/plain; charset=3D\"us-ascii\"\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\nc2VjcmV0\r\n--AAA--\r\n",
     "secret"},
    {"Base64Multipart",
     "Content-Type: multipart/mixed; boundary=\"AAA\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
     "DQotLUFBQQ0KQ29udGVudC1UcmFuc2Zlci1FbmNvZGluZzogYmFzZTY0DQoNCmMyVmpjbVYwDQotLUFBQS0tDQo=\r\n",
     "secret"},
    {"QuotedTransferEncoding",
     "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: \"base64\"\r\n\r\nc2VjcmV0\r\n", "secret"},
    {"StrayEqualsInBase64",
     "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nc2=Vjc\r\nmV0\r\n", "secret"},
    {"PaddedBase64HasNone",
     "Content-Type: application/octet-stream; name=\"a.txt\"\r\nContent-Disposition: attachment; filename=a.txt\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\nc2VjcmV0Lg==\r\n", ""},
    {"SevenBitMultipartHasNone",
     "Content-Type: multipart/mixed; boundary=\"AAA\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n--AAA\r\n\r\nhi\r\n"
     "--AAA--\r\n", ""},
    {"AttachedMessageAsItStandsHasNone",
     "Content-Type: message/rfc822\r\nContent-Transfer-Encoding: 7bit\r\n\r\nSubject: in\r\n\r\nhi\r\n", ""},
    {"FlowedDeletedBlank", "Content-Type: text/plain; format=flowed; delsp=yes\r\n\r\nbuy vi \r\nagra now\r\n",
     "buy viagra now"},
    {"FlowedDeletedBlankQuoted",
     "Content-Type: text/plain; charset=us-ascii; DelSp=\"yes\"; format=Flowed\r\n\r\n> vi \r\n> agra\r\n", "> viagra"},
    {"FlowedDeletedBlankLineFeeds", "Content-Type: text/plain; format=flowed; delsp=yes\r\n\r\nvi \nag \nra\n", "viagra"},
    {"FlowedDeletedBlankInQuotedPrintable",
     "Content-Type: text/plain; format=flowed; delsp=yes\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
     "vi=20\r\nagra\r\n",
     "viagra"},
    {"FlowedDeletedBlankInBase64",
     "Content-Type: text/plain; format=flowed; delsp=yes\r\nContent-Transfer-Encoding: base64\r\n\r\n"
     "dmkgDQphZ3JhDQo=\r\n",
     "viagra"},
    {"FlowedKeptBlankHasNone", "Content-Type: text/plain; format=flowed; delsp=no\r\n\r\nvia \r\ngra\r\n", ""},
    {"FlowedWithoutDelSpHasNone", "Content-Type: text/plain; format=flowed\r\n\r\nvia \r\ngra\r\n", ""},
    {"FlowedFixedLinesHaveNone", "Content-Type: text/plain; format=flowed; delsp=yes\r\n\r\nvi\r\nagra\r\n", ""},
    {"FlowedSignatureSeparatorHasNone",
     "Content-Type: text/plain; format=flowed; delsp=yes\r\n\r\nBye\r\n-- \r\nAnn\r\n", ""},
    {"FlowedAcrossQuoteDepthsHasNone",
     "Content-Type: text/plain; format=flowed; delsp=yes\r\n\r\n> vi \r\nagra\r\n", ""},
    {"FlowedLastLineHasNone", "Content-Type: text/plain; format=flowed; delsp=yes\r\n\r\nviagra \r\n", ""},
    {"EnrichedCommandsInsideAWord",
     "Content-Type: text/enriched\r\n\r\nvi<bold>ag</bold><italic>ra</italic> <<b> now\r\n", "viagra <b> now"},
    {"EnrichedParameterAndLineEnd",
     "Content-Type: text/enriched; charset=us-ascii\r\n\r\n<color><param>red</param>strictly</color>\r\nconfidential\r\n",
     "strictly confidential"},
    {"RichtextCommandsInsideAWord", "Content-Type: text/richtext\r\n\r\nvi<bold>agra</bold><lt>b><nl>\r\n", "viagra<b>"},
    {"BlanksAfterASoftBreak",
     "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nvi= \r\nag=\t \r\nra\r\n",
     "viagra"},
    {"BlanksAfterASoftBreakLineFeeds",
     "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nvi=  \nagra\n", "viagra"},
    {"BlanksAfterASoftBreakOfAnAttachment",
     "Content-Type: application/octet-stream; name=\"a.txt\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
     "sec= \r\nret=3D\r\n",
     "secret="},
    {"SoftBreaksWithoutBlanksHaveNone",
     "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nvi=\r\nagra =3D b=\r\n", ""},
    {"BlanksAfterAnEscapeHaveNone",
     "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\na =3D \r\nb= c\r\n", ""},
    {"DelimitersOnlyAfterTheEndHoldNothing",
     "Content-Type: multipart/mixed; boundary=\"AAA\"\r\n\r\n--AAA\r\n\r\nhi\r\n--AAA--\r\n\r\n--AAA--\r\n", ""},
};

// GoogleTest ties one parameter type to a fixture, so each table of cases in these tests has a
// fixture class of its own. Collect is static and hands its results back through pointers.
class KvMsgReadingsTest : public KvMsgTest, public ::testing::WithParamInterface<ReadingCase> {
 protected:
  // Every decoded content of every reading, readings of readings included.
  static void Collect(KvMsgMessage* message, int depth, std::vector<std::string>* contents, int* failures) {
    // Indexes run from 0 to the count less one. The count is taken from the message at hand, so a
    // reading that has readings of its own is asked for them separately in the recursive call.
    for (int i = 0; i < message->GetReadingCount(); ++i) {
      KvMsgMessage* reading = nullptr;
      // A reading that cannot be made is counted, and the loop goes on to the next. The test
      // checks the count once at the end, so one failure does not hide the contents of the others.
      if (message->GetReading(i, &reading) != KVMSG_OK || reading == nullptr) {
        ++*failures;
        continue;
      }
      for (KvMsgEntity* entity : Walk(reading)) {
        // The decoding status is not looked at: whatever content comes back is kept and searched,
        // even if decoding it reported a problem.
        int status = 0;
        contents->push_back(Content(entity, &status));
      }
      // The first call has depth 0, so contents are gathered for depths 0 to 8, nine levels in
      // all. Without the bound, readings that kept producing readings would recurse without end.
      if (depth < 8) Collect(reading, depth + 1, contents, failures);
    }
  }
};

TEST_P(KvMsgReadingsTest, SomeReadingHoldsTheHiddenContent) {
  const ReadingCase& c = GetParam();
  int status = -1;
  // The sender and MIME-Version lines come first and the case's own header fields follow on
  // directly, so both make up one header. The same text is built again at the end to compare with
  // the written mail.
  KvMsgMessage* message = ParseText(std::string("From: a@example.test\r\nMIME-Version: 1.0\r\n") + c.mail, &status);
  ASSERT_EQ(KVMSG_OK, status) << message->GetErrorText();
  std::vector<std::string> contents;
  int failures = 0;
  Collect(message, 0, &contents, &failures);
  EXPECT_EQ(0, failures);
  std::string expected = c.expected;
  if (expected.empty()) {
    // For a case that expects nothing, the count itself must be 0. Looking only at the contents
    // would miss a reading that was made without need.
    EXPECT_EQ(0, message->GetReadingCount());
  } else {
    bool found = false;
    // The expected text may stand anywhere inside a content, and one match in one reading is
    // enough. Further readings are allowed, so this does not pin down how many a mail has.
    for (const std::string& content : contents) found = found || content.find(expected) != std::string::npos;
    EXPECT_TRUE(found) << contents.size() << " contents";
  }
  // The tree and the written mail stay as they were.
  EXPECT_EQ(std::string("From: a@example.test\r\nMIME-Version: 1.0\r\n") + c.mail, WriteText(message));
  // Only the parsed message is deleted, not the readings taken from it. The contents were copied
  // into strings before this, so nothing gathered above depends on the message any more.
  KvMsg_DeleteMailMessage(message);
}

// The case's name becomes the end of the test's name. GoogleTest accepts only letters, digits and
// underscores there, and wants each name once per table, so new cases need a unique name without
// blanks.
INSTANTIATE_TEST_SUITE_P(Cases, KvMsgReadingsTest, ::testing::ValuesIn(kReadingCases),
                         [](const ::testing::TestParamInfo<ReadingCase>& info) { return info.param.name; });

// The shown text of a part is plain text in the part's charset, under the
// part's name, and the only reading of it; the part itself stays as it was.
TEST_F(KvMsgTest, AShownTextIsPlainTextInThePartsCharsetUnderItsName) {
  // The part needs two steps to become the shown text: first quoted-printable, where "=E9" becomes
  // the byte 0xE9, then the enriched commands, where "vi<bold>agra</bold>" becomes "viagra".
  const std::string mail =
      "From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n"
      "Content-Type: text/enriched; charset=iso-8859-1; name=\"note.txt\"\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\nCaf=E9 vi<bold>agra</bold>\r\n--B--\r\n";
  int status = -1;
  KvMsgMessage* message = ParseText(mail, &status);
  ASSERT_EQ(KVMSG_OK, status) << message->GetErrorText();
  // Exactly one reading is wanted. The test stops here otherwise, since the steps below take
  // reading 0 to be the shown text.
  ASSERT_EQ(1, message->GetReadingCount());
  KvMsgMessage* reading = nullptr;
  ASSERT_EQ(KVMSG_OK, message->GetReading(0, &reading));
  std::vector<KvMsgEntity*> entities = Walk(reading);
  ASSERT_FALSE(entities.empty());
  // back() on an empty vector is undefined, hence the check before it. The entity visited last is
  // taken as the shown text, and the next line makes sure that it is a part.
  KvMsgEntity* part = entities.back();
  ASSERT_EQ(KVMSG_ENTITY_PART, part->GetEntityType());
  const KvMsgBodyAttributes* attributes = part->GetBodyAttributes();
  ASSERT_NE(nullptr, attributes);
  EXPECT_STREQ("text/plain", attributes->contentType);
  // The text is not converted on the way: the charset stays iso-8859-1, and so the content
  // compared below holds the single byte 0xE9 and not a UTF-8 pair.
  EXPECT_STREQ("iso-8859-1", attributes->charset);
  EXPECT_STREQ("note.txt", attributes->fileName);
  EXPECT_EQ(std::string("Caf\xe9 viagra"), Content(part, &status));
  // The shown text is already plain, so asking it for readings must give none. Otherwise a caller
  // that follows readings of readings would meet the same text again.
  EXPECT_EQ(0, reading->GetReadingCount());
  EXPECT_EQ(mail, WriteText(message));
  KvMsg_DeleteMailMessage(message);
}

// A part whose fields name its file more than one way: each name is the
// file name of some reading, so a filter of names sees every one.
struct NameCase {
  const char* name;
  // Complete header lines, each with its line end, because the test puts them between the
  // delimiter line and the Content-Transfer-Encoding line without adding a break.
  const char* fields;
  const char* other;  // the name the tree does not show
};

// The wanted name differs from the shown one in various ways. "run%2Evbs" is "run.vbs" once %2E is
// read as a dot, and the continuations "ru" and "n.vbs" join to the same name. The plain and the
// extended form are tried in both orders, so neither may hide the other. In the last two cases the
// wanted name is the given one without its trailing dots and blanks.
const NameCase kNameCases[] = {
    {"TypeNameBesideFilename", "Content-Type: application/octet-stream; name=\"run.vbs\"\r\n"
     "Content-Disposition: attachment; filename=\"run.txt\"\r\n", "run.vbs"},
    {"RepeatedFilename", "Content-Disposition: attachment; filename=\"run.txt\"; filename=\"run.vbs\"\r\n", "run.vbs"},
    {"RepeatedName", "Content-Type: application/octet-stream; name=run.txt; name=run.vbs\r\n", "run.vbs"},
    {"RepeatedDisposition", "Content-Disposition: attachment; filename=run.txt\r\n"
     "Content-Disposition: attachment; filename=run.vbs\r\n", "run.vbs"},
    {"ExtendedBesidePlain", "Content-Disposition: attachment; filename=\"run.txt\"; filename*=UTF-8''run%2Evbs\r\n",
     "run.vbs"},
    {"PlainBesideExtended", "Content-Disposition: attachment; filename*=UTF-8''run.txt; filename=\"run.vbs\"\r\n",
     "run.vbs"},
    {"ContinuationsBesidePlain",
     "Content-Disposition: attachment; filename=run.txt; filename*0*=UTF-8''ru; filename*1=n.vbs\r\n", "run.vbs"},
    {"NameOfTheDisposition", "Content-Disposition: attachment; name=\"run.vbs\"\r\n", "run.vbs"},
    {"TrailingDot", "Content-Disposition: attachment; filename=\"run.vbs.\"\r\n", "run.vbs"},
    {"TrailingDotsAndBlanks", "Content-Type: application/octet-stream; name=\"run.vbs . .\"\r\n", "run.vbs"},
};

class KvMsgOtherNamesTest : public KvMsgTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(KvMsgOtherNamesTest, EachNameIsTheFileOfSomeReading) {
  const NameCase& c = GetParam();
  int status = -1;
  // The part is built from the case's fields and a base64 body that decodes to "secret". The
  // fields follow the delimiter line directly, so they open the part's header.
  const std::string mail = "From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n"
                           "\r\n--B\r\n" + std::string(c.fields) +
                           "Content-Transfer-Encoding: base64\r\n\r\nc2VjcmV0\r\n--B--\r\n";
  KvMsgMessage* message = ParseText(mail, &status);
  ASSERT_EQ(KVMSG_OK, status) << message->GetErrorText();
  bool found = false;
  for (int i = 0; i < message->GetReadingCount(); ++i) {
    KvMsgMessage* reading = nullptr;
    ASSERT_EQ(KVMSG_OK, message->GetReading(i, &reading));
    for (KvMsgEntity* entity : Walk(reading)) {
      const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
      // Entities without body attributes have no file name to compare. The comparison is exact, so
      // "run.vbs." does not pass for "run.vbs", nor does another letter case.
      if (attributes == nullptr || std::string(attributes->fileName) != c.other) continue;
      int decoded = 0;
      // A reading under another name must still carry the part's decoded content; a name without
      // its content would leave a scanner nothing to judge.
      EXPECT_EQ("secret", Content(entity, &decoded));
      // This must hold even for the case with two name parameters and no Content-Disposition at
      // all: there the name alone makes the part an attachment.
      EXPECT_TRUE(attributes->isAttachment);
      found = true;
    }
  }
  EXPECT_TRUE(found) << message->GetReadingCount() << " readings";
  EXPECT_EQ(mail, WriteText(message));
  KvMsg_DeleteMailMessage(message);
}

INSTANTIATE_TEST_SUITE_P(Cases, KvMsgOtherNamesTest, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// A part named more ways than readings are kept cannot be read whole:
// every name must be judged.
TEST_F(KvMsgTest, MoreNamesThanReadingsMakeThePartUnreadable) {
  // Both counts must give the same refusal. The second is far larger, so a limit met earlier,
  // while the header fields are parsed, must not end in a shortened list that looks complete.
  for (int names : {300, 5000}) {
    std::string fields = "Content-Type: application/octet-stream";
    // Each name goes on a folded line of its own, ended by CRLF and a blank, which keeps the lines
    // short while the header field grows. The names run from "f0.txt" upwards and are all
    // different, so none can be dropped as a duplicate.
    for (int i = 0; i < names; ++i) fields += ";\r\n name=\"f" + std::to_string(i) + ".txt\"";
    int status = -1;
    KvMsgMessage* message = ParseText("From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
                                      "boundary=B\r\n\r\n--B\r\n" + fields + "\r\n\r\nhi\r\n--B--\r\n", &status);
    ASSERT_EQ(KVMSG_OK, status) << message->GetErrorText();
    // The count must not be 0 here. A caller that loops over the readings would otherwise never
    // call GetReading, and so never learn that the part could not be read whole.
    ASSERT_LT(0, message->GetReadingCount()) << names;
    KvMsgMessage* reading = nullptr;
    EXPECT_EQ(KVMSG_ERR_MALFORMED, message->GetReading(0, &reading)) << names;
    KvMsg_DeleteMailMessage(message);
  }
}

// Two parts, each named twice. In the first, an encoded word and an extended parameter spell the
// same name; in the second, "notes.txt" and "NOTES.TXT" differ in letter case alone. Neither
// difference may count as another name.
TEST_F(KvMsgTest, NamesThatAgreeMakeNoReading) {
  int status = -1;
  KvMsgMessage* message = ParseText(
      "From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n"
      "Content-Type: application/pdf; name=\"=?UTF-8?B?UmVwb3J0LnBkZg==?=\"\r\n"
      "Content-Disposition: attachment; filename*=UTF-8''Report.pdf\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nc2VjcmV0\r\n--B\r\n"
      "Content-Type: text/plain; name=notes.txt\r\nContent-Disposition: inline; filename=\"NOTES.TXT\"\r\n\r\nhi\r\n"
      "--B--\r\n",
      &status);
  ASSERT_EQ(KVMSG_OK, status) << message->GetErrorText();
  EXPECT_EQ(0, message->GetReadingCount());
  KvMsg_DeleteMailMessage(message);
}

// A TNEF stream as Outlook writes one: signature, key, then attributes
// (level, id, length, data, checksum).
class TnefStream {
 public:
  // Numbers are written low byte first, so the signature goes out as 78 9F 3E 22 and the key as 01
  // 00. These six bytes open the stream, and attributes are appended behind them.
  TnefStream() { out_ = Le(0x223E9F78, 4) + Le(0x0001, 2); }
  // Adds 11 bytes around the data: 1 for the level, 4 for the id, 4 for the length and 2 for the
  // checksum. It returns the stream itself so that calls can be chained.
  TnefStream& Attribute(unsigned level, uint32_t id, const std::string& data) {
    unsigned sum = 0;
    // The bytes are summed as unsigned char. As plain char, values from 0x80 up could count as
    // negative and give another checksum. Only the low 16 bits of the sum are written.
    for (unsigned char c : data) sum += c;
    out_ += std::string(1, static_cast<char>(level)) + Le(id, 4) + Le(data.size(), 4) + data + Le(sum & 0xFFFF, 2);
    return *this;
  }
  // An attachment: rendering, title, data, and a long file name property.
  TnefStream& File(const std::string& title, const std::string& data, const std::string& long_name = "") {
    // This attribute starts a new attachment, and the title and data after it belong to that
    // attachment. It therefore has to come first, also when several files are chained.
    Attribute(2, 0x00069002, std::string(14, '\0'));
    Attribute(2, 0x00018010, title + '\0');
    Attribute(2, 0x0006800F, data);
    if (!long_name.empty()) {
      // The terminating zero byte is part of the value and counts in its length: "run.vbs" makes 8
      // bytes.
      std::string name = long_name + '\0';
      // Fills up to a multiple of four: 8 bytes need none, 5 bytes need 3. The outer % 4 turns a
      // result of 4 into 0, so a value that already fits gets no extra bytes.
      std::string padded = name + std::string((4 - name.size() % 4) % 4, '\0');
      // A block of one property: the number of properties, type, id, number of values, length,
      // value. The length is that of the name without the padding, so a reader has to round up by
      // itself to find what follows.
      Attribute(2, 0x00069005, Le(1, 4) + Le(0x001E, 2) + Le(0x3707, 2) + Le(1, 4) + Le(name.size(), 4) + padded);
    }
    return *this;
  }
  // An attachment that keeps its data as an object property: an attached
  // message (a stream of its own) or an embedded OLE object.
  TnefStream& Object(const std::string& title, const std::string& object) {
    Attribute(2, 0x00069002, std::string(14, '\0'));
    Attribute(2, 0x00018010, title + '\0');
    // Sixteen bytes of id stand before the object and count in the value's length. For "storage
    // bytes" that is 16 + 13 = 29 bytes and 3 of padding. A reader has to drop the id, and with an
    // empty object nothing is left to show.
    const std::string value = std::string(16, '\x07') + object;
    const std::string padded = value + std::string((4 - value.size() % 4) % 4, '\0');
    Attribute(2, 0x00069005, Le(1, 4) + Le(0x000D, 2) + Le(0x3701, 2) + Le(1, 4) + Le(value.size(), 4) + padded);
    return *this;
  }
  // The whole inner stream is copied in, its own signature and key included, so a reader can treat
  // the object as a stream from the start. Later changes to the inner stream do not reach this
  // one.
  TnefStream& Message(const std::string& subject, const TnefStream& inner) { return Object(subject, inner.Bytes()); }
  // A reference into the object. On a chained temporary it is valid until the end of the full
  // expression, so the tables and tests copy it into a string or append it at once.
  const std::string& Bytes() const { return out_; }

 private:
  // Low byte first: Le(0x3707, 2) gives 07 37. The count may be at most 8, since a shift by 64
  // bits or more is undefined. Bits above the bytes asked for are dropped.
  static std::string Le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  }
  std::string out_;
};

// The files a TNEF part holds, under their names (title and long name).
struct TnefCase {
  const char* name;
  std::string part_fields;
  // A std::string and not a char pointer, because the stream holds zero bytes that would end a C
  // string early.
  std::string stream;
  std::vector<std::pair<std::string, std::string>> files;  // name, content; none for a part that is no TNEF
};

class KvMsgTnefTest : public KvMsgTest, public ::testing::WithParamInterface<TnefCase> {};

TEST_P(KvMsgTnefTest, EveryFileInsideIsAReading) {
  const TnefCase& c = GetParam();
  int status = -1;
  // The stream goes in as raw bytes under the binary encoding, zero bytes included; std::string
  // keeps its length through the joining. The CRLF after it belongs to the delimiter line and not
  // to the stream.
  const std::string mail = "From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n"
                           "\r\n--B\r\n" + c.part_fields + "Content-Transfer-Encoding: binary\r\n\r\n" + c.stream +
                           "\r\n--B--\r\n";
  KvMsgMessage* message = ParseText(mail, &status);
  ASSERT_EQ(KVMSG_OK, status) << message->GetErrorText();
  std::vector<std::pair<std::string, std::string>> found;
  for (int i = 0; i < message->GetReadingCount(); ++i) {
    KvMsgMessage* reading = nullptr;
    ASSERT_EQ(KVMSG_OK, message->GetReading(i, &reading));
    for (KvMsgEntity* entity : Walk(reading)) {
      const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
      if (attributes == nullptr) continue;
      int decoded = 0;
      // The name is copied into the pair, so the list stays usable after the message is deleted.
      found.emplace_back(attributes->fileName, Content(entity, &decoded));
    }
  }
  // Compares number, order and names exactly: a file missing, listed twice or out of order fails.
  // A file with a title and a different long name is expected twice, title first, with the same
  // content.
  EXPECT_EQ(c.files, found);
  KvMsg_DeleteMailMessage(message);
}

// Used while the table below is built, so it has to be defined before it.
const std::string kTnefType = "Content-Type: application/ms-tnef; name=\"winmail.dat\"\r\n";
// Two properties: a named one whose name length is 2^32 - 3, then what a
// reader that wrapped that length would take for the long file name.
std::string TnefLe(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}
// The name length 0xFFFFFFFD rounded up to a multiple of four is 2^32, which is 0 in 32 bits. A
// reader that wrapped would skip no name, take the value "abcd", and then find "evil.vbs" as the
// long file name. The case expects "run.txt" alone.
const std::string kTnefLongNameBehindAName =
    TnefLe(2, 4) + TnefLe(0x001E, 2) + TnefLe(0x8001, 2) + std::string(16, '\0') + TnefLe(1, 4) +
    TnefLe(0xFFFFFFFDu, 4) + TnefLe(1, 4) + TnefLe(4, 4) + "abcd" + TnefLe(0x001E, 2) + TnefLe(0x3707, 2) +
    TnefLe(1, 4) + TnefLe(8, 4) + "evil.vbs";
// The cut at 65 bytes falls inside the data: 6 bytes of header, 11 + 14 for the rendering and 11 +
// 8 for the title make 50, and the data's level, id and length bring it to 59. Six bytes of data
// remain, which is "secret", with no checksum. What is there must still be shown. Order matters in
// the expected lists: the files come as they stand in the stream, and those of an attached message
// at its place.
const TnefCase kTnefCases[] = {
    {"OneFile", kTnefType, TnefStream().File("run.vbs", "secret").Bytes(), {{"run.vbs", "secret"}}},
    {"TwoFiles", kTnefType, TnefStream().File("a.txt", "first").File("b.txt", "second").Bytes(),
     {{"a.txt", "first"}, {"b.txt", "second"}}},
    {"LongNameBesideTitle", kTnefType, TnefStream().File("RUN~1.TXT", "secret", "run.vbs").Bytes(),
     {{"RUN~1.TXT", "secret"}, {"run.vbs", "secret"}}},
    {"NamedWinmailOnly", "Content-Type: application/octet-stream; name=\"WINMAIL.DAT\"\r\n",
     TnefStream().File("run.vbs", "secret").Bytes(), {{"run.vbs", "secret"}}},
    {"CutShort", kTnefType, TnefStream().File("run.vbs", "secret words").Bytes().substr(0, 65), {{"run.vbs", "secret"}}},
    {"NoTnefInside", kTnefType, "just bytes, no stream", {}},
    // A property's name said to be longer than its block: nothing after it
    // in the block is a property (its bytes are read as no long name).
    {"NamedPropertyPastItsBlock", kTnefType,
     TnefStream().File("run.txt", "secret")
         .Attribute(2, 0x00069005, kTnefLongNameBehindAName)
         .Bytes(),
     {{"run.txt", "secret"}}},
    // Outlook shows an attached message's own attachments, and an embedded
    // object as a file.
    {"AttachedMessage", kTnefType,
     TnefStream().File("notes.txt", "notes").Message("Fwd: report", TnefStream().File("run.vbs", "secret")).Bytes(),
     {{"notes.txt", "notes"}, {"run.vbs", "secret"}}},
    {"MessageInAMessage", kTnefType,
     TnefStream()
         .Message("Fwd: Fwd: report", TnefStream().Message("Fwd: report", TnefStream().File("a.txt", "first")
                                                                              .File("run.vbs", "secret", "RUN.VBS")))
         .Bytes(),
     {{"a.txt", "first"}, {"run.vbs", "secret"}, {"RUN.VBS", "secret"}}},
    {"MessageCutShort", kTnefType,
     TnefStream().Object("Fwd: report", TnefStream().File("run.vbs", "secret words").Bytes().substr(0, 65)).Bytes(),
     {{"run.vbs", "secret"}}},
    {"EmbeddedObject", kTnefType, TnefStream().Object("Picture (Device Independent Bitmap)", "storage bytes").Bytes(),
     {{"Picture (Device Independent Bitmap)", "storage bytes"}}},
    {"ObjectOfAnIdOnly", kTnefType, TnefStream().Object("Picture", "").Bytes(), {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, KvMsgTnefTest, ::testing::ValuesIn(kTnefCases),
                         [](const ::testing::TestParamInfo<TnefCase>& info) { return info.param.name; });

// The message's texts in a TNEF stream (what Outlook shows in place of the
// mail's MIME text): the body attribute and the plain and HTML body
// properties, each once, in the charset of the stream's code page; those of
// an attached message too.
TEST_F(KvMsgTest, TheTextsOfATnefMessageAreReadings) {
  auto le = [](uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  // Builds one property without the leading count, so that several can be joined behind one count.
  // The length is the unpadded one: the text of 14 letters and its zero byte make 15, followed by
  // 1 byte of padding.
  auto property = [&](uint16_t type, uint16_t id, const std::string& value) {
    return le(type, 2) + le(id, 2) + le(1, 4) + le(value.size(), 4) + value +
           std::string((4 - value.size() % 4) % 4, '\0');
  };
  std::string utf16;
  // Each letter is followed by a zero byte, which is little-endian UTF-16 for ASCII letters only.
  // The result is 28 bytes and has no terminator, so the length alone ends the text.
  for (char c : std::string("wire the money")) utf16 += std::string(1, c) + '\0';
  const std::string cp1252 = le(1252, 4) + le(0, 4);
  struct Case {
    const char* name;
    TnefStream stream;
    // The three are joined by single blanks, so a text without a declared charset shows two blanks
    // in a row. A body found both as attribute and as property is listed once, although the
    // property's value ends in a zero byte and the attribute's does not. A body of nothing but
    // blanks and line ends gives no entry.
    std::vector<std::string> texts;  // type, charset and text of each
  } cases[] = {
      {"body attribute", TnefStream().Attribute(1, 0x00069007, cp1252).Attribute(1, 0x0002800C, "wire the money"),
       {"text/plain windows-1252 wire the money"}},
      {"plain body property, same as the attribute",
       TnefStream()
           .Attribute(1, 0x00069007, cp1252)
           .Attribute(1, 0x0002800C, "wire the money")
           .Attribute(1, 0x00069003, le(1, 4) + property(0x001E, 0x1000, std::string("wire the money") + '\0')),
       {"text/plain windows-1252 wire the money"}},
      {"unicode body and HTML body, no code page",
       TnefStream().Attribute(
           1, 0x00069003,
           le(2, 4) + property(0x001F, 0x1000, utf16) + property(0x0102, 0x1013, "<p>wire the money</p>")),
       {"text/plain UTF-8 wire the money", "text/html  <p>wire the money</p>"}},
      {"an attached message's body",
       TnefStream().File("notes.txt", "notes").Message(
           "Fwd", TnefStream().Attribute(1, 0x00069007, le(932, 4)).Attribute(1, 0x0002800C, "wire the money")),
       {"text/plain Shift_JIS wire the money"}},
      {"blank body", TnefStream().Attribute(1, 0x0002800C, "\r\n  \r\n"), {}},
      {"stored RTF body",
       TnefStream().Attribute(
           1, 0x00069003,
           le(1, 4) + property(0x0102, 0x1009,
                               le(40, 4) + le(24, 4) + "MELA" + le(0, 4) + "{\\rtf1 wire the money}")),
       {"text/rtf  {\\rtf1 wire the money}"}},
  };
  for (const Case& c : cases) {
    int status = -1;
    const std::string mail =
        "From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n" +
        kTnefType + "Content-Transfer-Encoding: binary\r\n\r\n" + c.stream.Bytes() + "\r\n--B--\r\n";
    KvMsgMessage* message = ParseText(mail, &status);
    ASSERT_EQ(KVMSG_OK, status) << c.name;
    std::vector<std::string> texts;
    for (int i = 0; i < message->GetReadingCount(); ++i) {
      KvMsgMessage* reading = nullptr;
      ASSERT_EQ(KVMSG_OK, message->GetReading(i, &reading)) << c.name;
      for (KvMsgEntity* entity : Walk(reading)) {
        const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
        // Attachments are left out, so "notes.txt" beside the attached message does not show up
        // among the texts.
        if (attributes == nullptr || attributes->isAttachment) continue;
        char charset[KVMSG_CHARSET_MAX] = "";
        // Asks for the parameter as the header of the reading declares it. The result is null when
        // there is none, as expected for the HTML and RTF bodies, and is then taken as an empty
        // text.
        const char* declared = entity->GetHeaderParameter("Content-Type", "charset", charset);
        int decoded = 0;
        texts.push_back(std::string(attributes->contentType) + " " + (declared ? declared : "") + " " +
                        Content(entity, &decoded));
      }
    }
    // Order counts here too: in the case with both bodies the plain text is expected ahead of the
    // HTML, as they stand in the stream.
    EXPECT_EQ(c.texts, texts) << c.name;
    KvMsg_DeleteMailMessage(message);
  }
}

// Attached messages nested deeper than the reader goes: the mail cannot be
// read whole; as deep as it goes, the file inside is read.
TEST_F(KvMsgTest, AttachedMessagesPastTheDepthMakeTheMailUnreadable) {
  // 8 is the deepest nesting still read, 9 the first one refused, and 40 lies well past the limit.
  // A change of the limit in the reader has to move the first two values and the comparison below.
  for (int depth : {8, 9, 40}) {
    TnefStream stream;
    stream.File("run.vbs", "secret");
    // Wraps from the inside out: the file ends up in the innermost message, with as many messages
    // around it as the depth says. The old stream is copied into the new one before the assignment
    // replaces it.
    for (int i = 0; i < depth; ++i) stream = TnefStream().Message("Fwd", stream);
    int status = -1;
    const std::string mail =
        "From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n" +
        kTnefType + "Content-Transfer-Encoding: binary\r\n\r\n" + stream.Bytes() + "\r\n--B--\r\n";
    KvMsgMessage* message = ParseText(mail, &status);
    ASSERT_EQ(KVMSG_OK, status) << depth;
    // Also past the limit there is something to ask for, so that the refusal reaches a caller
    // through GetReading and is not mistaken for a mail without readings.
    ASSERT_LT(0, message->GetReadingCount()) << depth;
    KvMsgMessage* reading = nullptr;
    const int made = message->GetReading(0, &reading);
    if (depth > 8) {
      // Reading 0 itself is refused. The limit is reported for the mail as a whole and not only at
      // the place where the nesting got too deep.
      EXPECT_EQ(KVMSG_ERR_MALFORMED, made) << depth;
    } else {
      ASSERT_EQ(KVMSG_OK, made) << depth;
      std::vector<std::string> contents;
      for (int i = 0; i < message->GetReadingCount(); ++i) {
        ASSERT_EQ(KVMSG_OK, message->GetReading(i, &reading));
        for (KvMsgEntity* entity : Walk(reading)) {
          int decoded = 0;
          if (entity->GetBodyAttributes() != nullptr) contents.push_back(Content(entity, &decoded));
        }
      }
      // The content has to be exactly "secret" in one of the readings; other readings beside it
      // are allowed.
      EXPECT_NE(contents.end(), std::find(contents.begin(), contents.end(), "secret")) << depth;
    }
    KvMsg_DeleteMailMessage(message);
  }
}

// A text part read in 64 KiB pieces: an embedded file is found whichever
// of its lines a piece ends in (at the offset of the decoded text given,
// the uuencoded block begins), its last line without a line end.
class KvMsgReadingsAcrossPiecesTest : public KvMsgTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(KvMsgReadingsAcrossPiecesTest, FindsTheFileWhereverAPieceEnds) {
  // The offset must be at least 2, since 2 is taken off an unsigned number for the line end before
  // the block.
  const size_t begin = GetParam();
  std::string text;
  while (text.size() + 62 <= begin - 2) text += std::string(60, 'x') + "\r\n";
  // The last filler line takes up what whole lines of 62 bytes leave over. For 65519 there are
  // 1056 lines, 65472 bytes, then 45 letters and the line end: 65472 + 45 + 2 = 65519.
  text += std::string(begin - 2 - text.size(), 'y') + "\r\n";
  // Guards the filler arithmetic. If the block began elsewhere, the test could pass without a
  // piece ending where it is meant to.
  ASSERT_EQ(begin, text.size());
  // The lines take 17, 7, 3 and 3 bytes. With the block at 65519 the first 65536 bytes end exactly
  // behind the "begin" line; at 65508 they end after the "e" of "end", since 65508 + 17 + 7 + 3 =
  // 65535.
  text += "begin 644 a.txt\r\n#86)C\r\n`\r\nend";
  int status = -1;
  KvMsgMessage* message = ParseText("From: a@example.test\r\nContent-Type: text/plain\r\n\r\n" + text, &status);
  ASSERT_EQ(KVMSG_OK, status) << message->GetErrorText();
  // One file, one reading: a piece end must neither lose the file nor make it show up twice.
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

// A TNEF block of MAPI properties whose value count says four billion: the
// values end with the block, the file after it is still found.
TEST_F(KvMsgTest, TnefValueCountsEndWithTheirBlock) {
  auto le = [](uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  // Each type is tried with a stream of its own, so that a failure names the type at fault.
  for (uint16_t type : {0x1003, 0x1014, 0x1048, 0x100B}) {
    TnefStream stream;
    // Each block is just 16 bytes: count, type, id, value count and a single value of 4 bytes. A
    // reader that followed the value count would go round four billion times for each of the 1000
    // blocks, so the test also shows up as a hang if the bound is lost.
    for (int i = 0; i < 1000; ++i)
      stream.Attribute(2, 0x00069005, le(1, 4) + le(type, 2) + le(0x0001, 2) + le(0xFFFFFFFFu, 4) + le(7, 4));
    stream.File("run.vbs", "secret");
    int status = -1;
    const std::string mail =
        "From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n"
        "Content-Type: application/ms-tnef; name=\"winmail.dat\"\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
        stream.Bytes() + "\r\n--B--\r\n";
    KvMsgMessage* message = ParseText(mail, &status);
    ASSERT_EQ(KVMSG_OK, status) << message->GetErrorText();
    std::vector<std::string> found;
    for (int i = 0; i < message->GetReadingCount(); ++i) {
      KvMsgMessage* reading = nullptr;
      ASSERT_EQ(KVMSG_OK, message->GetReading(i, &reading));
      for (KvMsgEntity* entity : Walk(reading)) {
        int decoded = 0;
        if (entity->GetBodyAttributes() != nullptr) found.push_back(Content(entity, &decoded));
      }
    }
    // Just the one content is allowed. The blocks before the file must not turn into readings
    // themselves.
    EXPECT_EQ(std::vector<std::string>{"secret"}, found) << "type " << type;
    KvMsg_DeleteMailMessage(message);
  }
}

// BinHex repeats (0x90 and a count) make up to 254 bytes of two: a file that
// expands past what a reading holds is not cut silently, the mail cannot be
// read whole; one within the bound is read whole. As a part and in a text.
TEST_F(KvMsgTest, BinHexRepeatsPastTheBoundMakeTheMailUnreadable) {
  // Builds the BinHex text of a file whose data is one "X" and the given number of repeat pairs:
  // the raw stream first, then its letters, then the lines between the colons.
  auto binhex = [](size_t pairs) {
    // High byte first, the opposite of the order in the TNEF helpers.
    auto big = [](uint32_t v) {
      return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
    };
    // The header holds the length 5 and the name, a zero byte, type and creator, two bytes of
    // flags, the two lengths and two checksum bytes. The data length claims 0x7FFFFFFF bytes, far
    // more than follow, so the claimed length never ends the data first. The header contains no
    // 0x90, which would be taken as a repeat marker.
    std::string stream = std::string(1, '\5') + "a.bin" + std::string(1, '\0') + "TEXTttxt" + std::string(2, '\0') +
                         big(0x7FFFFFFF) + big(0) + std::string(2, '\0') + "X";
    // A count of 255 stands for the repeated byte in total, the one already written included, so
    // each pair adds 254 bytes. The pairs follow directly on the "X" and all repeat it.
    for (size_t i = 0; i < pairs; ++i) stream += std::string("\x90\xFF", 2);
    static const char kLetters[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::string letters;
    uint32_t bits = 0;
    int held = 0;
    // Turns 8-bit bytes into 6-bit letters. At most 5 bits are left over before a byte is added,
    // so 13 are held at the most; older bits shifted out of the 32 no longer matter. The cast
    // keeps 0x90 and 0xFF from being sign-extended over the bits held.
    for (char c : stream) {
      bits = (bits << 8) | static_cast<unsigned char>(c);
      held += 8;
      while (held >= 6) letters += kLetters[(bits >> (held -= 6)) & 63];
    }
    // The 2 or 4 bits left at the end are filled up with zero bits to make a last letter; without
    // this the final byte would be cut.
    if (held > 0) letters += kLetters[(bits << (6 - held)) & 63];
    std::string text = "(This file must be converted with BinHex 4.0)\r\n\r\n:";
    // Lines of 64 letters. The first follows its colon directly, so it gets no line break before
    // it.
    for (size_t at = 0; at < letters.size(); at += 64) text += (at == 0 ? "" : "\r\n") + letters.substr(at, 64);
    return text + ":\r\n";
  };
  // (64 << 20) / 254 is 264208, plus 10 makes 264218 pairs. These expand to 1 + 254 * 264218 =
  // 67111373 bytes, just past 64 MiB (67108864), from a raw stream of about half a megabyte. If
  // the reader's bound changes, this number has to follow.
  const size_t kPastTheBound = (64u << 20) / 254 + 10;
  struct Case {
    const char* name;
    const char* fields;
    size_t pairs;
    bool readable;
  } cases[] = {
      {"part past the bound", "Content-Type: application/mac-binhex40\r\n", kPastTheBound, false},
      {"text past the bound", "Content-Type: text/plain\r\n", kPastTheBound, false},
      {"part within it", "Content-Type: application/mac-binhex40\r\n", 4000, true},
      {"text within it", "Content-Type: text/plain\r\n", 4000, true},
  };
  for (const Case& c : cases) {
    int status = -1;
    KvMsgMessage* message = ParseText(std::string("From: a@example.test\r\n") + c.fields + "\r\n" + binhex(c.pairs), &status);
    ASSERT_EQ(KVMSG_OK, status) << c.name;
    // The file is announced in all four cases; whether it fits shows only when the reading is
    // asked for.
    ASSERT_LT(0, message->GetReadingCount()) << c.name;
    KvMsgMessage* reading = nullptr;
    const int made = message->GetReading(0, &reading);
    if (!c.readable) {
      EXPECT_EQ(KVMSG_ERR_MALFORMED, made) << c.name;
      // A refused reading leaves the pointer null, so a caller cannot go on with a part of the
      // file by mistake.
      EXPECT_EQ(nullptr, reading) << c.name;
    } else {
      ASSERT_EQ(KVMSG_OK, made) << c.name;
      size_t size = 0;
      for (KvMsgEntity* entity : Walk(reading)) {
        int decoded = 0;
        if (entity->GetBodyAttributes() != nullptr) size = Content(entity, &decoded).size();
      }
      // The "X" itself and 254 bytes for each pair: 1 + 254 * 4000 = 1016001 bytes. The exact size
      // shows that nothing was cut, although the header claims far more data.
      EXPECT_EQ(1 + 254 * c.pairs, size) << c.name;
    }
    KvMsg_DeleteMailMessage(message);
  }
}

TEST_F(KvMsgTest, ReadingsOutOfRangeAndTooManyAreRefused) {
  int status = -1;
  std::string mail = "From: a@example.test\r\nContent-Type: text/plain\r\n\r\n";
  // Three hundred complete uuencoded files in one text, each with its own name. None of them is
  // large, so it is their number alone that goes past what is kept.
  for (int i = 0; i < 300; ++i) mail += "begin 644 f" + std::to_string(i) + "\r\n#86)C\r\nend\r\n";
  KvMsgMessage* message = ParseText(mail, &status);
  ASSERT_EQ(KVMSG_OK, status);
  KvMsgMessage* reading = nullptr;
  // The count itself is the first index past the end, the closest one that must be refused. The
  // error differs from the one for a mail that cannot be read whole, and the pointer stays null.
  EXPECT_EQ(KVMSG_ERR_NOT_FOUND, message->GetReading(message->GetReadingCount(), &reading));
  EXPECT_EQ(nullptr, reading);
  // More files than readings kept: the mail cannot be read whole.
  EXPECT_NE(KVMSG_OK, message->GetReading(0, &reading));
  KvMsg_DeleteMailMessage(message);
}

}  // namespace
