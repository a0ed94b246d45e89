// The framework's HTTP exchanges with the management server, through libcurl.
#include <curl/curl.h>
#include <strings.h>

#include <mutex>

#include "qn/QnAgentHost.h"

namespace qn {
namespace {

// Runs one HTTP request against the management server and returns its outcome, body and two reply
// headers in an HttpAnswer. Exchange sets up a fresh curl handle for each call, and libcurl calls
// TakeBody and TakeHeader while curl_easy_perform runs. The answer's code then tells transport
// failure, refusal and server error apart. Calls share only the once-flag for libcurl's global
// start.
std::once_flag g_curlStarted;

size_t TakeBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // libcurl may deliver a body in several pieces, hence the append. Returning a count other than
  // the one received would abort the transfer.
  return size * count;
}

size_t TakeHeader(char* data, size_t size, size_t count, void* user) {
  HttpAnswer* answer = static_cast<HttpAnswer*>(user);
  std::string line(data, size * count);
  size_t colon = line.find(':');
  // libcurl passes one complete header line per call, including the status line, which normally
  // has no colon and is skipped.
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    size_t begin = value.find_first_not_of(" \t");
    size_t end = value.find_last_not_of(" \t\r\n");
    // Drops the blanks and the line end: a header value of " 42\r\n" becomes "42", and one of
    // blanks only becomes empty.
    value = begin == std::string::npos ? "" : value.substr(begin, end - begin + 1);
    if (strcasecmp(name.c_str(), "X-Qn-Command") == 0) answer->commandId = value;
    if (strcasecmp(name.c_str(), "X-Qn-Sequence") == 0) answer->sequence = value;
  }
  return size * count;
}

// Returns long because curl_easy_setopt is variadic and reads a long for this option. Numbers
// other than 2 and 3 mean an HTTP proxy.
long ProxyType(int protocol) {
  switch (protocol) {
    case 2: return CURLPROXY_SOCKS4;
    case 3: return CURLPROXY_SOCKS5;
    default: return CURLPROXY_HTTP;
  }
}

// Frees the handle and the header list when the exchange ends.
struct CurlRequest {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlRequest() {
    curl_slist_free_all(headers);
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

}  // namespace

HttpAnswer HttpClient::Exchange(const HgSettings& settings, const std::string& method, const std::string& pathAndQuery,
                                const std::string& body, const std::string& agentGuid) {
  // Global start must happen once, before the first handle is made; call_once makes concurrent
  // first callers wait for it.
  std::call_once(g_curlStarted, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpAnswer answer;
  CurlRequest request;
  if (request.curl == nullptr) {
    answer.code = QN_ERR_TRANSPORT;
    return answer;
  }
  CURL* curl = request.curl;
  const std::string url = settings.BaseUrl() + pathAndQuery;
  const std::string user = Wire::Utf8(settings.user), password = Wire::Utf8(settings.password);
  const std::string proxy = Wire::Utf8(settings.proxyAddress) + ":" + std::to_string(settings.proxyPort);
  const std::string proxyUser = Wire::Utf8(settings.proxyUser), proxyPassword = Wire::Utf8(settings.proxyPassword);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which matters in a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so body must stay unchanged until the transfer
    // ends. The explicit size lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    request.headers = curl_slist_append(request.headers, "Content-Type: application/octet-stream");
  }
  if (!agentGuid.empty()) request.headers = curl_slist_append(request.headers, ("X-Qn-Agent: " + agentGuid).c_str());
  // An empty value removes the header, so a larger POST does not wait for a "100 Continue" reply.
  request.headers = curl_slist_append(request.headers, "Expect:");
  // The list is not copied either; request frees it only when Exchange returns.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, request.headers);
  if (!user.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
  }
  if (settings.proxyOn == 1 && !settings.proxyAddress.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, ProxyType(settings.proxyProtocol));
    if (!proxyUser.empty()) {
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
    }
  } else {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy from the environment either
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, TakeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, TakeHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  // A 404 still counts as success here, since curl reports only transfer failures; the status is
  // judged below. Redirects are not followed, so a 302 ends as QN_ERR_SERVER.
  if (curl_easy_perform(curl) != CURLE_OK) {
    answer.code = QN_ERR_TRANSPORT;
    return answer;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.httpStatus);
  if (answer.httpStatus >= 200 && answer.httpStatus < 300) {
    answer.code = 0;
  } else if (answer.httpStatus == 401 || answer.httpStatus == 403) {
    answer.code = QN_ERR_DENIED;
  } else {
    answer.code = QN_ERR_SERVER;
  }
  return answer;
}

}  // namespace qn
