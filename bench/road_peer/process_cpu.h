// process_cpu.h - CPU time of processes read from /proc, and child
// programs run to their end with the CPU they used.
#ifndef BENCH_ROAD_PEER_PROCESS_CPU_H
#define BENCH_ROAD_PEER_PROCESS_CPU_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace road_peer {

class ProcessCpu {
 public:
  // CPU seconds (user and system) per command name of the roots and every
  // process below them, each counted with its children already reaped
  // (a short-lived helper shows under the name of the process that
  // waited for it).
  static std::map<std::string, double> ByName(const std::vector<pid_t>& roots);
  static double Total(const std::map<std::string, double>& byName);
  // byName after minus before, name by name.
  static std::map<std::string, double> Delta(const std::map<std::string, double>& after,
                                             const std::map<std::string, double>& before);
};

struct ChildResult {
  int exitCode = -1;  // -1: could not run or killed
  double cpuSeconds = 0;
  std::string output;  // standard output and error
};

class ChildProgram {
 public:
  // Runs `program` (argv[0] its base name) to its end; its output and the
  // CPU it and its reaped children used (wait4).
  static ChildResult Run(const std::string& program, const std::vector<std::string>& args);
};

}  // namespace road_peer

#endif  // BENCH_ROAD_PEER_PROCESS_CPU_H
