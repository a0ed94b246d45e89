// Cloud protection servers: records and their equality, the reachability
// request (HTTP only, bracketed IPv6, through a proxy), the status rule of
// one check, the election of the server in use with its console lines,
// notification mails and status document, reloads that keep statuses, the
// global network, and the engine wrapper's reference count and log level.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CCloudwellSetting.h"
#include "CDelvaWrapper.h"
#include "KvI18NMessage.h"
#include "notes/osenv.h"
#include "ratingpeer/rating_peer.h"
#include "scanner_fixture.h"

namespace {

// Teardown drops the settings and then lowers the engine's reference count to zero, so that a test
// that stops halfway leaves no started engine behind for the next one.
class CloudServersTest : public ScannerTest {
 protected:
  void TearDown() override {
    CCloudwellSetting::StaticCleanup();
    while (CDelvaWrapper::ReferenceCount() > 0) CDelvaWrapper::StaticCleanup();
    ScannerTest::TearDown();
  }

  // Local settings with one "AddCloudwellServer" subkey per server.
  KvRegKey* Local(const std::vector<std::pair<std::string, int>>& servers, const std::vector<int>& numbers,
                  const std::vector<KeyValue>& values = {}) {
    // The two lists run in parallel: numbers needs an entry for each server. The subkey's index
    // follows the list, while Number gives the rank, so a test can make the two disagree.
    KvRegKey* local = Key("local", values);
    for (size_t i = 0; i < servers.size(); ++i)
      AddValues(local,
                {Text("ServerIdentity", servers[i].first), Number("WebReputationPort", servers[i].second),
                 Number("Number", numbers[i])},
                "AddCloudwellServer" + std::to_string(i));
    return local;
  }
  // Method "S" rates through the listed servers; the global network test passes "C" instead.
  KvRegKey* Filter(const char* method = "S") {
    return Key("zqv", {Text("ZQVScanMethod", method), Text("AllowExternalQuery", "Y")});
  }
  std::string ConsoleLog() { return ReadFile(dir_ + "/console.log"); }
  // Status passes as the status thread makes them every 30 seconds.
  static void Passes(CCloudwellSetting* cloud, int count) {
    // One pass takes 30 from a TTL, so 300 is used up after 10 passes and the check falls in the
    // 11th.
    for (int i = 0; i < count; ++i) cloud->UpdateServerStatus();
  }
  std::string StatusDocumentServers() {
    for (NOTEID id : Documents(kVirusLogDb)) {
      std::string text = ItemText(kVirusLogDb, id, "zqvscanservices");
      if (text != "<absent>") return text;
    }
    return "<none>";
  }
};

TEST_F(CloudServersTest, RecordsAndRequestUrls) {
  CCloudwellServer a("cws1.test", 5274, false, 1), b("cws1.test", 5274, false, 1);
  b.SetStatus(CCloudwellServer::kOff);
  b.SetTTL(300);
  b.SetPriority(9);
  EXPECT_TRUE(a == b) << "status, TTL and priority are not compared";
  EXPECT_FALSE(a == CCloudwellServer("cws1.test", 5275, false, 1));
  EXPECT_FALSE(a == CCloudwellServer("cws1.test", 5274, false, 0));
  CProxy proxy;
  // Unlike status, TTL and priority, the proxy is part of a server's identity, so a changed proxy
  // makes the records differ.
  proxy.Set(true, CProxy::kHttp, "proxy.test", 8080, "", "");
  b.SetProxy(proxy);
  EXPECT_FALSE(a == b);
  // Empty identities are equal although the other constructor arguments differ.
  EXPECT_TRUE(CCloudwellServer() == CCloudwellServer("", 1, true, 1)) << "two empty identities";
  EXPECT_EQ(KvI18NMessage::GetMessage(82030), CCloudwellServer().GetDisplayIdentity());

  // Blanks around the host are dropped and the port is written out even when it is 80. An IPv6
  // host must come in one pair of brackets without a port of its own; the refused hosts give an
  // empty URL.
  const struct {
    const char* host;
    uint16_t port;
    const char* url;
  } cases[] = {{"cws1.test", 5274, "http://cws1.test:5274/"},
               {" 10.0.0.5 ", 80, "http://10.0.0.5:80/"},
               {"[::1]", 5274, "http://[::1]:5274/"},
               {"::1", 5274, ""},
               {"[::1]:99", 5274, ""},
               {"[[::1]]", 5274, ""},
               {"", 5274, ""}};
  for (const auto& c : cases) EXPECT_EQ(c.url, StatusChecker::RequestUrl(c.host, c.port)) << c.host;
}

// The notification switches as the configuration stores them ("Y") or as
// '1'; a value that is absent keeps the switch it had, and no recipients
// means no mail.
TEST_F(CloudServersTest, NotificationSwitchesAndRecipients) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"Y", true}, {"1", true}, {"N", false}, {"0", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    CNotificationSetting setting;
    // Both switches get the same value, so one row covers the notices for a server going OFF
    // (false) and coming back ON (true).
    setting.ReloadConfig(Key("local", {Text("QRPXOffNtf", c.value), Text("QRPXOnNtf", c.value),
                                       List("QRPXSendTo", {"LocalDomainAdmins"})}));
    EXPECT_EQ(c.on, setting.NeedToNtf(false));
    EXPECT_EQ(c.on, setting.NeedToNtf(true));
    // This key has neither switches nor recipients. A switch may still be on from the first load,
    // but the recipient list is now empty, and that alone stops the mail.
    setting.ReloadConfig(Key("other", {}));
    EXPECT_FALSE(setting.NeedToNtf(false)) << "no recipients";
  }
  CNotificationSetting kept;
  kept.ReloadConfig(Key("first", {Text("QRPXOffNtf", "Y"), List("QRPXSendTo", {"admin"})}));
  // The recipients are given again because a load without them would turn the answer false and
  // hide whether the switch was kept.
  kept.ReloadConfig(Key("second", {List("QRPXSendTo", {"admin"})}));
  EXPECT_TRUE(kept.NeedToNtf(false)) << "an absent switch keeps its value";
}

