// server_main.cpp - the "server" program.
//
// Run through "domsim start"; its usage names that command.
//   server <data dir> [--grace <seconds>] [--no-stdin]
//   server =<notes.ini> [--grace <seconds>] [--no-stdin]
//       runs the server of the data directory with its console
//   server =<notes.ini> -c "<console command>"
//       hands one command to the running server of that notes.ini, prints
//       the answer and ends
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console_socket.h"
#include "server_process.h"

namespace {

const char* kUsage =
    "usage: domsim start <data dir> [--grace <seconds>] [--no-stdin]\n"
    "  Runs the server of the data directory in the foreground; its console reads\n"
    "  commands from the terminal (type help). --no-stdin: no console on standard\n"
    "  input (started in the background it reads none anyway); give commands with\n"
    "  domsim console <data dir> \"<command>\". --grace: seconds the tasks get to\n"
    "  stop at quit (default 10).\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// A whole non-negative number of seconds, or -1.
int ParseSeconds(const char* text) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 86400) return -1;
  return static_cast<int>(value);
}

std::string DataDirectoryOf(const std::string& argument) {
  if (argument.empty() || argument[0] != '=') return argument;
  std::string ini = argument.substr(1);
  size_t slash = ini.find_last_of('/');
  return slash == std::string::npos ? "." : ini.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (argc < 2 || argv[1][0] == '-') return Usage();
  domsim::ServerOptions options;
  options.dataDirectory = DataDirectoryOf(argv[1]);
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
      std::string answer, error;
      bool failed = false;
      if (!domsim::ConsoleClient::Send(options.dataDirectory, argv[i + 1], &answer, &error, 60000, &failed)) {
        std::fprintf(stderr, "server: %s\n", error.c_str());
        return 1;
      }
      std::fputs(answer.c_str(), stdout);
      return failed ? 3 : 0;  // 3: the server says the command failed, as domsim console
    }
    if (std::strcmp(argv[i], "--grace") == 0 && i + 1 < argc) {
      options.graceSeconds = ParseSeconds(argv[++i]);
      if (options.graceSeconds < 0) {
        std::fprintf(stderr, "domsim start: --grace takes a whole number of seconds, not '%s'\n", argv[i]);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--no-stdin") == 0) {
      options.readStdin = false;
    } else {
      return Usage();
    }
  }
  domsim::ServerProcess server(options);
  return server.Run();
}
