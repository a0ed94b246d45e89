// peer_servers.h - the peer of the road benchmark: Debian's rspamd with its
// antivirus module on Debian's clamd, both run from a temporary folder and
// offline (no module that asks the network or DNS, no remote map, no
// Redis); clamd's only database holds the signatures of the virus-scan
// engine's pattern file.
#ifndef BENCH_ROAD_PEER_PEER_SERVERS_H
#define BENCH_ROAD_PEER_PEER_SERVERS_H

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "corpus.h"

namespace road_peer {

struct PeerCheck {
  std::set<int> detected;    // mail numbers rspamd marked CLAM_VIRUS
  int answered = 0;          // mails rspamd gave a result for
  double wallSeconds = 0;    // rspamc's run
  double clientCpuSeconds = 0;
  std::string error;
};

class PeerServers {
 public:
  // `signatures`: ClamAV signature lines (.ndb) for clamd's database.
  PeerServers(const std::string& signatures, int workers);
  ~PeerServers();
  PeerServers(const PeerServers&) = delete;
  PeerServers& operator=(const PeerServers&) = delete;
  // Starts clamd and rspamd and waits until rspamd's workers run on their
  // compiled regular expressions and a first mail passed.
  bool Start(std::string* error);
  // rspamc over the first `count` files of the corpus, `parallel`
  // requests at a time.
  PeerCheck Check(const Corpus& corpus, size_t count, int parallel) const;
  // CPU seconds per process name of rspamd's and clamd's processes.
  std::map<std::string, double> Cpu() const;
  void Stop();

 private:
  bool WriteConfiguration(std::string* error);
  bool ClamdAnswers() const;
  int LoadedWorkers() const;

  std::string signatures_;
  int workers_;
  std::string dir_;
  std::string scratch_;  // clamd's temporary folder, on a memory filesystem when there is one
  int port_ = 0;
  pid_t clamd_ = 0;
  pid_t rspamd_ = 0;
};

}  // namespace road_peer

#endif  // BENCH_ROAD_PEER_PEER_SERVERS_H
