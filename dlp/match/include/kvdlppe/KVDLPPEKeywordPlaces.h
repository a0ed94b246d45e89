// KVDLPPEKeywordPlaces: the keyword lists each keyword id belongs to, with
// its weight in each. Made once per policy, so that a scan folds its found
// keywords into lists without walking every list; when the ids lie close
// together a flat table over their range answers without a hash walk.
#ifndef KVDLPPE_KVDLPPEKEYWORDPLACES_H
#define KVDLPPE_KVDLPPEKEYWORDPLACES_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kvdlppe {

class KVDLPPEKeywordPlaces {
 public:
  // (list id, weight) pairs of one keyword, in the order they were added.
  typedef std::vector<std::pair<long long, long long>> Places;

  void add(long long keywordId, long long listId, long long weight);
  // Builds the flat table after the last add (when the ids lie close).
  void seal();
  // The keyword's places, or null when it is in no list.
  const Places* find(long long keywordId) const;

 private:
  std::vector<Places> places_;
  std::unordered_map<long long, uint32_t> indexById_;
  long long firstId_ = 0;
  std::vector<uint32_t> indexFromFirstId_;  // kNone where no keyword has that id
};

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPEKEYWORDPLACES_H
