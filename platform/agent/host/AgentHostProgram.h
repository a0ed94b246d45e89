// AgentHostProgram.h - the management agent host program: installed in the
// Domino program folder under the name of its plug-in's task (zrnhg), it is
// started with "load <task>" like any server task. It loads
// "lib<task>.so" from its own folder, keeps the host object
// (qn::AgentHost) the plug-in talks to, and drives the plug-in: its entry,
// the states attach, init, active, de-init and detach in turn, the first
// log-on after init, and the commands of the management server from its
// worker threads.
#ifndef PLATFORM_AGENT_AGENTHOSTPROGRAM_H
#define PLATFORM_AGENT_AGENTHOSTPROGRAM_H

#include <string>

namespace qn {

class AgentHostProgram {
 public:
  // The agent information text the host reports (id 2): the agent build
  // is its four characters from the seventh on.
  static const char kAgentInfoText[];
  static constexpr int kCommandThreads = 4;

  // Runs the agent; the process exit code.
  static int Run(int argc, char** argv);
  // Makes "<data>/zrn/hgagent/Product.ini" with the task's command line
  // when the installation left none. False when it cannot.
  static bool EnsureProductIni(const std::string& dataDirectory, const std::string& task);
};

}  // namespace qn

#endif  // PLATFORM_AGENT_AGENTHOSTPROGRAM_H
