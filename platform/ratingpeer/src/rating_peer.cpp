// rating_peer.cpp - see rating_peer.h.
#include "ratingpeer/rating_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ratingpeer {

// Runs a small HTTP/1.1 server: one thread polls the listener and gives each connection a handler
// thread, which cuts requests out of a growing buffer and answers them. Answer lines and the last
// request are shared under lock_, while counters, the forced status and the stop flag are atomics.
// Both loops poll with short timeouts so that they notice stopping_, and Stop relies on this: it
// joins the accepting thread, then the handlers, and closes the listener last.
RatingPeer::RatingPeer(unsigned short port) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) return;
  int yes = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address;
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof(address);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener_);
    listener_ = -1;
    return;
  }
  // getsockname has refilled address, so for port 0 this is the port the system chose.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

RatingPeer::~RatingPeer() { Stop(); }

void RatingPeer::Stop() {
  // The exchange lets one call do the work; the destructor after an explicit Stop returns here.
  if (stopping_.exchange(true)) return;
  // Once the accepting thread has ended, handlers_ can no longer grow while the loop below walks
  // it.
  if (thread_.joinable()) thread_.join();
  for (std::thread& handler : handlers_) handler.join();  // each ends within a poll once stopping_ is set
  handlers_.clear();
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

void RatingPeer::Answer(const std::string& host, const std::string& line) {
  std::lock_guard<std::mutex> guard(lock_);
  answers_[host] = line;
}

std::string RatingPeer::lastRequest() {
  std::lock_guard<std::mutex> guard(lock_);
  return last_;
}

void RatingPeer::Serve() {
  while (!stopping_) {
    pollfd waiting = {listener_, POLLIN, 0};
    if (poll(&waiting, 1, 20) <= 0) continue;
    int client = accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    // Every connection is served at once, as a real server does: each scan
    // thread's engine keeps its own connection open between ratings.
    handlers_.emplace_back([this, client] {
      Handle(client);
      close(client);
    });
  }
}

void RatingPeer::Handle(int client) {
  // Keep-alive: several requests per connection until the peer closes.
  std::string buffer;
  while (!stopping_) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      pollfd readable = {client, POLLIN, 0};
      if (poll(&readable, 1, 50) <= 0) {
        if (stopping_) return;
        continue;
      }
      char chunk[4096];
      ssize_t got = read(client, chunk, sizeof(chunk));
      if (got <= 0) return;
      buffer.append(chunk, got);
    }
    std::string request = buffer.substr(0, end);
    // Bytes after the empty line stay in the buffer as the start of the next request.
    buffer.erase(0, end + 4);
    ++requests_;
    bool rating = request.find(" /rate") != std::string::npos;
    if (rating) ++ratings_;
    std::string host;
    size_t at = request.find("host=");
    // In "GET /rate?host=a.example&path=/", at is 10 and the "&" is at 24, so 24 - 10 - 5 = 9
    // characters are taken.
    if (rating && at != std::string::npos) host = request.substr(at + 5, request.find_first_of("& ", at) - at - 5);
    std::string body;
    {
      std::lock_guard<std::mutex> guard(lock_);
      last_ = request;
      auto found = answers_.find(host);
      body = (found != answers_.end() ? found->second : std::string("score=71 type=0")) + "\n";
    }
    // A forced status changes the status line only; the body is still the looked-up answer line.
    int status = status_.load();
    std::string response = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body;
    if (write(client, response.data(), response.size()) < 0) return;
  }
}

}  // namespace ratingpeer
