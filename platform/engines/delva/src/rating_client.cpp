// rating_client.cpp - the HTTP exchange with a rating server.
#include "rating_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "delva/delva_api.h"
#include "engine_log.h"

namespace delva {

namespace {

// Asks a rating server about one URL and turns its one-line answer into a Rating. Rate builds the
// request URL, Perform sends it and maps transfer and HTTP failures to error codes, and
// ParseAnswer reads the collected body. The curl handle is made on first use and kept between
// calls along with its connection, so one client must not be used by two threads at once.
const size_t kMaxAnswerBytes = 4096;

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t bytes = size * count;
  // Returning less than was offered makes curl fail with a write error, which Perform reports as
  // KV_UF_E_SERVER: with 4000 bytes held, a block of 200 is refused.
  if (body->size() + bytes > kMaxAnswerBytes) return 0;  // stops the transfer
  body->append(data, bytes);
  return bytes;
}

std::string Escape(CURL* curl, const std::string& text) {
  char* escaped = curl_easy_escape(curl, text.c_str(), static_cast<int>(text.size()));
  std::string result = escaped ? escaped : "";
  curl_free(escaped);
  return result;
}

bool ParseNumber(const std::string& text, long min, long max, long* out) {
  char* end = nullptr;
  long value = strtol(text.c_str(), &end, 10);
  // The whole text must be a number, so "80x" fails. strtol clamps an overflow to the end of the
  // long range, which the range test then refuses.
  if (text.empty() || *end != 0 || value < min || value > max) return false;
  *out = value;
  return true;
}

}  // namespace

RatingClient::~RatingClient() { Reset(); }

void RatingClient::Reset() {
  if (curl_) curl_easy_cleanup(curl_);
  curl_ = nullptr;
}

bool RatingClient::ParseAnswer(const std::string& body, uint8_t threshold, Rating* out) {
  // Only the first line counts. With threshold 65, "score=70 categories=5,12" gives a suspicious
  // rating in two categories; a missing score, or a word without "=", refuses the answer.
  std::istringstream words(body.substr(0, body.find('\n')));
  std::string word;
  Rating rating;
  bool scoreSeen = false, typeSeen = false;
  while (words >> word) {
    size_t equals = word.find('=');
    if (equals == std::string::npos) return false;
    std::string name = word.substr(0, equals), value = word.substr(equals + 1);
    long number = 0;
    if (name == "score") {
      if (!ParseNumber(value, 0, 100, &number)) return false;
      rating.score = static_cast<uint8_t>(number);
      scoreSeen = true;
    } else if (name == "type") {
      if (!ParseNumber(value, 0, 3, &number)) return false;
      rating.type = static_cast<int32_t>(number);
      typeSeen = true;
    } else if (name == "categories") {
      std::istringstream list(value);
      std::string item;
      int slot = 0;
      while (std::getline(list, item, ',')) {
        // The slot test comes before the store, so a fifth category refuses the answer instead of
        // writing past the array.
        if (!ParseNumber(item, 1, 127, &number) || slot == 4) return false;
        rating.categories[slot++] = static_cast<int8_t>(number);
      }
    }  // other names: later protocol additions, ignored
  }
  if (!scoreSeen) return false;
  // A type sent by the server wins; the score decides only when none was sent.
  if (!typeSeen) rating.type = TypeOfScore(rating.score, threshold);
  rating.rated = rating.type != KV_UF_TYPE_UNKNOWN;
  rating.source = KV_UF_SOURCE_SERVER;
  *out = rating;
  return true;
}

int RatingClient::Perform(const ServerSettings& server, const std::string& url, std::string* body) {
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT, static_cast<long>(server.timeoutSeconds));
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(server.timeoutSeconds));
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, body);
  curl_easy_setopt(curl_, CURLOPT_USERAGENT, "delva/1.3");
  if (server.proxyType != 0 && !server.proxyHost.empty()) {
    static const long kProxyTypes[] = {0, CURLPROXY_HTTP, CURLPROXY_SOCKS4, CURLPROXY_SOCKS5};
    curl_easy_setopt(curl_, CURLOPT_PROXY, server.proxyHost.c_str());
    curl_easy_setopt(curl_, CURLOPT_PROXYPORT, static_cast<long>(server.proxyPort));
    // proxyType indexes the array, so it must stay at 3 or below, as Container::ChangeSetting
    // ensures.
    curl_easy_setopt(curl_, CURLOPT_PROXYTYPE, kProxyTypes[server.proxyType]);
    if (!server.proxyUser.empty()) {
      curl_easy_setopt(curl_, CURLOPT_PROXYUSERNAME, server.proxyUser.c_str());
      curl_easy_setopt(curl_, CURLOPT_PROXYPASSWORD, server.proxyPassword.c_str());
    }
  } else {
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");  // no proxy, also none from the environment
  }
  struct curl_slist* headers = nullptr;
  for (const auto& header : server.headers) {
    // "Name;" sends a header with an empty value ("Name:" would remove it).
    std::string line = header.second.empty() ? header.first + ";" : header.first + ": " + header.second;
    headers = curl_slist_append(headers, line.c_str());
  }
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
  // A retry passes the same string, which may hold part of the failed answer.
  body->clear();
  CURLcode code = curl_easy_perform(curl_);
  // The handle outlives this call and must not keep a pointer to the list freed next.
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (code != CURLE_OK) {
    DELVA_LOG(1, "rating request failed: %s", curl_easy_strerror(code));
    return code == CURLE_WRITE_ERROR ? KV_UF_E_SERVER : KV_UF_E_NETWORK;
  }
  long status = 0;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
  // Redirects are not followed, so a 302 ends here too.
  if (status != 200) {
    DELVA_LOG(1, "rating server answered HTTP %ld", status);
    return KV_UF_E_SERVER;
  }
  return KV_UF_OK;
}

int RatingClient::Rate(const ServerSettings& server, const std::string& host, const std::string& path, bool https,
                       unsigned port, Rating* out) {
  if (curl_ == nullptr) curl_ = curl_easy_init();
  if (curl_ == nullptr) return KV_UF_E_NO_MEMORY;
  // Escaping keeps a "&" in the path from ending its parameter: "a&b" is sent as "a%26b".
  std::string url = std::string(server.https ? "https://" : "http://") + server.host + ":" +
                    std::to_string(server.port) + "/rate?host=" + Escape(curl_, host) + "&path=" + Escape(curl_, path) +
                    "&https=" + (https ? "1" : "0") + "&port=" + std::to_string(port);
  std::string body;
  int rc = Perform(server, url, &body);
  // Only a transport failure is repeated, and once, so with a time-out of 5 seconds a rating can
  // take about 10.
  if (rc == KV_UF_E_NETWORK && server.retry) rc = Perform(server, url, &body);
  if (rc != KV_UF_OK) return rc;
  if (!ParseAnswer(body, server.threshold, out)) {
    DELVA_LOG(1, "rating server answer not understood");
    return KV_UF_E_SERVER;
  }
  return KV_UF_OK;
}

}  // namespace delva
