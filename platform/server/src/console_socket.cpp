// console_socket.cpp - the console socket's server side, and the client
// call of the server's tools over the shared console wire.
#include "console_socket.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "console_wire.h"

namespace domsim {
namespace {

// Carries console commands over a Unix stream socket, one command and one answer per connection.
// Open sets up the listening descriptor, Accept reads a line from a waiting client and returns a
// ConsoleConnection that owns the client's descriptor, and Reply writes the answer and closes it.
// ConsoleClient::Send is the calling side: it runs console_wire::Exchange and turns the outcome
// into an error text. In both socket classes a descriptor of -1 means there is nothing to close.
constexpr size_t kMaxCommandBytes = 4096;  // a console line is never longer
// Applies to each wait for more input, so a command arriving in pieces gets a new wait per piece.
constexpr int kClientReadTimeoutMs = 2000;
constexpr size_t kMaxAnswerBytes = 64u << 20;  // far beyond any console answer

}  // namespace

ConsoleConnection::~ConsoleConnection() {
  if (fd_ >= 0) close(fd_);
}

ConsoleConnection::ConsoleConnection(ConsoleConnection&& other) noexcept
    : fd_(other.fd_), command_(std::move(other.command_)), peer_(other.peer_), wantsStatus_(other.wantsStatus_) {
  // Ownership moves with the number: without this the destructor of `other` would close the
  // descriptor the new object still uses.
  other.fd_ = -1;
}

ConsoleConnection& ConsoleConnection::operator=(ConsoleConnection&& other) noexcept {
  // A self-move must not get past here, or the object would close its own descriptor and then lose
  // it.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    command_ = std::move(other.command_);
    peer_ = other.peer_;
    wantsStatus_ = other.wantsStatus_;
    other.fd_ = -1;
  }
  return *this;
}

void ConsoleConnection::Reply(const std::string& answer, bool failed) {
  // Makes a second Reply, or one on a dropped connection, do nothing.
  if (fd_ < 0) return;
  if (wantsStatus_) {
    console_wire::WriteAll(fd_, console_wire::StatusLine(failed ? console_wire::CommandStatus::kFailed
                                                                : console_wire::CommandStatus::kDone) +
                                    answer);
  } else {
    console_wire::WriteAll(fd_, answer);
  }
  // The client reads until the connection closes, so this marks the end of the answer.
  close(fd_);
  fd_ = -1;
}

std::string ConsoleSocketServer::PathIn(const std::string& dataDirectory) {
  return console_wire::SocketPath(dataDirectory);
}

ConsoleSocketServer::~ConsoleSocketServer() { Close(); }

bool ConsoleSocketServer::Open(const std::string& socketPath, std::string* error) {
  sockaddr_un address;
  if (!console_wire::FillAddress(socketPath, &address)) {
    *error = "Socket path too long: " + socketPath;
    return false;
  }
  // Non-blocking, so that accept4 returns at once when the waiting client has already gone.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // bind fails on a name that exists, even when no process listens there any more.
  unlink(socketPath.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
    *error = "Cannot listen on " + socketPath + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  // Set only after bind and listen succeeded, so a failed Open leaves no descriptor or path for
  // Close to act on.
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

ConsoleConnection ConsoleSocketServer::Accept() {
  int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return ConsoleConnection();
  // Owns the descriptor from here on: the early returns below close it through the destructor.
  ConsoleConnection connection(client, "");
  std::string command;
  for (;;) {
    pollfd waiting = {client, POLLIN, 0};
    if (poll(&waiting, 1, kClientReadTimeoutMs) <= 0) return ConsoleConnection();  // silent client: dropped
    char buffer[512];
    ssize_t got = recv(client, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // end of input also ends the command
    command.append(buffer, static_cast<size_t>(got));
    if (command.find('\n') != std::string::npos) break;
    // Reached only while no line end has come: 4096 bytes still wait for more, 4097 are refused.
    if (command.size() > kMaxCommandBytes) {
      // The status mark is normally taken off after the loop, so it is looked up here for Reply to
      // send the failed status.
      connection.wantsStatus_ = !command.empty() && command[0] == console_wire::kStatusRequest;
      connection.Reply("Console command too long\n", true);
      return ConsoleConnection();
    }
  }
  // Whatever follows the first line end is dropped, as a connection carries one command.
  size_t end = command.find('\n');
  if (end != std::string::npos) command.resize(end);
  if (!command.empty() && command.back() == '\r') command.pop_back();
  if (!command.empty() && command[0] == console_wire::kStatusRequest) {
    connection.wantsStatus_ = true;
    command.erase(0, 1);
  }
  connection.command_ = std::move(command);
  ucred credentials;
  socklen_t size = sizeof credentials;
  // When this fails the connection is still good and peer_ stays 0.
  if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) connection.peer_ = credentials.pid;
  return connection;
}

void ConsoleSocketServer::ServeOne(const std::function<std::string(const std::string&)>& handler) {
  ConsoleConnection connection = Accept();
  if (connection.valid()) connection.Reply(handler(connection.command()));
}

bool ConsoleClient::Send(const std::string& dataDirectory, const std::string& command, std::string* answer,
                         std::string* error, int timeoutMs, bool* failed) {
  console_wire::CommandStatus status = console_wire::CommandStatus::kUnknown;
  switch (console_wire::Exchange(dataDirectory, command, timeoutMs, kMaxAnswerBytes, answer,
                                 failed ? &status : nullptr)) {
    case console_wire::Outcome::kAnswered:
      // A status that stayed kUnknown counts as not failed.
      if (failed) *failed = status == console_wire::CommandStatus::kFailed;
      return true;
    case console_wire::Outcome::kBadPath:
      *error = "Socket path too long: " + console_wire::SocketPath(dataDirectory);
      return false;
    case console_wire::Outcome::kNoServer:
      *error = "No server is running on " + dataDirectory;
      return false;
    case console_wire::Outcome::kNotTaking:
      *error = "The server on " + dataDirectory + " does not take console connections (it may hang)";
      return false;
    case console_wire::Outcome::kClosed:
      *error = "The server closed the console connection";
      return false;
    // The wait is rounded up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2.
    case console_wire::Outcome::kTimedOut:
      *error = "The server did not answer within " + std::to_string((timeoutMs + 999) / 1000) + " s";
      return false;
    case console_wire::Outcome::kTooLong:
      *error = "The server's answer is too long";
      return false;
    // Goes on to the errno message below; a call added in between could overwrite errno.
    case console_wire::Outcome::kIoError:
      break;
  }
  *error = std::string("Console connection failed: ") + std::strerror(errno);
  return false;
}

}  // namespace domsim
