// LbScanSection: the per-message matching state of a compiled scan option.
// For every part and separator pass the dispatcher resets it, scans the
// selected header fields and the part's UTF-8 text (all keywords in one run
// of the case-insensitive automaton, case-sensitive keywords confirmed over
// the span of each candidate), and the evaluator reads the match lists.
// Filter outcomes survive from part to part until the message is closed.
#ifndef LUMBRIN_EXPR_SCAN_SECTION_H
#define LUMBRIN_EXPR_SCAN_SECTION_H

#include <cstdint>

struct LbScanOption;
struct LbBitVector;
struct _lb_lexer;

struct MatchInfo {
  int32_t headerIndex;  // -1 for body or attachment text
  uint32_t wordIndex;   // only for ".NEAR." operands
  uint32_t offset;
  uint32_t length;
  char* matched;         // owned copy or null
  int32_t bufferLength;  // length of the scanned text
  uint8_t boundary;      // bit 0 boundary before, bit 1 boundary after
  MatchInfo* next;
};

struct LbMatchList {
  MatchInfo* first;  // newest first
  uint32_t count;
  uint32_t id;      // the pattern id whose records the list holds
  MatchInfo* last;  // the oldest (end of the chain): lists are emptied and counted without a walk
  // The newest record's offset and length, kept beside the list: the
  // recorder compares every match with them, and the records of many
  // patterns lie far apart in memory. Valid while first is set.
  uint32_t newestOffset;
  uint32_t newestLength;
};

struct LbFilterResult {
  int32_t triggered;
  int32_t outcome;             // 1 triggered, 2 triggered with strip
  uint32_t partFlags;          // standard filters: conditions met so far
  LbFilterResult* subResults;  // imported-rule filters
  uint32_t subCount;
};

struct LbScanSection;
struct LbStartScratch;
struct LbEvalScratch;
typedef int (*LbBoundaryTest)(const char* p, unsigned long long* charLength, LbScanSection* section);

// One automaton report waiting to be settled (the automaton may still extend it).
struct LbPendingReport {
  bool active;
  int state;
  int rule;
  unsigned offset;
  unsigned length;
  int headerIndex;
};

struct LbScanSection {
  LbScanOption* option;
  LbFilterResult* results;
  uint32_t resultCount;
  const char* textStart;
  const char* textEnd;
  const LbBitVector* passSeparators;
  uint8_t singleByte;
  LbBoundaryTest boundaryTest;
  // Word walk for ".NEAR." operands: last word closed, its index, where the
  // walk stopped and the start of a word still open there.
  const char* wordStart;
  uint32_t wordLength;
  uint32_t wordIndex;
  const char* walkCursor;
  const char* openWord;
  MatchInfo* pendingConfirm;
  uint32_t pendingFlags;
  uint8_t isHeader;
  uint32_t listCount;
  LbMatchList* headerLists;  // made at the first header scan, one per id
  // A text reaches few of a large filter's ids: a content list is made at
  // the first report of its id, in chunks of kLbListsPerChunk kept from
  // scan to scan (a reset takes them all back), and found through the id's
  // slot (1 + its index among the lists made; 0: none).
  uint32_t* contentSlot;
  LbMatchList** contentChunks;
  uint32_t contentChunkCount;
  uint32_t contentListsMade;
  int32_t matchCap;
  uint8_t keepMatchedContent;
  uint8_t advancedEvents;  // option EnableAdvancedEventInfo, read when the section is made
  // Time counters in seconds (keyword matching, text extraction, DLP),
  // side by side: the section's performance query hands out their address.
  double keywordTime;
  double extractTime;
  double dlpTime;
  uint8_t dlpHeaderMarker;  // 1 while a header field is being DLP-scanned
  LbPendingReport pendingAll;
  LbPendingReport pendingExact;
  // Records come from blocks kept from scan to scan, taken in order (a
  // reset takes them all back at once), so a scan takes no allocation per
  // match once warm and new records lie side by side in memory. Records
  // given back during a scan wait in spareRecords.
  MatchInfo* spareRecords;
  MatchInfo** recordBlocks;
  uint32_t blockCount;
  uint32_t blockInUse;    // the block records are taken from
  uint32_t recordsTaken;  // records taken from it
  // A one-pass content scan ends early once no report can change a record:
  // every list a report reaches holds matchCap records, the newest of them
  // not empty and starting before the report. Lists below fullUpTo are
  // known full, their newest records starting at fullFirstOffset at most;
  // the lists are looked at again every few reports.
  uint8_t stopWhenFull;
  uint8_t listsFull;
  uint32_t fullUpTo;
  uint32_t fullFirstOffset;
  uint32_t reportsToCheck;
  uint8_t traceRecords;          // a trace level the recording writes at is on (read per scan)
  LbStartScratch* startScratch;  // the match starts of a scan, kept for the next one
  // Ids whose lists took a record since the last reset, each once (marked
  // in touchedMark): the reset empties only their lists, and the evaluation
  // skips the trees that read none of them (see eval_plan.h).
  // touchedIds grows as ids are touched; when it cannot grow, touchedAll
  // says every list may hold records (all are emptied, all trees walked).
  uint32_t* touchedIds;
  uint32_t touchedCount;
  uint32_t touchedCapacity;
  uint8_t touchedAll;
  uint8_t* touchedMark;
  LbEvalScratch* evalScratch;  // the evaluation's tree list, kept for the next part
  // The boundary test's answer for each ASCII byte in the pass being
  // scanned (the same in both tests), made again when the pass's separator
  // vectors change: the recorder asks about the bytes around every match.
  uint8_t asciiBoundary[128];
  const LbBitVector* asciiBoundaryOf[2];  // the pass's and the common vector it was made from
  uint8_t asciiBoundaryMade;
  // Where every recorded pattern needs a word boundary before it (plain
  // keywords and phrases), a match starting at an ASCII byte after an
  // ASCII byte that is no boundary is never kept: noStartAfter marks those
  // bytes for the pass (made with asciiBoundary) and the start finder
  // leaves such places out. leftBoundaryKnown: the option was looked at.
  uint8_t leftBoundaryKnown;
  uint8_t everyPatternNeedsLeftBoundary;
  uint8_t noStartAfter[256];
};

