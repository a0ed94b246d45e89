// A loopback peer for the remote fingerprint search: a server thread on an
// ephemeral 127.0.0.1 port answers each request (4-byte length, then the
// message) with the reply of a handler; the client side is the remote
// searcher an engine is given.
#ifndef QXE_LOOPBACK_SIG_PEER_H
#define QXE_LOOPBACK_SIG_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "kvdlppe/KVDLPPEImplDataTypes.h"

namespace loopback {

// Sends the length in network byte order and the data as one buffer: 5 bytes of data make a 9-byte
// frame.
inline bool sendAll(int fd, const std::string& data) {
  const uint32_t size = htonl(static_cast<uint32_t>(data.size()));
  std::string framed(reinterpret_cast<const char*>(&size), 4);
  framed += data;
  for (size_t sent = 0; sent < framed.size();) {
    // send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

inline bool receiveAll(int fd, std::string& data) {
  // recv may deliver fewer bytes than asked for. A return of 0 means the peer closed early, which
  // fails the read just as an error does.
  auto readExactly = [fd](char* out, size_t size) {
    for (size_t got = 0; got < size;) {
      const ssize_t n = ::recv(fd, out + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  };
  uint32_t size = 0;
  if (!readExactly(reinterpret_cast<char*>(&size), 4)) return false;
  size = ntohl(size);
  // Refuses lengths above 64 MiB before any memory is reserved for them.
  if (size > (64u << 20)) return false;
  data.assign(size, '\0');
  // An empty message is valid and needs no further read.
  return size == 0 || readExactly(&data[0], size);
}

// Serves one connection per request until stopped.
class Server {
 public:
  // If the set-up fails, the port stays 0 and no thread is started, so a test can tell by thePort.
  explicit Server(std::function<std::string(const std::string&)> handler) : handler(std::move(handler)) {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, and getsockname then reads back which it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(listener);
      listener = -1;
      return;
    }
    port = ntohs(address.sin_port);
    worker = std::thread([this] { run(); });
  }
  ~Server() {
    // Shutting the listener down makes a waiting accept fail, which ends run, so the join can
    // finish.
    if (listener >= 0) {
      ::shutdown(listener, SHUT_RDWR);
      ::close(listener);
    }
    if (worker.joinable()) worker.join();
  }
  uint16_t thePort() const { return port; }

 private:
  // Serves clients one after another on the worker thread, where the handler runs too. A request
  // that cannot be read gets no reply, just a closed connection.
  void run() {
    for (;;) {
      const int client = ::accept(listener, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      if (receiveAll(client, request)) sendAll(client, handler(request));
      ::close(client);
    }
  }
  std::function<std::string(const std::string&)> handler;
  int listener = -1;
  uint16_t port = 0;
  std::thread worker;
};

// The remote searcher an engine is built with: one connection per search.
class RemoteSearcher : public kvdlppe::KVDLPPERemoteSignatureSearcher {
 public:
  explicit RemoteSearcher(uint16_t port) : port(port) {}
  bool validate() const override { return true; }
  // Ignores the file id and the timeout. The steps run in order up to the first failure, and the
  // socket is closed either way.
  bool search(std::string& reply, const std::string& request, long long, long) override {
    ++calls;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && sendAll(fd, request) &&
                    receiveAll(fd, reply);
    ::close(fd);
    return ok;
  }
  // Counts attempts, failed ones included.
  int calls = 0;

 private:
  uint16_t port;
};

}  // namespace loopback

#endif  // QXE_LOOPBACK_SIG_PEER_H
