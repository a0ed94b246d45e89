// The analysis-server client over HTTPS against the test peer: what counts
// as registered (420 repeated, "already registered"), the transport's
// attempts (refused connection, 418, 500, the retry setting), the server
// state it reports, uploads whose repeated PUT sends the whole body again,
// the report pages and their last ID, and answers that must change nothing
// (invalid certificate, a type declaration, a cut or huge answer).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelkClient.h"
#include "ZelkCurl.h"
#include "ZelkMetaDB.h"
#include "ZelkProtocol.h"
#include "notes/mq.h"
#include "zelk_fixture.h"

namespace {

class ZelkClientTest : public ZelkTest {
 protected:
  void SetUp() override {
    ZelkTest::SetUp();
    if (HasFatalFailure()) return;
    StartPeer();
  }
  // The archive file of an upload: bytes whose SHA-1 the peer checks.
  std::string Archive(const std::string& name, const std::string& bytes) { return WriteFile(name, bytes); }
};

TEST_F(ZelkClientTest, RegisterRepeatsOn420AtMostTenTimes) {
  ZELKClient client;
  peer_->ScriptStatuses("register", std::vector<int>(11, 420));
  EXPECT_FALSE(client.Register());
  EXPECT_EQ(11, peer_->Requests("register"));

  peer_->ScriptStatuses("register", std::vector<int>(10, 420));
  EXPECT_TRUE(client.Register());  // the 11th answer is the peer's own 201
  EXPECT_EQ(22, peer_->Requests("register"));
  EXPECT_EQ(1u, peer_->RegisteredClients().size());

  // Registered before: 409 with "already registered" counts as accepted.
  EXPECT_TRUE(client.Register());
  EXPECT_EQ(23, peer_->Requests("register"));
  EXPECT_EQ(0, peer_->ChecksumFailures());
}

TEST_F(ZelkClientTest, RegisterWithTheSandboxSwitchedOffSendsNothing) {
  ConfigureSandbox({Text("ZELKEnable", "N")});
  EXPECT_FALSE(ZELKClient().Register());
  EXPECT_EQ(0, peer_->Requests("register"));
}

TEST_F(ZelkClientTest, AttemptsPerRequestFollowTheAnswerAndTheRetrySetting) {
  struct Case {
    const char* retry;  // ZRKQ_ZELK_RETRY_COUNT, "" unset
    std::vector<int> statuses;
    uint32_t result;
    int requests;
  };
  const Case cases[] = {
      {"", {418, 418}, 200, 3},     // 418 is repeated at once
      {"", {418, 418, 418}, 418, 3},  // the last answer's status
      {"", {500}, 500, 1},          // any other status ends it
      {"1", {418}, 418, 1},
      {"0", {418, 418, 418}, 418, 3},
      {"5", {418, 418, 418}, 418, 3},
      {"4", {418, 418, 418}, 200, 4},
  };
  int before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.retry) + " " + std::to_string(c.statuses.size()));
    SetIni("ZRKQ_ZELK_RETRY_COUNT", c.retry);
    peer_->ScriptStatuses("test_connection", c.statuses);
    ZELKTestConnectProtocal request;
    CURLWrapper transfer(request);
    EXPECT_EQ(c.result, transfer.Submit());
    EXPECT_EQ(c.requests, peer_->Requests("test_connection") - before);
    before = peer_->Requests("test_connection");
    peer_->Script("test_connection", {});  // what is left of the script stays for the next case
  }
}

TEST_F(ZelkClientTest, RefusedConnectionIsTriedThreeTimesAndReportsTheServerDown) {
  int port = peer_->Port();
  peer_->Stop();
  ZELKTestConnectProtocal request;
  CURLWrapper transfer(request);
  EXPECT_EQ(static_cast<uint32_t>(CURLE_COULDNT_CONNECT), transfer.Submit());
  EXPECT_EQ(3, transfer.Attempts());
  EXPECT_FALSE(ZELKClient().TestConnection());
  (void)port;
}

TEST_F(ZelkClientTest, UploadSendsTheWholeArchiveAgainWhenRepeated) {
  std::string bytes(300000, 'z');
  for (size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i);
  std::string path = Archive("sample.zip", bytes);
  std::string sha1 = zelkpeer::Sha1Hex(bytes);
  // The first answer asks to try again: the second PUT must carry every byte.
  peer_->ScriptStatuses("upload_sample", {418});
  EXPECT_FALSE(ZELKClient().UploadFile("20260101-000000_" + sha1 + ".zip", path, sha1));
  EXPECT_EQ(2, peer_->Requests("upload_sample"));
  EXPECT_EQ(0, peer_->ChecksumFailures());
  EXPECT_EQ(0, peer_->ArchiveMismatches());  // the body matched its SHA-1 (it is no zip: 400)
  EXPECT_FALSE(ZELKClient().UploadFile("x.zip", dir_ + "/missing.zip", sha1));
  EXPECT_EQ(2, peer_->Requests("upload_sample"));
}

