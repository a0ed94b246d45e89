// Tests of the email-reputation side of graymail: relay addresses of
// Received values, the choice of the sender address through the gateway
// list (a forged bottom value must not count), the query name of IPv4 and
// IPv6 addresses, and real queries against rbldnsd on a loopback port:
// listed, not listed, an address that does not parse, a server that never
// answers (bounded wait), and a whole Received chain.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "KvGrayMailScanner.h"
#include "rbldnsd_peer.h"

using ZRKQ::KvGrayMailScanner;

namespace {

// Gateway list, access label, zone and resolver settings are static state of the scanner, shared
// by the whole process, so the fixture puts them into a known state around each test. No test has
// a DNS server by default. One that needs answers calls StartDns, or starts its own peer and then
// calls UseServer and staticInit, in that order.
class ReputationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KvGrayMailScanner::ResetForTests();
    KvGrayMailScanner::loadGatewayAddresses({});
    KvGrayMailScanner::SetAccessLabel("zrxy");
    KvGrayMailScanner::SetZone("erep.test");
    KvGrayMailScanner::SetResolverConfig(ZRKQ::ReputationResolverConfig());
  }
  // Runs while dns_ still exists, since members are destroyed only after TearDown. The folder is
  // empty in tests that never called StartDns, and then nothing is deleted.
  void TearDown() override {
    KvGrayMailScanner::ResetForTests();
    KvGrayMailScanner::loadGatewayAddresses({});
    KvGrayMailScanner::SetResolverConfig(ZRKQ::ReputationResolverConfig());
    if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  // rbldnsd with the reputation zone "zrxy.erep.test" listing an IPv4 and
  // an IPv6 address; the scanner's queries go to it.
  void StartDns() {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/reputation-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    // Set only once mkdtemp has succeeded, so TearDown deletes nothing but a directory created
    // here.
    folder_ = pattern;
    std::string error;
    // Two data sets serve the same zone name, one for IPv4 and one for IPv6. Each entry answers
    // with a different 127.0.0.x, so a test can tell from the answer which entry matched.
    ASSERT_TRUE(dns_.Start(folder_ + "/zones",
                           {{"zrxy.erep.test", "ip4set", {"192.0.2.10 :127.0.0.2:listed", "198.51.100.0/24 :127.0.0.4:"}},
                            {"zrxy.erep.test", "ip6trie", {"2001:db8::1 :127.0.0.3:v6"}}},
                           &error))
        << error;
    UseServer(dns_.Server());
    KvGrayMailScanner::staticInit();
  }
  static void UseServer(const std::string& server, int timeout = 2, int attempts = 2) {
    ZRKQ::ReputationResolverConfig config;
    config.useServer = true;
    config.serverAddress = server.substr(0, server.find(':'));
    config.serverPort = static_cast<uint16_t>(std::stoi(server.substr(server.find(':') + 1)));
    config.timeoutSeconds = timeout;
    config.attempts = attempts;
    KvGrayMailScanner::SetResolverConfig(config);
  }
  // Builds a value in the bracketed form, from which the parser takes the text between '[' and ']'
  // as the relay address.
  static std::string Received(const std::string& from, const std::string& address) {
    return "from " + from + " ([" + address + "]) by mx.acme.test with ESMTP id 1; Tue, 1 Dec 2026 10:00:00 +0000";
  }

  RbldnsdPeer dns_;
  std::string folder_;
};

TEST_F(ReputationTest, RelayAddressOfOneReceivedValue) {
  const struct {
    const char* value;
    const char* address;
  } cases[] = {
      {"from a.test ([192.0.2.1]) by b.test", "192.0.2.1"},
      {"from a.test ([IPv6:2001:db8::5]) by b.test", "2001:db8::5"},
      {"from a.test (x.test 198.51.100.7) by b.test", "x.test 198.51.100.7"},
      // ']' before '[': the parentheses count instead.
      {"from a.test ] (203.0.113.9) [ by b.test", "203.0.113.9"},
      {"by b.test with local id 7", ""},
      {"from a.test ) ( by b.test", ""},
      {"", ""},
  };
  // The parser only cuts text out and does not check that it is an address: without brackets the
  // whole content of the parentheses comes back, host name included. Such a text is refused later,
  // when the query name is built.
  for (const auto& c : cases)
    EXPECT_EQ(c.address, KvGrayMailScanner::parseMTAFromOneReceiveHeader(c.value)) << c.value;

  // The middle value names no relay and leaves no empty entry behind, so the result can be shorter
  // than the input; the order of the rest is kept.
  std::vector<std::string> relays;
  KvGrayMailScanner::parseMTAsfromReceiveHeader({cases[0].value, cases[4].value, cases[1].value}, &relays);
  EXPECT_EQ((std::vector<std::string>{"192.0.2.1", "2001:db8::5"}), relays);
}

