// rating_table.h - the local rating table ("delva.ratings").
//
// Text file: "delva-ratings 1", "version <text>", then one rating per line:
//   <pattern> <score 0-100> [<category>,<category>...]
// pattern "host" rates the host and everything under it, "*.domain" every
// host below domain (and domain itself), "host/path" the URLs whose path
// starts with path. The most specific pattern wins: the longest path prefix
// of the host, then the host, then the nearest wildcard domain. Lines of
// "#" are comments. A malformed line refuses the table (a half-read table
// would leave dangerous sites unrated without anyone noticing).
#ifndef DELVA_RATING_TABLE_H
#define DELVA_RATING_TABLE_H

#include <string>
#include <unordered_map>
#include <vector>

#include "rating.h"

namespace delva {

class RatingTable {
 public:
  static const char* const kFileName;  // "delva.ratings"

  // KV_UF_OK, KV_UF_E_IO (no file) or KV_UF_E_CORRUPT, with a reason.
  int Load(const std::string& path, std::string* error);
  int Parse(const std::string& text, std::string* error);
  // The rating of a key (RatingKey); rated false when nothing matches.
  Rating Find(const std::string& key, uint8_t threshold) const;
  const std::string& version() const { return version_; }
  size_t size() const { return hosts_.size() + wildcards_.size() + paths_.size(); }

 private:
  struct Entry {
    uint8_t score = 0;
    int8_t categories[4] = {0, 0, 0, 0};
  };
  Rating ToRating(const Entry& entry, uint8_t threshold) const;

  std::unordered_map<std::string, Entry> hosts_;                                       // "host"
  std::unordered_map<std::string, Entry> wildcards_;                                   // "domain" of "*.domain"
  std::unordered_map<std::string, std::vector<std::pair<std::string, Entry>>> paths_;  // host -> (path prefix, entry)
  std::string version_;
};

}  // namespace delva

#endif  // DELVA_RATING_TABLE_H
