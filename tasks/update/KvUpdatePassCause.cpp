// KvUpdatePassCause.cpp - the console line that names why a pass of the
// update library failed: the library answers with a code only, so the task
// turns the code into the cause, and for a source that cannot be fetched
// without a proxy it looks the source's host name up itself, the commonest
// cause on a fresh installation.
#include "KvUpdatePassCause.h"

#include <netdb.h>
#include <stdio.h>
#include <sys/socket.h>

#include <string>

#include "KvI18NMessage.h"
#include "notes/addin.h"

namespace {

constexpr int kMsgPassFailed = 60030;  // "Update source %s: %s."

int ReasonOf(uint32_t code) {
  switch (code) {
    case KVU_ERR_PARAMETER: return 60039;
    case KVU_ERR_SOURCE: return 60032;
    case KVU_ERR_SIGNATURE: return 60033;
    case KVU_ERR_MANIFEST: return 60034;
    case KVU_ERR_DOWNLOAD: return 60035;
    case KVU_ERR_DIGEST: return 60036;
    case KVU_ERR_WRITE: return 60037;
    case KVU_ERR_MERGE: return 60038;
    default: return 0;
  }
}

}  // namespace

std::string KvUpdatePassCause::HostOf(const std::string& source) {
  size_t start = source.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = source.find_first_of("/?#", start);
  std::string authority = source.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    return close == std::string::npos ? "" : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool KvUpdatePassCause::Resolves(const std::string& host) {
  if (host.empty()) return false;
  addrinfo hints = {};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  freeaddrinfo(found);
  return true;
}

std::string KvUpdatePassCause::Describe(uint32_t code, const char* source, bool throughProxy) {
  const std::string where = source != nullptr ? source : "";
  if (code == KVU_ERR_SOURCE && !throughProxy) {
    std::string host = HostOf(where);
    if (!host.empty() && !Resolves(host)) {
      char reason[512];
      snprintf(reason, sizeof reason, KvI18NMessage::GetMessage(60031), host.c_str());
      return reason;
    }
  }
  int reason = ReasonOf(code);
  if (reason != 0) return KvI18NMessage::GetMessage(reason);
  return std::string(KvI18NMessage::GetMessage(60040)) + " " + std::to_string(code);
}

void KvUpdatePassCause::Say(uint32_t code, const KvuParameter& parameter) {
  std::string reason = Describe(code, parameter.source, parameter.useProxy != 0);
  AddInLogMessageText(KvI18NMessage::GetMessage(kMsgPassFailed), NOERROR, parameter.source ? parameter.source : "",
                      reason.c_str());
}
