// The test management server (see ManagementPeer.h).
#include "qn/ManagementPeer.h"

#include <microhttpd.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

namespace qn {

// Plays the management server for tests: it answers HTTP requests, keeps what it received and
// hands out queued commands. The access handler gathers a request's body over several calls and
// passes the whole request to Handle, which runs on a connection's thread, appends a record and
// wakes WaitFor. Test threads queue commands, set refusals and read records under the same mutex.
// Lookups in a record pass over group markers, whose id names a group and not a value.
const Item* PeerRecord::Find(uint32_t id) const {
  for (const Item& item : items)
    if (item.id == id && item.type != 100 && item.type != 101) return &item;
  return nullptr;
}

// An absent item and an empty text both give ""; Find or Count tells them apart.
std::string PeerRecord::Text(uint32_t id) const {
  const Item* item = Find(id);
  return item != nullptr ? Wire::TextOf(*item) : "";
}

int64_t PeerRecord::Number(uint32_t id) const {
  const Item* item = Find(id);
  return item != nullptr ? Wire::NumberOf(*item) : 0;
}

size_t PeerRecord::Count(uint32_t id) const {
  size_t count = 0;
  // Each comparison adds 0 or 1: two values with id 7 inside a group 7 count as 2.
  for (const Item& item : items) count += item.id == id && item.type != 100 && item.type != 101;
  return count;
}

// The body of a request while it arrives.
struct ManagementPeer::Pending {
  std::string body;
};

// libmicrohttpd's access handler: collects the body, then answers.
struct PeerAccess {
  static MHD_Result Answer(void* self, MHD_Connection* connection, const char* url, const char* method, const char*,
                           const char* data, size_t* size, void** state) {
    // The first call for a request comes before its body; the state pointer set here is handed
    // back on the later calls for the same request.
    if (*state == nullptr) {
      *state = new ManagementPeer::Pending();
      return MHD_YES;
    }
    ManagementPeer::Pending* pending = static_cast<ManagementPeer::Pending*>(*state);
    if (*size != 0) {
      // Setting the size to 0 afterwards tells the library that all bytes were taken. The call
      // that finds it 0 on entry marks the end of the body.
      pending->body.append(data, *size);
      *size = 0;
      return MHD_YES;
    }
    std::string body;
    // The body is moved out and the holder freed before Handle runs, so none of its return paths
    // has to clean up.
    body.swap(pending->body);
    delete pending;
    *state = nullptr;
    return static_cast<ManagementPeer*>(self)->Handle(connection, url, method, body) == MHD_YES ? MHD_YES : MHD_NO;
  }
};

ManagementPeer::~ManagementPeer() { Stop(); }

bool ManagementPeer::Start() {
  // Port 0 lets the system choose a free port, which is read back below. With one thread per
  // connection, Handle can run several times at once.
  daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION, 0, nullptr, nullptr,
                             &PeerAccess::Answer, this,
                             MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_END);
  if (daemon_ == nullptr) return false;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info != nullptr ? info->port : 0;
  return port_ > 0;
}

void ManagementPeer::Stop() {
  // This waits for the connection threads, so it must not be called with mutex_ held: a handler
  // waiting for the mutex would never finish. A second call does nothing.
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

int ManagementPeer::QueueCommand(uint32_t command, const std::vector<Item>& items) {
  std::lock_guard<std::mutex> guard(mutex_);
  int sequence = nextSequence_++;
  // The items are encoded now, so the caller may change its own afterwards.
  commands_.push_back({command, sequence, Wire::Encode(items)});
  return sequence;
}

void ManagementPeer::RequireCredentials(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> guard(mutex_);
  // An empty user turns the credentials check off again.
  user_ = user;
  password_ = password;
}

void ManagementPeer::FailNextMessages(int count) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The count replaces what was left of an earlier one; it does not add to it.
  failMessages_ = count;
}

std::vector<PeerRecord> ManagementPeer::Records() {
  std::lock_guard<std::mutex> guard(mutex_);
  return records_;
}

int ManagementPeer::Pings() {
  std::lock_guard<std::mutex> guard(mutex_);
  return pings_;
}

bool ManagementPeer::WaitFor(const std::function<bool(const PeerRecord&)>& match, int limitMs, PeerRecord* found) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Records are only ever appended, so this index lets each one be tested once. The match function
  // runs with the mutex held and must not call the peer's locking methods.
  size_t looked = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    for (; looked < records_.size(); ++looked) {
      if (match(records_[looked])) {
        if (found != nullptr) *found = records_[looked];
        return true;
      }
    }
    // A record may arrive just as the time runs out: with 3 looked at and 4 present, the loop goes
    // round once more before giving up.
    if (recorded_.wait_until(lock, deadline) == std::cv_status::timeout && looked == records_.size()) return false;
  }
}