TEST_F(ReputationTest, SenderIsTheHopBelowTheGateways) {
  // The IPv6 gateway is deliberately spelled differently from the chain below, so comparing the
  // texts would miss it; the addresses themselves must be compared.
  KvGrayMailScanner::loadGatewayAddresses({"10.0.0.1", "10.0.0.2", "2001:db8:0:0::a"});
  const struct {
    const char* name;
    std::vector<std::string> relays;  // newest first
    bool found;
    const char* sender;
  } cases[] = {
      {"gateway, sender, older hop", {"10.0.0.1", "192.0.2.10", "203.0.113.5"}, true, "192.0.2.10"},
      {"two gateways in a row", {"10.0.0.2", "10.0.0.1", "192.0.2.10"}, true, "192.0.2.10"},
      {"internal relay above the gateway", {"172.16.0.9", "10.0.0.1", "192.0.2.10"}, true, "192.0.2.10"},
      {"the oldest hop is a gateway", {"10.0.0.2", "10.0.0.1"}, true, KvGrayMailScanner::kInternalIP},
      {"IPv6 gateway in another notation", {"2001:db8::000a", "2001:db8::1"}, true, "2001:db8::1"},
      // A sender can write Received values below the real ones: a gateway
      // address there neither makes the mail internal nor names the sender.
      {"forged gateway at the bottom", {"10.0.0.1", "192.0.2.10", "10.0.0.2"}, true, "192.0.2.10"},
      {"forged gateway after a forged hop", {"10.0.0.1", "192.0.2.10", "198.51.100.1", "10.0.0.1"}, true,
       "192.0.2.10"},
      {"no gateway in the chain", {"192.0.2.10", "203.0.113.5"}, false, ""},
      {"texts that do not parse", {"not-an-ip", "999.1.1.1", "255.255.255.255"}, false, ""},
      {"empty chain", {}, false, ""},
  };
  for (const auto& c : cases) {
    // The old text shows that the output is overwritten even when no sender is found.
    std::string sender = "stale";
    EXPECT_EQ(c.found, KvGrayMailScanner::getSenderIP(c.relays, &sender)) << c.name;
    EXPECT_EQ(c.sender, sender) << c.name;
  }
  KvGrayMailScanner::loadGatewayAddresses({});
  std::string sender;
  EXPECT_FALSE(KvGrayMailScanner::getSenderIP({"10.0.0.1", "192.0.2.10"}, &sender)) << "no gateway list";
}

TEST_F(ReputationTest, QueryNamesAreBuiltFromTheAddressBytes) {
  EXPECT_EQ("10.2.0.192.zrxy.erep.test", KvGrayMailScanner::ReputationQueryName("192.0.2.10"));
  // An IPv6 address becomes 32 hex digits, lowest digit first and in lower case, with "::"
  // expanded to zeros.
  EXPECT_EQ("1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.zrxy.erep.test",
            KvGrayMailScanner::ReputationQueryName("2001:DB8::1"));
  EXPECT_EQ("f.e.d.c.b.a.9.8.7.6.5.4.3.2.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.zrxy.erep.test",
            KvGrayMailScanner::ReputationQueryName("::123:4567:89ab:cdef"));
  // A text that is not an address is never queried: a Received value must
  // not steer the query name.
  for (const char* bad : {"x.test", "192.0.2", "192.0.2.10.evil.test", "2001:db8::1%eth0", "", "1.2.3.4 "})
    EXPECT_EQ("", KvGrayMailScanner::ReputationQueryName(bad)) << bad;
}

TEST_F(ReputationTest, AnswersOfTheReputationServer) {
  StartDns();
  EXPECT_EQ("127.0.0.2", KvGrayMailScanner::queryQRV("192.0.2.10"));
  EXPECT_EQ("127.0.0.4", KvGrayMailScanner::queryQRV("198.51.100.77"));
  EXPECT_EQ("127.0.0.3", KvGrayMailScanner::queryQRV("2001:db8::1"));
  EXPECT_EQ("", KvGrayMailScanner::queryQRV("192.0.2.11")) << "not listed";
  EXPECT_EQ("", KvGrayMailScanner::queryQRV("2001:db8::2")) << "not listed";
  EXPECT_EQ("", KvGrayMailScanner::queryQRV("mx.spammer.test")) << "not an address";
  // The same address was answered above, so the empty result can only come from the reset state.
  KvGrayMailScanner::ResetForTests();
  EXPECT_EQ("", KvGrayMailScanner::queryQRV("192.0.2.10")) << "queries not allowed before the engine runs";
}

TEST_F(ReputationTest, AnswerThatNeverComesEndsWithinTheBoundedWait) {
  SilentDnsPeer silent;
  UseServer(silent.Server(), 1, 1);
  KvGrayMailScanner::staticInit();
  // The clock starts after staticInit, so only the query is measured.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ("", KvGrayMailScanner::queryQRV("192.0.2.10"));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 5.0);
  // Without a lower bound, a query that failed at once would pass too, because its answer is also
  // empty.
  EXPECT_GE(seconds, 0.9) << "the query gave up before its time-out";
}

