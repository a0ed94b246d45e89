// CURLWrapper - the HTTP transport of the sandbox task (see the header).
#include "ZelkCurl.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "KvCommonUtil.h"
#include "ZelkProtocol.h"
#include "ZelkQueues.h"
#include "ZelkSettings.h"
#include "notes/osenv.h"

// Turns one request object and the current settings into a configured libcurl easy handle, runs it
// with repeats, and keeps the answer in memory. The constructor does all the set-up, so Submit
// only attaches the header list and performs the transfer. While it runs, libcurl calls the plain
// functions below, which lead back into CopyData and UploadData of the same object. The wrapper
// borrows the request's body by raw pointer, so that buffer or FILE must stay valid until Submit
// returns. The lock and flag here are shared by all wrappers and guard the one-time libcurl
// start-up.
ThreadLock CURLWrapper::m_Lock;
bool CURLWrapper::m_IsGlobalInitialized = false;

namespace {

// In seconds, and it covers a whole attempt, connecting included. As time-outs are repeated, three
// attempts can hold the calling thread for about 1800 seconds.
const long kTransferTimeout = 600;

// libcurl takes only plain function pointers, so the object travels as the user pointer set with
// CURLOPT_WRITEDATA.
size_t body_write_function(char* data, size_t size, size_t count, void* wrapper) {
  return static_cast<CURLWrapper*>(wrapper)->CopyData(data, size * count);
}

size_t body_read_function(char* buffer, size_t size, size_t count, void* wrapper) {
  return static_cast<CURLWrapper*>(wrapper)->UploadData(buffer, size * count);
}

// Bodies and TLS records are skipped, so only libcurl's messages and header lines reach the log.
// The data is not zero-terminated, hence the explicit size everywhere.
int debug_callback(CURL*, curl_infotype type, char* data, size_t size, void*) {
  if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
  if (type == CURLINFO_HEADER_OUT) {
    // An outgoing header block holds several lines: each is traced alone.
    std::string block(data, size);
    size_t start = 0;
    while (start < block.size()) {
      size_t end = block.find('\n', start);
      if (end == std::string::npos) end = block.size();
      std::string line = CURLWrapper::RemoveCRLF(block.data() + start, end - start);
      // RemoveCRLF keeps the first character, so the blank line that ends a header block arrives
      // here as a lone CR and has to be tested for.
      if (!line.empty() && line != "\r") KVLOG(3, "%s", CURLWrapper::TraceLine(line).c_str());
      start = end + 1;
    }
    return 0;
  }
  KVLOG(3, "%s", CURLWrapper::TraceLine(CURLWrapper::RemoveCRLF(data, size)).c_str());
  return 0;
}

// A value outside the range is replaced by the fallback, not clamped: with 1..299 and 30, a
// setting of 299 stays but 300 gives 30. A variable that is not set reads as 0 and so also gives
// the fallback.
long NotesIniInRange(const char* name, long low, long high, long fallback) {
  long value = OSGetEnvironmentLong(name);
  return value >= low && value <= high ? value : fallback;
}

}  // namespace

