// Tests of the virtual-size watchdog (with a scripted process source) and of
// the first-network-address walk over built interface lists.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <string.h>

#include <vector>

#include "KvProcessInfo.h"
#include "model_fixture.h"
#include "notes/osenv.h"

namespace {

// Answers a fixed virtual size and counts the questions.
class ScriptedSource : public CProcessInfo {
 public:
  // The counter belongs to the test and is written through the pointer. It must outlive the
  // source, so the tests declare it before the monitor.
  ScriptedSource(unsigned long bytes, int* asked) : bytes_(bytes), asked_(asked) {}
  bool GetProcessIdByName(const std::string&, std::vector<unsigned long>&) override { return false; }
  // The process id is ignored and the call always succeeds, so the outcome depends only on the
  // size given and on the monitor's own rules.
  bool GetVirtualSize(unsigned long, unsigned long& bytes) override {
    ++*asked_;
    bytes = bytes_;
    return true;
  }

 private:
  unsigned long bytes_;
  int* asked_;
};

using VSizeTest = ModelTest;

// Only the exact value "1" together with an enabled system turns the monitor on; "2" counts as
// off, just like "0".
TEST_F(VSizeTest, SwitchNeedsTheIniKeyAndA32BitSystem) {
  struct {
    const char* key;
    bool enabled;
    bool expected;
  } cases[] = {{"1", true, true}, {"1", false, false}, {"0", true, false}, {"2", true, false}};
  for (const auto& c : cases) {
    ASSERT_EQ(NOERROR, OSSetEnvironmentVariable("ZRKQ_ENABLE_VIRTUAL_MONITOR", c.key));
    KvVSizeMonitor monitor(new CNullPorcessInfo(), c.enabled);
    EXPECT_EQ(c.expected, static_cast<bool>(monitor)) << c.key << " " << c.enabled;
  }
  KvVSizeMonitor platform;  // x86-64: never on
  ASSERT_EQ(NOERROR, OSSetEnvironmentVariable("ZRKQ_ENABLE_VIRTUAL_MONITOR", "1"));
  EXPECT_FALSE(static_cast<bool>(platform));
}

// Both "0" and an empty setting fall back to 1900 megabytes. The limit itself is still allowed:
// 1900 is fine and 1901 is over, and with a limit of 100 the same holds for 100 and 101.
TEST_F(VSizeTest, LimitComesFromIniWith1900AsDefault) {
  struct {
    const char* limit;
    unsigned long megabytes;
    bool out;
  } cases[] = {{"0", 1900, false}, {"0", 1901, true}, {"100", 100, false}, {"100", 101, true}, {"", 2000, true}};
  for (const auto& c : cases) {
    ASSERT_EQ(NOERROR, OSSetEnvironmentVariable("ZRNVirtualSpaceSize", c.limit));
    int asked = 0;
    // Shifting by 20 turns megabytes into the bytes that the source reports; 1900 becomes
    // 1992294400.
    KvVSizeMonitor monitor(new ScriptedSource(c.megabytes << 20, &asked), true);
    EXPECT_EQ(c.out, monitor.OutOfVSizeMaximum()) << c.limit << " " << c.megabytes;
  }
  // This source delivers no usable size, and the monitor then reports no excess instead of asking
  // for a restart.
  KvVSizeMonitor nullSource(new CNullPorcessInfo(), true);
  EXPECT_FALSE(nullSource.OutOfVSizeMaximum());
}

// The time is passed in, so a day goes by without waiting. 100 seconds after the start nothing is
// asked; at 86400 the size is asked and that moment becomes the last check; another 86399 seconds
// later it is one second too early again.
TEST_F(VSizeTest, CheckRunsOncePerDay) {
  int asked = 0;
  KvVSizeMonitor monitor(new ScriptedSource(1, &asked), true);
  time_t start = monitor.GetLastCheck();
  EXPECT_EQ(0, monitor.CheckVSizePerDay(start + 100));
  EXPECT_EQ(0, asked);
  EXPECT_EQ(0, monitor.CheckVSizePerDay(start + 86400));
  EXPECT_EQ(1, asked);
  EXPECT_EQ(0, monitor.CheckVSizePerDay(start + 86400 + 86399));
  EXPECT_EQ(1, asked);
  EXPECT_EQ(start + 86400, monitor.GetLastCheck());
}

TEST_F(VSizeTest, FailedRestartCommandKeepsTheOldInstance) {
  // No simulated server runs here, so the console command cannot be given.
  ASSERT_EQ(NOERROR, OSSetEnvironmentVariable("ZRNVirtualSpaceSize", "1"));
  // 10 megabytes against a limit of 1, so the check does find an excess. The single question
  // proves that it ran, and the result 0 then comes from the failed command.
  int asked = 0;
  KvVSizeMonitor monitor(new ScriptedSource(10ul << 20, &asked), true);
  EXPECT_EQ(0, monitor.CheckVSizePerDay(monitor.GetLastCheck() + 86400));
  EXPECT_EQ(1, asked);
}

// A built interface list: names with one address each, in order.
class InterfaceList {
 public:
  void Add(const char* address) {
    // Each node is allocated by itself because the list links and address pointers point into it.
    // They stay valid when the vector grows and moves its elements.
    auto node = std::make_unique<Node>();
    // A null pointer stands for an interface without an address, which getifaddrs can also
    // deliver.
    if (address == nullptr) {
      node->item.ifa_addr = nullptr;
    } else if (strchr(address, ':')) {
      node->v6.sin6_family = AF_INET6;
      inet_pton(AF_INET6, address, &node->v6.sin6_addr);
      node->item.ifa_addr = reinterpret_cast<struct sockaddr*>(&node->v6);
    } else {
      node->v4.sin_family = AF_INET;
      inet_pton(AF_INET, address, &node->v4.sin_addr);
      node->item.ifa_addr = reinterpret_cast<struct sockaddr*>(&node->v4);
    }
    // The link is set before the new node is pushed, while back() is still the previous one. The
    // last node keeps the null link from its initialisation.
    if (!nodes_.empty()) nodes_.back()->item.ifa_next = &node->item;
    nodes_.push_back(std::move(node));
  }
  const struct ifaddrs* Head() const { return nodes_.empty() ? nullptr : &nodes_.front()->item; }

