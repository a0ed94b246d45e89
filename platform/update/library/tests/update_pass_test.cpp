// Update passes of libkvpexline against a real static HTTP server on a
// loopback port: what a compare pass and a download pass leave in the
// records and the folders, and that a pass that fails for any reason (a
// signature, a digest, a missing file, a missing base, an unreachable
// source) places nothing at all.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "kvpexline/kvupdate.h"
#include "update_source.h"

namespace {

using kvu_test::OfferedComponent;
using kvu_test::OfferedFile;

// Runs whole passes through the exported C functions against a signed source served from a
// temporary folder. The fixture prepares one pattern and one engine; a test adds what it needs to
// the source, publishes it, may then damage the published files, and calls Pass or PassWith. Every
// pass gets a new context, so results carry over only through the records and the files under px.
// Tests judge the returned code, the latest versions in the records and the names and contents in
// the destination folders.
const uint32_t kSecure = KVU_OPT_BASE | KVU_OPT_SECURE;

class UpdatePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvu_pass_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Signs with the same key whose public half is written to key.pem below; with another key the
    // passes that ask for a signature would fail.
    source_.reset(new kvu_test::UpdateSource(dir_ + "/source", key_));
    ASSERT_TRUE(key_.WritePublicKey(dir_ + "/key.pem"));
    ASSERT_TRUE(server_.Start(source_->folder()));
    patternFolder_ = dir_ + "/px/pattern/noksi";
    engineFolder_ = dir_ + "/px/engine/noksi/V9.800.1030";
    // The records take the address of these pointers, which in turn point into the folder strings.
    // Neither string may be changed after this, or the pointers could dangle.
    patternDest_ = &patternFolder_[0];
    engineDest_ = &engineFolder_[0];
    pattern_ = {3, 4, {1895200, 0, 0}, 0, 0, 0, {{"kqz$vpn.952", "#NOKSI-PATTERN version=1895200\nnew\n"}}};
    // At 100000 bytes the library is larger than one libcurl write buffer of 16 KiB, so it reaches
    // the file in several chunks and the running digest is tested too.
    engine_ = {2, 0x20000400, {9800, 1030, 0}, 0, 0, 0,
               {{"libnoksi.so", std::string(100000, 'E')}, {"engine.txt", "notes"}}};
  }
  void TearDown() override {
    server_.Stop();
    if (!HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  static KvuComponentRecord Record(uint32_t klass, uint32_t type, char** destination,
                                   uint32_t action = KVU_ACTION_UPDATE) {
    return kvu_test::ComponentRecord(klass, type, destination, action);
  }
  // One pass over the records; the answer.
  uint32_t Pass(std::vector<KvuComponentRecord>& records, uint32_t options = kSecure, const std::string& source = "") {
    // An empty source stands for the test server. A pass with no source at all therefore has to go
    // through PassWith.
    std::string address = source.empty() ? server_.url() : source;
    KvuParameter parameter;
    memset(&parameter, 0, sizeof parameter);
    parameter.source = address.c_str();
    return PassWith(records, parameter, options);
  }
  uint32_t PassWith(std::vector<KvuComponentRecord>& records, const KvuParameter& parameter, uint32_t options) {
    KVU_HANDLE handle = KvuCreateContext(0);
    EXPECT_EQ(KvuSetPropertyEx("RetryCount", "1", handle), 0);
    EXPECT_EQ(KvuSetPropertyEx("PublicKeyFile", (dir_ + "/key.pem").c_str(), handle), 0);
    EXPECT_EQ(KvuSetPropertyEx("ManifestFolder", (dir_ + "/px").c_str(), handle), 0);
    uint32_t code = KvuUpdateEx(records.data(), static_cast<uint32_t>(records.size()), &parameter, options, 0,
                                nullptr, handle);
    KvuReleaseContext(handle);
    return code;
  }

  std::string dir_;
  kvu_test::SigningKey key_;
  std::unique_ptr<kvu_test::UpdateSource> source_;
  kvu_test::StaticHttpServer server_;
  std::string patternFolder_, engineFolder_;
  char* patternDest_;
  char* engineDest_;
  OfferedComponent pattern_, engine_;
};

TEST_F(UpdatePassTest, ACompareOnlyPassFillsTheOfferedVersionsAndTouchesNoFolder) {
  source_->Add(pattern_);
  source_->Add(engine_);
  source_->Publish();
  // The third type is not in the manifest. This alone turns the answer into KVU_OK_NOT_OFFERED,
  // while the two offered records are still filled.
  std::vector<KvuComponentRecord> records = {Record(3, 4, &patternDest_, KVU_ACTION_LEAVE),
                                             Record(2, 0x20000400, &engineDest_, KVU_ACTION_LEAVE),
                                             Record(2, 0x28800001, &engineDest_, KVU_ACTION_LEAVE)};
  EXPECT_EQ(Pass(records), static_cast<uint32_t>(KVU_OK_NOT_OFFERED));
  EXPECT_EQ(records[0].latest.version, 1895200u);
  EXPECT_EQ(records[1].latest.version, 9800u);
  EXPECT_EQ(records[1].latest.build, 1030u);
  EXPECT_EQ(records[2].latest.version, 0u);  // not offered
  EXPECT_TRUE(kvu_test::FolderNames(dir_ + "/px/pattern").empty());
  EXPECT_TRUE(kvu_test::FolderNames(dir_ + "/px/engine").empty());
  // The verified manifest is kept for the component store.
  EXPECT_EQ(kvu_test::ReadFile(dir_ + "/px/zrnupdate.manifest"),
            kvu_test::ReadFile(source_->folder() + "/zrnupdate.manifest"));
}

TEST_F(UpdatePassTest, ADownloadPassBringsOnlyComponentsNewerThanTheStoredOnes) {
  source_->Add(pattern_);
  source_->Add(engine_);
  source_->Publish();
  std::vector<KvuComponentRecord> records = {Record(3, 4, &patternDest_), Record(2, 0x20000400, &engineDest_)};
  // The stored version equals the offered one, so the engine is left out although its action is
  // KVU_ACTION_UPDATE; its latest version is filled all the same.
  records[1].stored = {9800, 1030, 0};  // the store holds this engine already
  EXPECT_EQ(Pass(records), static_cast<uint32_t>(KVU_OK));
  EXPECT_EQ(kvu_test::ReadFile(patternFolder_ + "/kqz$vpn.952"), pattern_.files[0].content);
  EXPECT_EQ(kvu_test::FolderNames(patternFolder_), std::set<std::string>{"kqz$vpn.952"});
  EXPECT_EQ(records[1].latest.build, 1030u);
  EXPECT_TRUE(kvu_test::FolderNames(engineFolder_).empty());

  // The version stays 9800 and only the build is lower, 1027 against 1030: the build alone makes
  // the offer newer.
  records[1].stored = {9800, 1027, 0};
  EXPECT_EQ(Pass(records), static_cast<uint32_t>(KVU_OK));
  EXPECT_EQ(kvu_test::FolderNames(engineFolder_), (std::set<std::string>{"libnoksi.so", "engine.txt"}));
  EXPECT_EQ(kvu_test::ReadFile(engineFolder_ + "/libnoksi.so"), engine_.files[0].content);
}

// Each fault is in the second component of the pass: the first one's files
// must not be placed either, and leftovers of the attempt are gone.
TEST_F(UpdatePassTest, AFailedPassPlacesNothing) {
  // The manifest is passed by value so that a case can edit its own copy. The lambdas capture
  // nothing, which lets them convert to the plain function pointer.
  struct Case {
    const char* why;
    uint32_t code;
    void (*spoil)(kvu_test::UpdateSource& source, const OfferedComponent& engine, std::string manifest);
  } cases[] = {
      {"manifest changed after signing", KVU_ERR_SIGNATURE,
       [](kvu_test::UpdateSource& s, const OfferedComponent&, std::string m) {
         // The replacement is as long as the text it replaces and leaves a readable version
         // number, so the signature is what gives the change away. The manifest must contain
         // "version=9800", or replace would throw.
         m.replace(m.find("version=9800"), 12, "version=9900");
         kvu_test::WriteFile(s.folder() + "/zrnupdate.manifest", m);
       }},
      {"signature missing", KVU_ERR_SOURCE,
       [](kvu_test::UpdateSource& s, const OfferedComponent&, std::string) {
         // Counts as a source error and not a signature error: there is no signature to check.
         unlink((s.folder() + "/zrnupdate.manifest.sig").c_str());
       }},
      {"file content changed", KVU_ERR_DIGEST,
       [](kvu_test::UpdateSource& s, const OfferedComponent& e, std::string) {
         // "notez" has as many bytes as "notes", so the size matches and only the SHA-256 can tell
         // them apart.
         kvu_test::WriteFile(s.PathOf(e, e.files[1]), "notez");
       }},
      {"file longer than signed", KVU_ERR_DIGEST,
       [](kvu_test::UpdateSource& s, const OfferedComponent& e, std::string) {
         // The four extra bytes take the transfer past the signed size; ToFile stops it and
         // FetchFile answers KVU_ERR_DIGEST without a retry.
         kvu_test::WriteFile(s.PathOf(e, e.files[0]), e.files[0].content + "tail");
       }},
      {"file missing", KVU_ERR_DOWNLOAD,
       [](kvu_test::UpdateSource& s, const OfferedComponent& e, std::string) {
         // The manifest still lists the file, so the failure comes only when the file itself is
         // fetched, after all attempts.
         unlink(s.PathOf(e, e.files[1]).c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Removes the source and everything a previous case left under px, including a kept manifest,
    // so that each case is judged alone.
    std::system(("rm -rf '" + source_->folder() + "' '" + dir_ + "/px'").c_str());
    source_.reset(new kvu_test::UpdateSource(dir_ + "/source", key_));
    source_->Add(pattern_);
    source_->Add(engine_);
    // Publish runs first, as its result is an argument of the call; spoil then finds the finished
    // files to damage.
    c.spoil(*source_, engine_, source_->Publish());
    std::vector<KvuComponentRecord> records = {Record(3, 4, &patternDest_), Record(2, 0x20000400, &engineDest_)};
    EXPECT_EQ(Pass(records), c.code);
    EXPECT_TRUE(kvu_test::FolderNames(patternFolder_).empty());
    EXPECT_TRUE(kvu_test::FolderNames(engineFolder_).empty());
  }
}

TEST_F(UpdatePassTest, WithoutTheSecureBitTheSignatureIsNotAskedButDigestsStillAre) {
  source_->Add(engine_);
  std::string manifest = source_->Publish();
  // A signature that is present but does not match, unlike the missing one in the test of failed
  // passes.
  kvu_test::WriteFile(source_->folder() + "/zrnupdate.manifest.sig", std::string(128, '0'));
  std::vector<KvuComponentRecord> records = {Record(2, 0x20000400, &engineDest_)};
  // Both passes see the same source and the same record; only the secure bit differs.
  EXPECT_EQ(Pass(records, kSecure), static_cast<uint32_t>(KVU_ERR_SIGNATURE));
  EXPECT_EQ(Pass(records, KVU_OPT_BASE), static_cast<uint32_t>(KVU_OK));
  EXPECT_EQ(kvu_test::FolderNames(engineFolder_).size(), 2u);

  // Removes the files of the successful pass, so that an empty folder at the end proves the next
  // one placed nothing.
  std::system(("rm -rf '" + engineFolder_ + "'").c_str());
  kvu_test::WriteFile(source_->PathOf(engine_, engine_.files[1]), "tampered");
  EXPECT_EQ(Pass(records, KVU_OPT_BASE), static_cast<uint32_t>(KVU_ERR_DIGEST));
  EXPECT_TRUE(kvu_test::FolderNames(engineFolder_).empty());
}

// One rule is offered twice under the same file name, once in full and once as a patch on base
// 1057000. The different contents show which of the two a pass took.
TEST_F(UpdatePassTest, AnIncrementalRuleNeedsItsBaseUnlessTheDownloadIsFull) {
  std::string korviFolder = dir_ + "/px/pattern/korvi";
  char* korviDest = &korviFolder[0];
  OfferedComponent rule = {3, 0x4000001, {1058003, 0, 0}, 0, 0, 1057000,
                           {{"kv001058.rules", "full rule 1058"}, {"kv001058.rules", "rule 1058 from its base", true}}};
  source_->Add(rule);
  source_->Publish();
  std::vector<KvuComponentRecord> records = {Record(3, 0x4000001, &korviDest)};
  // The folder holds no base and the full file is on offer, yet the pass reports KVU_ERR_MERGE and
  // does not switch to the full file by itself; the caller has to ask for it with the option used
  // next.
  EXPECT_EQ(Pass(records), static_cast<uint32_t>(KVU_ERR_MERGE));
  EXPECT_TRUE(kvu_test::FolderNames(korviFolder).empty());

  EXPECT_EQ(Pass(records, kSecure | KVU_OPT_FULL_DOWNLOAD), static_cast<uint32_t>(KVU_OK));
  EXPECT_EQ(kvu_test::ReadFile(korviFolder + "/kv001058.rules"), "full rule 1058");

  // With the base rule's files in the folder the patch files are taken.
  std::system(("rm -f '" + korviFolder + "'/*").c_str());
  // The name carries the base number, 1057000 / 1000 = 1057. The full rule 1058 was deleted just
  // before, so the content read below must come from this pass.
  kvu_test::WriteFile(korviFolder + "/kv001057.rules", "rule 1057");
  EXPECT_EQ(Pass(records), static_cast<uint32_t>(KVU_OK));
  EXPECT_EQ(kvu_test::ReadFile(korviFolder + "/kv001058.rules"), "rule 1058 from its base");
}

TEST_F(UpdatePassTest, AnInterruptedPassLeavesNoPartsBehindTheNextOne) {
  source_->Add(engine_);
  source_->Publish();
  ASSERT_EQ(system(("mkdir -p '" + engineFolder_ + "'").c_str()), 0);
  // Two kinds of leftover: the first has the name of a file this pass fetches again, the second
  // belongs to no offered file and has to be cleared separately.
  kvu_test::WriteFile(engineFolder_ + "/.kvu-part-libnoksi.so", "half");
  kvu_test::WriteFile(engineFolder_ + "/.kvu-part-gone.so", "half");
  std::vector<KvuComponentRecord> records = {Record(2, 0x20000400, &engineDest_)};
  EXPECT_EQ(Pass(records), static_cast<uint32_t>(KVU_OK));
  EXPECT_EQ(kvu_test::FolderNames(engineFolder_), (std::set<std::string>{"libnoksi.so", "engine.txt"}));
}

TEST_F(UpdatePassTest, AnUnreachableSourceIsReportedAsSuch) {
  // Nothing is expected to listen on this port, so the connection is refused at once and the test
  // need not wait for a time limit.
  std::string closedPort = "http://127.0.0.1:" + std::to_string(kvu_test::FreeLoopbackPort()) + "/";
  std::vector<KvuComponentRecord> records = {Record(3, 4, &patternDest_)};
  EXPECT_EQ(Pass(records, kSecure, closedPort), static_cast<uint32_t>(KVU_ERR_SOURCE));
  // A zeroed parameter has a null source, which is answered as a bad parameter and not as a failed
  // fetch.
  KvuParameter none;
  memset(&none, 0, sizeof none);
  EXPECT_EQ(PassWith(records, none, kSecure), static_cast<uint32_t>(KVU_ERR_PARAMETER));
}

// The SOCKS bit sends every fetch through a SOCKS 5 proxy (microsocks).
TEST_F(UpdatePassTest, TheSocksBitFetchesThroughTheProxy) {
  source_->Add(pattern_);
  source_->Publish();
  int port = kvu_test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  kvu_test::ChildProcess proxy;
  ASSERT_TRUE(proxy.Start({"microsocks", "-1", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "upd", "-P",
                           "proxy-secret"}));
  // Opens and drops a plain connection to see whether the proxy has started; no SOCKS exchange
  // takes place.
  auto listening = [&] {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return ok;
  };
  // Waits up to 400 * 25 ms = 10 seconds for the proxy, and less if it is ready sooner.
  for (int i = 0; i < 400 && !listening(); ++i) usleep(25000);
  ASSERT_TRUE(listening());

  std::string source = server_.url();
  KvuParameter parameter;
  memset(&parameter, 0, sizeof parameter);
  parameter.source = source.c_str();
  // Must be exactly 1: Fetcher ignores the proxy address for any other value and connects
  // directly.
  parameter.useProxy = 1;
  parameter.proxyAddress = "127.0.0.1";
  parameter.proxyPort = static_cast<uint32_t>(port);
  parameter.proxyUserName = "upd";
  // The wrong password has to come first: started with -1, microsocks lets an address in without a
  // password once it has logged in successfully.
  parameter.proxyPassword = "wrong";
  std::vector<KvuComponentRecord> records = {Record(3, 4, &patternDest_)};
  // The proxy refuses the wrong password: proof the fetch goes through it.
  EXPECT_EQ(PassWith(records, parameter, kSecure | KVU_OPT_SOCKS_PROXY), static_cast<uint32_t>(KVU_ERR_SOURCE));
  // Only the password changes between the two passes, so the success below shows that the earlier
  // refusal was due to the login and not to the source or the address.
  parameter.proxyPassword = "proxy-secret";
  EXPECT_EQ(PassWith(records, parameter, kSecure | KVU_OPT_SOCKS_PROXY), static_cast<uint32_t>(KVU_OK));
  EXPECT_EQ(kvu_test::ReadFile(patternFolder_ + "/kqz$vpn.952"), pattern_.files[0].content);
}

}  // namespace
