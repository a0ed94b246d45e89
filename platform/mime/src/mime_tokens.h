// mime_tokens.h - the RFC 2045 token and blank scanning that the plain
// readings of parameters and part heads share.
#ifndef KVMSG_SRC_MIME_TOKENS_H
#define KVMSG_SRC_MIME_TOKENS_H

#include <cstring>

namespace kvmsg {
namespace mime_tokens {

inline bool IsTokenChar(char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

inline const char* SkipBlanks(const char* at, const char* end) {
  while (at < end && (*at == ' ' || *at == '\t')) ++at;
  return at;
}

inline const char* SkipToken(const char* at, const char* end) {
  while (at < end && IsTokenChar(*at)) ++at;
  return at;
}

}  // namespace mime_tokens
}  // namespace kvmsg

#endif  // KVMSG_SRC_MIME_TOKENS_H
