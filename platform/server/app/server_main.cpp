// server_main.cpp - the "server" program.
//
//   server <data dir> [--grace <seconds>] [--no-stdin]
//   server =<notes.ini> [--grace <seconds>] [--no-stdin]
//       runs the server of the data directory with its console
//   server =<notes.ini> -c "<console command>"
//       hands one command to the running server of that notes.ini, prints
//       the answer and ends
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console_socket.h"
#include "server_process.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: server <data dir>|=<notes.ini> [--grace <seconds>] [--no-stdin]\n"
               "       server =<notes.ini> -c \"<console command>\"\n");
  return 2;
}

std::string DataDirectoryOf(const std::string& argument) {
  if (argument.empty() || argument[0] != '=') return argument;
  std::string ini = argument.substr(1);
  size_t slash = ini.find_last_of('/');
  return slash == std::string::npos ? "." : ini.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  domsim::ServerOptions options;
  options.dataDirectory = DataDirectoryOf(argv[1]);
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
      std::string answer, error;
      if (!domsim::ConsoleClient::Send(options.dataDirectory, argv[i + 1], &answer, &error)) {
        std::fprintf(stderr, "server: %s\n", error.c_str());
        return 1;
      }
      std::fputs(answer.c_str(), stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--grace") == 0 && i + 1 < argc) {
      options.graceSeconds = std::atoi(argv[++i]);
      if (options.graceSeconds < 0) return Usage();
    } else if (std::strcmp(argv[i], "--no-stdin") == 0) {
      options.readStdin = false;
    } else {
      return Usage();
    }
  }
  domsim::ServerProcess server(options);
  return server.Run();
}
