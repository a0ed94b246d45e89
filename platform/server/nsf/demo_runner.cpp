// demo_runner.cpp - the README's main command.
#include "demo_runner.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

#include "console_socket.h"
#include "data_directory_setup.h"
#include "mail_tracker.h"
#include "notes/runtime.h"
#include "program_runner.h"

namespace domsim {
namespace {

std::vector<std::string> SampleFiles(const std::string& folder) {
  std::vector<std::string> files;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return files;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0) files.push_back(folder + "/" + name);
  }
  closedir(dir);
  std::sort(files.begin(), files.end());
  return files;
}

bool WaitUntil(int timeoutMs, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

int DemoRunner::Run(const DemoOptions& options) {
  char pattern[] = "/tmp/domsim_demo_XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("domsim demo: mkdtemp");
    return 1;
  }
  std::string dir = pattern;
  std::printf("Data directory: %s\n", dir.c_str());
  SetupOptions setup;
  setup.dataDirectory = dir;
  setup.programFolder = options.programFolder;
  std::string error;
  if (!DataDirectorySetup::Run(setup, &error)) {
    std::fprintf(stderr, "domsim demo: setup failed: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::string> samples = SampleFiles(options.samplesFolder);
  if (samples.empty()) {
    std::fprintf(stderr, "domsim demo: no sample mails (*.eml) in %s\n", options.samplesFolder.c_str());
    return 1;
  }
  std::string serverOutput = dir + "/server.out";
  pid_t server =
      ProgramRunner::Start(options.programFolder + "/server", {dir, "--no-stdin", "--grace", "5"}, serverOutput);
  int exitCode = 0;
  std::string answer;
  bool up = server != 0 && WaitUntil(10000, [&] {
              std::string ignored;
              return ConsoleClient::Send(dir, "show tasks", &answer, &ignored);
            });
  if (!up) {
    std::fprintf(stderr, "domsim demo: the server did not start (see %s)\n", serverOutput.c_str());
    if (server) kill(server, SIGKILL);
    return 1;
  }
  std::printf("Server started (pid %d); depositing %zu sample mails through the smtp process\n",
              static_cast<int>(server), samples.size());
  std::vector<std::string> smtpArgs = {dir};
  smtpArgs.insert(smtpArgs.end(), samples.begin(), samples.end());
  std::string deposited;
  ProgramRunner::Run(options.programFolder + "/smtp", smtpArgs, &deposited);

  std::string iniArg = "=" + dir + "/notes.ini";
  char program[] = "domsim";
  char* argv[] = {program, &iniArg[0], nullptr};
  if (NotesInitExtended(2, argv) != NOERROR) {
    std::fprintf(stderr, "domsim demo: cannot open the data directory\n");
    exitCode = 1;
  } else {
    MailTracker tracker(dir);
    if (!WaitUntil(10000, [&] { return tracker.RouterIsIdle(); })) {
      std::printf("The router did not finish within 10 seconds\n");
      exitCode = 1;
    }
    std::printf("\n%-26s %s\n", "Mail", "Where it ended");
    std::istringstream lines(deposited);
    std::string line;
    std::vector<std::string> stored;
    while (std::getline(lines, line)) {
      // "<file>\t<message id>\t<mail box>\t<note id>"
      size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      std::string file = line.substr(0, tab);
      std::string messageId = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
      stored.push_back(file);
      std::printf("%-26s %s\n", BaseName(file).c_str(), tracker.Locate(messageId).Describe().c_str());
    }
    for (const std::string& file : samples) {
      if (std::find(stored.begin(), stored.end(), file) == stored.end()) {
        std::printf("%-26s refused by the smtp process (not deposited)\n", BaseName(file).c_str());
      }
    }
    NotesTerm();
  }
  std::printf("\nStopping the server\n");
  ConsoleClient::Send(dir, "quit", &answer, &error);
  int serverExit = -1;
  if (!ProgramRunner::WaitFor(server, 20000, &serverExit)) {
    std::fprintf(stderr, "domsim demo: the server did not stop; killed\n");
    kill(server, SIGKILL);
    ProgramRunner::WaitFor(server, 2000, &serverExit);
    exitCode = 1;
  }
  if (options.keep) {
    std::printf("Kept the data directory %s (server console in server.out)\n", dir.c_str());
  } else {
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  return exitCode;
}

}  // namespace domsim
