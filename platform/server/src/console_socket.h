// console_socket.h - the server console's local socket.
//
// The running server listens on the Unix socket "<data dir>/.console.sock".
// A client (a second terminal, NSFRemoteConsole, the "server -c" program)
// connects, writes one command line ending in "\n", and reads the answer
// until the server closes the connection. One command per connection.
#ifndef PLATFORM_SERVER_CONSOLE_SOCKET_H
#define PLATFORM_SERVER_CONSOLE_SOCKET_H

#include <functional>
#include <string>

namespace domsim {

class ConsoleSocketServer {
 public:
  ConsoleSocketServer() = default;
  ~ConsoleSocketServer();
  ConsoleSocketServer(const ConsoleSocketServer&) = delete;
  ConsoleSocketServer& operator=(const ConsoleSocketServer&) = delete;

  // Binds and listens; a stale socket file left by a dead server is
  // replaced (the caller holds the data directory's server lock).
  // Returns false with `error` set on failure.
  bool Open(const std::string& socketPath, std::string* error);
  // The listening descriptor, for poll(); -1 when closed.
  int fd() const { return fd_; }
  // Accepts one waiting client, reads its command (bounded in size and
  // time), calls `handler` and writes its answer. Never blocks for long on
  // a client that sends nothing.
  void ServeOne(const std::function<std::string(const std::string&)>& handler);
  void Close();

  static std::string PathIn(const std::string& dataDirectory);

 private:
  int fd_ = -1;
  std::string path_;
};

class ConsoleClient {
 public:
  // Sends `command` to the server of `dataDirectory` and collects its
  // answer. Returns false with `error` set when no server answers.
  // A server that does not take the connection or does not answer within
  // `timeoutMs` ends the wait with a message in `error`.
  static bool Send(const std::string& dataDirectory, const std::string& command, std::string* answer,
                   std::string* error, int timeoutMs = 60000);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_CONSOLE_SOCKET_H