TEST_F(CloudServersTest, StatusRuleOfOneCheck) {
  ratingpeer::RatingPeer up;
  ratingpeer::RatingPeer down;
  // Started and then stopped, to get a port that was free a moment ago and on which nothing
  // listens now.
  down.Stop();
  StatusChecker checker;
  // A server that answers turns ON with a TTL of 300 and keeps its retry flag; kCameBack is
  // reported only if it was OFF. An ON server that fails goes OFF with kLost if the flag is set,
  // which uses the flag up; otherwise it stays ON, gets the flag and a short TTL of 30. A failing
  // server that was OFF or pending ends OFF with no change reported, its flag untouched.
  const struct {
    int before;
    bool reachable;
    bool retry;
    int after;
    int ttl;
    bool retryAfter;
    STATUS_CHANGE change;
  } rows[] = {
      {CCloudwellServer::kOn, true, true, CCloudwellServer::kOn, 300, true, kNoChange},
      {CCloudwellServer::kOff, true, false, CCloudwellServer::kOn, 300, false, kCameBack},
      {CCloudwellServer::kPending, true, false, CCloudwellServer::kOn, 300, false, kNoChange},
      {CCloudwellServer::kOn, false, true, CCloudwellServer::kOff, 300, false, kLost},
      {CCloudwellServer::kOn, false, false, CCloudwellServer::kOn, 30, true, kNoChange},
      {CCloudwellServer::kOff, false, true, CCloudwellServer::kOff, 300, true, kNoChange},
      {CCloudwellServer::kPending, false, false, CCloudwellServer::kOff, 300, false, kNoChange},
  };
  // Each row starts from a new server record, so no status, TTL or flag carries over.
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    CCloudwellServer server("127.0.0.1", rows[i].reachable ? up.port() : down.port(), false, 1);
    server.SetStatus(rows[i].before);
    server.SetRetry(rows[i].retry);
    STATUS_CHANGE change = kNoChange;
    checker.Update(server, &change);
    EXPECT_EQ(rows[i].after, server.GetStatus()) << "row " << i;
    EXPECT_EQ(rows[i].ttl, server.GetTTL()) << "row " << i;
    EXPECT_EQ(rows[i].retryAfter, server.GetRetry()) << "row " << i;
    EXPECT_EQ(rows[i].change, change) << "row " << i;
  }
  // Reachability means that an HTTP answer arrives, whatever its status code.
  up.FailWith(503);
  EXPECT_TRUE(checker.TestConnection("127.0.0.1", up.port())) << "an HTTP error still answers";
  EXPECT_FALSE(checker.TestConnection("::1", up.port())) << "no request for an unbracketed IPv6 host";
  EXPECT_FALSE(checker.TestConnection("127.0.0.1", down.port()));
}

