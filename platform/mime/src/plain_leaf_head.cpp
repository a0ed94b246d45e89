// plain_leaf_head.cpp - see plain_leaf_head.h.
#include "plain_leaf_head.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

#include "mime_tokens.h"
#include "parameter_list.h"

namespace kvmsg {
namespace {

struct KnownField {
  const char* name;
  size_t length;
};
// Bit i of PlainLeafHead::seen_ stands for kFields[i].
constexpr KnownField kFields[] = {{"content-type", 12},        {"content-transfer-encoding", 25},
                                  {"content-disposition", 19}, {"content-id", 10},
                                  {"content-description", 19}, {"mime-version", 12}};
enum FieldIndex { kType, kEncoding, kDisposition, kId, kDescription, kVersion, kFieldCount };

// A message's fields that GMime questions when they come twice; bit
// kFieldCount + i of seen_ stands for kSingleFields[i].
constexpr const char* kSingleFields[] = {"bcc",        "cc",       "date",   "from",    "in-reply-to", "message-id",
                                         "references", "reply-to", "sender", "subject", "to"};
// The fields GMime reads as address lists.
constexpr const char* kAddressFields[] = {"sender",          "from",      "reply-to",  "to",
                                          "cc",              "bcc",       "resent-from", "resent-reply-to",
                                          "resent-to",       "resent-cc", "resent-bcc", "resent-sender"};
static_assert(kFieldCount + sizeof(kSingleFields) / sizeof(kSingleFields[0]) <= 32, "seen_ holds a bit per field");

using mime_tokens::SkipBlanks;

// A token at *at, moved past; false when there is none.
bool Token(const char** at, const char* end) {
  const char* start = *at;
  *at = mime_tokens::SkipToken(*at, end);
  return *at > start;
}

bool Equals(const char* text, size_t length, const char* word) {
  return std::strlen(word) == length && strncasecmp(text, word, length) == 0;
}

}  // namespace

PlainLeafHead::PlainLeafHead(const char* data, size_t size, Kind kind) : data_(data), size_(size), kind_(kind) {
  holds_ = Check();
}

bool PlainLeafHead::Check() {
  const char* at = data_;
  const char* end = data_ + size_;
  while (at < end) {
    // The empty line ends the section.
    if (*at == '\n' || *at == '\r') {
      if (*at == '\r' && (end - at < 2 || at[1] != '\n')) return false;
      body_begin_ = static_cast<size_t>(at - data_) + (*at == '\r' ? 2 : 1);
      return (seen_ & (1u << kType)) != 0;
    }
    const char* name = at;
    while (at < end && (std::isalnum(static_cast<unsigned char>(*at)) || *at == '-')) ++at;
    if (at == name || at >= end || *at != ':') return false;
    const size_t name_length = static_cast<size_t>(at - name);
    const char* value = ++at;
    while (at < end && *at != '\r' && *at != '\n') {
      if ((*at < 0x20 && *at != '\t') || *at >= 0x7F) return false;
      ++at;
    }
    const char* value_end = at;
    if (at >= end) return false;  // no line end: no body either
    if (*at == '\r') {
      if (end - at < 2 || at[1] != '\n') return false;
      ++at;
    }
    ++at;
    // A folded line would start with a blank: the name check refuses it.
    if (!CheckField(name, name_length, value, static_cast<size_t>(value_end - value))) return false;
  }
  return false;  // no empty line
}

bool PlainLeafHead::CheckField(const char* name, size_t name_length, const char* value, size_t value_length) {
  size_t index = 0;
  while (index < kFieldCount &&
         !(kFields[index].length == name_length && strncasecmp(kFields[index].name, name, name_length) == 0))
    ++index;
  // Encoded words are decoded (and questioned) by GMime.
  for (size_t i = 0; i + 1 < value_length; ++i)
    if (value[i] == '=' && value[i + 1] == '?') return false;
  if (index == kFieldCount) return kind_ != kPartHead && CheckMessageField(name, name_length, value, value_length);
  if ((seen_ & (1u << index)) != 0) return false;
  seen_ |= 1u << index;
  const char* end = value + value_length;
  switch (index) {
    case kType: {
      if (kind_ == kMultipartHead) return CheckMultipartType(value, value_length);
      bool leaf = false;
      return CheckType(value, value_length, &leaf) && leaf;
    }
    case kEncoding:
      // A multipart's encoding is left to GMime.
      return kind_ != kMultipartHead && CheckEncoding(value, value_length);
    case kDisposition:
      return CheckDisposition(value, value_length);
    case kId: {
      const char* at = SkipBlanks(value, end);
      if (at >= end || *at != '<') return false;
      const char* close = static_cast<const char*>(std::memchr(at, '>', static_cast<size_t>(end - at)));
      if (close == nullptr || close == at + 1) return false;
      for (const char* c = at + 1; c < close; ++c)
        if (*c <= 0x20 || *c == '<') return false;
      return SkipBlanks(close + 1, end) == end;
    }
    case kVersion: {
      const char* at = SkipBlanks(value, end);
      return end - at >= 3 && std::memcmp(at, "1.0", 3) == 0 && SkipBlanks(at + 3, end) == end;
    }
    default:
      return true;  // a description: plain 7-bit text
  }
}

bool PlainLeafHead::CheckMessageField(const char* name, size_t name_length, const char* value,
                                      size_t value_length) {
  // A content field of another kind may be read by GMime's part: left to it.
  if (name_length >= 8 && strncasecmp(name, "content-", 8) == 0) return false;
  for (size_t i = 0; i < sizeof(kSingleFields) / sizeof(kSingleFields[0]); ++i) {
    if (!Equals(name, name_length, kSingleFields[i])) continue;
    const unsigned bit = 1u << (kFieldCount + i);
    if ((seen_ & bit) != 0) return false;
    seen_ |= bit;
    break;
  }
  for (const char* address : kAddressFields)
    if (Equals(name, name_length, address)) return CheckAddressList(value, value + value_length);
  return true;  // any other field: plain 7-bit text GMime keeps as it is
}

// Only the plainest lists: "local@domain" or "Words <local@domain>", comma
// separated; anything quoted, commented, grouped or empty goes to GMime.
bool PlainLeafHead::CheckAddressList(const char* at, const char* end) {
  for (;;) {
    at = SkipBlanks(at, end);
    const char* close = at;
    while (close < end && *close != ',' && *close != '<') ++close;
    if (close < end && *close == '<') {
      // The display name: words of letters, digits, '_', '+' and '-'.
      while (at < close) {
        const char* word = at;
        while (at < close && IsNameChar(*at)) ++at;
        if (at == word) return false;
        const char* blank = at;
        at = SkipBlanks(at, close);
        if (at < close && at == blank) return false;
      }
      if (!CheckAddressSpec(&at, end) || at >= end || *at != '>') return false;
      ++at;
    } else if (!CheckAddressSpec(&at, end)) {
      return false;
    }
    at = SkipBlanks(at, end);
    if (at == end) return true;
    if (*at != ',') return false;
    ++at;
  }
}

// At *at: '<'? local '@' domain, moved past the domain. Both are
// dot-separated runs, no dot leading, trailing or doubled; the domain's runs
// of letters, digits and '-'.
bool PlainLeafHead::CheckAddressSpec(const char** at, const char* end) {
  const char* p = *at;
  if (p < end && *p == '<') ++p;
  for (bool local = true;; ++p) {
    const char* run = p;
    while (p < end && (local ? IsNameChar(*p) : (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-'))) ++p;
    if (p == run) return false;
    if (p < end && *p == '.') continue;
    if (!local) break;
    if (p >= end || *p != '@') return false;
    local = false;
  }
  *at = p;
  return true;
}

bool PlainLeafHead::IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '+' || c == '-';
}

bool PlainLeafHead::CheckType(const char* value, size_t length, bool* leaf) {
  const char* end = value + length;
  const char* at = SkipBlanks(value, end);
  const char* type = at;
  if (!Token(&at, end)) return false;
  const size_t type_length = static_cast<size_t>(at - type);
  if (at >= end || *at != '/') return false;
  const char* subtype = ++at;
  if (!Token(&at, end)) return false;
  const size_t subtype_length = static_cast<size_t>(at - subtype);
  // Containers and message-like types get GMime's objects of their own.
  *leaf = !Equals(type, type_length, "multipart") && !Equals(type, type_length, "message") &&
          !(Equals(type, type_length, "text") && Equals(subtype, subtype_length, "rfc822-headers"));
  return CheckParameters(at, end);
}

bool PlainLeafHead::CheckMultipartType(const char* value, size_t length) {
  const char* end = value + length;
  const char* at = SkipBlanks(value, end);
  const char* type = at;
  if (!Token(&at, end) || !Equals(type, static_cast<size_t>(at - type), "multipart")) return false;
  if (at >= end || *at != '/') return false;
  const char* subtype = ++at;
  if (!Token(&at, end)) return false;
  const size_t subtype_length = static_cast<size_t>(at - subtype);
  // Signed, encrypted, digest and report multiparts get GMime objects of their own.
  if (!Equals(subtype, subtype_length, "mixed") && !Equals(subtype, subtype_length, "alternative") &&
      !Equals(subtype, subtype_length, "related"))
    return false;
  std::vector<std::pair<std::string, std::string>> parameters;
  if (!ParameterList::ParsePlain(at, end, &parameters)) return false;
  for (const auto& parameter : parameters)
    if (Equals(parameter.first.data(), parameter.first.size(), "boundary")) boundary_ = parameter.second;
  // A delimiter line longer than the tree builder's line head is left to GMime.
  return !boundary_.empty() && boundary_.size() <= 200;
}

bool PlainLeafHead::CheckDisposition(const char* value, size_t length) {
  const char* end = value + length;
  const char* at = SkipBlanks(value, end);
  if (!Token(&at, end)) return false;
  return CheckParameters(at, end);
}

bool PlainLeafHead::CheckEncoding(const char* value, size_t length) {
  const char* end = value + length;
  const char* at = SkipBlanks(value, end);
  const char* word = at;
  if (!Token(&at, end)) return false;
  const size_t word_length = static_cast<size_t>(at - word);
  if (SkipBlanks(at, end) != end) return false;
  for (const char* known : {"7bit", "8bit", "binary", "base64", "quoted-printable"})
    if (Equals(word, word_length, known)) return true;
  return false;
}

bool PlainLeafHead::CheckParameters(const char* at, const char* end) {
  return ParameterList::ParsePlain(at, end, nullptr);
}

}  // namespace kvmsg
