// task_loader.cpp - loading a task library and calling its entry point.
#include "task_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "console_command.h"
#include "notes/runtime.h"
#include "program_runner.h"

namespace domsim {
namespace {

typedef uint16_t (*MainEntryPointFunction)(void* module, int argc, char** argv, uint32_t* restartBlock);

// What "<task> --help" prints: a task program is started by the server's
// console, never by hand, so the help says how to load it and what it
// takes from the console.
struct TaskHelp {
  const char* task;
  const char* what;       // one line
  const char* arguments;  // after "load <task>", or empty
  const char* tells;      // words of "tell <task> ...", or empty
};

const TaskHelp kTaskHelp[] = {
    {"zrnreal", "the real-time mail scan task: scans every new mail before the router delivers it", "[-debug [level]]",
     "status | reload | restart | quit"},
    {"zrndbs", "the database scan task: one scan run per load, then it ends",
     "[-debug [level]] [-manual <database> ... | -schedule <DocID>]", "quit"},
    {"zrnemf", "the event filter task: routes the hook's events to the scan queues", "[-debug [level]]",
     "restart | quit"},
    {"zrnzelk", "the sandbox analysis task: hands parked files to the sandbox-analysis server", "[-debug [level]]",
     "status | forcereprocess | quit"},
    {"zrnupd", "the update task", "[-debug [level]] [-schedule <DocID> | -hgagent | -realtime]", "quit"},
    {"zrnmon", "the monitor task", "[-debug [level]]", "quit"},
    {"zrnsch", "the scheduler task", "[-debug [level]]", "quit"},
    {"zrnhg", "the management agent task", "[-debug [level]]", "quit"},
};

void PrintTaskHelp(const std::string& task) {
  const TaskHelp* help = nullptr;
  for (const TaskHelp& entry : kTaskHelp) {
    if (task == entry.task) help = &entry;
  }
  std::printf("%s: %s.\n", task.c_str(), help ? help->what : "a server task of the simulated server");
  std::printf("It runs inside the simulated server: start it with the console command\n");
  const char* arguments = help ? help->arguments : "[arguments]";
  std::printf("  load %s%s%s\n", task.c_str(), *arguments ? " " : "", arguments);
  std::printf("(domsim console <data dir> \"load %s\", or domsim setup --tasks %s).\n", task.c_str(), task.c_str());
  std::printf("It takes console commands as tell %s <%s>.\n", task.c_str(), help ? help->tells : "text");
  std::printf("The program loads lib%s.so from its own folder and calls its MainEntryPoint.\n", task.c_str());
}

}  // namespace

std::string TaskLoader::TaskNameOf(const char* argv0) {
  std::string name = argv0 ? argv0 : "";
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  return ToLowerAscii(name);
}

int TaskLoader::Run(int argc, char** argv) {
  std::string task = TaskNameOf(argc > 0 ? argv[0] : nullptr);
  if (task == "taskloader") {
    // Run under its own name it loads nothing: it is copied under each task's name.
    bool help = argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    std::fputs(
        "The task loader of the simulated server: copies of it named after a task\n"
        "(zrnreal, simtask ...) run that task. Start a task with the console command\n"
        "load <task>, or list it in domsim setup --tasks.\n",
        help ? stdout : stderr);
    return help ? 0 : 2;
  }
  if (!ConsoleCommandParser::IsValidTaskName(task)) {
    std::fprintf(stderr, "loader: invalid task name '%s'\n", task.c_str());
    return 2;
  }
  // Only the first argument is looked at: a task's own arguments may follow
  // the data directory's "=<notes.ini>".
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintTaskHelp(task);
    return 0;
  }
  // A first argument "=<notes.ini>" names the data directory for the
  // runtime; the task itself sees only its own arguments.
  std::vector<char*> runtimeArgs(argv, argv + argc);
  std::vector<char*> taskArgs;
  taskArgs.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    if (i == 1 && argv[i][0] == '=') continue;
    taskArgs.push_back(argv[i]);
  }
  taskArgs.push_back(nullptr);
  int taskArgc = static_cast<int>(taskArgs.size()) - 1;

  std::string library = ProgramRunner::OwnFolder() + "/lib" + task + ".so";
  void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "loader: cannot load %s: %s\n", library.c_str(), dlerror());
    return 2;
  }
  auto entry = reinterpret_cast<MainEntryPointFunction>(dlsym(module, "MainEntryPoint"));
  if (!entry) {
    std::fprintf(stderr, "loader: %s exports no MainEntryPoint\n", library.c_str());
    return 2;
  }
  STATUS status = NotesInitExtended(argc, runtimeArgs.data());
  if (status != NOERROR) {
    std::fprintf(stderr, "loader: cannot start the Notes runtime for %s (status %u); set NOTES_DATA_DIR\n",
                 task.c_str(), status);
    return 2;
  }
  uint32_t restartBlock[kRestartBlockWords];
  std::memset(restartBlock, 0, sizeof restartBlock);
  uint16_t result;
  do {
    result = entry(module, taskArgc, taskArgs.data(), restartBlock);
  } while (result == kRestartRequest);
  NotesTerm();
  // The library stays loaded: threads it left behind may still run code
  // of it until the process ends.
  return result == 0 ? 0 : 1;
}

}  // namespace domsim