std::function<bool(const PeerRecord&)> ManagementPeer::MessageOf(int sendClass, int subtype) {
  return [=](const PeerRecord& r) { return r.kind == "message" && r.sendClass == sendClass && r.subtype == subtype; };
}

std::function<bool(const PeerRecord&)> ManagementPeer::ResultOf(int sequence) {
  return [=](const PeerRecord& r) { return r.kind == "result" && r.sequence == sequence; };
}

std::function<bool(const PeerRecord&)> ManagementPeer::KindOf(const std::string& kind) {
  return [=](const PeerRecord& r) { return r.kind == kind; };
}

namespace {

int Reply(MHD_Connection* connection, unsigned status, const std::string& body,
          const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  // The library must copy the body, because the caller's string may be gone before the response is
  // sent.
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  for (const auto& header : headers) MHD_add_response_header(response, header.first.c_str(), header.second.c_str());
  int result = MHD_queue_response(connection, status, response) == MHD_YES ? MHD_YES : MHD_NO;
  // A queued response holds its own reference; this gives up only ours.
  MHD_destroy_response(response);
  return result;
}

// An absent argument gives "", which atoi turns into 0, so a message sent without a class is
// recorded with 0 and not with the default -1.
std::string Argument(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
  return value != nullptr ? value : "";
}

}  // namespace

int ManagementPeer::Handle(MHD_Connection* connection, const std::string& url, const std::string& method,
                           const std::string& body) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The check comes before everything else, so a refused request changes no counter, queue or
  // record.
  if (!user_.empty()) {
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(connection, &password);
    bool allowed = user != nullptr && password != nullptr && user_ == user && password_ == password;
    if (user != nullptr) MHD_free(user);
    if (password != nullptr) MHD_free(password);
    if (!allowed) {
      lock.unlock();
      MHD_Response* response = MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
      int result = MHD_queue_basic_auth_fail_response(connection, "management", response) == MHD_YES ? MHD_YES : MHD_NO;
      MHD_destroy_response(response);
      return result;
    }
  }
  if (method == "GET" && url == "/hg/ping") {
    ++pings_;
    lock.unlock();
    return Reply(connection, 200, "ok");
  }
  if (method == "GET" && url == "/hg/command") {
    if (commands_.empty()) {
      lock.unlock();
      return Reply(connection, 204, "");
    }
    Command command = commands_.front();
    commands_.pop_front();
    // Kept so that a later result, which carries only the sequence number, can be given its
    // command id. The command has left the queue by now and is not offered again.
    handedOut_.push_back({command.sequence, command.id});
    lock.unlock();
    return Reply(connection, 200, command.bytes,
                 {{"X-Qn-Command", std::to_string(command.id)}, {"X-Qn-Sequence", std::to_string(command.sequence)}});
  }
  if (method != "POST") {
    lock.unlock();
    return Reply(connection, 404, "");
  }
  PeerRecord record;
  const char* agent = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-Qn-Agent");
  record.agent = agent != nullptr ? agent : "";
  if (url == "/hg/register" || url == "/hg/logoff" || url == "/hg/unregister") {
    // Drops the 4 characters of "/hg/": "/hg/logoff" becomes "logoff".
    record.kind = url.substr(4);
  } else if (url == "/hg/message") {
    record.kind = "message";
    record.sendClass = atoi(Argument(connection, "class").c_str());
    record.subtype = atoi(Argument(connection, "subtype").c_str());
    // A refused message leaves no record. After FailNextMessages(2) two messages get 500 and the
    // third is recorded; other requests do not use up the count.
    if (failMessages_ > 0) {
      --failMessages_;
      lock.unlock();
      return Reply(connection, 500, "refused");
    }
  } else if (url == "/hg/result") {
    record.kind = "result";
    record.sequence = atoi(Argument(connection, "sequence").c_str());
    record.result = atoi(Argument(connection, "result").c_str());
    // A sequence number that was never handed out leaves the command id at 0.
    for (const auto& given : handedOut_)
      if (given.first == record.sequence) record.command = given.second;
  } else {
    lock.unlock();
    return Reply(connection, 404, "");
  }
  // A malformed body is still recorded, without items but with the reason, and still answered with
  // 200, so a test sees it in decodeError.
  if (!Wire::Decode(body.data(), body.size(), &record.items, &record.decodeError)) record.items.clear();
  records_.push_back(std::move(record));
  recorded_.notify_all();
  lock.unlock();
  return Reply(connection, 200, "ok");
}

}  // namespace qn
