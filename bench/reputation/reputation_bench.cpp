// Email-reputation queries per second against rbldnsd (Debian package
// rbldnsd) on a loopback port, at 1 and 5 threads: the product's query
// (KvGrayMailScanner::queryQRV: query name built from the address bytes,
// res_nquery on a resolver state of the thread's own, the first IPv4 address
// of the answer) beside res_nquery alone with a prepared state, the same
// query names, the same server and the same answer parsing. Half the
// addresses are listed, half not (an NXDOMAIN answer).
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <resolv.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "KvGrayMailScanner.h"
#include "rbldnsd_peer.h"

using ZRKQ::KvGrayMailScanner;

namespace {

const int kAddresses = 64;
RbldnsdPeer* g_dns = nullptr;

std::string Address(int i) { return "198.51." + std::to_string(100 + (i & 1)) + "." + std::to_string(i / 2 + 1); }

void ProductQuery(benchmark::State& state) {
  int i = state.thread_index() * 7, listed = 0;
  for (auto _ : state) {
    std::string answer = KvGrayMailScanner::queryQRV(Address(i++ % kAddresses));
    listed += !answer.empty();
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["listed"] = benchmark::Counter(listed, benchmark::Counter::kAvgIterations);
}

// res_nquery with a state of its own per thread, on the names the product
// builds, keeping the first IPv4 address of the answer as the product does.
void ResNquery(benchmark::State& state) {
  struct __res_state resolver;
  memset(&resolver, 0, sizeof resolver);
  res_ninit(&resolver);
  sockaddr_in server;
  memset(&server, 0, sizeof server);
  server.sin_family = AF_INET;
  server.sin_port = htons(g_dns->Port());
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  resolver.nscount = 1;
  resolver.nsaddr_list[0] = server;
  resolver.retrans = 2;
  resolver.retry = 2;
  resolver.options &= ~(RES_DNSRCH | RES_DEFNAMES);
  std::vector<std::string> names;
  for (int i = 0; i < kAddresses; ++i) names.push_back(KvGrayMailScanner::ReputationQueryName(Address(i)));
  int i = state.thread_index() * 7, listed = 0;
  unsigned char reply[NS_PACKETSZ * 4];
  for (auto _ : state) {
    int length = res_nquery(&resolver, names[i++ % kAddresses].c_str(), ns_c_in, ns_t_a, reply, sizeof reply);
    ns_msg message;
    if (length < 0 || ns_initparse(reply, length, &message) != 0) continue;
    for (int r = 0; r < ns_msg_count(message, ns_s_an); ++r) {
      ns_rr record;
      if (ns_parserr(&message, ns_s_an, r, &record) != 0) break;
      if (ns_rr_type(record) != ns_t_a || ns_rr_rdlen(record) != 4) continue;
      char text[INET_ADDRSTRLEN];
      listed += inet_ntop(AF_INET, ns_rr_rdata(record), text, sizeof text) != nullptr;
      break;
    }
  }
  res_nclose(&resolver);
  state.SetItemsProcessed(state.iterations());
  state.counters["listed"] = benchmark::Counter(listed, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(ProductQuery)->Name("reputation/product")->UseRealTime()->Threads(1)->Threads(5);
BENCHMARK(ResNquery)->Name("reputation/res_nquery")->UseRealTime()->Threads(1)->Threads(5);

int main(int argc, char** argv) {
  char folder[] = "/tmp/reputation-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  RbldnsdPeer dns;
  std::string error;
  if (!dns.Start(std::string(folder) + "/zones", {{"zrxy.erep.test", "ip4set", {"198.51.100.0/24 :127.0.0.2:listed"}}},
                 &error)) {
    std::fprintf(stderr, "reputation benchmark: %s\n", error.c_str());
    return 1;
  }
  g_dns = &dns;
  KvGrayMailScanner::SetAccessLabel("zrxy");
  KvGrayMailScanner::SetZone("erep.test");
  ZRKQ::ReputationResolverConfig config;
  config.useServer = true;
  config.serverAddress = "127.0.0.1";
  config.serverPort = dns.Port();
  KvGrayMailScanner::SetResolverConfig(config);
  KvGrayMailScanner::staticInit();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dns.Stop();
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
  return 0;
}