TEST_F(CloudServersTest, CheckGoesThroughAnEnabledProxy) {
  ratingpeer::RatingPeer proxyPeer;
  // Names under .invalid never resolve, so this check can succeed only if the request goes to the
  // proxy.
  CCloudwellServer server("cws.unreachable.invalid", 5274, false, 1);
  CProxy proxy;
  proxy.Set(true, CProxy::kHttp, "127.0.0.1", proxyPeer.port(), "scanner", "s3cret");
  server.SetProxy(proxy);
  EXPECT_TRUE(StatusChecker::Rating(server));
  std::string request = proxyPeer.lastRequest();
  // A proxy is sent the full URL in the request line, not just the path, which shows that the
  // target's name was left for the proxy to resolve.
  EXPECT_NE(std::string::npos, request.find("http://cws.unreachable.invalid:5274/")) << request;
  EXPECT_NE(std::string::npos, request.find("Proxy-Authorization: Basic")) << request;
  // The address and login stay the same and just the enabled switch changes, so the failure below
  // comes from that switch.
  proxy.Set(false, CProxy::kHttp, "127.0.0.1", proxyPeer.port(), "scanner", "s3cret");
  server.SetProxy(proxy);
  EXPECT_FALSE(StatusChecker::Rating(server)) << "a disabled proxy is not used";
}

TEST_F(CloudServersTest, ElectionFailoverConsoleMailAndStatusDocument) {
  ratingpeer::RatingPeer first, second;
  OSSetEnvironmentVariable("ServerName", "CN=Sim01/O=SimOrg");
  CCloudwellSetting::StaticInit(false);
  CCloudwellSetting* cloud = CCloudwellSetting::GetInstance();
  ASSERT_NE(nullptr, cloud);
  cloud->SetDevlaEnable(true);
  KvRegKey* local =
      Local({{"127.0.0.1", second.port()}, {"localhost", first.port()}}, {2, 1},
            {Text("QRPXOffNtf", "1"), Text("QRPXOnNtf", "1"), List("QRPXSendTo", {"admin@example.test"}),
             Text("QRPXOffMessage", "Cloud server %SERVER% is OFF; %CURRENT_SERVER% rates now"),
             Text("QRPXOnMessage", "Cloud server %SERVER% is back")});
  cloud->ReloadConfig(Filter(), local, Key("policy", {Text("NotificationSender", "CN=ZRN/O=SimOrg")}));

  // The reload has already made a status pass of its own, which is why a server is ON and elected
  // before any call to Passes.
  std::vector<CCloudwellServer> servers = cloud->GetServerList();
  ASSERT_EQ(2u, servers.size());
  EXPECT_EQ("localhost", servers[0].GetIdentity()) << "the lower Number first";
  EXPECT_EQ(CCloudwellServer::kOn, servers[0].GetStatus());
  EXPECT_EQ("localhost", cloud->GetInUseServer().GetIdentity()) << "the lower Number wins";
  EXPECT_EQ(KvI18NMessage::GetMessage(82031) + std::string("localhost"), StatusDocumentServers());

  std::vector<std::string> lines;
  cloud->GetConsoleLogStatement(lines);
  // Two servers give four lines: the first must contain the count 2, and the second and the last
  // must name localhost, which ranks first and is in use.
  ASSERT_EQ(4u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("2")) << lines[0];
  EXPECT_NE(std::string::npos, lines[1].find("localhost")) << lines[1];
  EXPECT_NE(std::string::npos, lines[3].find("localhost")) << lines[3];

  // The server in use stops: it is checked again only when its TTL has run
  // out, and, having its retry flag from the reload, goes OFF at once; the
  // other server is elected in the same pass.
  first.Stop();
  // Counted beforehand, so that the check below sees exactly the mail added by the failover.
  size_t mails = Documents(kMailBoxDb).size();
  // These 10 passes bring the TTL of 300 down to 0 without a check, so the stopped server is still
  // in use; the next pass checks it.
  Passes(cloud, 10);
  EXPECT_EQ("localhost", cloud->GetInUseServer().GetIdentity()) << "not checked before its TTL ran out";
  Passes(cloud, 1);
  EXPECT_EQ("127.0.0.1", cloud->GetInUseServer().GetIdentity());
  // A server that goes OFF keeps its place in the list; just the election moves on.
  EXPECT_EQ(CCloudwellServer::kOff, cloud->GetServerList()[0].GetStatus());
  // %CURRENT_SERVER% has to show the new server, so the election must be done before the message
  // text is built.
  EXPECT_NE(std::string::npos, ConsoleLog().find("Cloud server localhost is OFF; 127.0.0.1 rates now"))
      << ConsoleLog();
  ASSERT_EQ(mails + 1, Documents(kMailBoxDb).size());
  NOTEID mail = Documents(kMailBoxDb).back();
  EXPECT_EQ("Cloud server localhost is OFF; 127.0.0.1 rates now", ItemText(kMailBoxDb, mail, "Subject"));
  EXPECT_EQ(KvI18NMessage::GetMessage(82031) + std::string("127.0.0.1"), StatusDocumentServers());

  // The other one stops too: nothing is in use.
  second.Stop();
  // Again 10 passes for the TTL and one for the check. Both servers are now stopped, so no
  // re-check can bring one back.
  Passes(cloud, 11);
  EXPECT_TRUE(cloud->GetInUseServer() == CCloudwellServer::EMPTY_SERVER);
  CCloudwellServer db;
  // A database scan asks through a separate call, which has to report the empty server as well.
  cloud->GetInUseCWSForDBScan(db);
  EXPECT_TRUE(db == CCloudwellServer::EMPTY_SERVER);
}

