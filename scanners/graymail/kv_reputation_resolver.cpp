// kv_reputation_resolver.cpp - see kv_reputation_resolver.h.
#include "kv_reputation_resolver.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

// The calling thread's resolver state, which makes its queries (ids of its
// own); the exchange with the server is BoundedDnsExchange's.
class ThreadResolver {
 public:
  ~ThreadResolver() {
    if (ready_) res_nclose(&state_);
  }
  res_state Get() {
    if (!ready_) {
      memset(&state_, 0, sizeof state_);
      if (res_ninit(&state_) != 0) return nullptr;
      ready_ = true;
    }
    return &state_;
  }

 private:
  struct __res_state state_;
  bool ready_ = false;
};

using Clock = std::chrono::steady_clock;

// A socket closed when it goes out of scope.
class SocketGuard {
 public:
  explicit SocketGuard(int fd) : fd_(fd) {}
  ~SocketGuard() {
    if (fd_ >= 0) close(fd_);
  }
  SocketGuard(const SocketGuard&) = delete;
  SocketGuard& operator=(const SocketGuard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits until fd is ready for events or the deadline passes; true when ready.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd wait = {fd, events, 0};
    int ready = poll(&wait, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// One query to one server, UDP first and TCP when the answer comes back
// truncated, every step bounded by the attempt's deadline. The resolver
// library's own exchange is not used for this: after a truncated answer it
// waits for the TCP connection and its reads without any time limit, so a
// server that answers UDP truncated and then holds the connection silent
// would hold a scan thread for ever.
class BoundedDnsExchange {
 public:
  BoundedDnsExchange(const unsigned char* query, int length, const sockaddr_in& server)
      : query_(query), length_(length), server_(server) {}

  // The length of the answer in reply, or -1 when none came in time.
  int Attempt(Clock::time_point deadline, unsigned char* reply, int capacity) {
    bool truncated = false;
    int got = OverUdp(deadline, reply, capacity, &truncated);
    if (got < 0 || !truncated) return got;
    return OverTcp(deadline, reply, capacity);
  }

 private:
  // An answer to our query: same id, the response bit set.
  bool Answers(const unsigned char* reply, int length) const {
    return length >= NS_HFIXEDSZ && reply[0] == query_[0] && reply[1] == query_[1] && (reply[2] & 0x80) != 0;
  }
  int OverUdp(Clock::time_point deadline, unsigned char* reply, int capacity, bool* truncated) {
    SocketGuard udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // Connected: datagrams from any other address are not delivered.
    if (udp.get() < 0 || connect(udp.get(), reinterpret_cast<const sockaddr*>(&server_), sizeof server_) != 0 ||
        send(udp.get(), query_, static_cast<size_t>(length_), MSG_NOSIGNAL) != length_)
      return -1;
    while (WaitFor(udp.get(), POLLIN, deadline)) {
      ssize_t got = recv(udp.get(), reply, static_cast<size_t>(capacity), 0);
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return -1;  // refused: nobody listens there
      }
      if (!Answers(reply, static_cast<int>(got))) continue;
      *truncated = (reply[2] & 0x02) != 0;
      return static_cast<int>(got);
    }
    return -1;
  }
  static bool SendAll(int fd, const unsigned char* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
      if (!WaitFor(fd, POLLOUT, deadline)) return false;
      ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
      if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }
  static bool ReceiveAll(int fd, unsigned char* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
      if (!WaitFor(fd, POLLIN, deadline)) return false;
      ssize_t got = recv(fd, data, size, 0);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) return false;
      data += got;
      size -= static_cast<size_t>(got);
    }
    return true;
  }
  int OverTcp(Clock::time_point deadline, unsigned char* reply, int capacity) {
    SocketGuard tcp(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (tcp.get() < 0) return -1;
    if (connect(tcp.get(), reinterpret_cast<const sockaddr*>(&server_), sizeof server_) != 0) {
      if (errno != EINPROGRESS || !WaitFor(tcp.get(), POLLOUT, deadline)) return -1;
      int failure = 0;
      socklen_t size = sizeof failure;
      if (getsockopt(tcp.get(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0) return -1;
    }
    unsigned char prefix[2] = {static_cast<unsigned char>(length_ >> 8), static_cast<unsigned char>(length_)};
    if (!SendAll(tcp.get(), prefix, 2, deadline) ||
        !SendAll(tcp.get(), query_, static_cast<size_t>(length_), deadline) ||
        !ReceiveAll(tcp.get(), prefix, 2, deadline))
      return -1;
    int length = (prefix[0] << 8) | prefix[1];
    if (length > capacity || !ReceiveAll(tcp.get(), reply, static_cast<size_t>(length), deadline)) return -1;
    return Answers(reply, length) ? length : -1;
  }

  const unsigned char* query_;
  int length_;
  sockaddr_in server_;
};

}  // namespace

bool KvReputationResolver::QueryServer(const std::string& name, const ZRKQ::ReputationResolverConfig& config,
                                       std::string* answer, std::string* error) {
  thread_local ThreadResolver resolver;
  res_state state = resolver.Get();
  if (state == nullptr) {
    *error = "resolver state cannot be made";
    return false;
  }
  unsigned char query[NS_PACKETSZ];
  int queryLength = res_nmkquery(state, ns_o_query, name.c_str(), ns_c_in, ns_t_a, nullptr, 0, nullptr, query,
                                 sizeof query);
  if (queryLength < 0) {
    *error = "the query cannot be made";
    return false;
  }
  sockaddr_in server;
  memset(&server, 0, sizeof server);
  server.sin_family = AF_INET;
  server.sin_port = htons(config.serverPort);
  if (inet_pton(AF_INET, config.serverAddress.c_str(), &server.sin_addr) != 1) {
    *error = "the server address does not parse";
    return false;
  }
  // Each attempt waits the time-out for its answer, TCP included; at least
  // one attempt of at least one second.
  const int attempts = config.attempts > 0 ? config.attempts : 1;
  const auto timeout = std::chrono::seconds(config.timeoutSeconds > 0 ? config.timeoutSeconds : 1);
  unsigned char reply[65536];
  int length = -1;
  BoundedDnsExchange exchange(query, queryLength, server);
  for (int attempt = 0; attempt < attempts && length < 0; ++attempt)
    length = exchange.Attempt(Clock::now() + timeout, reply, sizeof reply);
  if (length < 0) return false;
  ns_msg message;
  if (ns_initparse(reply, length, &message) != 0) return false;
  int count = ns_msg_count(message, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) != 0) return false;
    if (ns_rr_type(record) != ns_t_a || ns_rr_rdlen(record) != 4) continue;
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, ns_rr_rdata(record), text, sizeof text)) return false;
    *answer = text;
    return true;
  }
  return false;
}

bool KvReputationResolver::QuerySystem(const std::string& name, std::string* answer) {
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0) return false;
  bool found = false;
  for (addrinfo* at = result; at != nullptr && !found; at = at->ai_next) {
    if (at->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(at->ai_addr)->sin_addr, text, sizeof text)) {
      *answer = text;
      found = true;
    }
  }
  freeaddrinfo(result);
  return found;
}
