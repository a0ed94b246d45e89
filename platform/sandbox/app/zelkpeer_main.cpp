// zelkpeer - runs the test sandbox-analysis server from a shell (for
// benchmarks and manual runs): makes a CA and a server certificate in the
// folder, listens on a loopback port and serves until its standard input
// closes or it gets SIGTERM.
//
//   zelkpeer <folder> <api key> [port]
// prints "port <n>" and "ca <folder>/ca.pem" once it listens.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zelkpeer/analysis_peer.h"

namespace {
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  const bool help = argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
  if (help || argc < 3) {
    std::fputs(
        "usage: zelkpeer <folder> <api key> [port]\n"
        "  The test sandbox-analysis server: makes a CA and a server certificate in the\n"
        "  folder, listens on a loopback port (HTTPS), prints \"port <n>\" and \"ca <file>\",\n"
        "  and serves until its standard input closes or it gets SIGTERM.\n",
        help ? stdout : stderr);
    return help ? 0 : 2;
  }
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  zelkpeer::Certificates certificates;
  std::string error;
  if (!zelkpeer::MakeCertificates(argv[1], false, &certificates, &error)) {
    std::fprintf(stderr, "zelkpeer: %s\n", error.c_str());
    return 1;
  }
  zelkpeer::AnalysisPeer peer;
  if (!peer.Start(certificates, argv[2], argc > 3 ? std::atoi(argv[3]) : 0, &error)) {
    std::fprintf(stderr, "zelkpeer: %s\n", error.c_str());
    return 1;
  }
  std::printf("port %d\nca %s\n", peer.Port(), certificates.caFile.c_str());
  std::fflush(stdout);
  while (!g_stop) {
    pollfd in = {0, POLLIN, 0};
    if (poll(&in, 1, 200) > 0) {
      char buffer[256];
      if (read(0, buffer, sizeof buffer) <= 0) break;
    }
  }
  peer.Stop();
  return 0;
}