 private:
  struct Node {
    struct ifaddrs item = {};
    struct sockaddr_in v4 = {};
    struct sockaddr_in6 v6 = {};
  };
  std::vector<std::unique_ptr<Node>> nodes_;
};

TEST(FirstAddressTest, LoopbacksAreSkippedInListOrder) {
  struct {
    std::vector<const char*> addresses;
    bool found;
    const char* text;
    char isIPv6;
  } cases[] = {
      {{"127.0.0.1", "10.0.0.5"}, true, "10.0.0.5", 0},
      {{"127.0.0.1", "::1"}, false, "::1", 2},
      {{nullptr, "fe80::1", "192.168.1.2"}, true, "fe80::1", 1},
      {{}, false, "", 2},
  };
  for (const auto& c : cases) {
    InterfaceList list;
    for (const char* address : c.addresses) list.Add(address);
    char out[64];
    // The flag starts at 2, which is neither answer, so a 2 afterwards shows that it was not
    // written. The buffer is left unset, so the empty text for an empty list must come from the
    // function.
    char isIPv6 = 2;
    EXPECT_EQ(c.found, FirstAddressOf(list.Head(), out, sizeof(out), &isIPv6));
    EXPECT_STREQ(c.text, out);
    EXPECT_EQ(c.isIPv6, isIPv6);
  }
  char out[64];
  char isIPv6 = 0;
  GetFirstIPAddress(out, sizeof(out), &isIPv6);  // the real list: must not fail hard
  EXPECT_FALSE(GetFirstIPAddress(nullptr, 0, &isIPv6));
}

}  // namespace