TEST_F(ZelkClientTest, DuplicateCheckNeedsTheExactSha1Back) {
  std::string sha1 = zelkpeer::Sha1Hex("known sample");
  EXPECT_FALSE(ZELKClient().CheckDuplicateSample(sha1));
  peer_->AddKnownSample(sha1);
  EXPECT_TRUE(ZELKClient().CheckDuplicateSample(sha1));
  std::string lower = sha1;
  for (char& c : lower) c = static_cast<char>(tolower(c));
  zelkpeer::ScriptedAnswer answer;
  answer.useBody = true;
  answer.body = lower;
  peer_->Script("check_duplicate_sample", {answer});
  EXPECT_FALSE(ZELKClient().CheckDuplicateSample(sha1));
  EXPECT_EQ(0, peer_->ChecksumFailures());
}

TEST_F(ZelkClientTest, ReportPagesMoveTheLastIdAndAFailedCallKeepsIt) {
  for (int i = 0; i < 3; ++i) peer_->AddReport(zelkpeer::Sha1Hex("sample " + std::to_string(i)), i, "");
  SetIni("ZRKQ_ZELK_MAX_QUERY_NUMBER", "2");
  EXPECT_TRUE(ZELKClient().GetAllReport());
  EXPECT_EQ("2", Ini("ZRKQ_ZELK_LAST_REPORT_ID"));
  EXPECT_TRUE(ZELKClient().GetAllReport());
  EXPECT_EQ("3", Ini("ZRKQ_ZELK_LAST_REPORT_ID"));
  peer_->Stop();
  EXPECT_FALSE(ZELKClient().GetAllReport());
  EXPECT_EQ("3", Ini("ZRKQ_ZELK_LAST_REPORT_ID"));
}

TEST_F(ZelkClientTest, BadAnswersAreRefusedAndReachNoMail) {
  std::string sha1 = zelkpeer::Sha1Hex("waited for");
  ZELKMetaDB::Instance()->WaitForSample(sha1, 4242);
  std::string report = "<FILE_ANALYZE_REPORT><OverallROZRating>3</OverallROZRating><FileSHA1>" + sha1 +
                       "</FileSHA1></FILE_ANALYZE_REPORT>";
  std::vector<zelkpeer::ScriptedAnswer> answers(4);
  answers[0].useBody = true;  // a type declaration with an entity
  answers[0].body = "<!DOCTYPE R [<!ENTITY e \"" + sha1 + "\">]><R>" + report + "</R>";
  answers[1].useBody = true;  // cut: announced longer than sent
  answers[1].body = "<R>" + report;
  answers[1].cut = true;
  answers[2].hugeBytes = 100u * 1024u * 1024u;  // 100 MB
  answers[3].useBody = true;  // a report for a sample nobody waits for
  answers[3].body = "<R><FILE_ANALYZE_REPORT><OverallROZRating>3</OverallROZRating><FileSHA1>" +
                    zelkpeer::Sha1Hex("nobody") + "</FileSHA1></FILE_ANALYZE_REPORT></R>";
  peer_->Script("get_report", answers);
  SetIni("ZRKQ_ZELK_RETRY_COUNT", "1");
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ZELKClient().GetReportBySHA1(sha1);
    // Mail 4242 does not exist: had a report been applied, the registry
    // would have let go of it.
    EXPECT_EQ(std::vector<NOTEID>{4242}, ZELKMetaDB::Instance()->MailsWaitingFor(sha1));
  }
  EXPECT_EQ(4, peer_->Requests("get_report"));

  // The huge answer is cut off at the transport's bound, not held whole.
  zelkpeer::ScriptedAnswer huge;
  huge.hugeBytes = 100u * 1024u * 1024u;
  peer_->Script("get_report", {huge});
  ZELKGetReportBySHA1Protocal request(sha1);
  CURLWrapper transfer(request);
  EXPECT_EQ(static_cast<uint32_t>(CURLE_WRITE_ERROR), transfer.Submit());
  EXPECT_EQ(0u, transfer.BodySize());
}

TEST_F(ZelkClientTest, AServerCertificateNoAuthorityVouchesForIsAFailure) {
  peer_->Stop();
  peer_.reset();
  std::system(("rm -rf '" + dir_ + "/peer'").c_str());
  StartPeer(/*selfSigned=*/true);
  ConfigureSandbox({Text("ZELKCAFile", certificates_.caFile)});
  ZELKTestConnectProtocal request;
  CURLWrapper transfer(request);
  uint32_t result = transfer.Submit();
  EXPECT_TRUE(result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CACERT) << result;
  EXPECT_EQ(1, transfer.Attempts());  // not repeated
  EXPECT_EQ(0, peer_->Requests("test_connection"));
  EXPECT_FALSE(ZELKClient().Register());
  EXPECT_TRUE(peer_->RegisteredClients().empty());
}

}  // namespace