// A server that answers UDP truncated sends the resolver to TCP, where it
// may hold the connection: every attempt still ends at its time-out (before,
// the TCP exchange waited for ever), and a proper TCP answer is taken.
TEST_F(ReputationTest, TruncatedAnswersAreAskedAgainOverTcpWithinTheBoundedWait) {
  using Tcp = TruncatingDnsPeer::Tcp;
  const struct {
    Tcp mode;
    const char* what;
    const char* answer;
    // With two attempts, a failing exchange makes two connections, while a good answer ends the
    // query after one. The slow answer sends its bytes 400 ms apart, less than the one-second
    // time-out, so a limit on each single read would never expire; the limit has to cover the
    // whole exchange.
    int connections;  // TCP connections: one per attempt
  } cases[] = {
      {Tcp::kAnswer, "answered over TCP", "127.0.0.2", 1},
      {Tcp::kRefused, "no TCP listener", "", 0},
      {Tcp::kSilent, "connection held silent", "", 2},
      {Tcp::kHalfLength, "half the length prefix", "", 2},
      {Tcp::kShortAnswer, "answer cut short", "", 2},
      {Tcp::kSlowAnswer, "answer a byte every 400 ms", "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new peer for each case starts its counters at zero, so the resolver must be pointed at it
    // again.
    TruncatingDnsPeer peer(c.mode);
    // Must come before UseServer, where std::stoi would throw on an empty text.
    ASSERT_NE("", peer.Server());
    UseServer(peer.Server(), 1, 2);
    KvGrayMailScanner::staticInit();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.answer, KvGrayMailScanner::queryQRV("192.0.2.10"));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 6.0) << "two attempts of one second each";
    EXPECT_GE(peer.UdpQueries(), 1);
    EXPECT_EQ(c.connections, peer.TcpConnections());
  }
}

// Keeps the default settings from SetUp, so no test server is involved; the machine must map
// localhost to 127.0.0.1.
TEST_F(ReputationTest, SystemResolverAnswersFromTheHostsFile) {
  std::string answer;
  EXPECT_TRUE(KvGrayMailScanner::LookupIPv4("localhost", &answer));
  EXPECT_EQ("127.0.0.1", answer);
}

TEST_F(ReputationTest, ReceivedChainThroughTheGatewaysIsQueried) {
  StartDns();
  KvGrayMailScanner::loadGatewayAddresses({"10.0.0.1"});
  KvGrayMailScanner scanner;
  struct Case {
    const char* name;
    std::vector<std::string> received;
    bool found;
    const char* sender;
    const char* answer;
    size_t relays;
  } cases[] = {
      {"listed sender", {Received("gw", "10.0.0.1"), Received("s", "192.0.2.10"), Received("t", "203.0.113.1")}, true,
       "192.0.2.10", "127.0.0.2", 3},
      {"unlisted sender", {Received("gw", "10.0.0.1"), Received("s", "192.0.2.99")}, true, "192.0.2.99", "", 2},
      {"internal", {Received("gw", "10.0.0.1")}, true, KvGrayMailScanner::kInternalIP, "", 1},
      {"no gateway", {Received("s", "192.0.2.10"), "by local"}, false, "", "untouched", 1},
  };
  for (Case& c : cases) {
    // The start values separate "not written" from "written empty": without a gateway the sender
    // is cleared but the answer stays as it was, whereas an unlisted or internal sender gets an
    // empty answer.
    std::string sender = "x", answer = "untouched";
    std::vector<std::string> relays;
    EXPECT_EQ(c.found, scanner.PostsiftItem(c.received, sender, answer, relays)) << c.name;
    EXPECT_EQ(c.sender, sender) << c.name;
    EXPECT_EQ(c.answer, answer) << c.name;
    EXPECT_EQ(c.relays, relays.size()) << c.name;
  }
}

TEST_F(ReputationTest, ThousandHopChainGivesAVerdict) {
  StartDns();
  KvGrayMailScanner::loadGatewayAddresses({"10.0.0.1"});
  std::vector<std::string> received = {Received("gw", "10.0.0.1"), Received("s", "192.0.2.10")};
  for (int i = 0; i < 998; ++i) received.push_back(Received("hop", "10.9." + std::to_string(i / 250) + "." +
                                                                      std::to_string(i % 250 + 1)));
  KvGrayMailScanner scanner;
  std::string sender, answer;
  std::vector<std::string> relays;
  EXPECT_TRUE(scanner.PostsiftItem(received, sender, answer, relays));
  EXPECT_EQ("192.0.2.10", sender);
  EXPECT_EQ("127.0.0.2", answer);
  // The two leading hops plus 998 make 1000, so the chain must not be cut short.
  EXPECT_EQ(1000u, relays.size());
}

}  // namespace
