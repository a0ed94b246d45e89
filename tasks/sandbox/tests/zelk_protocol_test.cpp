// The sandbox web-service request format and the text forms around it:
// header order and lines per request kind, the keyed checksum (byte-exact
// against fixed inputs and against an independent SHA-1 of what the
// request carries), the command message reader, the escapes, the temp-file
// names, the report readers and the token replacement.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ZelkActionHandler.h"
#include "ZelkClient.h"
#include "ZelkCommands.h"
#include "ZelkProtocol.h"
#include "ZelkQueues.h"
#include "ZelkSupport.h"
#include "zelk_fixture.h"

namespace {

// Checks the request classes, the command reader, the text helpers and the report readers by
// calling them directly; no test starts the peer. Tests on the fixture first set the API key and
// the client UUID, because both go into the checksum of a request. GenerateHeaders or AddHeaders
// then builds the headers, and the results are compared with literal values or with a digest that
// ExpectedChecksum works out through the peer's own SHA-1. The plain tests further down need no
// settings and pass literal input to static or free functions.
class ZelkProtocolTest : public ZelkTest {
 protected:
  void SetUp() override {
    ZelkTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // settings below would be written to a data directory that may not exist.
    if (HasFatalFailure()) return;
    // Must be the same key that ExpectedChecksum starts from, and the fixed digests further down
    // depend on it as well.
    ConfigureSandbox({Text("APIKey", kTestApiKey)});
    SetIni("ZRKQ_ZELK_CLIENT_UUID", "CLIENT-UUID-1");
  }
  // Keeps the order of the request, so comparing the result with a list checks the order of the
  // headers as well as their presence.
  static std::vector<std::string> Names(ZELKProtocal& request) {
    std::vector<std::string> names;
    for (const GenericHeader* header : request.Headers()) names.push_back(header->Name());
    return names;
  }
  // What the analysis server computes: the key, the X-ZELK- values before
  // the checksum, the body.
  static std::string ExpectedChecksum(ZELKProtocal& request, const std::string& body) {
    // Only values are joined, without names or separators, so two headers that change places give
    // another digest.
    std::string input = kTestApiKey;
    for (const GenericHeader* header : request.Headers()) {
      // The prefix "X-ZELK-" is seven characters long, hence the 7. The checksum header carries
      // the prefix too and has to be left out by name, as it cannot be part of its own input.
      if (header->Name() != "X-ZELK-Checksum" && header->Name().compare(0, 7, "X-ZELK-") == 0) input += header->Value();
    }
    return zelkpeer::Sha1Hex(input + body);
  }
};

TEST_F(ZelkProtocolTest, EveryRequestKindCarriesItsHeadersInOrderAndTheChecksumLast) {
  const std::string sha1(40, 'A');
  // These are 16 bytes, the length given to the upload request below; change both together, and
  // the body expected in its case.
  std::string archive = WriteFile("archive.zip", "PK archive bytes");
  FILE* file = fopen(archive.c_str(), "rb");
  ASSERT_NE(nullptr, file);
  // In the table, method 1 goes with the two kinds that send a body (duplicate check and upload)
  // and method 0 with the five that send none.
  struct Case {
    std::unique_ptr<ZELKProtocal> request;
    std::string path;
    int method;
    std::string body;
    std::vector<std::string> headers;
  };
  // Filled with push_back because a Case holds a unique_ptr and cannot be copied out of an
  // initializer list. The checks after the loop pick cases by index (3, 4 and 6), so a new kind
  // belongs at the end.
  std::vector<Case> cases;
  cases.push_back({std::unique_ptr<ZELKProtocal>(new ZELKRegisterProtocal), "/web_service/sample_upload/register", 0, "",
                   {"X-ZELK-ProtocolVersion", "X-ZELK-ProductName", "X-ZELK-ClientHostname", "X-ZELK-ClientUUID",
                    "X-ZELK-SourceID", "X-ZELK-SourceName", "X-ZELK-Time", "X-ZELK-Challenge", "X-ZELK-Checksum"}});
  cases.push_back({std::unique_ptr<ZELKProtocal>(new ZELKUnRegisterProtocal), "/web_service/sample_upload/unregister",
                   0, "", {"X-ZELK-ProtocolVersion", "X-ZELK-ClientUUID", "X-ZELK-Time", "X-ZELK-Challenge",
                           "X-ZELK-Checksum"}});
  cases.push_back({std::unique_ptr<ZELKProtocal>(new ZELKTestConnectProtocal),
                   "/web_service/sample_upload/test_connection", 0, "",
                   {"X-ZELK-ProtocolVersion", "X-ZELK-Time", "X-ZELK-Challenge", "X-ZELK-Checksum"}});
  cases.push_back({std::unique_ptr<ZELKProtocal>(new ZELKCheckDuplicateProtocal(sha1)),
                   "/web_service/sample_upload/check_duplicate_sample", 1, sha1,
                   {"Content-Type", "X-ZELK-ProtocolVersion", "X-ZELK-ClientUUID", "X-ZELK-Time", "X-ZELK-Challenge",
                    "X-ZELK-Checksum"}});
  // The request works on the file opened above, which therefore stays open until the last check;
  // the test closes it itself.
  cases.push_back({std::unique_ptr<ZELKProtocal>(new ZELKUploadSampleProtocal("a.zip", sha1, file, 16)),
                   "/web_service/sample_upload/upload_sample", 1, "PK archive bytes",
                   {"Content-Type", "X-ZELK-ProtocolVersion", "X-ZELK-ClientUUID", "X-ZELK-SourceID",
                    "X-ZELK-SourceName", "X-ZELK-Archive-SHA1", "X-ZELK-Archive-Filename", "X-ZELK-Time",
                    "X-ZELK-Challenge", "X-ZELK-Checksum"}});
  cases.push_back({std::unique_ptr<ZELKProtocal>(new ZELKGetReportBySHA1Protocal(sha1)),
                   "/web_service/sample_upload/get_report", 0, "",
                   {"X-ZELK-ProtocolVersion", "X-ZELK-ClientUUID", "X-ZELK-SHA1", "X-ZELK-Time", "X-ZELK-Challenge",
                    "X-ZELK-Checksum"}});
  cases.push_back({std::unique_ptr<ZELKProtocal>(new ZELKGetReportAllProtocal("5", "10")),
                   "/web_service/sample_upload/get_reports", 0, "",
                   {"X-ZELK-ProtocolVersion", "X-ZELK-ClientUUID", "X-ZELK-LastQueryID", "X-ZELK-MaxGetNumber",
                    "X-ZELK-Time", "X-ZELK-Challenge", "X-ZELK-Checksum"}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Has to come first: the names, the checksum and the header lines checked below are read after
    // it has filled the request.
    c.request->GenerateHeaders();
    EXPECT_EQ(c.path, c.request->GetWebServicePath());
    EXPECT_EQ(c.method, c.request->GetHttpMethod());
    EXPECT_EQ(c.headers, Names(*c.request));
    EXPECT_EQ(ExpectedChecksum(*c.request, c.body), c.request->Headers().back()->Value());
    const std::vector<std::string>& lines = c.request->GetStringHeaders();
    // An ASSERT, because the loop below indexes the expected names and the headers by the number
    // of lines.
    ASSERT_EQ(c.headers.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(c.headers[i] + ":" + c.request->Headers()[i]->Value(), lines[i]);
  }
  // The fixed values and the upload body as digested: the file stands at
  // its start again, so the transport sends exactly what was digested.
  ZELKProtocal& upload = *cases[4].request;
  EXPECT_EQ(0L, ftell(file));
  EXPECT_EQ("Content-Type:application/x-compressed", upload.GetStringHeaders()[0]);
  EXPECT_EQ("X-ZELK-ProtocolVersion:1.0", upload.GetStringHeaders()[1]);
  EXPECT_EQ("X-ZELK-ClientUUID:CLIENT-UUID-1", upload.GetStringHeaders()[2]);
  EXPECT_EQ("X-ZELK-SourceID:105", upload.GetStringHeaders()[3]);
  EXPECT_EQ("X-ZELK-Archive-Filename:a.zip", upload.GetStringHeaders()[6]);
  EXPECT_EQ("Content-Type:text/plain", cases[3].request->GetStringHeaders()[0]);
  // Case 6 was made with ("5", "10"): the last ID comes first and the page size second, so the
  // fourth line carries the 10.
  EXPECT_EQ("X-ZELK-MaxGetNumber:10", cases[6].request->GetStringHeaders()[3]);
  fclose(file);
}

TEST_F(ZelkProtocolTest, ChecksumIsTheKeyedSha1OfTheZelkValuesAndTheBodyOnly) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;  // name, value; names starting "X-ZELK-" count
    std::string body;
    const char* expected;
  };
  // The digests are literals, so a mistake shared by the request code and ExpectedChecksum would
  // still show here. All three are keyed with kTestApiKey and have to be worked out again if it
  // changes. The last case has neither values nor body, which leaves the key alone as input.
  const Case cases[] = {
      {{{"X-ZELK-ProtocolVersion", "1.0"},
        {"X-ZELK-Time", "1700000000"},
        {"X-ZELK-Challenge", "00000000-0000-0000-0000-000000000000"}},
       "",
       "74F538D7AF934816973137F5913E499951512FE9"},
      // Content-Type is no X-ZELK- header and is not digested.
      {{{"Content-Type", "text/plain"},
        {"X-ZELK-ProtocolVersion", "1.0"},
        {"X-ZELK-ClientUUID", "CLIENT-UUID-1"},
        {"X-ZELK-Time", "1700000000"},
        {"X-ZELK-Challenge", "11111111-2222-3333-4444-555555555555"}},
       "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
       "46F67AD398D3D07C8D92955C6E819CAF80A8F062"},
      // Only the checksum (a null entry of the array is passed over).
      {{}, "", "3126C0E2E1CB70FCBD98435A9C096F5B5B8946B1"},
  };
  for (const Case& c : cases) {
    ZELKProtocal request;
    // The leading null is counted in the size passed to AddHeaders. With the five headers of the
    // second case the array has six entries, and the request must end up with six headers: the
    // null dropped and the checksum added.
    std::vector<GenericHeader*> headers = {nullptr};
    for (const auto& h : c.headers) {
      headers.push_back(h.first.compare(0, 7, "X-ZELK-") == 0 ? new ZELKHeader(h.first, h.second)
                                                               : new GenericHeader(h.first, h.second));
    }
    request.AddHeaders(headers.data(), headers.size(), c.body.data(), c.body.size());
    ASSERT_EQ(c.headers.size() + 1, request.Headers().size());
    EXPECT_EQ("X-ZELK-Checksum", request.Headers().back()->Name());
    EXPECT_EQ(c.expected, request.Headers().back()->Value());
  }
}

// For a connection test the headers are version, time, challenge and checksum, so index 2 is the
// challenge. Both requests may well carry the same time, and then only the challenge makes their
// checksums differ. 36 is the length of a UUID in text form: 32 hex digits and four hyphens.
TEST_F(ZelkProtocolTest, EachRequestHasItsOwnChallengeAndTheClientUuidIsMadeOnce) {
  ZELKTestConnectProtocal first, second;
  first.GenerateHeaders();
  second.GenerateHeaders();
  EXPECT_NE(first.Headers()[2]->Value(), second.Headers()[2]->Value());
  EXPECT_NE(first.Headers().back()->Value(), second.Headers().back()->Value());
  EXPECT_EQ(36u, first.Headers()[2]->Value().size());

  // SetIni turns an empty value into null, which removes the variable. GetUUID then has to make a
  // new UUID and store it, and the second call must return the stored one.
  SetIni("ZRKQ_ZELK_CLIENT_UUID", "");
  ASSERT_EQ(NOERROR, OSSetEnvironmentVariable("ZRKQ_ZELK_CLIENT_UUID", nullptr));
  std::string made = ZELKHiddenKey::GetUUID();
  EXPECT_EQ(36u, made.size());
  EXPECT_EQ(made, Ini("ZRKQ_ZELK_CLIENT_UUID"));
  EXPECT_EQ(made, ZELKHiddenKey::GetUUID());
}

TEST(ZelkCommandMessage, TypeByteAndArgumentAsTheWorkersReadThem) {
  struct Case {
    std::string message;
    int type;  // 0: no command
    std::string argument;
    std::string queue;
  };
  // The type byte and the argument are separate literals because a hex escape takes in every hex
  // digit that follows: "\x051234" would be one escape, not a byte and four digits. Type 2 drops
  // the text after it, and the bytes 0xc8 and 0xff, which name no known type, give the dummy
  // command with no argument and no queue.
  const Case cases[] = {
      {std::string("\x05") + "1234", kCmdUpload, "1234", "ZRN_ZELK_UPLOAD"},
      {std::string("\x02") + "ignored", kCmdDispatch, "", "ZRN_ZELK_MISC"},
      {std::string("\x07") + std::string(40, 'F'), kCmdQueryReportBySHA1, std::string(40, 'F'), "ZRN_ZELK_REPORT"},
      {std::string("\x08") + "D", kCmdNotification, "D", "ZRN_ZELK_MISC"},
      {std::string("\x01"), kCmdReprocess, "", "ZRN_ZELK_REPROCESS"},
      {std::string("\x0a"), kCmdCheckup, "", "ZRN_ZELK_REPROCESS"},
      {std::string("\x0b"), kCmdForceReprocessAll, "", "ZRN_ZELK_REPROCESS"},
      {std::string("\x03"), kCmdRegister, "", "ZRN_ZELK_MISC"},
      {std::string("\x06"), kCmdQueryAllReport, "", "ZRN_ZELK_REPORT"},
      {std::string("\x0c"), kCmdDummy, "", ""},
      {std::string("\xc8"), kCmdDummy, "", ""},
      {std::string("\xff") + "x", kCmdDummy, "", ""},
      {std::string(), 0, "", ""},
  };
  for (const Case& c : cases) {
    // The cast through unsigned char shows 0xc8 as 200; where char is signed it would appear as a
    // negative number.
    SCOPED_TRACE(static_cast<int>(c.message.empty() ? 0 : static_cast<unsigned char>(c.message[0])));
    std::unique_ptr<ZELKCommand> command(ParseZELKCommand(c.message.c_str()));
    if (c.type == 0) {
      EXPECT_EQ(nullptr, command);
      continue;
    }
    ASSERT_NE(nullptr, command);
    EXPECT_EQ(c.type, command->Type());
    EXPECT_EQ(c.argument, command->Argument());
    EXPECT_EQ(c.queue, command->GetQueueName());
    // Dummies are left out of the round trip; they belong to no queue.
    if (c.type != kCmdDummy) {
      // What a command writes reads back as the same command.
      std::unique_ptr<ZELKCommand> again(ParseZELKCommand(command->ToString().c_str()));
      ASSERT_NE(nullptr, again);
      EXPECT_EQ(command->Type(), again->Type());
      EXPECT_EQ(command->Argument(), again->Argument());
    }
  }
  EXPECT_EQ(nullptr, ParseZELKCommand(nullptr));
}

TEST(ZelkTextForms, EscapesHexAndTempFileNames) {
  // Every byte is escaped, letters included, with lower-case hex digits: "a b" is 61 20 62. A list
  // is joined with commas that are escaped too (%2c), and a two-byte UTF-8 character gives two
  // escapes.
  EXPECT_EQ("%61%20%62", ToURLString(std::string("a b")));
  EXPECT_EQ("%78%2c%79", ToURLString(std::vector<std::string>{"x", "y"}));
  EXPECT_EQ("%61%2e%74%78%74", ToURLString(std::string("a.txt")));
  EXPECT_EQ("%c3%a9", ToURLString(std::string("\xc3\xa9")));
  const unsigned char bytes[] = {0x0A, 0xFF};
  // Upper case here, unlike the URL form, and the leading zero of 0x0A is kept.
  EXPECT_EQ("0AFF", ToHexString(bytes, 2));
  // Accepted are exactly three groups of digits joined by hyphens and followed by ".zip", whatever
  // folder stands in front. Two groups, four groups, a letter or a missing extension are refused.
  const std::pair<const char*, bool> names[] = {
      {"1234-5678-0.zip", true}, {"0-0-12.zip", true},  {"/tmp/x/12-3-4.zip", true}, {"1234-5678-0", false},
      {"1234-5678.zip", false},  {"12-34-56-7.zip", false}, {"a1-2-3.zip", false}};
  for (const auto& name : names) EXPECT_EQ(name.second, IsUploadTempFile(name.first)) << name.first;
  ORIGINATORID oid;
  memset(&oid, 0, sizeof oid);
  oid.File.Innards[0] = 7;
  // Above 2147483647, so the number has to be printed unsigned; as a signed 32-bit value it would
  // read -294967296. The text ends in a hyphen, so a number and ".zip" after it give the file name
  // shape accepted above.
  oid.File.Innards[1] = 4000000000u;
  EXPECT_EQ("7-4000000000-", ToString(oid));
}

TEST(ZelkTokenReplace, EachTokenOncePerOccurrenceLeftToRight) {
  // The entry with a null name ends the table. Tokens are applied in table order, each over the
  // whole text: "%ACTION% on %SERVER%" first becomes "%SERVER% on %SERVER%", and the next entry
  // then replaces both. With the two entries swapped, the inserted %SERVER% would remain.
  ZELKActionHandler::TOKEN_ENTRY tokens[] = {{"%FILE%", "a%FILE%b"},
                                             {"%ACTION%", "%SERVER%"},
                                             {"%SERVER%", "Sim01/SimOrg"},
                                             {nullptr, ""}};
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"no tokens", "no tokens"},
      // A value holding its own token is not searched again (no endless loop).
      {"%FILE% and %FILE%", "a%FILE%b and a%FILE%b"},
      // Values inserted earlier are searched by later tokens.
      {"%ACTION% on %SERVER%", "Sim01/SimOrg on Sim01/SimOrg"},
      {"%file%", "%file%"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, ZELKActionHandler::TokenReplace(c.text, tokens)) << c.text;
}