TEST_F(CloudServersTest, OnServerThatFailsOnceGetsOneMoreChance) {
  ratingpeer::RatingPeer peer;
  // Saved because the peer is stopped and a second one must later listen on the same port, where
  // the configured server is looked for.
  unsigned short port = peer.port();
  CCloudwellSetting::StaticInit(false);
  CCloudwellSetting* cloud = CCloudwellSetting::GetInstance();
  cloud->SetDevlaEnable(true);
  // No recipients are given, so no mail can go out; the console line is still expected when the
  // server comes back.
  KvRegKey* local = Local({{"127.0.0.1", port}}, {1}, {Text("QRPXOnMessage", "back: %SERVER%")});
  cloud->ReloadConfig(Filter(), local, nullptr);
  ASSERT_EQ(CCloudwellServer::kOn, cloud->GetServerList()[0].GetStatus());
  // Same servers, same order: statuses, TTLs and retry flags are kept.
  cloud->ReloadConfig(Filter(), local, nullptr);
  // The first reload's check set 300 and the second reload took off 30. Records built anew would
  // have been checked again and would show 300.
  EXPECT_EQ(270, cloud->GetServerList()[0].GetTTL()) << "the reload's own pass counted down";
  EXPECT_TRUE(cloud->GetServerList()[0].GetRetry());

  // A configured server keeps the retry flag of its reload: its first
  // failed check turns it OFF.
  peer.Stop();
  // From 270, nine passes reach 0 and the tenth makes the check that fails.
  Passes(cloud, 10);
  EXPECT_EQ(CCloudwellServer::kOff, cloud->GetServerList()[0].GetStatus());
  EXPECT_FALSE(cloud->GetServerList()[0].GetRetry());
  ratingpeer::RatingPeer back(port);
  ASSERT_EQ(port, back.port());
  // Going OFF set the TTL to 300 again, so the server's return is noticed in the 11th pass, not at
  // once.
  Passes(cloud, 11);
  EXPECT_EQ(CCloudwellServer::kOn, cloud->GetServerList()[0].GetStatus());
  EXPECT_NE(std::string::npos, ConsoleLog().find("back: 127.0.0.1")) << ConsoleLog();
  // Back ON without the flag: one failure keeps it ON and checks it again
  // two passes later.
  back.Stop();
  // The flag was used up when the server went OFF, and coming back does not set it, so this failed
  // check leaves the server ON.
  Passes(cloud, 11);
  EXPECT_EQ(CCloudwellServer::kOn, cloud->GetServerList()[0].GetStatus()) << "first failure after coming back";
  EXPECT_EQ(30, cloud->GetServerList()[0].GetTTL());
  EXPECT_EQ("127.0.0.1", cloud->GetInUseServer().GetIdentity()) << "still in use";
  // This pass only counts the TTL from 30 down to 0; the check follows in the next one, now with
  // the flag set.
  Passes(cloud, 1);
  EXPECT_EQ(CCloudwellServer::kOn, cloud->GetServerList()[0].GetStatus());
  Passes(cloud, 1);
  EXPECT_EQ(CCloudwellServer::kOff, cloud->GetServerList()[0].GetStatus()) << "the re-check";
}

