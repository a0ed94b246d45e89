// program_runner.h - running the simulated server's programs from a driver.
//
// The control program and the end-to-end tests start the server, smtp and
// other programs of the program folder as real processes: they must carry
// their own names, because the hook and the console tell them apart by it.
#ifndef PLATFORM_SERVER_PROGRAM_RUNNER_H
#define PLATFORM_SERVER_PROGRAM_RUNNER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace domsim {

class ProgramRunner {
 public:
  // Starts `program` with argv[0] = its base name. Standard output and
  // error go to `outputFile` when given (appended), else are inherited;
  // standard input is /dev/null. Returns the pid or 0.
  static pid_t Start(const std::string& program, const std::vector<std::string>& args,
                     const std::string& outputFile = "");
  // Runs a program to its end, collecting standard output; returns its exit
  // code, or -1 when it could not run or was killed.
  static int Run(const std::string& program, const std::vector<std::string>& args, std::string* output);
  // Waits up to `timeoutMs` for the process to end; true and its exit code
  // when it did.
  static bool WaitFor(pid_t pid, int timeoutMs, int* exitCode);
  // The folder of the running executable.
  static std::string OwnFolder();
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_PROGRAM_RUNNER_H