// The filter information collected over condemned files stays within its
// bound when file names repeat its token (each file would multiply it by
// ten); within the bound every line is kept whole, and the text is never
// cut inside a UTF-8 character.
TEST(ZelkFilterInformation, FileNamesThatRepeatItsTokenCannotMultiplyIt) {
  std::string name;
  for (int i = 0; i < 9; ++i) name += "%ADMIN_FILTER_INFORMATION%";
  // %FILE% stands first, so the tokens inside a file name are in the text by the time the second
  // entry is applied, and each is replaced by everything collected so far.
  ZELKActionHandler::TOKEN_ENTRY tokens[] = {{"%FILE%", ""}, {"%ADMIN_FILTER_INFORMATION%", ""}, {nullptr, ""}};
  for (int file = 0; file < 40; ++file) {
    tokens[0].value = name + std::to_string(file);
    // The replaced text is complete before the append runs, so it holds the information as it
    // stood after the previous file. File 0 adds 13 bytes; file 1 adds nine copies of them plus 13
    // bytes of its own, 143 in all. Unbounded, each further file would again make it about ten
    // times as long.
    ZELKActionHandler::AppendFilterInformation(&tokens[1].value,
                                               ZELKActionHandler::TokenReplace("File %FILE% held", tokens));
    // An ASSERT, so that a broken bound ends the test at once and the text does not go on growing
    // tenfold.
    ASSERT_LE(tokens[1].value.size(), ZELKActionHandler::kMaxFilterInformation) << file;
  }
  // The first file's name lost its tokens to the empty text; the second's
  // holds the first line nine times.
  EXPECT_EQ(0u, tokens[1].value.find("File 0 held\r\nFile File 0 held\r\nFile 0 held\r\n"));

  std::string plain;
  // Equal lines are not merged: each call adds its own, ended by CR LF.
  for (int file = 0; file < 3; ++file) ZELKActionHandler::AppendFilterInformation(&plain, "a.exe condemned");
  EXPECT_EQ("a.exe condemned\r\na.exe condemned\r\na.exe condemned\r\n", plain);

  // Lines of five bytes: the bound falls on the second byte of a euro sign.
  std::string wide;
  // Three bytes of euro sign and two of CR LF make 5000 bytes over the loop; the bound has to lie
  // below that for the cut to be reached.
  for (int i = 0; i < 1000; ++i) ZELKActionHandler::AppendFilterInformation(&wide, "\xE2\x82\xAC");
  // One byte is left unused, since it could hold only the first of the next sign's three bytes.
  // The expected size depends on the bound being one more than a multiple of five.
  EXPECT_EQ(ZELKActionHandler::kMaxFilterInformation - 1, wide.size());
  EXPECT_EQ("\r\n", wide.substr(wide.size() - 2));
}

