// rating.h - one URL rating and the rating key of a URL.
#ifndef DELVA_RATING_H
#define DELVA_RATING_H

#include <cstdint>
#include <string>

namespace delva {

struct Rating {
  bool rated = false;  // false: nobody knows this URL
  uint8_t score = 71;  // 0 - 100, low is bad
  int8_t categories[4] = {0, 0, 0, 0};
  int32_t type = 0;      // KV_UF_TYPE_*
  uint32_t source = 0;   // KV_UF_SOURCE_*
  int64_t storedAt = 0;  // cache: when the rating was stored (s since the epoch)
};

// "host/path": host in lower case without a trailing dot, path without its
// leading slashes. Empty when the host is empty or not a plausible host name.
std::string RatingKey(const std::string& host, const std::string& path);

// Result type of a score against a threshold: dangerous at or below it,
// suspicious up to 79, safe above.
int32_t TypeOfScore(uint8_t score, uint8_t threshold);

}  // namespace delva

#endif  // DELVA_RATING_H
