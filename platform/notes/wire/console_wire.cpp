// console_wire.cpp - the console socket's client side (see console_wire.h).
#include "console_wire.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace console_wire {
namespace {

// How long a connect or write may block on a server that does not take
// connections, when the caller set a time limit.
constexpr int kMaxConnectMs = 5000;

// Closes a descriptor when the scope ends.
class FdGuard {
 public:
  // Takes ownership of the descriptor. A negative value from a failed call is accepted and simply
  // not closed.
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor twice, perhaps after the number had been given to
  // another file.
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string SocketPath(const std::string& dataDirectory) { return dataDirectory + "/.console.sock"; }

std::string LineRelayPath(const std::string& dataDirectory) { return dataDirectory + "/.console.lines"; }

bool RelayLine(const std::string& dataDirectory, const std::string& line) {
  sockaddr_un address;
  if (!FillAddress(LineRelayPath(dataDirectory), &address)) return false;
  // A datagram keeps the line in one piece, and no connection has to be set up first.
  FdGuard fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.fd() < 0) return false;
  ssize_t sent;
  do {
    sent = sendto(fd.fd(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                  sizeof address);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(line.size());
}

namespace {

// Writes one stamped line to the open log file; false when it was not
// taken whole.
bool WriteLogLine(int fd, const std::string& line) {
  // A log that could not be opened counts as a missed line, so the caller goes on to the relay.
  if (fd < 0) return false;
  ssize_t wrote;
  do {
    // One write per line on an O_APPEND file keeps lines of different processes from mixing. A
    // short write is therefore not continued; only an interrupted call that wrote nothing is
    // repeated.
    wrote = write(fd, line.data(), line.size());
  } while (wrote < 0 && errno == EINTR);
  return wrote == static_cast<ssize_t>(line.size());
}

// A line the file did not take (a write cut short may have left part of it
// there): the whole line goes to the console all the same.
void ShowElsewhere(const std::string& dataDirectory, const std::string& line) {
  // The relay takes the line without its newline; the standard error path below puts it back.
  std::string bare = !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
  if (RelayLine(dataDirectory, bare)) return;
  std::string shown = bare + "\n";
  // This is the last resort, so there is nowhere left to report a failure.
  ssize_t ignored = write(STDERR_FILENO, shown.data(), shown.size());
  (void)ignored;
}

int OpenLog(const std::string& dataDirectory) {
  std::string path = dataDirectory + "/console.log";
  // O_APPEND moves each write to the current end of the file, which matters when several processes
  // log at once. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

}  // namespace

bool AppendLogLine(const std::string& dataDirectory, const std::string& line) {
  return AppendLogLines(dataDirectory, std::vector<std::string>{line});
}

bool AppendLogLines(const std::string& dataDirectory, const std::vector<std::string>& lines) {
  // Returns before the open, so an empty list does not create the log file.
  if (lines.empty()) return true;
  int fd = OpenLog(dataDirectory);
  bool all = true;
  // These point into the caller's vector, which outlives them; the lines are not copied.
  std::vector<const std::string*> missed;
  for (const std::string& line : lines) {
    if (WriteLogLine(fd, line)) continue;
    all = false;
    missed.push_back(&line);
  }
  if (fd >= 0) close(fd);
  // Missed lines are shown in their original order, but only after the file has been tried for all
  // of them.
  for (const std::string* line : missed) ShowElsewhere(dataDirectory, *line);
  return all;
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The comparison keeps one byte for the terminating NUL, which the copy below includes. On false
  // the address holds the family but no path.
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    // A send time-out set on the socket also ends here, since it fails with EAGAIN and not EINTR.
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

std::string StatusLine(CommandStatus status) {
  std::string line(1, kStatusRequest);
  // Works because every CommandStatus value is a single digit: kFailed gives the bytes \x01, '1'
  // and '\n'.
  line += static_cast<char>('0' + static_cast<int>(status));
  line += '\n';
  return line;
}

CommandStatus TakeStatusLine(std::string* answer) {
  // An answer that does not open with a full status line is left untouched, so plain text is not
  // cut.
  if (answer->size() < 3 || (*answer)[0] != kStatusRequest || (*answer)[2] != '\n') return CommandStatus::kUnknown;
  char digit = (*answer)[1];
  // The three bytes go whichever digit they carry. A digit other than 0 or 1 is removed too and
  // reported as kUnknown.
  answer->erase(0, 3);
  if (digit == '0') return CommandStatus::kDone;
  if (digit == '1') return CommandStatus::kFailed;
  return CommandStatus::kUnknown;
}

Outcome Exchange(const std::string& dataDirectory, const std::string& command, int timeoutMs, size_t maxAnswerBytes,
                 std::string* answer, CommandStatus* status) {
  // Both outputs are reset before the first return, so no result of an earlier exchange remains
  // after a failure.
  answer->clear();
  if (status) *status = CommandStatus::kUnknown;
  sockaddr_un address;
  if (!FillAddress(SocketPath(dataDirectory), &address)) return Outcome::kBadPath;
  // The variable hides the function of the same name even in its own initializer, hence the
  // leading colons.
  FdGuard socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return Outcome::kIoError;
  if (timeoutMs >= 0) {
    // A server that hangs leaves its backlog full: connect and write would
    // block for good without a send time-out.
    int connectMs = timeoutMs < kMaxConnectMs ? timeoutMs : kMaxConnectMs;
    // Milliseconds are split into seconds and microseconds: 1500 becomes {1, 500000}.
    timeval limit = {connectMs / 1000, (connectMs % 1000) * 1000};
    setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  int rc;
  do {
    rc = connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // When the send time-out expires on a full backlog, connect fails with EAGAIN. Other errors,
    // such as a missing socket file or a refused connection, count as no server.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS ? Outcome::kNotTaking
                                                                            : Outcome::kNoServer;
  }
  std::string line = status ? std::string(1, kStatusRequest) + command : command;
  if (!WriteAll(socket.fd(), line + "\n")) return Outcome::kClosed;
  for (;;) {
    pollfd waiting = {socket.fd(), POLLIN, 0};
    // The wait starts afresh in each round, so a slow answer may take longer than timeoutMs in
    // total as long as bytes keep coming.
    int ready = poll(&waiting, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Outcome::kIoError;
    if (ready == 0) return Outcome::kTimedOut;
    char buffer[4096];
    ssize_t got = recv(socket.fd(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Outcome::kIoError;
    // The closed connection marks the end of the answer. The status line is taken off only now,
    // because its three bytes may arrive in separate reads; the other outcomes leave it in the
    // partial answer.
    if (got == 0) {
      if (status) *status = TakeStatusLine(answer);
      return Outcome::kAnswered;
    }
    answer->append(buffer, static_cast<size_t>(got));
    // Checked after the append, so the answer may exceed the limit by up to one buffer. A status
    // line counts toward the size.
    if (answer->size() > maxAnswerBytes) return Outcome::kTooLong;
  }
}

}  // namespace console_wire
