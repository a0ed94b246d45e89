// kv_status_checker.cpp - one reachability check of a cloud protection
// server and the status rule (CCloudwellSetting.h).
//
// The request is a plain HTTP GET of "http://<host>:<port>/" through
// libcurl, limited to the HTTP protocol (also for redirects, which are not
// followed): a server counts as reachable when the transfer completes,
// whatever HTTP status it answers.
#include <curl/curl.h>
#include <string.h>

#include "CCloudwellSetting.h"
#include "KvCommonUtil.h"

namespace {

// Checks whether a server answers and turns the outcome into its status, time to live and a change
// report. Update passes the server to the DELVA wrapper through Configure, makes one check with
// Rating and applies the status rule; TestConnection only checks. The check itself uses libcurl
// and not the DELVA context, so it also works when the engine could not be started.
constexpr long kRequestSeconds = 30;

// Throws the body away but reports all of it as taken; any smaller count would make libcurl abort
// the transfer, and the server would seem unreachable.
size_t curl_write_data(char*, size_t size, size_t count, void*) { return size * count; }

// The host as written, without blanks at its ends.
std::string Trimmed(const std::string& host) {
  size_t first = host.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  size_t last = host.find_last_not_of(' ');
  return host.substr(first, last - first + 1);
}

}  // namespace

std::string StatusChecker::RequestUrl(const std::string& host, uint16_t port) {
  std::string name = Trimmed(host);
  if (name.empty()) return std::string();
  if (name.find(':') != std::string::npos) {
    // Only a bracketed IPv6 literal may hold ':'.
    if (name[0] != '[' || name.find('[') != 0 || name.back() != ']' || name.find(']') != name.size() - 1)
      return std::string();
  }
  return "http://" + name + ":" + std::to_string(port) + "/";
}

bool StatusChecker::Rating(const CCloudwellServer& server) {
  std::string url = RequestUrl(server.GetIdentity(), server.GetPort());
  if (url.empty()) {
    KVLOG(1, "[QRPX] %s is not a host name or a bracketed IPv6 address: not checked",
          server.GetIdentity().c_str());
    return false;
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  // Keeps libcurl from using signals for its timeouts, which is unsafe with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kRequestSeconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curl_write_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  const CProxy& proxy = server.GetProxy();
  std::string credentials;
  if (proxy.IsEnable()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.GetIdentity().c_str());
    switch (proxy.GetPrototol()) {
      case CProxy::kHttp: curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)); break;
      case CProxy::kSocks4: curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_SOCKS4)); break;
      case CProxy::kSocks5: curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_SOCKS5)); break;
      // Any other protocol keeps libcurl's default proxy type, HTTP.
      default: break;
    }
    if (proxy.GetPort() != 0) curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(proxy.GetPort()));
    if (!proxy.GetUserName().empty() || !proxy.GetPassword().empty())
      credentials = proxy.GetUserName() + ":" + proxy.GetPassword();
    curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, credentials.c_str());
  }
  CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) KVLOG(2, "[QRPX] %s: %s", url.c_str(), curl_easy_strerror(code));
  return code == CURLE_OK;
}

StatusChecker::StatusChecker() {
  // Remembered so that the destructor gives back only a reference that was really taken, and never
  // one held by another user.
  m_referenced = CDelvaWrapper::StaticInit();
  if (m_referenced) m_wrapper.InitScanContext(false);
}

StatusChecker::~StatusChecker() {
  // Must come before StaticCleanup, which may unload the library that these calls need.
  m_wrapper.CleanScanContext();
  if (m_referenced) CDelvaWrapper::StaticCleanup();
}

void StatusChecker::Configure(const CCloudwellServer& server) {
  // A server equal to the last one is skipped, as its options are already set.
  if (server == m_current) return;
  m_wrapper.SetSmartServer(server);
  m_current = server;
}

void StatusChecker::Update(CCloudwellServer& server, STATUS_CHANGE* change) {
  Configure(server);
  bool reachable = Rating(server);
  STATUS_CHANGE outcome = kNoChange;
  int before = server.GetStatus();
  if (reachable) {
    if (before == CCloudwellServer::kOff) outcome = kCameBack;
    server.SetStatus(CCloudwellServer::kOn);
    server.SetTTL(300);
  } else if (before == CCloudwellServer::kOn && server.GetRetry()) {
    // A server that is on gets a second chance: a failure with the retry flag clear keeps it on
    // for 30 and sets the flag; a failure with the flag set turns it off for 300 and reports
    // kLost.
    server.SetStatus(CCloudwellServer::kOff);
    server.SetTTL(300);
    server.SetRetry(false);
    outcome = kLost;
  } else if (before == CCloudwellServer::kOn) {
    server.SetTTL(30);
    server.SetRetry(true);
  } else {
    // A server that was not on is simply off, with no change reported, so a lasting outage is
    // reported once.
    server.SetStatus(CCloudwellServer::kOff);
    server.SetTTL(300);
  }
  if (change != nullptr) *change = outcome;
  KVLOG(2, "[QRPX] server %s is %s", server.GetDisplayIdentity().c_str(),
        server.GetStatus() == CCloudwellServer::kOn ? "ON" : "OFF");
}

bool StatusChecker::TestConnection(const std::string& host, unsigned short port) {
  // Works on a temporary server, so no caller's status changes. It does replace m_current, so the
  // next Update of a different server sets the options again.
  CCloudwellServer server(host, port, false, 1);
  Configure(server);
  return Rating(server);
}
