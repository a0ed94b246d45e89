// Keyword distance search: the smallest window of text positions that holds
// every keyword of a list, reported when it is within a distance limit.
#ifndef QFBASIC_QFKEYWORDDISTANCE_H
#define QFBASIC_QFKEYWORDDISTANCE_H

#include <cstddef>
#include <utility>
#include <vector>

namespace qfbasic {

// positions: ascending character positions, each once, with the indexes
// (0..keywordCount-1) of the keywords found there. Scanning upwards it keeps
// every keyword's latest position; the first span from the earliest of them
// to the current position that holds all keywords and is not above maxDist
// is appended to dists (at most one value; dists is not cleared). Indexes
// out of range are logged and skipped.
void searchMinCutSetDists(std::vector<unsigned long>& dists, size_t maxDist, size_t keywordCount,
                          const std::vector<std::pair<unsigned long, std::vector<unsigned long>>>& positions);

}  // namespace qfbasic

#endif  // QFBASIC_QFKEYWORDDISTANCE_H
