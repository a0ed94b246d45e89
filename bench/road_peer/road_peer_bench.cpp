// road_peer_bench - the whole road beside rspamd with clamd, on the same
// mails.
//
// BM_RoadPeer/<size>: one generated corpus (ROAD_PEER_MAILS mails, default
// 2,000, of about <size>; every 20th carries the EICAR test file as an
// attachment, every 10th clean one a small PDF) goes through both sides,
// alternating which goes first from one repetition to the next:
//   road  a fresh data directory made by "domsim setup <dir> --product"
//         (the shipped rules: virus, attachment, message-property and
//         content filters), zrnreal with ROAD_PEER_WORKERS scan threads
//         (default 4), the server started; the mails handed to one
//         "domsim deposit"; timed from the deposit to the last delivery.
//         CPU: the server and every process below it (router, zrnemf,
//         zrnreal, ...) from /proc, plus the deposit (wait4);
//   peer  rspamd (ROAD_PEER_WORKERS normal workers, every module that asks
//         DNS, the network or Redis off, local maps only) with its
//         antivirus module on clamd over a local socket, clamd's database
//         the signatures of the engine's pattern file; started once per
//         program; the mails sent by one rspamc, 2 x ROAD_PEER_WORKERS
//         requests at a time. CPU: rspamd's and clamd's processes from /proc
//         (rspamc's own is shown apart, peer_client_cpu_ms_per_mail).
// Both sides must find exactly the EICAR mails (the peer on a warm-up of the
// first 100 mails before any timing, both sides on every timed run);
// otherwise the benchmark fails. Items are the corpus's mails. Counters:
// mails per CPU second and per wall second of each side, cpu_ratio and
// wall_ratio (road / peer), and CPU ms per mail per process name
// (road_ms_<name>, peer_ms_<name>; a helper process that ended counts
// under the process that waited for it).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "corpus.h"
#include "peer_servers.h"
#include "process_cpu.h"
#include "road_server.h"

