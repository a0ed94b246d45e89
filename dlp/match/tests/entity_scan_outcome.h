// Shared by the entity pre-filter tests: one stream scan of a text, with or
// without the pre-filter, written out as comparable lines.
#ifndef QXE_ENTITY_SCAN_OUTCOME_H
#define QXE_ENTITY_SCAN_OUTCOME_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../core/qxeStreamScan.h"
#include "qxe/qxeEntityMatch.h"

struct EntityScanOutcome {
  int rc = 0;
  std::vector<int> counts;
  std::vector<std::string> records;  // id, value, context hits and positions
};

// blockBytes: the scans' block (0: the one matchPatternByStreamFiltered uses).
inline EntityScanOutcome scanEntities(const std::string& text, std::vector<EntityDef> entities, bool prefilter,
                                      int blockBytes = 0) {
  EntityScanOutcome outcome;
  QxeRegex* templates = nullptr;
  EXPECT_EQ(0, getRegExTemplate(entities.data(), static_cast<int>(entities.size()), &templates));
  int* counts = nullptr;
  EntityRecord* records = nullptr;
  int total = 0;
  outcome.rc = blockBytes == 0
                   ? matchPatternByStreamFiltered(text.data(), static_cast<int>(text.size()), entities.data(),
                                                  static_cast<int>(entities.size()), templates, &counts, &records,
                                                  &total, prefilter)
                   : qxeMatchPatternByStreamInBlocks(text.data(), static_cast<int>(text.size()), entities.data(),
                                                     static_cast<int>(entities.size()), templates, &counts, &records,
                                                     &total, prefilter, blockBytes);
  for (int i = 0; i < total; ++i) {
    std::string line =
        std::to_string(records[i].id) + " [" + records[i].value + "] " + std::to_string(records[i].contextHits);
    for (int p = 0; p < records[i].positionCount; ++p) line += " " + std::to_string(records[i].positions[p]);
    outcome.records.push_back(line);
  }
  if (counts) outcome.counts.assign(counts, counts + entities.size());
  free(counts);
  if (records) freeEntityRecord(records, total);
  freeRegExTemplate(templates, static_cast<int>(entities.size()));
  return outcome;
}

// The pre-filtered scan must give exactly what running every window gives.
inline void expectSameOutcome(const EntityScanOutcome& exact, const EntityScanOutcome& fast, const std::string& label) {
  EXPECT_EQ(exact.rc, fast.rc) << label;
  EXPECT_EQ(exact.counts, fast.counts) << label;
  EXPECT_EQ(exact.records, fast.records) << label;
}

#endif
