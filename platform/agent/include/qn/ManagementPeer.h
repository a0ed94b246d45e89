// ManagementPeer.h - a management server for tests: the HTTP protocol of the
// agent host (QnAgentHost.h) on a loopback port, through libmicrohttpd.
//
// It records every request with a body (registrations, log-offs,
// unregistrations, messages and command results, each with its items
// decoded) and every settings test, and hands out the commands a test
// queued, in order, each with its own sequence number. Optionally it asks
// for a user and password (basic authentication) or refuses the next
// messages with 500. Started and stopped by its owner.
#ifndef PLATFORM_AGENT_MANAGEMENTPEER_H
#define PLATFORM_AGENT_MANAGEMENTPEER_H

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qn/QnWire.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace qn {

struct PeerRecord {
  std::string kind;  // "register", "logoff", "unregister", "message", "result"
  std::string agent; // X-Qn-Agent
  int sendClass = -1, subtype = -1;  // messages
  int sequence = 0, result = 0;      // results
  uint32_t command = 0;              // results: the command's id
  std::vector<Item> items;
  std::string decodeError;  // why the body was no message ("" when it was)

  // The first item of that id (null when none).
  const Item* Find(uint32_t id) const;
  std::string Text(uint32_t id) const;
  int64_t Number(uint32_t id) const;
  size_t Count(uint32_t id) const;
};

class ManagementPeer {
 public:
  ManagementPeer() = default;
  ~ManagementPeer();
  ManagementPeer(const ManagementPeer&) = delete;
  ManagementPeer& operator=(const ManagementPeer&) = delete;

  // Listens on 127.0.0.1, any free port. False when it cannot.
  bool Start();
  void Stop();
  int port() const { return port_; }

  // Queues a command; its sequence number.
  int QueueCommand(uint32_t command, const std::vector<Item>& items);
  void RequireCredentials(const std::string& user, const std::string& password);
  void FailNextMessages(int count);

  std::vector<PeerRecord> Records();
  int Pings();
  // Waits until a record satisfies `match` (limit: a hung test's end);
  // true with a copy of it.
  bool WaitFor(const std::function<bool(const PeerRecord&)>& match, int limitMs, PeerRecord* found = nullptr);
  // Messages of one class and subtype; results of one sequence number.
  static std::function<bool(const PeerRecord&)> MessageOf(int sendClass, int subtype);
  static std::function<bool(const PeerRecord&)> ResultOf(int sequence);
  static std::function<bool(const PeerRecord&)> KindOf(const std::string& kind);

 private:
  struct Pending;
  friend struct PeerAccess;
  int Handle(MHD_Connection* connection, const std::string& url, const std::string& method, const std::string& body);

  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
  std::mutex mutex_;  // guards what follows
  std::condition_variable recorded_;
  std::vector<PeerRecord> records_;
  struct Command {
    uint32_t id;
    int sequence;
    std::string bytes;
  };
  std::deque<Command> commands_;
  std::vector<std::pair<int, uint32_t>> handedOut_;  // sequence -> command id
  int nextSequence_ = 1;
  int pings_ = 0;
  int failMessages_ = 0;
  std::string user_, password_;
};

}  // namespace qn

#endif  // PLATFORM_AGENT_MANAGEMENTPEER_H
