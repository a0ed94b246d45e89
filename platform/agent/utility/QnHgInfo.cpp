// Connection settings handles and their test against the management server.
#include <string.h>

#include "QnDebugLog.h"
#include "qn/QnAgentHost.h"
#include "qn/Qn_Utility.h"

namespace qn {

// Keeps the connection settings of a management server behind an opaque handle and tests them with
// one request. A caller creates the handle, fills it field by field through Qn_HgInfo_Set, may
// call Qn_IsHgAvail, and closes it to free the settings. Set checks only the form of a value;
// server and port are checked when the test runs. The base URL uses https for protocol 2 and http
// for other values, and ends after the port, so an appended path must bring its own slash.
std::string HgSettings::BaseUrl() const {
  std::string host = Wire::Utf8(server);
  // A literal IPv6 address goes in brackets.
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return std::string(protocol == 2 ? "https://" : "http://") + host + ":" + std::to_string(port);
}

}  // namespace qn

namespace {

bool WideValue(const void* value, int size, std::wstring* out) {
  if (value == nullptr || size < static_cast<int>(sizeof(wchar_t))) return false;
  const wchar_t* text = static_cast<const wchar_t*>(value);
  size_t count = static_cast<size_t>(size) / sizeof(wchar_t);
  // The size counts bytes, and the text ends at the first zero or at the size, so a terminator is
  // optional. With 4-byte characters, a size of 10 reads at most 2.
  out->assign(text, wcsnlen(text, count));
  return true;
}

bool NumberValue(const void* value, int size, int* out) {
  // Both helpers refuse a value before writing to out, so a failed Set leaves the old setting in
  // place.
  if (value == nullptr || size != 4) return false;
  memcpy(out, value, 4);
  return true;
}

}  // namespace

extern "C" {

int Qn_HgInfo_CreateHandle(QN_HGINFO* handle) {
  if (handle == nullptr) return QN_ERR_BAD_ARGUMENT;
  *handle = new qn::HgSettings();
  return 0;
}

int Qn_HgInfo_CloseHandle(QN_HGINFO handle) {
  delete static_cast<qn::HgSettings*>(handle);
  return 0;
}

int Qn_HgInfo_Set(QN_HGINFO handle, int id, const void* value, int size) {
  if (handle == nullptr) return QN_ERR_BAD_ARGUMENT;
  qn::HgSettings& s = *static_cast<qn::HgSettings*>(handle);
  // Stays false for an unknown id, which is then reported as a bad argument.
  bool ok = false;
  switch (id) {
    case QN_HG_PROTOCOL: ok = NumberValue(value, size, &s.protocol); break;
    case QN_HG_SERVER: ok = WideValue(value, size, &s.server); break;
    case QN_HG_PORT: ok = NumberValue(value, size, &s.port); break;
    case QN_HG_USER: ok = WideValue(value, size, &s.user); break;
    case QN_HG_PASSWORD: ok = WideValue(value, size, &s.password); break;
    case QN_HG_PROXY_ON: ok = NumberValue(value, size, &s.proxyOn); break;
    case QN_HG_PROXY_PROTOCOL: ok = NumberValue(value, size, &s.proxyProtocol); break;
    case QN_HG_PROXY_ADDRESS: ok = WideValue(value, size, &s.proxyAddress); break;
    case QN_HG_PROXY_PORT: ok = NumberValue(value, size, &s.proxyPort); break;
    case QN_HG_PROXY_USER: ok = WideValue(value, size, &s.proxyUser); break;
    case QN_HG_PROXY_PASSWORD: ok = WideValue(value, size, &s.proxyPassword); break;
    default: break;
  }
  return ok ? 0 : QN_ERR_BAD_ARGUMENT;
}

int Qn_IsHgAvail(QN_HGINFO handle) {
  if (handle == nullptr) return QN_ERR_BAD_ARGUMENT;
  const qn::HgSettings& s = *static_cast<qn::HgSettings*>(handle);
  if (s.server.empty() || s.port <= 0 || s.port > 65535) return QN_ERR_BAD_ARGUMENT;
  int result = qn::HttpClient::Exchange(s, "GET", "/hg/ping", "", "").code;
  qn::DebugLog::Write(1, "settings test of %s: %d", s.BaseUrl().c_str(), result);
  return result;
}

}  // extern "C"
