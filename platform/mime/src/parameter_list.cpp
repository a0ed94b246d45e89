// parameter_list.cpp - one parse of a field's parameter list by GMime.
#include "parameter_list.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "header_block.h"
#include "mime_tokens.h"

namespace kvmsg {

namespace {

// A ninth parameter makes ParsePlain refuse the list, which the constructor then hands to GMime.
// The limit also keeps the pairwise search for repeated names short.
constexpr size_t kMaxPlainParameters = 8;

}  // namespace

// The range must start at the semicolon or at blanks before it. An empty or blank range holds with
// no pairs, while a trailing semicolon is refused because no name follows it. For example, ";
// charset=utf-8; format=flowed" gives two pairs.
bool ParameterList::ParsePlain(const char* at, const char* end,
                               std::vector<std::pair<std::string, std::string>>* out) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (;;) {
    at = mime_tokens::SkipBlanks(at, end);
    if (at == end) break;
    if (*at != ';' || pairs.size() == kMaxPlainParameters) return false;
    at = mime_tokens::SkipBlanks(at + 1, end);
    const char* name = at;
    at = mime_tokens::SkipToken(at, end);
    if (at == name || at >= end || *at != '=') return false;
    std::string key(name, static_cast<size_t>(at - name));
    // '*' counts as a token character, so SkipToken lets a name such as "filename*0" through and
    // it has to be refused here.
    if (key.find('*') != std::string::npos) return false;
    for (const auto& earlier : pairs)
      if (strcasecmp(earlier.first.c_str(), key.c_str()) == 0) return false;
    ++at;
    const char* value = at;
    const char* value_end;
    if (at < end && *at == '"') {
      value = at + 1;
      value_end = value;
      // Where char is signed, bytes from 0x80 up are negative and fail the lower bound; where it
      // is unsigned, they fail the upper one.
      while (value_end < end && *value_end != '"' && *value_end != '\\' && *value_end >= 0x20 && *value_end < 0x7F)
        ++value_end;
      // Blanks at either end of a quoted value are left to GMime's reading.
      if (value_end >= end || *value_end != '"' || value_end == value || *value == ' ' || value_end[-1] == ' ')
        return false;
      at = value_end + 1;
    } else {
      value_end = mime_tokens::SkipToken(at, end);
      if (value_end == at) return false;
      at = value_end;
    }
    std::string text(value, static_cast<size_t>(value_end - value));
    // Only a quoted value can match, since neither '=' nor '?' is a token character. Get returns
    // plain values without decoding them, so an encoded word must not pass.
    if (text.find("=?") != std::string::npos) return false;
    pairs.emplace_back(std::move(key), std::move(text));
  }
  // Filled only on success, so a refused list leaves the caller's vector as it was.
  if (out != nullptr) *out = std::move(pairs);
  return true;
}

ParameterList::ParameterList(std::string value, bool plain_reads) : value_(std::move(value)) {
  size_t semicolon = value_.find(';');
  // With plain_ false and list_ null, Get answers every name with an empty string.
  if (semicolon == std::string::npos) return;
  // A plain list is read here: GMime's parse of it is an object per
  // parameter for the same names and values.
  const char* begin = value_.c_str() + semicolon;
  if (plain_reads && ParsePlain(begin, value_.c_str() + value_.size(), &plain_pairs_)) {
    plain_ = true;
    return;
  }
  // ParsePlain expects the leading semicolon, but GMime's parser is given the text after it.
  list_ = g_mime_param_list_parse(nullptr, begin + 1);
}

ParameterList::~ParameterList() {
  if (list_) g_object_unref(list_);
}

std::string ParameterList::Get(const char* name) const {
  if (plain_) {
    for (const auto& pair : plain_pairs_)
      if (strcasecmp(pair.first.c_str(), name) == 0) return pair.second;
    return "";
  }
  if (!list_) return "";
  std::string result;
  int count = g_mime_param_list_length(list_);
  for (int i = 0; i < count; ++i) {
    GMimeParam* p = g_mime_param_list_get_parameter_at(list_, i);
    if (strcasecmp(g_mime_param_get_name(p), name) == 0) {
      const char* v = g_mime_param_get_value(p);
      result = v ? v : "";
      break;
    }
  }
  if (result.find("=?") != std::string::npos) {
    std::string ignored;
    result = DecodeHeaderText(result, &ignored);  // RFC 2047 words inside a parameter, common in practice
  }
  return result;
}

}  // namespace kvmsg