std::string CURLWrapper::RemoveCRLF(const char* data, size_t size) {
  std::string line(data, size);
  while (line.size() > 1 && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

// For a credential header only the name is returned, so "Authorization: abc" is traced as
// "Authorization". The name is compared without regard to case, as HTTP header names are; a line
// without a colon passes unchanged.
std::string CURLWrapper::TraceLine(const std::string& line) {
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    if (strcasecmp(name.c_str(), "Authorization") == 0 || strcasecmp(name.c_str(), "Proxy-Authorization") == 0)
      return name;
  }
  return line;
}

std::string CURLWrapper::GetURL(const std::string& server, const std::string& path, bool useHTTPS) {
  return std::string(useHTTPS ? "https://" : "http://") + server + path;
}

// Anything but the two SOCKS spellings, an empty setting included, selects an HTTP proxy.
long CURLWrapper::GetProxyType(const std::string& protocol) {
  if (strcasecmp(protocol.c_str(), "sock4") == 0) return CURLPROXY_SOCKS4;
  if (strcasecmp(protocol.c_str(), "sock5") == 0) return CURLPROXY_SOCKS5;
  return CURLPROXY_HTTP;
}

CURLWrapper::CURLWrapper(ZELKProtocal& request) {
  m_source = request.GetInputData();
  m_inputType = request.GetInputType();
  m_size = request.GetInputDataSize();
  m_remaining = m_size;
  if (!m_IsGlobalInitialized) {
    ThreadLock::Guard guard(m_Lock);
    // Tested again under the lock, because another thread may have finished the start-up while
    // this one waited.
    if (!m_IsGlobalInitialized) {
      curl_global_init(CURL_GLOBAL_ALL);
      m_IsGlobalInitialized = true;
    }
  }
  m_curl = curl_easy_init();
  // The object stays usable without a handle: Submit then reports CURLE_FAILED_INIT.
  if (m_curl == nullptr) return;
  std::string server = ZELKSettingManager::GetZELKServer();
  std::string port = ZELKSettingManager::GetZELKPort();
  bool useHTTPS = ZELKSettingManager::GetUseHTTPS();
  m_url = GetURL(server, request.GetWebServicePath(), useHTTPS);
  if (ZELKSettingManager::m_DebugMode && ZELKHiddenKey::IsEnabledCURLDebug()) {
    curl_easy_setopt(m_curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(m_curl, CURLOPT_DEBUGFUNCTION, debug_callback);
  }
  // This overrides any port in the URL, which is why GetURL adds none.
  curl_easy_setopt(m_curl, CURLOPT_PORT, strtol(port.c_str(), nullptr, 10));
  curl_easy_setopt(m_curl, CURLOPT_URL, m_url.c_str());
  // Only these two schemes, also after a redirect (none is followed).
  curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (useHTTPS) {
    curl_easy_setopt(m_curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    m_caFile = ZELKSettingManager::GetCAFile();
    if (!m_caFile.empty()) {
      // The analysis server's own authority, beside the system's.
      curl_easy_setopt(m_curl, CURLOPT_CAINFO, m_caFile.c_str());
      curl_easy_setopt(m_curl, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
  }
  // Method 0 is a GET; any other value becomes an upload, which libcurl sends as PUT with the body
  // drawn from UploadData.
  if (request.GetHttpMethod() == 0)
    curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L);
  else
    curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 1L);
  // Keeps libcurl from using signals for its time-outs, which would be unsound in a process with
  // several threads.
  curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, body_write_function);
  curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this);
  if (m_source != nullptr) {
    curl_easy_setopt(m_curl, CURLOPT_READFUNCTION, body_read_function);
    curl_easy_setopt(m_curl, CURLOPT_READDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m_size));
  }
  if (ZELKSettingManager::GetEnableProxy()) {
    std::string protocol = ZELKSettingManager::GetProxyProtocal();
    m_proxy = ZELKSettingManager::GetProxyAddress();
    std::string proxyPort = ZELKSettingManager::GetProxyPort();
    m_proxyCredentials = ZELKSettingManager::GetProxyUser() + ":" + ZELKSettingManager::GetProxyPassword();
    curl_easy_setopt(m_curl, CURLOPT_PROXY, m_proxy.c_str());
    curl_easy_setopt(m_curl, CURLOPT_PROXYPORT, strtol(proxyPort.c_str(), nullptr, 10));
    curl_easy_setopt(m_curl, CURLOPT_PROXYUSERPWD, m_proxyCredentials.c_str());
    curl_easy_setopt(m_curl, CURLOPT_PROXYTYPE, GetProxyType(protocol));
  }
  curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, NotesIniInRange("ZRKQ_ZELK_TIMEOUT", 1, 299, 30));
  curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, kTransferTimeout);
  // Built once per wrapper, so repeated attempts send the same header lines.
  request.GenerateHeaders();
  AddHeaders(request.GetStringHeaders());
}

CURLWrapper::~CURLWrapper() {
  // The handle goes first because it still refers to the header list, which libcurl does not copy.
  if (m_curl != nullptr) curl_easy_cleanup(m_curl);
  if (m_headers != nullptr) curl_slist_free_all(m_headers);
}

