// demo_runner.h - "domsim demo": the whole road of the sample mails, start to stop.
//
// A fresh temporary data directory is set up, the server started in the
// background, the sample mails deposited through the smtp program, the
// router waited for, and for each mail the place it ended is printed
// (mail files, dead, held). Then the server is told to quit and the demo
// ends on its own; the data directory is removed unless asked to keep it.
#ifndef PLATFORM_SERVER_DEMO_RUNNER_H
#define PLATFORM_SERVER_DEMO_RUNNER_H

#include <string>

namespace domsim {

struct DemoOptions {
  std::string programFolder;
  std::string samplesFolder;
  bool keep = false;  // keep the data directory for a look afterwards
};

class DemoRunner {
 public:
  // Returns the exit code of "domsim demo".
  static int Run(const DemoOptions& options);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_DEMO_RUNNER_H
