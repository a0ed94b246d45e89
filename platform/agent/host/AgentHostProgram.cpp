// The agent host program (see AgentHostProgram.h).
#include "AgentHostProgram.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <vector>

#include "notes/oslib.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "qn/QnAgentHost.h"
#include "qn/QnPlugin.h"

namespace qn {
namespace {

// Takes the plug-in's task name from the name the program was started under, loads the matching
// library from the program's own folder and drives it through its module states. Run goes in a
// fixed order: task name, library, entry point, Notes runtime, then the ini file, which needs the
// data directory that the runtime reports. The host object comes last; its address is the handle
// the plug-in gets, and its command sink leads back into the plug-in's callback.
std::string OwnFolder() {
  char path[PATH_MAX] = {0};
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string text(path, static_cast<size_t>(length));
  // A program directly under the root gives an empty folder, and appending "/lib..." still makes a
  // correct path.
  return text.substr(0, text.find_last_of('/'));
}

// "/opt/x/ZRNHG" gives "zrnhg"; a null argument gives an empty name, which Run rejects.
std::string TaskNameOf(const char* argv0) {
  std::string name = argv0 != nullptr ? argv0 : "";
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

const char AgentHostProgram::kAgentInfoText[] = "5.0.0.1053 management agent host";

bool AgentHostProgram::EnsureProductIni(const std::string& dataDirectory, const std::string& task) {
  std::string folder = dataDirectory + "/zrn/hgagent";
  std::string file = folder + "/Product.ini";
  if (access(file.c_str(), F_OK) == 0) return true;
  // mkdir makes one level at a time, so the parent comes first. Its results are ignored: an
  // existing folder is fine, and a folder that could not be made shows when the write fails.
  mkdir((dataDirectory + "/zrn").c_str(), 0775);
  mkdir(folder.c_str(), 0775);
  return Qn_Write_Private_Profile_String("Execution", "Parameters", task.c_str(), file.c_str()) == 0;
}

int AgentHostProgram::Run(int argc, char** argv) {
  const std::string task = TaskNameOf(argc > 0 ? argv[0] : nullptr);
  const bool help = argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
  if (task.empty() || task == "hgagenthost") {
    fputs("The management agent host: copies of it named after a plug-in's task (zrnhg) run that plug-in.\n"
          "Start it with the console command load zrnhg.\n",
          help ? stdout : stderr);
    return help ? 0 : 2;
  }
  // Asked for help, the copy says how it runs and loads nothing.
  if (help) {
    printf("%s: the management agent task: reports this server to the management server and runs its\n"
           "commands. It runs inside the simulated server: start it with the console command\n"
           "  load %s [-debug [level]]\n"
           "(domsim console <data dir> \"load %s\"). It takes console commands as tell %s <quit>.\n"
           "The program loads lib%s.so from its own folder and hosts it as a management agent plug-in.\n",
           task.c_str(), task.c_str(), task.c_str(), task.c_str(), task.c_str());
    return 0;
  }
  const std::string library = OwnFolder() + "/lib" + task + ".so";
  // RTLD_NOW makes an unresolved function fail here, with a message, and not later in the middle
  // of a state.
  void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    fprintf(stderr, "agent host: cannot load %s: %s\n", library.c_str(), dlerror());
    return 2;
  }
  auto entry = reinterpret_cast<QN_PROLIBINFO_PROC>(dlsym(module, "PL_ProLibInfo"));
  if (entry == nullptr) {
    fprintf(stderr, "agent host: %s exports no PL_ProLibInfo\n", library.c_str());
    return 2;
  }
  if (NotesInitExtended(argc, argv) != NOERROR) {
    fprintf(stderr, "agent host: cannot start the Notes runtime (set NOTES_DATA_DIR)\n");
    return 2;
  }
  char data[MAXPATH] = {0};
  OSGetDataDirectory(data);
  // A missing ini file is only reported; the run goes on.
  if (!EnsureProductIni(data, task)) fprintf(stderr, "agent host: cannot write %s/zrn/hgagent/Product.ini\n", data);

  int exitCode = 0;
  {
    // The inner block destroys the host before NotesTerm ends the runtime.
    AgentHost host(kAgentInfoText, kCommandThreads);
    ProLibInfo info = {};
    entry(&host, &info);
    if (info.modMain == nullptr || info.cmdHandler == nullptr) {
      fprintf(stderr, "agent host: %s gave no callbacks\n", library.c_str());
      exitCode = 2;
    } else {
      QN_COMMAND_PROC handler = info.cmdHandler;
      // The function pointer is captured by value, because info is declared after host and is gone
      // before it.
      host.SetCommandSink([handler](uint32_t id, QN_MSG message, QN_MSG reply) { return handler(id, message, reply); });
      info.modMain(QN_STATE_ATTACH, nullptr);
      // A stop already requested during attach skips init, active and de-init, but detach still
      // follows.
      if (!host.StopRequested()) {
        info.modMain(QN_STATE_INIT, nullptr);
        // The first log-on; a failed one is retried by the plug-in's next
        // change of the connection settings.
        if (host.HasSettings() && host.LogOn() != 0) fprintf(stderr, "agent host: first log-on failed\n");
        info.modMain(QN_STATE_ACTIVE, nullptr);
        info.modMain(QN_STATE_DEINIT, nullptr);
      }
      // Stop joins the workers first, so no command handler is running on them when the plug-in
      // detaches.
      host.Stop();
      info.modMain(QN_STATE_DETACH, nullptr);
    }
  }
  NotesTerm();
  // The plug-in stays loaded: threads it left behind may still run its code.
  return exitCode;
}

}  // namespace qn
