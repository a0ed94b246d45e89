// road_server.h - our side of the road benchmark: a simulated server on a
// fresh data directory made by "domsim setup <dir> --product" (the hook in
// every process, zrnemf and zrnreal with the shipped rules), mail handed
// in by "domsim deposit" and delivered to the mail file.
#ifndef BENCH_ROAD_PEER_ROAD_SERVER_H
#define BENCH_ROAD_PEER_ROAD_SERVER_H

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "corpus.h"

namespace road_peer {

class RoadServer {
 public:
  // Sets the data directory up, attaches this process to it as a Notes
  // runtime and sets zrnreal's scan threads.
  explicit RoadServer(int scanThreads);
  ~RoadServer();
  RoadServer(const RoadServer&) = delete;
  RoadServer& operator=(const RoadServer&) = delete;
  const std::string& error() const { return error_; }
  const std::string& dir() const { return dir_; }
  // Starts the server; true once zrnemf and zrnreal take mail and the
  // database scan zrnreal hands held mail to at its start has finished.
  bool Start();
  // One deposit of all the corpus's files; the CPU of the deposit.
  bool Deposit(const Corpus& corpus, double* cpuSeconds);
  // Waits until `count` mails are in Alice's mail file.
  bool WaitDelivered(int count, int timeoutSeconds);
  // The mail numbers the detection log names with a virus found.
  std::set<int> Detected(const Corpus& corpus) const;
  // The ClamAV signature lines of the virus-scan engine's main pattern
  // file as installed in the data directory (the highest-numbered one);
  // empty when there is none.
  std::string EngineSignatures() const;
  // CPU seconds per process name of the server and its tasks.
  std::map<std::string, double> Cpu() const;
  void Stop();

 private:
  void Fail(const std::string& error);
  bool TakesMail() const;
  bool StartUpScanDone() const;

  std::string dir_;
  std::string error_;
  bool runtime_ = false;
  pid_t server_ = 0;
};

}  // namespace road_peer

#endif  // BENCH_ROAD_PEER_ROAD_SERVER_H
