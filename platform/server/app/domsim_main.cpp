// domsim_main.cpp - the control program of the simulated server.
//
//   domsim setup <dir> [--mailboxes N] [--tasks a,b] [--hooks libx.so,...] [--product]
//   domsim start <dir> [--grace seconds]   the server in the foreground
//   domsim console <dir> "<command>"      one command to the running server
//   domsim deposit <dir> [--from a] [--to b,c] <file>...   through smtp
//   domsim demo [--keep] [--samples <folder>]
//   domsim list <dir> <database>          the notes of a mail box or mail file
// "--help" after domsim or any sub-command prints its usage and exits 0.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console_socket.h"
#include "data_directory_setup.h"
#include "demo_runner.h"
#include "ini_file.h"
#include "mail_lister.h"
#include "notes/runtime.h"
#include "program_runner.h"

#ifndef DOMSIM_SAMPLES_DIR
// Used when the build defines no folder. The demo command passes it on as it stands, while a
// folder given with --samples goes through Absolute.
#define DOMSIM_SAMPLES_DIR "data/samples"
#endif
#ifndef DOMSIM_DEMO_RULES_DIR
#define DOMSIM_DEMO_RULES_DIR "data/demo"
#endif

namespace {

struct SubCommand {
  const char* name;
  const char* usage;
};

// The table is both the help text and the list of names main accepts. A new sub-command needs an
// entry here and a branch in main: without the entry, main answers with the usage before it
// reaches the branch.
const SubCommand kSubCommands[] = {
    {"setup",
     "domsim setup <dir> [--mailboxes N] [--tasks a,b] [--hooks libx.so,...] [--product]\n"
     "    makes a new data directory: notes.ini, names.nsf, mail boxes, mail files;\n"
     "    --product also runs the product's tasks (zrnemf, zrnreal) with the server"},
    {"start",
     "domsim start <dir> [--grace <seconds>] [--no-stdin]\n"
     "    runs the server in the foreground (console on the terminal; in the\n"
     "    background, or with --no-stdin, through domsim console)"},
    {"console",
     "domsim console <dir> \"<command>\"\n    hands one console command to the running server and prints its answer;\n"
     "    exit 0 when the command ran, 3 when the server says it failed (unknown\n"
     "    command, a task that cannot be loaded or is not running), 1 when no\n"
     "    server answers"},
    {"deposit",
     "domsim deposit <dir> [--from <address>] [--to <address>,...] [--notes | --as-file] [--paced N] <file>...\n"
     "    stores RFC 822 files (Notes mail sources with --notes) as mails in the server's mail box\n"
     "    (with --paced, one mail per commit at N mails per second)"},
    {"list",
     "domsim list <dir> <database>\n"
     "    lists the notes of a database (mail.box, mail/aable.nsf ...) with their main items"},
    {"demo", "domsim demo [--keep] [--samples <folder>]\n    a fresh server, the sample mails deposited and routed"},
};

// A null only prints the whole table; a name prints just its entry. The first printed entry gets
// "usage:", later ones six spaces, so that the commands line up.
void PrintUsage(FILE* out, const char* only) {
  bool first = true;
  for (const SubCommand& sub : kSubCommands) {
    if (only && std::strcmp(only, sub.name) != 0) continue;
    std::fprintf(out, "%s %s\n", first ? "usage:" : "      ", sub.usage);
    first = false;
  }
}

// domsim console's exit code for a command the server says failed.
constexpr int kCommandFailedExit = 3;

// Returns 2 so that callers can report wrong arguments with a single return. Help that was asked
// for goes through PrintUsage to stdout instead and exits 0.
int Usage(const char* only = nullptr) {
  PrintUsage(stderr, only);
  return 2;
}

// Looks at every argument, whatever its position, so a --help standing where a value or file name
// belongs also counts as a request for help.
bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  }
  return false;
}

// Puts the current directory before a relative path: "data" in /tmp becomes "/tmp/data". It is
// plain joining: "..", symbolic links and missing folders are left as they are.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  // With a null buffer getcwd allocates the result, hence the free below, which also accepts the
  // null of a failed call.
  char* cwd = getcwd(nullptr, 0);
  std::string absolute = std::string(cwd ? cwd : ".") + "/" + path;
  std::free(cwd);
  return absolute;
}

// Replaces this process by a program of the program folder, so that it
// runs under its own name.
int ExecProgram(const std::string& name, std::vector<std::string> args) {
  std::string path = domsim::ProgramRunner::OwnFolder() + "/" + name;
  // The name becomes argv[0]. It has to go in before the pointers are collected below, because
  // inserting moves the strings they point to.
  args.insert(args.begin(), name);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  // execv returns only when it fails. On success the new program keeps this process id and its
  // exit code becomes domsim's.
  execv(path.c_str(), argv.data());
  std::perror(("domsim: cannot run " + path).c_str());
  return 1;
}

