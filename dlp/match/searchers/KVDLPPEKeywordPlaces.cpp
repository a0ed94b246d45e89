// The keyword lists of each keyword id (see KVDLPPEKeywordPlaces.h).
#include "kvdlppe/KVDLPPEKeywordPlaces.h"

namespace kvdlppe {

namespace {
// Maps a keyword id to the lists that hold it, with its weight in each. add collects the entries,
// and seal may then build a direct table over the id range that find uses in place of the map;
// kNone marks ids in that range without an entry.
const uint32_t kNone = UINT32_MAX;
}

void KVDLPPEKeywordPlaces::add(long long keywordId, long long listId, long long weight) {
  // emplace leaves a known id's slot alone. The first id gets slot 0, and adding it again appends
  // to places_[0].
  auto slot = indexById_.emplace(keywordId, static_cast<uint32_t>(places_.size()));
  if (slot.second) places_.emplace_back();
  places_[slot.first->second].emplace_back(listId, weight);
  indexFromFirstId_.clear();  // sealed again after the change
}

void KVDLPPEKeywordPlaces::seal() {
  indexFromFirstId_.clear();
  if (indexById_.empty()) return;
  long long lowest = indexById_.begin()->first, highest = lowest;
  for (const auto& entry : indexById_) {
    if (entry.first < lowest) lowest = entry.first;
    if (entry.first > highest) highest = entry.first;
  }
  // Unsigned subtraction cannot overflow: ids -5 to 10 give 15.
  const unsigned long long span = static_cast<unsigned long long>(highest) - static_cast<unsigned long long>(lowest);
  // The limit bounds the table's memory: 10 ids get one while the span is below 1064, otherwise
  // find keeps using the map.
  if (span >= 4 * static_cast<unsigned long long>(indexById_.size()) + 1024) return;
  firstId_ = lowest;
  indexFromFirstId_.assign(static_cast<size_t>(span) + 1, kNone);
  for (const auto& entry : indexById_)
    indexFromFirstId_[static_cast<size_t>(static_cast<unsigned long long>(entry.first) -
                                          static_cast<unsigned long long>(lowest))] = entry.second;
}

const KVDLPPEKeywordPlaces::Places* KVDLPPEKeywordPlaces::find(long long keywordId) const {
  if (indexFromFirstId_.empty()) {
    const auto found = indexById_.find(keywordId);
    return found == indexById_.end() ? nullptr : &places_[found->second];
  }
  // An id below firstId_ wraps round to a huge offset, so the one size check covers both ends.
  const unsigned long long offset =
      static_cast<unsigned long long>(keywordId) - static_cast<unsigned long long>(firstId_);
  if (offset >= indexFromFirstId_.size() || indexFromFirstId_[offset] == kNone) return nullptr;
  return &places_[indexFromFirstId_[offset]];
}

}  // namespace kvdlppe
