// rbldnsd_peer.h - a real DNS blocklist server for tests: rbldnsd (Debian
// package rbldnsd) started on a free loopback UDP port with zone files the
// test writes, a loopback UDP port that never answers, and a hostile server
// that answers UDP truncated and then misbehaves on TCP.
//
//   RbldnsdPeer dns;
//   ASSERT_TRUE(dns.Start(folder, {{"lbl.zone.test", "ip4set", {"192.0.2.10 :127.0.0.2:listed"}}}, &error));
//   ... query 127.0.0.1:dns.Port() ...
//
// Start waits until the server answers a query (never a fixed sleep) and
// fails, with the reason, when rbldnsd is missing or does not come up: a
// test that needs it then fails rather than skipping.
#ifndef SCANNERS_TESTS_RBLDNSD_PEER_H
#define SCANNERS_TESTS_RBLDNSD_PEER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// 127.0.0.1 at port (0: any free port when bound).
inline sockaddr_in LoopbackAddress(uint16_t port = 0) {
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

class RbldnsdPeer {
 public:
  struct Zone {
    std::string name;                // e.g. "zrxy.erep.test"
    std::string type;                // rbldnsd dataset type: ip4set, ip6trie ...
    std::vector<std::string> lines;  // the dataset file
  };

  RbldnsdPeer() = default;
  ~RbldnsdPeer() { Stop(); }
  RbldnsdPeer(const RbldnsdPeer&) = delete;
  RbldnsdPeer& operator=(const RbldnsdPeer&) = delete;

  // Writes the zones into folder (made readable for the unprivileged user
  // rbldnsd runs as) and starts the server; false with the reason.
  bool Start(const std::string& folder, const std::vector<Zone>& zones, std::string* error) {
    const char* program = "/usr/sbin/rbldnsd";
    if (access(program, X_OK) != 0) {
      *error = "rbldnsd is not installed (Debian package rbldnsd)";
      return false;
    }
    mkdir(folder.c_str(), 0755);
    chmod(folder.c_str(), 0755);
    port_ = FreeUdpPort();
    if (port_ == 0) {
      *error = "no free loopback port";
      return false;
    }
    std::vector<std::string> args = {program, "-n", "-q", "-b", "127.0.0.1/" + std::to_string(port_), "-w", folder};
    if (geteuid() == 0) {
      args.push_back("-u");
      args.push_back("nobody");
    }
    int index = 0;
    for (const Zone& zone : zones) {
      std::string file = "zone" + std::to_string(index++);
      std::ofstream out(folder + "/" + file);
      for (const std::string& line : zone.lines) out << line << "\n";
      out.close();
      chmod((folder + "/" + file).c_str(), 0644);
      args.push_back(zone.name + ":" + zone.type + ":" + file);
    }
    probe_ = zones.empty() ? std::string("probe.test") : "probe." + zones.front().name;
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    std::string log = folder + "/rbldnsd.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = 0;
      *error = "cannot start rbldnsd: " + std::string(strerror(rc));
      return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Answers()) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        *error = "rbldnsd ended at start; see " + log;
        return false;
      }
    }
    *error = "rbldnsd did not answer within 20 s; see " + log;
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  uint16_t Port() const { return port_; }
  std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }

  // A free UDP port of 127.0.0.1 (bound, read and released).
  static uint16_t FreeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address = LoopbackAddress();
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
    close(fd);
    return port;
  }

 private:
  // One A query for the probe name; true on any answer within 200 ms.
  bool Answers() const {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    std::string packet("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    size_t start = 0;
    while (start <= probe_.size()) {
      size_t dot = probe_.find('.', start);
      if (dot == std::string::npos) dot = probe_.size();
      packet += static_cast<char>(dot - start);
      packet += probe_.substr(start, dot - start);
      start = dot + 1;
    }
    packet += std::string("\x00\x00\x01\x00\x01", 5);
    sockaddr_in address = LoopbackAddress(port_);
    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    pollfd waiting = {fd, POLLIN, 0};
    bool answered = poll(&waiting, 1, 200) == 1;
    close(fd);
    return answered;
  }

  pid_t pid_ = 0;
  uint16_t port_ = 0;
  std::string probe_;
};

