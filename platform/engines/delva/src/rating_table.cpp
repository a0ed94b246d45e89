// rating_table.cpp - reading and searching the local rating table.
#include "rating_table.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "delva/delva_api.h"

namespace delva {

// Reads the text table into three maps and answers lookups from them. Parse normalises each
// pattern with RatingKey, the function that also makes the lookup keys, and sorts it by form:
// wildcard domain, whole host, or path prefix under a host. Find tries the forms from most to
// least specific and applies the caller's threshold to the stored score, so one table can serve
// containers with different thresholds.
const char* const RatingTable::kFileName = "delva.ratings";

int RatingTable::Load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return KV_UF_E_IO;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str(), error);
}

int RatingTable::Parse(const std::string& text, std::string* error) {
  // Old contents go first. After a failure the object holds what was read up to the bad line, so
  // the caller has to drop it, as LoadTable does.
  hosts_.clear();
  wildcards_.clear();
  paths_.clear();
  version_.clear();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  bool formatSeen = false;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string first;
    // Skipped lines are still counted, so messages give the number an editor shows.
    if (!(words >> first) || first[0] == '#') continue;
    std::string where = "line " + std::to_string(number) + ": ";
    if (!formatSeen) {
      std::string format;
      words >> format;
      if (first != "delva-ratings" || format != "1") {
        *error = where + "the first line must be \"delva-ratings 1\"";
        return KV_UF_E_CORRUPT;
      }
      formatSeen = true;
      continue;
    }
    if (first == "version") {
      words >> version_;
      continue;
    }
    // A space inside the category list, as in "3, 5", makes a fourth word and refuses the line.
    std::string scoreWord, categoryWord, extra;
    words >> scoreWord >> categoryWord >> extra;
    char* end = nullptr;
    long score = strtol(scoreWord.c_str(), &end, 10);
    if (scoreWord.empty() || *end != 0 || score < 0 || score > 100 || !extra.empty()) {
      *error = where + "expected \"<pattern> <score 0-100> [categories]\"";
      return KV_UF_E_CORRUPT;
    }
    Entry entry;
    entry.score = static_cast<uint8_t>(score);
    int slot = 0;
    // Without a category word the loop does not run and the four categories stay 0.
    std::istringstream categories(categoryWord);
    std::string category;
    while (std::getline(categories, category, ',')) {
      long value = strtol(category.c_str(), &end, 10);
      if (category.empty() || *end != 0 || value < 1 || value > 127 || slot == 4) {
        *error = where + "categories are 1 to 4 numbers from 1 to 127";
        return KV_UF_E_CORRUPT;
      }
      entry.categories[slot++] = static_cast<int8_t>(value);
    }
    bool wildcard = first.compare(0, 2, "*.") == 0;
    std::string pattern = wildcard ? first.substr(2) : first;
    size_t slash = pattern.find('/');
    // "Example.com/Ads" becomes "example.com/Ads", that is host "example.com" and prefix "Ads". A
    // bare "host/" has no prefix left and counts as a host pattern.
    std::string key = RatingKey(pattern.substr(0, slash), slash == std::string::npos ? "" : pattern.substr(slash));
    if (key.empty() || (wildcard && slash != std::string::npos)) {
      *error = where + "bad pattern \"" + first + "\"";
      return KV_UF_E_CORRUPT;
    }
    std::string host = key.substr(0, key.find('/'));
    std::string path = key.substr(host.size() + 1);
    // Of repeated hosts or wildcards the last line wins; of repeated path prefixes the first,
    // because Find needs a longer one to replace its choice.
    if (wildcard) {
      wildcards_[host] = entry;
    } else if (path.empty()) {
      hosts_[host] = entry;
    } else {
      paths_[host].emplace_back(path, entry);
    }
  }
  if (!formatSeen) {
    *error = "not a rating table";
    return KV_UF_E_CORRUPT;
  }
  return KV_UF_OK;
}

Rating RatingTable::ToRating(const Entry& entry, uint8_t threshold) const {
  Rating rating;
  rating.rated = true;
  rating.score = entry.score;
  for (int i = 0; i < 4; ++i) rating.categories[i] = entry.categories[i];
  rating.type = TypeOfScore(entry.score, threshold);
  rating.source = KV_UF_SOURCE_TABLE;
  return rating;
}

Rating RatingTable::Find(const std::string& key, uint8_t threshold) const {
  size_t slash = key.find('/');
  std::string host = key.substr(0, slash);
  std::string path = slash == std::string::npos ? "" : key.substr(slash + 1);
  auto byPath = paths_.find(host);
  if (byPath != paths_.end()) {
    const Entry* best = nullptr;
    size_t bestLength = 0;
    for (const auto& candidate : byPath->second) {
      // For the path "ads/video/1" the prefixes "ads" and "ads/video" both match; the second wins
      // with 9 characters to 3.
      if (path.compare(0, candidate.first.size(), candidate.first) == 0 && candidate.first.size() > bestLength) {
        best = &candidate.second;
        bestLength = candidate.first.size();
      }
    }
    if (best) return ToRating(*best, threshold);
  }
  auto exact = hosts_.find(host);
  if (exact != hosts_.end()) return ToRating(exact->second, threshold);
  // The nearest wildcard domain: the host itself, then each parent domain.
  for (std::string domain = host;;) {
    // "a.b.example.com" tries itself, then "b.example.com", "example.com" and "com".
    auto wildcard = wildcards_.find(domain);
    if (wildcard != wildcards_.end()) return ToRating(wildcard->second, threshold);
    size_t dot = domain.find('.');
    if (dot == std::string::npos) break;
    domain.erase(0, dot + 1);
  }
  return Rating();
}

}  // namespace delva
