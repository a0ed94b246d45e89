// rating_peer.h - a URL rating server for tests and the demo: a loopback
// HTTP listener that speaks the rating protocol of the URL-filtering engine
// (GET "/rate?host=<host>&path=...", one answer line "score=<n>
// categories=<n,...> type=<t>"), and answers any other request with 200 so
// that it also serves as a cloud protection server for reachability checks.
//
// Answers come from a map of host to answer line; unknown hosts get
// "score=71 type=0". A fixed HTTP status can be forced. Stop closes the
// listener: the port then refuses connections, as a stopped server does.
// Every request is counted and the last one kept. Connections are served
// side by side, each kept alive until its client closes it.
#ifndef RATINGPEER_RATING_PEER_H
#define RATINGPEER_RATING_PEER_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ratingpeer {

class RatingPeer {
 public:
  // Listens on 127.0.0.1 at port (0: a free one) and serves at once; check
  // port() (0 when the listener could not be made).
  explicit RatingPeer(unsigned short port = 0);
  ~RatingPeer();
  RatingPeer(const RatingPeer&) = delete;
  RatingPeer& operator=(const RatingPeer&) = delete;

  // Closes the listener; idempotent.
  void Stop();
  unsigned short port() const { return port_; }
  void Answer(const std::string& host, const std::string& line);
  void FailWith(int status) { status_ = status; }
  int requests() const { return requests_.load(); }
  // Requests whose path began with "/rate" (ratings, not reachability checks).
  int ratings() const { return ratings_.load(); }
  std::string lastRequest();

 private:
  void Serve();
  void Handle(int client);

  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;                 // accepts
  std::vector<std::thread> handlers_;  // one a connection; touched by thread_ and Stop only
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> ratings_{0};
  std::atomic<int> status_{200};
  std::mutex lock_;  // guards answers_ and last_
  std::map<std::string, std::string> answers_;
  std::string last_;
};

}  // namespace ratingpeer

#endif  // RATINGPEER_RATING_PEER_H