// A loopback UDP port that takes queries and never answers them.
class SilentDnsPeer {
 public:
  SilentDnsPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = LoopbackAddress();
    socklen_t length = sizeof address;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~SilentDnsPeer() {
    if (fd_ >= 0) close(fd_);
  }
  SilentDnsPeer(const SilentDnsPeer&) = delete;
  SilentDnsPeer& operator=(const SilentDnsPeer&) = delete;
  std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
  // How many queries arrived so far (read and dropped, never answered).
  int Received() {
    char packet[512];
    while (fd_ >= 0 && recv(fd_, packet, sizeof packet, MSG_DONTWAIT) >= 0) ++received_;
    return received_;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  int received_ = 0;
};

// A loopback DNS server on one port for UDP and TCP that answers every UDP
// query truncated (TC set, no records), so a resolver must ask again over
// TCP, where it does what the mode says. Its answer, when it gives one, is
// the A record 127.0.0.2 for whatever name was asked.
class TruncatingDnsPeer {
 public:
  enum class Tcp {
    kRefused,      // no TCP listener: the connection is refused
    kSilent,       // accepts and never answers
    kHalfLength,   // sends one byte of the two-byte length, then holds
    kShortAnswer,  // announces more bytes than it sends, then holds
    kSlowAnswer,   // the whole answer, one byte every 400 ms
    kAnswer,       // the whole answer at once
  };
  explicit TruncatingDnsPeer(Tcp mode) : mode_(mode) {
    // A loaded machine holds many loopback TCP ports (each closed connection
    // keeps its port a minute), so the free UDP port the kernel gives is
    // often taken for TCP: further ports are tried until one is had for both.
    for (int tries = 0; tries < 200 && port_ == 0; ++tries) BindBoth();
    if (port_ != 0) thread_ = std::thread([this] { Serve(); });
  }
  ~TruncatingDnsPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (std::thread& conversation : conversations_) conversation.join();
    if (udp_ >= 0) close(udp_);
    if (tcp_ >= 0) close(tcp_);
  }
  TruncatingDnsPeer(const TruncatingDnsPeer&) = delete;
  TruncatingDnsPeer& operator=(const TruncatingDnsPeer&) = delete;
  // Empty when the ports could not be had.
  std::string Server() const { return port_ != 0 ? "127.0.0.1:" + std::to_string(port_) : ""; }
  int UdpQueries() const { return udpQueries_; }
  int TcpConnections() const { return tcpConnections_; }

 private:
  // One UDP port and the TCP port of that number; false, with neither kept,
  // when the TCP port is taken. Without a TCP listener the TCP socket is
  // still bound: the port stays ours, so a connection is surely refused.
  bool BindBoth() {
    udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    tcp_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress();
    socklen_t length = sizeof address;
    int on = 1;
    bool bound = udp_ >= 0 && tcp_ >= 0 && bind(udp_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 getsockname(udp_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                 setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                 bind(tcp_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 (mode_ == Tcp::kRefused || listen(tcp_, 8) == 0);
    if (bound) {
      port_ = ntohs(address.sin_port);
      return true;
    }
    if (udp_ >= 0) close(udp_);
    if (tcp_ >= 0) close(tcp_);
    udp_ = tcp_ = -1;
    return false;
  }
  bool Listening() const { return tcp_ >= 0 && mode_ != Tcp::kRefused; }
  static std::string Answer(const std::string& query) {
    std::string reply = query;
    reply[2] = static_cast<char>(reply[2] | 0x80);  // a response
    reply[3] = static_cast<char>(0x80);              // recursion available, no error
    reply[7] = 1;                                    // one answer record
    const unsigned char record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 2};
    reply.append(reinterpret_cast<const char*>(record), sizeof record);
    return reply;
  }
  void Serve() {
    while (!stop_) {
      pollfd waits[2] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
      if (poll(waits, Listening() ? 2 : 1, 50) <= 0) continue;
      if (waits[0].revents & POLLIN) {
        char packet[512];
        sockaddr_in from;
        socklen_t size = sizeof from;
        ssize_t got = recvfrom(udp_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (got >= 12) {
          ++udpQueries_;
          packet[2] = static_cast<char>(packet[2] | 0x82);  // a response, truncated
          sendto(udp_, packet, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
      }
      if (Listening() && (waits[1].revents & POLLIN)) {
        int client = accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++tcpConnections_;
        conversations_.emplace_back([this, client] {
          Converse(client);
          while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          close(client);
        });
      }
    }
  }
  // Reads the framed query and answers as the mode says (on a thread of its
  // own); the connection stays open until the peer ends.
  void Converse(int client) {
    if (mode_ == Tcp::kSilent) return;
    std::string framed;
    char buffer[1024];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stop_ && std::chrono::steady_clock::now() < until &&
           (framed.size() < 2 || framed.size() < 2u + ((unsigned char)framed[0] << 8 | (unsigned char)framed[1]))) {
      pollfd wait = {client, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) continue;
      ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      framed.append(buffer, static_cast<size_t>(got));
    }
    if (framed.size() < 14) return;
    std::string reply = Answer(framed.substr(2));
    std::string out;
    out += static_cast<char>(reply.size() >> 8);
    out += static_cast<char>(reply.size() & 0xFF);
    out += reply;
    if (mode_ == Tcp::kHalfLength) {
      send(client, out.data(), 1, MSG_NOSIGNAL);
    } else if (mode_ == Tcp::kShortAnswer) {
      send(client, out.data(), out.size() - 5, MSG_NOSIGNAL);
    } else if (mode_ == Tcp::kSlowAnswer) {
      for (size_t i = 0; i < out.size() && !stop_; ++i) {
        send(client, out.data() + i, 1, MSG_NOSIGNAL);
        for (int wait = 0; wait < 8 && !stop_; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    } else {
      send(client, out.data(), out.size(), MSG_NOSIGNAL);
    }
  }

  Tcp mode_;
  int udp_ = -1;
  int tcp_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> udpQueries_{0};
  std::atomic<int> tcpConnections_{0};
  std::vector<std::thread> conversations_;  // made and joined by the serving side only
  std::thread thread_;
};

#endif  // SCANNERS_TESTS_RBLDNSD_PEER_H
