// rbldnsd_peer.h - a real DNS blocklist server for tests: rbldnsd (Debian
// package rbldnsd) started on a free loopback UDP port with zone files the
// test writes, and a loopback UDP port that never answers.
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

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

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
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

#endif  // SCANNERS_TESTS_RBLDNSD_PEER_H