namespace {

using road_peer::Corpus;
using road_peer::PeerServers;
using road_peer::ProcessCpu;
using road_peer::RoadServer;
using Clock = std::chrono::steady_clock;

int Setting(const char* name, int fallback) {
  const char* text = getenv(name);
  return text && atoi(text) > 0 ? atoi(text) : fallback;
}

int Mails() { return Setting("ROAD_PEER_MAILS", 2000); }
int Workers() { return Setting("ROAD_PEER_WORKERS", 4); }

struct SideResult {
  std::string error;
  std::set<int> detected;
  double wallSeconds = 0;
  double clientCpuSeconds = 0;
  std::map<std::string, double> cpu;  // per process name
};

// The folder of the corpora, removed at exit.
struct CorpusFolder {
  std::string path;
  CorpusFolder() {
    char pattern[] = "/tmp/road-peer-mails-XXXXXX";
    if (mkdtemp(pattern)) path = pattern;
  }
  ~CorpusFolder() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
};

const Corpus& CorpusOf(size_t bytes, const std::string& tag) {
  static CorpusFolder folder;
  static std::map<size_t, std::unique_ptr<Corpus>> corpora;
  std::unique_ptr<Corpus>& corpus = corpora[bytes];
  if (!corpus) corpus.reset(new Corpus(folder.path, tag, Mails(), bytes));
  return *corpus;
}

std::string Describe(const std::set<int>& numbers) {
  std::string text;
  int shown = 0;
  for (int number : numbers) {
    if (++shown > 8) return text + " ...";
    text += " " + std::to_string(number);
  }
  return text.empty() ? " none" : text;
}

// What differs between what a side found and the infected mails.
std::string Differences(const char* side, const std::set<int>& found, const std::set<int>& infected) {
  std::set<int> missed, extra;
  for (int number : infected)
    if (!found.count(number)) missed.insert(number);
  for (int number : found)
    if (!infected.count(number)) extra.insert(number);
  if (missed.empty() && extra.empty()) return "";
  return std::string(side) + " found " + std::to_string(found.size()) + " of " + std::to_string(infected.size()) +
         " EICAR mails; missed:" + Describe(missed) + "; also:" + Describe(extra);
}

// The peer, started at its first use and stopped when the program ends.
PeerServers* Peer(const std::string& signatures, std::string* error) {
  static std::unique_ptr<PeerServers> peer;
  static std::string failure;
  if (!peer && failure.empty()) {
    peer.reset(new PeerServers(signatures, Workers()));
    if (!peer->Start(&failure)) peer.reset();
  }
  *error = failure;
  return peer.get();
}

// The engine's signatures, read from a data directory set up as the
// road's: clamd's database.
const std::string& Signatures() {
  static std::string signatures = RoadServer(1).EngineSignatures();
  return signatures;
}

SideResult RunRoad(const Corpus& corpus) {
  SideResult result;
  RoadServer road(Workers());
  if (road.Start()) {
    auto before = road.Cpu();
    Clock::time_point start = Clock::now();
    double deposit = 0;
    if (road.Deposit(corpus, &deposit) &&
        road.WaitDelivered(static_cast<int>(corpus.files().size()), 60 + static_cast<int>(corpus.files().size()))) {
      result.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
      result.cpu = ProcessCpu::Delta(road.Cpu(), before);
      result.cpu["smtp"] += deposit;
      result.detected = road.Detected(corpus);
    }
  }
  road.Stop();
  result.error = road.error();
  return result;
}

SideResult RunPeer(const Corpus& corpus, PeerServers* peer) {
  SideResult result;
  auto before = peer->Cpu();
  road_peer::PeerCheck check = peer->Check(corpus, corpus.files().size(), 2 * Workers());
  result.cpu = ProcessCpu::Delta(peer->Cpu(), before);
  result.error = check.error;
  result.detected = check.detected;
  result.wallSeconds = check.wallSeconds;
  result.clientCpuSeconds = check.clientCpuSeconds;
  return result;
}

// The peer's detections on the first 100 mails, before anything is timed
// (a warm-up of its workers too).
std::string CheckPeerFirst(const Corpus& corpus, PeerServers* peer) {
  const size_t kFirst = 100;
  road_peer::PeerCheck check = peer->Check(corpus, kFirst, 2 * Workers());
  if (!check.error.empty()) return check.error;
  std::set<int> infected;
  for (int number : corpus.infected())
    if (number < static_cast<int>(kFirst)) infected.insert(number);
  return Differences("rspamd + clamd", check.detected, infected);
}

void BM_RoadPeer(benchmark::State& state, size_t bytes, const char* tag) {
  static int runs = 0;
  const Corpus& corpus = CorpusOf(bytes, tag);
  if (!corpus.ok()) {
    state.SkipWithError("cannot write the mails");
    return;
  }
  if (Signatures().empty()) {
    state.SkipWithError("no pattern file of the virus-scan engine in a data directory set up with --product");
    return;
  }
  std::string error;
  PeerServers* peer = Peer(Signatures(), &error);
  if (!peer) {
    state.SkipWithError(("peer: " + error).c_str());
    return;
  }
  error = CheckPeerFirst(corpus, peer);
  if (!error.empty()) {
    state.SkipWithError(("before timing: " + error).c_str());
    return;
  }
  const double mails = static_cast<double>(corpus.files().size());
  for (auto _ : state) {
    SideResult road, peerSide;
    if (runs++ % 2 == 0) {
      road = RunRoad(corpus);
      if (road.error.empty()) peerSide = RunPeer(corpus, peer);
    } else {
      peerSide = RunPeer(corpus, peer);
      if (peerSide.error.empty()) road = RunRoad(corpus);
    }
    error = !road.error.empty() ? "road: " + road.error : !peerSide.error.empty() ? "peer: " + peerSide.error : "";
    if (error.empty()) error = Differences("the road", road.detected, corpus.infected());
    if (error.empty()) error = Differences("rspamd + clamd", peerSide.detected, corpus.infected());
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    double roadCpu = ProcessCpu::Total(road.cpu), peerCpu = ProcessCpu::Total(peerSide.cpu);
    state.SetIterationTime(road.wallSeconds + peerSide.wallSeconds);
    state.counters["road_mails_per_cpu_second"] = mails / roadCpu;
    state.counters["peer_mails_per_cpu_second"] = mails / peerCpu;
    state.counters["road_mails_per_wall_second"] = mails / road.wallSeconds;
    state.counters["peer_mails_per_wall_second"] = mails / peerSide.wallSeconds;
    state.counters["cpu_ratio"] = peerCpu / roadCpu;
    state.counters["wall_ratio"] = peerSide.wallSeconds / road.wallSeconds;
    state.counters["detections"] = static_cast<double>(road.detected.size());
    state.counters["peer_client_cpu_ms_per_mail"] = 1000 * peerSide.clientCpuSeconds / mails;
    for (const auto& entry : road.cpu)
      if (entry.second > 0) state.counters["road_ms_" + entry.first] = 1000 * entry.second / mails;
    for (const auto& entry : peerSide.cpu)
      if (entry.second > 0) state.counters["peer_ms_" + entry.first] = 1000 * entry.second / mails;
  }
  state.SetItemsProcessed(static_cast<int64_t>(mails) * state.iterations());
}

BENCHMARK_CAPTURE(BM_RoadPeer, 10KB, 10 * 1024, "peer10k")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoadPeer, 1KB, 1024, "peer1k")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
