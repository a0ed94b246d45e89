// kv_reputation_resolver.cpp - see kv_reputation_resolver.h.
#include "kv_reputation_resolver.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <string.h>
#include <sys/socket.h>

namespace {

// The calling thread's resolver state for the configured server; rebuilt
// when the settings changed since it was made.
class ThreadResolver {
 public:
  ~ThreadResolver() {
    if (ready_) res_nclose(&state_);
  }
  res_state Get(const ZRKQ::ReputationResolverConfig& config) {
    if (ready_ && server_ == config.serverAddress && port_ == config.serverPort && timeout_ == config.timeoutSeconds &&
        attempts_ == config.attempts)
      return &state_;
    if (ready_) res_nclose(&state_);
    ready_ = false;
    memset(&state_, 0, sizeof state_);
    if (res_ninit(&state_) != 0) return nullptr;
    sockaddr_in server;
    memset(&server, 0, sizeof server);
    server.sin_family = AF_INET;
    server.sin_port = htons(config.serverPort);
    inet_pton(AF_INET, config.serverAddress.c_str(), &server.sin_addr);
    state_.nscount = 1;
    state_.nsaddr_list[0] = server;
    state_.retrans = config.timeoutSeconds;
    state_.retry = config.attempts;
    state_.options &= ~(RES_DNSRCH | RES_DEFNAMES);
    ready_ = true;
    server_ = config.serverAddress;
    port_ = config.serverPort;
    timeout_ = config.timeoutSeconds;
    attempts_ = config.attempts;
    return &state_;
  }

 private:
  struct __res_state state_;
  bool ready_ = false;
  std::string server_;
  uint16_t port_ = 0;
  int timeout_ = 0;
  int attempts_ = 0;
};

}  // namespace

bool KvReputationResolver::QueryServer(const std::string& name, const ZRKQ::ReputationResolverConfig& config,
                                       std::string* answer, std::string* error) {
  thread_local ThreadResolver resolver;
  res_state state = resolver.Get(config);
  if (state == nullptr) {
    *error = "resolver state cannot be made";
    return false;
  }
  unsigned char reply[NS_PACKETSZ * 4];
  int length = res_nquery(state, name.c_str(), ns_c_in, ns_t_a, reply, sizeof reply);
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

