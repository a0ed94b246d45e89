// domsim_main.cpp - the control program of the simulated server.
//
//   domsim setup <dir> [--mailboxes N] [--tasks a,b] [--hooks libx.so,...]
//   domsim start <dir> [--grace seconds]   the server in the foreground
//   domsim console <dir> "<command>"      one command to the running server
//   domsim deposit <dir> [--from a] [--to b,c] <file>...   through smtp
//   domsim demo [--keep] [--samples <folder>]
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
#include "program_runner.h"

#ifndef DOMSIM_SAMPLES_DIR
#define DOMSIM_SAMPLES_DIR "data/samples"
#endif

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: domsim setup <dir> [--mailboxes N] [--tasks a,b] [--hooks libx.so,...]\n"
               "       domsim start <dir> [--grace <seconds>]\n"
               "       domsim console <dir> \"<command>\"\n"
               "       domsim deposit <dir> [--from <address>] [--to <address>,...] <file>...\n"
               "       domsim demo [--keep] [--samples <folder>]\n");
  return 2;
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* cwd = getcwd(nullptr, 0);
  std::string absolute = std::string(cwd ? cwd : ".") + "/" + path;
  std::free(cwd);
  return absolute;
}

// Replaces this process by a program of the program folder, so that it
// runs under its own name.
int ExecProgram(const std::string& name, std::vector<std::string> args) {
  std::string path = domsim::ProgramRunner::OwnFolder() + "/" + name;
  args.insert(args.begin(), name);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  execv(path.c_str(), argv.data());
  std::perror(("domsim: cannot run " + path).c_str());
  return 1;
}

int Setup(int argc, char** argv) {
  if (argc < 3) return Usage();
  domsim::SetupOptions options;
  options.dataDirectory = Absolute(argv[2]);
  options.programFolder = domsim::ProgramRunner::OwnFolder();
  for (int i = 3; i < argc; ++i) {
    if (i + 1 >= argc) return Usage();
    if (std::strcmp(argv[i], "--mailboxes") == 0) {
      options.mailBoxes = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--tasks") == 0) {
      options.tasks = domsim::SplitCommaList(argv[++i]);
    } else if (std::strcmp(argv[i], "--hooks") == 0) {
      options.hooksGiven = true;
      options.hooks = domsim::SplitCommaList(argv[++i]);
    } else {
      return Usage();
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  if (command == "setup") return Setup(argc, argv);
  if (command == "start") {
    if (argc < 3) return Usage();
    std::vector<std::string> args = {Absolute(argv[2])};
    for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
    return ExecProgram("server", args);
  }
  if (command == "console") {
    if (argc != 4) return Usage();
    std::string answer, error;
    if (!domsim::ConsoleClient::Send(Absolute(argv[2]), argv[3], &answer, &error)) {
      std::fprintf(stderr, "domsim console: %s\n", error.c_str());
      return 1;
    }
    std::fputs(answer.c_str(), stdout);
    return 0;
  }
  if (command == "deposit") {
    if (argc < 4) return Usage();
    std::vector<std::string> args = {Absolute(argv[2])};
    for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
    return ExecProgram("smtp", args);
  }
  if (command == "demo") {
    domsim::DemoOptions options;
    options.programFolder = domsim::ProgramRunner::OwnFolder();
    options.samplesFolder = DOMSIM_SAMPLES_DIR;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--keep") == 0) {
        options.keep = true;
      } else if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) {
        options.samplesFolder = Absolute(argv[++i]);
      } else {
        return Usage();
      }
    }
    return domsim::DemoRunner::Run(options);
  }
  return Usage();
}