const uint32_t kLbListsPerChunk = 64;

// The content list of id (below listCount), null while the id has none.
inline LbMatchList* lb_core_ScanSection_contentList(const LbScanSection* s, uint32_t id) {
  const uint32_t slot = s->contentSlot[id];
  if (!slot) return nullptr;
  return &s->contentChunks[(slot - 1) / kLbListsPerChunk][(slot - 1) % kLbListsPerChunk];
}

// The newest content record of id (below listCount), null when none.
inline const MatchInfo* lb_core_ScanSection_newestContentRecord(const LbScanSection* s, uint32_t id) {
  const LbMatchList* list = lb_core_ScanSection_contentList(s, id);
  return list ? list->first : nullptr;
}

LbScanSection* lb_core_ScanSection_new(LbScanOption* option);
void lb_core_ScanSection_delete(LbScanSection* section);
void lb_core_ScanSection_reset(LbScanSection* section);
int lb_core_ScanSection_scan(LbScanSection* section, const char* text, unsigned length, bool singleByte,
                             unsigned separatorSetIndex, bool isHeader, int headerIndex);
// The places table the last scan handed the start finder (see
// StartFinder::scan's noStartAfter), or null when it handed none: for a
// caller that runs the finder alone as a scan of this section does.
const uint8_t* lb_core_ScanSection_startSift(LbScanSection* section);
int lb_core_ScanSection_getOutcome(LbScanSection* section, int* outcomes, int count);
int lb_core_ScanSection_resetOutcome(LbScanSection* section);
LbFilterResult* lb_core_allocFilterResult(unsigned count);
void lb_core_freeFilterResult(LbFilterResult* results, unsigned count);

int _lookupPatternId_All(int state, int rule, unsigned offset, unsigned length, void* section, int headerIndex);
int _lookupPatternId_CaseSensitive(int state, int rule, unsigned offset, unsigned length, void* section,
                                   int headerIndex);
int _addMatchInfo_All(int patternId, unsigned offset, unsigned length, LbScanSection* section, int headerIndex);
int _addMatchInfo_CaseSensitive(int patternId, unsigned offset, unsigned length, LbScanSection* section,
                                int headerIndex);
int _isBoundaryForSBCS(const char* p, unsigned long long* charLength, LbScanSection* section);
int _isBoundaryForMBCS(const char* p, unsigned long long* charLength, LbScanSection* section);
unsigned short _getFirstUTF8Char(const char* p, unsigned long long* charLength);

#endif
