// console_line_relay.cpp - the server's end of the console line relay.
#include "console_line_relay.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "console_wire.h"

namespace domsim {

ConsoleLineRelay::~ConsoleLineRelay() { Close(); }

bool ConsoleLineRelay::Open(const std::string& dataDirectory, std::string* error) {
  std::string path = console_wire::LineRelayPath(dataDirectory);
  sockaddr_un address;
  // Checked before the socket exists, so this failure has nothing to close.
  if (!console_wire::FillAddress(path, &address)) {
    *error = "Socket path too long: " + path;
    return false;
  }
  // Datagrams keep each line separate, and the non-blocking mode is what lets Receive stop once
  // the queue is empty.
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // Room for a burst of lines while the server is busy elsewhere.
  int buffer = 4 * 1024 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  // bind fails on a path that already exists, even when the process that made it is gone.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *error = "Cannot bind " + path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  // Set only after bind succeeds, so Close does nothing after a first Open that failed.
  fd_ = fd;
  path_ = path;
  return true;
}

void ConsoleLineRelay::Receive(std::vector<std::string>* lines) {
  if (fd_ < 0) return;
  char buffer[65536];
  for (;;) {
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // An empty queue ends the loop here with EAGAIN; other errors end it silently too, keeping the
    // lines already added.
    if (got < 0) return;
    lines->emplace_back(buffer, static_cast<size_t>(got));
  }
}

void ConsoleLineRelay::Close() {
  // Lets the destructor run after an explicit Close without closing or unlinking twice.
  if (fd_ < 0) return;
  close(fd_);
  unlink(path_.c_str());
  fd_ = -1;
}

}  // namespace domsim
