// demo_runner.h - "domsim demo": the whole road of the sample mails, start to stop.
//
// A fresh temporary data directory is set up with the product installed
// (the hook, zrnemf and zrnreal) and the demo's own rules added (data/demo),
// the server started in the background, the sample mails (data/samples and
// those of demo_samples.h) deposited through the smtp program, and for each
// mail what happened is printed once it has settled: delivered, cleaned and
// delivered, quarantined, blocked, delayed, waiting for approval, with its
// detection-log entries. Then the server is told to quit and the demo ends
// on its own; the data directory is removed unless asked to keep it.
#ifndef PLATFORM_SERVER_DEMO_RUNNER_H
#define PLATFORM_SERVER_DEMO_RUNNER_H

#include <string>

namespace domsim {

struct DemoOptions {
  std::string programFolder;
  std::string samplesFolder;
  std::string rulesFolder;  // data/demo: notes added to the product databases
  bool keep = false;        // keep the data directory for a look afterwards
};

class DemoRunner {
 public:
  // Returns the exit code of "domsim demo".
  static int Run(const DemoOptions& options);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_DEMO_RUNNER_H