void CURLWrapper::AddHeader(const std::string& line) {
  if (line.empty()) return;
  m_headers = curl_slist_append(m_headers, line.c_str());
}

void CURLWrapper::AddHeaders(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) AddHeader(line);
}

// Without this a repeat would append to the old answer and continue the body where the last
// attempt stopped. Input type 0 is a FILE, which is rewound; for a memory buffer, restoring
// m_remaining is enough.
void CURLWrapper::ResetTransfer() {
  m_body.clear();
  m_answerTooLarge = false;
  m_remaining = m_size;
  if (m_inputType == 0 && m_source != nullptr) rewind(static_cast<FILE*>(const_cast<void*>(m_source)));
}

size_t CURLWrapper::CopyData(const char* data, size_t size) {
  // An answer of exactly 8388608 bytes still passes. Returning fewer bytes than offered makes
  // libcurl fail with a write error, which Submit does not repeat.
  if (m_body.size() + size > kMaxAnswerBytes) {
    m_answerTooLarge = true;
    return 0;  // ends the transfer
  }
  m_body.insert(m_body.end(), data, data + size);
  return size;
}

size_t CURLWrapper::UploadData(char* buffer, size_t size) {
  if (m_source == nullptr) return 0;
  if (m_inputType == 0) return fread(buffer, 1, size, static_cast<FILE*>(const_cast<void*>(m_source)));
  if (m_inputType != 1) return 0;
  // The offset is what has been sent so far. With 100000 bytes and a 65536-byte buffer, the calls
  // return 65536, then 34464, then 0, which ends the body.
  size_t take = m_remaining < static_cast<int64_t>(size) ? static_cast<size_t>(m_remaining) : size;
  memcpy(buffer, static_cast<const char*>(m_source) + (m_size - m_remaining), take);
  m_remaining -= static_cast<int64_t>(take);
  return take;
}

uint32_t CURLWrapper::Submit() {
  MessageQueueManager* queues = MessageQueueManager::Instance();
  if (m_curl != nullptr) curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
  long attempts = NotesIniInRange("ZRKQ_ZELK_RETRY_COUNT", 1, 4, 3);
  CURLcode error = CURLE_OK;
  long status = 0;
  for (;;) {
    // Checked before each attempt, so a quit also cuts off repeats still to come.
    if (queues != nullptr && queues->IsQuitting()) {
      KVLOG(3, "curl_easy_perform return because of quit command");
      break;
    }
    ResetTransfer();
    error = m_curl != nullptr ? curl_easy_perform(m_curl) : CURLE_FAILED_INIT;
    ++m_attempts;
    if (error != CURLE_OK) KVLOG(3, "curl_easy_perform return(%d) <%s>", error, curl_easy_strerror(error));
    status = 0;
    if (m_curl != nullptr) curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
    // Counted down after the transfer, so a setting of 1 means one attempt and no repeat.
    if (--attempts <= 0) break;
    bool repeat = error == CURLE_COULDNT_CONNECT || error == CURLE_OPERATION_TIMEDOUT ||
                  (error == CURLE_OK && status == 418);
    if (!repeat) break;
  }
  if (m_answerTooLarge) {
    // The server answered, but nothing of it is read.
    KVLOG(0, "CURLWrapper: the analysis server's answer exceeds %u bytes; refused",
          static_cast<unsigned>(kMaxAnswerBytes));
    m_body.clear();
    m_body.push_back('\0');
    if (queues != nullptr) queues->WakeupNotificationThread("U");
    // The code here is libcurl's write error caused by CopyData, not the HTTP status.
    return static_cast<uint32_t>(error);
  }
  // Added only after the size check has passed; BodySize subtracts it again. After a transport
  // error, whatever part arrived stays readable.
  m_body.push_back('\0');
  if (error != CURLE_OK) {
    KVLOG(3, "curl_easy_perform return(%d) <%s>", error, curl_easy_strerror(error));
    if (queues != nullptr) queues->WakeupNotificationThread("D");
    return static_cast<uint32_t>(error);
  }
  if (queues != nullptr) queues->WakeupNotificationThread("U");
  return static_cast<uint32_t>(status);
}