TEST_F(CloudServersTest, GlobalNetworkWhenNotRatingThroughLocalServers) {
  ratingpeer::RatingPeer global;
  // Points the global network at a local peer, so that the test needs no outside connection.
  OSSetEnvironmentVariable("ZRNCloudGlobalHost", "127.0.0.1");
  OSSetEnvironmentVariable("ZRNCloudGlobalPort", std::to_string(global.port()).c_str());
  CCloudwellSetting::StaticInit(false);
  CCloudwellSetting* cloud = CCloudwellSetting::GetInstance();
  cloud->SetDevlaEnable(true);
  // Method "C" must pass over the listed server, whose address is not the peer's.
  cloud->ReloadConfig(Filter("C"), Local({{"10.255.255.1", 5274}}, {1}), nullptr);
  EXPECT_TRUE(cloud->GetInUseServer().IsGlobalCWN());
  EXPECT_EQ(global.port(), cloud->GetInUseServer().GetPort());
  std::vector<std::string> lines;
  cloud->GetConsoleLogStatement(lines);
  // The console lines describe listed servers, so there are none while the global network rates.
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(KvI18NMessage::GetMessage(82032), StatusDocumentServers());
  // Removed again so that the local peer's address does not stay in the environment for later
  // code.
  OSSetEnvironmentVariable("ZRNCloudGlobalHost", nullptr);
  OSSetEnvironmentVariable("ZRNCloudGlobalPort", nullptr);

  // URL rating off: nothing is checked, the placeholder stays.
  CCloudwellSetting::StaticCleanup();
  // A new instance starts with URL rating off, as SetDevlaEnable is not called this time.
  CCloudwellSetting::StaticInit(false);
  cloud = CCloudwellSetting::GetInstance();
  // The peer counts its requests, so an unchanged number shows that the reload did not contact the
  // listed server.
  int before = global.requests();
  cloud->ReloadConfig(Filter(), Local({{"127.0.0.1", global.port()}}, {1}), nullptr);
  EXPECT_EQ(before, global.requests());
  EXPECT_EQ("kv_initialize_server", cloud->GetInUseServer().GetIdentity());
}

TEST_F(CloudServersTest, EngineReferenceCountAndLogLevel) {
  // Each StaticInit needs its own StaticCleanup: after two starts, one cleanup leaves the count at
  // 1 and the engine usable.
  ASSERT_TRUE(CDelvaWrapper::StaticInit());
  ASSERT_TRUE(CDelvaWrapper::StaticInit());
  EXPECT_EQ(2, CDelvaWrapper::ReferenceCount());
  CDelvaWrapper::StaticCleanup();
  EXPECT_EQ(1, CDelvaWrapper::ReferenceCount());
  CDelvaWrapper context;
  EXPECT_TRUE(context.InitScanContext(true)) << "the engine is still loaded";
  context.CleanScanContext();
  CDelvaWrapper::StaticCleanup();
  EXPECT_EQ(0, CDelvaWrapper::ReferenceCount());
  // With the count at 0, both creating a context and rating have to fail cleanly instead of
  // reaching the engine.
  CDelvaWrapper none;
  EXPECT_FALSE(none.InitScanContext(true)) << "no engine call while the engine is stopped";
  KV_UF_URLREQ_INFO request = {};
  EXPECT_FALSE(none.RateURL(request));

  // The engine's level is the setting minus one, at most 4: "3" gives 2 and "9" gives 4. Zero or
  // an absent value gives -1.
  const struct {
    const char* value;
    int level;
  } levels[] = {{"1", 0}, {"3", 2}, {"9", 4}, {"0", -1}, {nullptr, -1}};
  for (const auto& c : levels) {
    // Set before the start in each round. The cleanup at the end brings the count back to 0, so
    // the next value meets a fresh start, and the last row leaves the variable removed.
    OSSetEnvironmentVariable("DelvaDebug", c.value);
    ASSERT_TRUE(CDelvaWrapper::StaticInit());
    EXPECT_EQ(c.level, CDelvaWrapper::EngineLogLevel()) << (c.value ? c.value : "absent");
    CDelvaWrapper::StaticCleanup();
  }
}

}  // namespace
