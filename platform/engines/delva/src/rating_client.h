// rating_client.h - asking a rating server over HTTP (libcurl).
//
// One client per rating context, so one curl handle per thread, reused
// between ratings to keep the connection. The request and the answer are
// described in delva_api.h. Only HTTP and HTTPS are allowed, redirects are
// not followed, the answer is read up to 4 KB, and signals are not used for
// time-outs (the tasks are multi-threaded).
#ifndef DELVA_RATING_CLIENT_H
#define DELVA_RATING_CLIENT_H

#include <string>
#include <utility>
#include <vector>

#include "rating.h"

typedef void CURL;

namespace delva {

struct ServerSettings {
  std::string host;
  unsigned port = 0;
  bool https = false;  // rating type 514
  unsigned timeoutSeconds = 5;
  bool retry = false;
  unsigned proxyType = 0;  // 0 none, 1 HTTP, 2 SOCKS4, 3 SOCKS5
  std::string proxyHost, proxyUser, proxyPassword;
  unsigned proxyPort = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  uint8_t threshold = 65;
};

class RatingClient {
 public:
  RatingClient() = default;
  ~RatingClient();
  RatingClient(const RatingClient&) = delete;
  RatingClient& operator=(const RatingClient&) = delete;

  // KV_UF_OK with the server's rating, KV_UF_E_NETWORK or KV_UF_E_SERVER.
  int Rate(const ServerSettings& server, const std::string& host, const std::string& path, bool https, unsigned port,
           Rating* out);
  // Drops the connection (the next rating opens a new one).
  void Reset();
  // Reads an answer line; false when it is not one.
  static bool ParseAnswer(const std::string& body, uint8_t threshold, Rating* out);

 private:
  int Perform(const ServerSettings& server, const std::string& url, std::string* body);
  CURL* curl_ = nullptr;
};

}  // namespace delva

#endif  // DELVA_RATING_CLIENT_H
