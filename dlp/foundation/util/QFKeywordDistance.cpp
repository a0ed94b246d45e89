// Keyword distance search (see qfbasic/QFKeywordDistance.h).
//
// With ascending positions the window ending at the current position only
// grows, except when the set of keywords becomes complete or the keyword
// that held the earliest position occurs again; only then is the earliest
// position recomputed, which keeps the walk linear in the common case.
#include "qfbasic/QFKeywordDistance.h"

#include <algorithm>

#include "qfbasic/module_named_logger.h"

namespace qfbasic {

void searchMinCutSetDists(std::vector<unsigned long>& dists, size_t maxDist, size_t keywordCount,
                          const std::vector<std::pair<unsigned long, std::vector<unsigned long>>>& positions) {
  const unsigned long unseen = ~0UL;
  std::vector<unsigned long> latest(keywordCount, unseen);
  size_t seenCount = 0;
  unsigned long earliest = unseen;
  for (const auto& element : positions) {
    if (element.second.empty()) continue;
    bool recompute = false;
    for (unsigned long index : element.second) {
      if (index >= keywordCount) {
        QFLOG_ERR("FIX CALLER! data not consistent");
        continue;
      }
      if (latest[index] == unseen) {
        ++seenCount;
        latest[index] = element.first;
        if (seenCount == keywordCount) recompute = true;
      } else {
        unsigned long previous = latest[index];
        latest[index] = element.first;
        if (earliest != unseen && previous <= earliest) recompute = true;
      }
    }
    if (recompute) {
      earliest = *std::min_element(latest.begin(), latest.end());
      unsigned long distance = element.first - earliest;
      if (distance <= maxDist) {
        dists.push_back(distance);
        return;
      }
    }
  }
}

}  // namespace qfbasic
