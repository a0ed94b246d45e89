// console_socket.cpp - the console socket, server and client sides.
#include "console_socket.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace domsim {
namespace {

constexpr size_t kMaxCommandBytes = 4096;  // a console line is never longer
constexpr int kClientReadTimeoutMs = 2000;

bool FillAddress(const std::string& path, sockaddr_un* address, std::string* error) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) {
    if (error) *error = "Socket path too long: " + path;
    return false;
  }
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// Closes a descriptor when the scope ends.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;

 private:
  int fd_;
};

}  // namespace

std::string ConsoleSocketServer::PathIn(const std::string& dataDirectory) { return dataDirectory + "/.console.sock"; }

ConsoleSocketServer::~ConsoleSocketServer() { Close(); }

bool ConsoleSocketServer::Open(const std::string& socketPath, std::string* error) {
  sockaddr_un address;
  if (!FillAddress(socketPath, &address, error)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  unlink(socketPath.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
    *error = "Cannot listen on " + socketPath + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  fd_ = fd;
  path_ = socketPath;
  return true;
}

void ConsoleSocketServer::Close() {
  if (fd_ < 0) return;
  close(fd_);
  unlink(path_.c_str());
  fd_ = -1;
}

void ConsoleSocketServer::ServeOne(const std::function<std::string(const std::string&)>& handler) {
  int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  FdGuard guard(client);
  std::string command;
  for (;;) {
    pollfd waiting = {client, POLLIN, 0};
    if (poll(&waiting, 1, kClientReadTimeoutMs) <= 0) return;  // silent client: drop it
    char buffer[512];
    ssize_t got = recv(client, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // end of input also ends the command
    command.append(buffer, static_cast<size_t>(got));
    if (command.find('\n') != std::string::npos) break;
    if (command.size() > kMaxCommandBytes) {
      WriteAll(client, "Console command too long\n");
      return;
    }
  }
  size_t end = command.find('\n');
  if (end != std::string::npos) command.resize(end);
  if (!command.empty() && command.back() == '\r') command.pop_back();
  WriteAll(client, handler(command));
}

bool ConsoleClient::Send(const std::string& dataDirectory, const std::string& command, std::string* answer,
                         std::string* error, int timeoutMs) {
  sockaddr_un address;
  if (!FillAddress(ConsoleSocketServer::PathIn(dataDirectory), &address, error)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  FdGuard guard(fd);
  // A server that hangs leaves its backlog full: connect and write would
  // block for good without a send timeout.
  int connectMs = timeoutMs < 5000 ? timeoutMs : 5000;
  timeval limit = {connectMs / 1000, (connectMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *error = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS
                 ? "The server on " + dataDirectory + " does not take console connections (it may hang)"
                 : "No server is running on " + dataDirectory;
    return false;
  }
  if (!WriteAll(fd, command + "\n")) {
    *error = "The server closed the console connection";
    return false;
  }
  answer->clear();
  for (;;) {
    pollfd waiting = {fd, POLLIN, 0};
    int ready = poll(&waiting, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      *error = "The server did not answer within " + std::to_string((timeoutMs + 999) / 1000) + " s";
      return false;
    }
    char buffer[4096];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

}  // namespace domsim