// Returns 2 for wrong arguments, before anything is created, and 1 when the setup itself fails.
int Setup(int argc, char** argv) {
  if (argc < 3) return Usage("setup");
  domsim::SetupOptions options;
  options.dataDirectory = Absolute(argv[2]);
  options.programFolder = domsim::ProgramRunner::OwnFolder();
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--product") == 0) {
      options.product = true;
      continue;
    }
    // The options below each take a value, so one that comes last is refused here and the ++i in
    // the branches stays inside argv. --product takes none and is handled before this check.
    if (i + 1 >= argc) return Usage("setup");
    if (std::strcmp(argv[i], "--mailboxes") == 0) {
      char* end = nullptr;
      long count = std::strtol(argv[++i], &end, 10);
      // The end pointer refuses trailing text such as "4x". An empty value parses as 0 and an
      // overflowing one as the largest long, so the range check refuses both.
      if (*end != '\0' || count < 1 || count > 16) {
        std::fprintf(stderr, "domsim setup: --mailboxes takes a number from 1 to 16, not '%s'\n", argv[i]);
        return 2;
      }
      options.mailBoxes = static_cast<int>(count);
    } else if (std::strcmp(argv[i], "--tasks") == 0) {
      options.tasks = domsim::SplitCommaList(argv[++i]);
    } else if (std::strcmp(argv[i], "--hooks") == 0) {
      // Recorded apart from the list, so that a --hooks whose list is empty still differs from no
      // --hooks at all.
      options.hooksGiven = true;
      options.hooks = domsim::SplitCommaList(argv[++i]);
    } else {
      return Usage("setup");
    }
  }
  std::string error;
  std::vector<std::string> productFiles;
  if (!domsim::DataDirectorySetup::Run(options, &error, &productFiles)) {
    std::fprintf(stderr, "domsim setup: %s\n", error.c_str());
    return 1;
  }
  std::printf("Data directory %s is set up\n", options.dataDirectory.c_str());
  if (!productFiles.empty()) std::printf("Product databases and files created:\n");
  for (const std::string& line : productFiles) std::printf("  %s\n", line.c_str());
  return 0;
}

int List(int argc, char** argv) {
  if (argc != 4) return Usage("list");
  std::string dir = Absolute(argv[2]);
  std::string error;
  if (!domsim::DataDirectorySetup::CheckSetUp(dir, &error)) {
    std::fprintf(stderr, "domsim list: %s\n", error.c_str());
    return 1;
  }
  // The runtime takes its notes.ini as an argument starting with "=", so a small argv is built for
  // it instead of passing on domsim's own.
  std::string iniArg = "=" + dir + "/notes.ini";
  char program[] = "domsim";
  char* runtimeArgv[] = {program, &iniArg[0], nullptr};
  if (NotesInitExtended(2, runtimeArgv) != NOERROR) {
    std::fprintf(stderr, "domsim list: cannot start the Notes runtime on %s\n", dir.c_str());
    return 1;
  }
  std::string listing;
  bool ok = domsim::MailLister::List(argv[3], &listing, &error);
  // Ends the runtime before the result is looked at, so that success and failure both pass here.
  // The listing is a string of this function and can still be printed afterwards.
  NotesTerm();
  if (!ok) {
    std::fprintf(stderr, "domsim list: %s\n", error.c_str());
    return 1;
  }
  std::fputs(listing.c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    PrintUsage(stdout, nullptr);
    return 0;
  }
  // Names are checked before help is, so "domsim nosuch --help" prints the full usage to stderr
  // and returns 2, not 0.
  bool known = false;
  for (const SubCommand& sub : kSubCommands) known = known || command == sub.name;
  if (!known) return Usage();
  if (AsksForHelp(argc, argv)) {
    PrintUsage(stdout, command.c_str());
    return 0;
  }
  if (command == "list") return List(argc, argv);
  if (command == "setup") return Setup(argc, argv);
  if (command == "start") {
    if (argc < 3) return Usage("start");
    // The directory is made absolute here; the remaining arguments are handed over unchecked,
    // since the server program parses them itself.
    std::vector<std::string> args = {Absolute(argv[2])};
    for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
    return ExecProgram("server", args);
  }
  if (command == "console") {
    // The console command must arrive as one argument: an unquoted "tell router quit" makes argc 6
    // and gets the usage.
    if (argc != 4) return Usage("console");
    std::string answer, error;
    bool failed = false;
    if (!domsim::ConsoleClient::Send(Absolute(argv[2]), argv[3], &answer, &error, 60000, &failed)) {
      std::fprintf(stderr, "domsim console: %s\n", error.c_str());
      return 1;
    }
    std::fputs(answer.c_str(), stdout);
    // The answer is printed even when the server says the command failed, and only the exit code
    // tells the two apart. The 1 above means that the exchange itself did not succeed.
    return failed ? kCommandFailedExit : 0;
  }
  if (command == "deposit") {
    // Asks only for the directory and one more argument. Whether that is a file or a lone option
    // is left to smtp, which refuses a call without files.
    if (argc < 4) return Usage("deposit");
    std::vector<std::string> args = {Absolute(argv[2])};
    for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
    return ExecProgram("smtp", args);
  }
  if (command == "demo") {
    domsim::DemoOptions options;
    options.programFolder = domsim::ProgramRunner::OwnFolder();
    options.samplesFolder = DOMSIM_SAMPLES_DIR;
    options.rulesFolder = DOMSIM_DEMO_RULES_DIR;
    // Options start at index 2, as demo takes no directory. A --samples without a folder after it
    // fails the second condition and falls through to the usage.
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--keep") == 0) {
        options.keep = true;
      } else if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) {
        options.samplesFolder = Absolute(argv[++i]);
      } else {
        return Usage("demo");
      }
    }
    return domsim::DemoRunner::Run(options);
  }
  // Reached only by a name that is in kSubCommands but has no branch above.
  return Usage();
}