TEST(ZelkReportReaders, ReportPagesAndSingleReports) {
  std::vector<FILE_ANALYZE_REPORT> reports;
  // Starts above zero, as after an earlier page. The IDs come as 7, 12 and 9, so the result has to
  // be the largest one and not the last one read.
  int32_t highest = 5;
  const char page[] =
      "<R><REPORT><ID>7</ID><FILE_ANALYZE_REPORT><OverallROZRating>3</OverallROZRating><FileSHA1>AA</FileSHA1>"
      "<VirusName>V1</VirusName><OrigFileName>a.exe</OrigFileName></FILE_ANALYZE_REPORT></REPORT>"
      "<REPORT><ID>12</ID><FILE_ANALYZE_REPORT><OverallROZRating>0</OverallROZRating><FileSHA1>BB</FileSHA1>"
      "<EngineVersion>9</EngineVersion><PatternVersion>1</PatternVersion></FILE_ANALYZE_REPORT></REPORT>"
      "<REPORT><ID>9</ID><FILE_ANALYZE_REPORT><FileSHA1>CC</FileSHA1><VirusName/></FILE_ANALYZE_REPORT></REPORT>"
      "</R>";
  EXPECT_TRUE(ZELKClient::ParseGetAllReportResult(page, &reports, &highest));
  ASSERT_EQ(3u, reports.size());
  EXPECT_EQ(12, highest);
  EXPECT_EQ(7, reports[0].ID);
  EXPECT_EQ("AA", reports[0].FileSHA1);
  EXPECT_EQ("3", reports[0].OverallROZRating);
  EXPECT_EQ("V1", reports[0].VirusName);
  EXPECT_EQ("a.exe", reports[0].OrigFileName);
  EXPECT_EQ("9", reports[1].EngineVersion);
  // An empty VirusName element and a missing OverallROZRating both read as an empty string, so a
  // caller cannot tell the two apart.
  EXPECT_EQ("", reports[2].VirusName);
  EXPECT_EQ("", reports[2].OverallROZRating);

  // A REPORT without a report: its ID still counts, later ones are not read.
  reports.clear();
  highest = 0;
  const char broken[] =
      "<R><REPORT><ID>3</ID><FILE_ANALYZE_REPORT><FileSHA1>AA</FileSHA1></FILE_ANALYZE_REPORT></REPORT>"
      "<REPORT><ID>20</ID></REPORT><REPORT><ID>30</ID><FILE_ANALYZE_REPORT><FileSHA1>CC</FileSHA1>"
      "</FILE_ANALYZE_REPORT></REPORT></R>";
  // False does not mean that nothing was read: the first report stays in the list and the highest
  // ID has moved to 20, while the third REPORT, with ID 30, is never reached.
  EXPECT_FALSE(ZELKClient::ParseGetAllReportResult(broken, &reports, &highest));
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(20, highest);

  reports.clear();
  // This reader finds the report without a REPORT element around it and takes the first one only.
  // No ID element is present, so the ID stays 0.
  EXPECT_TRUE(ZELKClient::ParseGetSHA1ReportResult(
      "<X><FILE_ANALYZE_REPORT><FileSHA1>DD</FileSHA1><OverallROZRating>2</OverallROZRating></FILE_ANALYZE_REPORT>"
      "<FILE_ANALYZE_REPORT><FileSHA1>EE</FileSHA1></FILE_ANALYZE_REPORT></X>",
      &reports));
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("DD", reports[0].FileSHA1);
  EXPECT_EQ(0, reports[0].ID);
}

// Both readers return false for null, empty, cut, non-XML and DOCTYPE input, and also for the
// well-formed "<R/>", so false may simply mean that there was no report.
TEST(ZelkReportReaders, AnswersThatAreNotReportsYieldNothing) {
  const char* answers[] = {
      nullptr,
      "",
      "<R><REPORT><ID>1</ID><FILE_ANALYZE_REPORT><FileSHA1>AA",  // cut short
      "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY x \"AA\">]><R><REPORT><ID>1</ID><FILE_ANALYZE_REPORT>"
      "<FileSHA1>&x;</FileSHA1></FILE_ANALYZE_REPORT></REPORT></R>",
      "not xml at all",
      "<R/>",
  };
  for (const char* answer : answers) {
    std::vector<FILE_ANALYZE_REPORT> reports;
    // Not zero, so that a reader which resets or overwrites the ID on a refused answer is noticed.
    int32_t highest = 4;
    EXPECT_FALSE(ZELKClient::ParseGetAllReportResult(answer, &reports, &highest)) << (answer ? answer : "null");
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(4, highest);
    EXPECT_FALSE(ZELKClient::ParseGetSHA1ReportResult(answer, &reports));
    EXPECT_TRUE(reports.empty());
  }
}

}  // namespace
