// console_socket.h - the server console's local socket.
//
// The running server listens on the Unix socket "<data dir>/.console.sock".
// A client (a second terminal, NSFRemoteConsole, the "server -c" program)
// connects, writes one command line ending in "\n", and reads the answer
// until the server closes the connection. One command per connection. The
// client side is the shared console wire (platform/notes/wire).
#ifndef PLATFORM_SERVER_CONSOLE_SOCKET_H
#define PLATFORM_SERVER_CONSOLE_SOCKET_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>

namespace domsim {

// One accepted client whose command was read: the server answers it at once
// or keeps it while a task works on the command. The connection closes when
// the answer is written or the object goes away.
class ConsoleConnection {
 public:
  ConsoleConnection() = default;
  ConsoleConnection(int fd, std::string command) : fd_(fd), command_(std::move(command)) {}
  ~ConsoleConnection();
  ConsoleConnection(ConsoleConnection&& other) noexcept;
  ConsoleConnection& operator=(ConsoleConnection&& other) noexcept;
  ConsoleConnection(const ConsoleConnection&) = delete;
  ConsoleConnection& operator=(const ConsoleConnection&) = delete;

  bool valid() const { return fd_ >= 0; }
  const std::string& command() const { return command_; }
  // The client's process id (SO_PEERCRED), 0 when unknown.
  pid_t peer() const { return peer_; }
  // True when the client asked for the command's status (the wire's
  // status request).
  bool wantsStatus() const { return wantsStatus_; }
  // Writes the answer (after its status line when the client asked for
  // one) and closes the connection.
  void Reply(const std::string& answer, bool failed = false);

 private:
  friend class ConsoleSocketServer;
  int fd_ = -1;
  std::string command_;  // the line, without "\n"
  pid_t peer_ = 0;
  bool wantsStatus_ = false;
};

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
  // Accepts one waiting client and reads its command (bounded in size and
  // time: a client that sends nothing is dropped). An invalid connection
  // when there was none or it was dropped; a command that is too long has
  // already been answered.
  ConsoleConnection Accept();
  // Accept, then answer at once with `handler`.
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
  // `timeoutMs` ends the wait with a message in `error`. With `failed`
  // given the server is asked for the command's status: true there when it
  // says the command failed.
  static bool Send(const std::string& dataDirectory, const std::string& command, std::string* answer,
                   std::string* error, int timeoutMs = 60000, bool* failed = nullptr);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_CONSOLE_SOCKET_H
