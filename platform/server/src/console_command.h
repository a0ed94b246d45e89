// console_command.h - parsing of the simulated server's console commands.
//
// The console accepts what an administrator types at a Domino console and
// what tasks send through NSFRemoteConsole: "load <task> [args]",
// "tell <task> <text>", "quit"/"exit", "show tasks", "show stat [facility]",
// "restart task <task>" and "help". Verbs may be abbreviated the way the
// Domino console allows ("lo", "te", "sh ta"). Parsing never touches the
// system; the server decides what to do with a parsed command.
#ifndef PLATFORM_SERVER_CONSOLE_COMMAND_H
#define PLATFORM_SERVER_CONSOLE_COMMAND_H

#include <string>
#include <vector>

namespace domsim {

enum class ConsoleVerb {
  kEmpty,        // blank line: nothing to do
  kLoad,         // start a task process
  kTell,         // hand a text to a task's console queue
  kQuit,         // stop the server
  kShowTasks,    // the status-line table
  kShowStat,     // statistics, optionally of one facility
  kRestartTask,  // quit a task, then load it again
  kHelp,
  kInvalid,  // error holds the console's answer
};

struct ConsoleCommand {
  ConsoleVerb verb = ConsoleVerb::kEmpty;
  std::string task;               // lower-cased task name (load, tell, restart)
  std::string text;               // tell: the text after the task name, as typed
  std::vector<std::string> args;  // load: the task's arguments
  std::string facility;           // show stat: facility, empty for all
  std::string error;              // kInvalid: the text the console answers
};

class ConsoleCommandParser {
 public:
  // Parses one console line. Never fails: a line it cannot use comes back
  // as kInvalid with a Domino-style error text.
  static ConsoleCommand Parse(const std::string& line);

  // True for a name that may become a program file name: 1 to 32 letters,
  // digits, '_' or '-'. Keeps console input from naming paths.
  static bool IsValidTaskName(const std::string& name);

  // Splits at blanks; double quotes group words and are removed.
  static std::vector<std::string> SplitWords(const std::string& text);
};

// Upper-cases ASCII letters (queue names are "MQ$" + upper-cased task name).
std::string ToUpperAscii(std::string text);
std::string ToLowerAscii(std::string text);
// The console queue of a task: "MQ$" followed by the upper-cased name.
std::string ConsoleQueueName(const std::string& task);

}  // namespace domsim

#endif  // PLATFORM_SERVER_CONSOLE_COMMAND_H
