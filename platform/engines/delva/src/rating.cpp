// rating.cpp - rating keys and score types.
#include "rating.h"

#include <cctype>

#include "delva/delva_api.h"

namespace delva {

std::string RatingKey(const std::string& host, const std::string& path) {
  std::string key;
  key.reserve(host.size() + path.size() + 1);
  for (char c : host) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || c == '/' || c == '?' || c == '#' || c == '\\' || u == 0x7F) return "";
    key.push_back(static_cast<char>(tolower(u)));
  }
  while (!key.empty() && key.back() == '.') key.pop_back();
  if (key.empty() || key.size() > 253) return "";
  size_t start = path.find_first_not_of('/');
  key.push_back('/');
  if (start != std::string::npos) key.append(path, start, std::string::npos);
  return key;
}

int32_t TypeOfScore(uint8_t score, uint8_t threshold) {
  // The threshold is tested first and so wins over the fixed 80: at threshold 85, a score of 82 is
  // dangerous and 86 safe.
  if (score <= threshold) return KV_UF_TYPE_DANGEROUS;
  if (score < 80) return KV_UF_TYPE_SUSPICIOUS;
  return KV_UF_TYPE_SAFE;
}

}  // namespace delva
