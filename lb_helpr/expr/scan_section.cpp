// Scan section and match recording (see scan_section.h). Every byte position
// of a text is a possible match start; every automaton acceptance becomes a
// candidate that is filtered by line end, repeats and overlaps, word
// boundaries and the per-pattern cap before it is kept in the match list of
// its pattern id. Candidates of case-sensitive keywords are confirmed by a
// run of the exact automaton over their span.
#include "lumbrin/expr/scan_section.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/expr/eval_plan.h"
#include "lumbrin/expr/exp_tree.h"
#include "lumbrin/expr/filter_data.h"
#include "lumbrin/expr/regexpr_mgr.h"
#include "lumbrin/expr/scan_option.h"
#include "kvaslex/start_finder.h"
#include "scan_section_reference.h"

// The start finder's list of match starts, kept from scan to scan: a long
// text's list costs fresh pages on every scan otherwise.
struct LbStartScratch {
  std::vector<uint32_t> starts;
};

namespace {

// A kept list of starts up to this many entries; a longer one is let go
// after its scan.
const size_t kKeptStarts = 1u << 20;

const char* const kAddAllSig = "int _addMatchInfo_All(int, unsigned int, unsigned int, LbScanSection*, int)";
const char* const kAddExactSig =
    "int _addMatchInfo_CaseSensitive(int, unsigned int, unsigned int, LbScanSection*, int)";

const uint32_t kRecordsPerBlock = 256;

// Reports between two looks at whether every list is full.
const uint32_t kReportsPerFullCheck = 8;

// The recording's traces, written only when the section saw one of their
// levels on at the start of the scan: a look at the level per trace line
// costs a call per match.
#define RECORD_TRACE(level, ...)                       \
  do {                                                 \
    if (s->traceRecords) LB_TRACE(level, __VA_ARGS__); \
  } while (0)

bool recordTraceOn() { return IsEnable(kLbTraceDetail) || IsEnable(kLbTraceApi) || IsEnable(80); }

// Adds a block of n items (not initialised) to a growing array of block
// pointers; false when out of memory, with the array as it was.
template <typename T>
bool appendBlock(T*** blocks, uint32_t* count, size_t n) {
  T** grown = static_cast<T**>(realloc(*blocks, sizeof(T*) * ((size_t)*count + 1)));
  if (!grown) return false;
  *blocks = grown;
  T* block = static_cast<T*>(malloc(sizeof(T) * n));
  if (!block) return false;
  grown[(*count)++] = block;
  return true;
}

MatchInfo* newRecord(LbScanSection* s) {
  MatchInfo* m = s->spareRecords;
  if (m) {
    s->spareRecords = m->next;
  } else {
    if (s->blockInUse < s->blockCount && s->recordsTaken == kRecordsPerBlock) {
      ++s->blockInUse;
      s->recordsTaken = 0;
    }
    if (s->blockInUse == s->blockCount) {
      if (!appendBlock(&s->recordBlocks, &s->blockCount, kRecordsPerBlock)) return nullptr;
      s->recordsTaken = 0;
    }
    m = &s->recordBlocks[s->blockInUse][s->recordsTaken++];
  }
  memset(m, 0, sizeof *m);
  return m;
}

void releaseRecord(LbScanSection* s, MatchInfo* m) {
  free(m->matched);
  m->matched = nullptr;
  m->next = s->spareRecords;
  s->spareRecords = m;
}

void freeRecords(LbScanSection* s, LbMatchList& list) {
  if (s->keepMatchedContent)
    for (MatchInfo* m = list.first; m; m = m->next) {
      free(m->matched);
      m->matched = nullptr;
    }
  list.first = nullptr;
  list.last = nullptr;
  list.count = 0;
}

// Notes that a list of id may hold records: a reset empties only the lists
// of the ids noted, and the evaluation looks only at the trees reading them.
// Room for more touched ids: a text touches few of a large filter's ids.
// Without it every list counts as touched: the reset then empties them all
// and the evaluation walks every tree.
__attribute__((noinline)) bool growTouched(LbScanSection* s) {
  const uint32_t grown = std::min(s->listCount, std::max<uint32_t>(64, s->touchedCapacity * 2));
  uint32_t* ids = static_cast<uint32_t*>(realloc(s->touchedIds, sizeof(uint32_t) * grown));
  if (!ids) {
    s->touchedAll = 1;
    return false;
  }
  s->touchedIds = ids;
  s->touchedCapacity = grown;
  return true;
}

void markTouched(LbScanSection* s, uint32_t id) {
  if (id >= s->listCount || s->touchedMark[id]) return;
  if (s->touchedCount == s->touchedCapacity && !growTouched(s)) return;
  s->touchedMark[id] = 1;
  s->touchedIds[s->touchedCount++] = id;
}

// A new record at the front of a list (newest first).
void pushFront(LbScanSection* s, LbMatchList* list, MatchInfo* record) {
  if (!list->first) {
    list->last = record;
    markTouched(s, list->id);
  }
  record->next = list->first;
  list->first = record;
  ++list->count;
}

// After a change of the list's newest record: its span beside the list.
void keepNewestSpan(LbMatchList* list) {
  if (!list->first) return;
  list->newestOffset = list->first->offset;
  list->newestLength = list->first->length;
}

// Empties every list; all records go back to their blocks. Only the lists
// of the ids noted since the last reset can hold records.
void clearLists(LbScanSection* s) {
  // Content lists are made empty: only their slots and kept texts go.
  for (uint32_t c = 0; c * kLbListsPerChunk < s->contentListsMade; ++c) {
    const uint32_t inChunk = std::min(kLbListsPerChunk, s->contentListsMade - c * kLbListsPerChunk);
    for (uint32_t i = 0; i < inChunk; ++i) {
      LbMatchList& list = s->contentChunks[c][i];
      if (s->keepMatchedContent) freeRecords(s, list);
      s->contentSlot[list.id] = 0;
    }
  }
  s->contentListsMade = 0;
  if (s->touchedAll) {
    if (s->headerLists)
      for (uint32_t id = 0; id < s->listCount; ++id) freeRecords(s, s->headerLists[id]);
    memset(s->touchedMark, 0, s->listCount);
    s->touchedAll = 0;
    s->touchedCount = 0;
  }
  for (uint32_t i = 0; i < s->touchedCount; ++i) {
    const uint32_t id = s->touchedIds[i];
    if (s->headerLists) freeRecords(s, s->headerLists[id]);
    s->touchedMark[id] = 0;
  }
  s->touchedCount = 0;
  s->spareRecords = nullptr;
  s->blockInUse = 0;
  s->recordsTaken = 0;
}

void freeRecordBlocks(LbScanSection* s) {
  for (uint32_t i = 0; i < s->blockCount; ++i) free(s->recordBlocks[i]);
  free(s->recordBlocks);
  s->recordBlocks = nullptr;
  s->blockCount = 0;
  s->spareRecords = nullptr;
}

unsigned textLength(const LbScanSection* s) { return (unsigned)(s->textEnd - s->textStart); }

// The boundary test of the character starting at p; an ASCII byte is
// answered from the pass's table.
inline int boundaryAt(LbScanSection* s, const char* p, unsigned long long* charLength) {
  const unsigned char c = (unsigned char)*p;
  if (c < 0x80) {
    *charLength = 1;
    return s->asciiBoundary[c];
  }
  return s->boundaryTest(p, charLength, s);
}

// One more chunk of content lists; false when out of memory.
__attribute__((noinline)) bool addContentChunk(LbScanSection* s) {
  return appendBlock(&s->contentChunks, &s->contentChunkCount, kLbListsPerChunk);
}

// The content list of id, made empty at its first report; null when out of memory.
inline LbMatchList* makeContentList(LbScanSection* s, uint32_t id) {
  const uint32_t index = s->contentListsMade;
  if (__builtin_expect(index == s->contentChunkCount * kLbListsPerChunk, 0) && !addContentChunk(s)) return nullptr;
  LbMatchList* list = &s->contentChunks[index / kLbListsPerChunk][index % kLbListsPerChunk];
  *list = LbMatchList{};
  list->id = id;
  s->contentSlot[id] = index + 1;
  s->contentListsMade = index + 1;
  return list;
}

inline LbMatchList* listOf(LbScanSection* s, int id) {
  if (id < 0 || (uint32_t)id >= s->listCount) return nullptr;
  if (s->isHeader) return &s->headerLists[id];
  LbMatchList* list = lb_core_ScanSection_contentList(s, (uint32_t)id);
  return list ? list : makeContentList(s, (uint32_t)id);
}

// The match must be followed by a line end, a zero byte or the text end.
bool failsLineEnd(const LbScanSection* s, uint32_t flags, unsigned offset, unsigned length) {
  if (!(flags & LB_PF_LINE_END)) return false;
  unsigned long after = (unsigned long)offset + length;
  if (after >= textLength(s)) return false;
  char c = s->textStart[after];
  return c != 0 && c != '\n' && c != '\r';
}

// Records of the text being scanned at the front of the list.
uint32_t recordsOfText(const LbScanSection* s, const LbMatchList& list, int headerIndex) {
  if (!s->isHeader) return list.count;
  uint32_t n = 0;
  for (const MatchInfo* m = list.first; m && m->headerIndex == headerIndex; m = m->next) ++n;
  return n;
}

bool sameText(const LbScanSection* s, const MatchInfo* first, int headerIndex) {
  return first && (!s->isHeader || first->headerIndex == headerIndex);
}

bool hasRightBoundary(LbScanSection* s, unsigned offset, unsigned length) {
  const unsigned char* start = reinterpret_cast<const unsigned char*>(s->textStart);
  unsigned long end = (unsigned long)offset + length;
  if (end >= textLength(s)) return true;
  if (length >= 2 && (start[end - 2] & 0xE0) == 0xC0) return true;
  if (length >= 3 && (start[end - 3] & 0xF0) == 0xE0) return true;
  unsigned long long charLength = 1;
  return boundaryAt(s, s->textStart + end, &charLength) != 0;
}

// The character before the match, as an ASCII byte or as the two- or
// three-byte UTF-8 character that ends there; never looks before the text.
bool hasLeftBoundary(LbScanSection* s, unsigned offset) {
  if (offset == 0) return true;
  const unsigned char* start = reinterpret_cast<const unsigned char*>(s->textStart);
  if (!s->singleByte && start[offset] >= 0x80) return true;
  unsigned long long charLength = 1;
  const char* prev = s->textStart + offset - 1;
  if (start[offset - 1] < 0x80) return boundaryAt(s, prev, &charLength) != 0;
  if (offset >= 2 && (start[offset - 2] & 0xE0) == 0xC0) return s->boundaryTest(prev - 1, &charLength, s) != 0;
  if (offset >= 3 && (start[offset - 3] & 0xF0) == 0xE0) return s->boundaryTest(prev - 2, &charLength, s) != 0;
  return s->boundaryTest(prev, &charLength, s) != 0;
}

// Whether every pattern a report can record needs a boundary before it: a
// report at a place without one then changes nothing (_addMatchInfo_All
// gives it up before it touches a list, as it does a pattern recorded
// under neither case flag), so the scan need not find it.
bool everyPatternNeedsLeftBoundary(LbScanSection* s) {
  if (!s->leftBoundaryKnown) {
    bool every = s->listCount > 0;
    for (uint32_t id = 0; every && id < s->listCount; ++id) {
      const uint32_t flags = lb_core_ScanOption_flagWord(s->option, (int)id);
      every = !(flags & (kLbPatternCaseInsensitive | kLbPatternCaseSensitive)) || (flags & LB_PF_LEFT_BOUNDARY);
    }
    s->everyPatternNeedsLeftBoundary = every ? 1 : 0;
    s->leftBoundaryKnown = 1;
  }
  return s->everyPatternNeedsLeftBoundary != 0;
}

// Word index of a match start: words are counted from the text start, the
// walk going on from where the previous one stopped.
uint32_t wordIndexAt(LbScanSection* s, unsigned offset) {
  const char* ms = s->textStart + offset;
  if (s->wordStart && ms < s->walkCursor && !(s->openWord && ms >= s->openWord)) {
    if (ms >= s->wordStart) return s->wordIndex;
    s->wordStart = nullptr;  // before the last word: walk again from the start
  }
  if (!s->wordStart && (!s->walkCursor || ms < s->walkCursor)) {
    s->walkCursor = s->textStart;
    s->openWord = nullptr;
    s->wordIndex = 0;
    s->wordLength = 0;
  }
  const char* p = s->walkCursor;
  while (p <= s->textEnd) {
    unsigned long long charLength = 1;
    int kind = p < s->textEnd ? boundaryAt(s, p, &charLength) : 1;
    if (charLength == 0) charLength = 1;
    bool stop = false;
    if (kind == 0) {
      if (!s->openWord) s->openWord = p;
    } else {
      if (s->openWord) {
        s->wordStart = s->openWord;
        s->wordLength = (uint32_t)(p - s->openWord);
        ++s->wordIndex;
        s->openWord = nullptr;
      }
      s->openWord = kind == 2 ? p : nullptr;
      stop = p > ms;
    }
    p += charLength;
    if (stop) break;
  }
  s->walkCursor = p;
  return s->wordIndex;
}

char* copyMatched(const LbScanSection* s, unsigned offset, unsigned length) {
  char* copy = static_cast<char*>(malloc((size_t)length + 1));
  if (!copy) return nullptr;
  memcpy(copy, s->textStart + offset, length);
  copy[length] = 0;
  return copy;
}

void settle(LbScanSection* s, LbPendingReport& pending, bool exact) {
  if (!pending.active) return;
  pending.active = false;
  const LbLexer* lexer = exact ? s->option->caseSensitive : s->option->caseInsensitive;
  const int* list = lb_core_Lexer_getPatternIdList(lexer, pending.state);
  auto add = exact ? _addMatchInfo_CaseSensitive : _addMatchInfo_All;
  if (list) {
    for (; *list; ++list)
      if (add(*list, pending.offset, pending.length, s, pending.headerIndex) == -1) break;
  } else if (pending.rule >= 4) {
    add(pending.rule, pending.offset, pending.length, s, pending.headerIndex);
  }
}

// A report is settled at the next one: meanwhile the lines its recording
// reads for a one-pattern state (the id's slot, flag word and touch mark,
// far apart in tables as large as the pattern count) are fetched.
inline void prefetchRecording(const LbScanSection* s, int rule) {
  if (rule < 4 || (uint32_t)rule >= s->listCount || s->isHeader) return;
  __builtin_prefetch(&s->contentSlot[rule]);
  __builtin_prefetch(&s->touchedMark[rule]);
  const LbRegExprMgr& manager = s->option->manager;
  if (manager.flagWords && rule < manager.flagWordCount) __builtin_prefetch(&manager.flagWords[rule]);
}

int report(LbPendingReport& pending, LbScanSection* s, bool exact, int state, int rule, unsigned offset,
           unsigned length, int headerIndex) {
  if (pending.active && pending.rule == rule && pending.offset == offset) {
    pending.length = length;
    pending.state = state;
    return 0;
  }
  settle(s, pending, exact);
  pending = LbPendingReport{true, state, rule, offset, length, headerIndex};
  if (!exact) prefetchRecording(s, rule);
  return 0;
}

// Moves fullUpTo over the lists that are full for good, and sets listsFull
// once every list a report can reach is. A full list holds matchCap records
// and its newest one is not empty: a later match of its pattern changes it
// only when it starts where that record starts (a longer match replaces it),
// so reports past fullFirstOffset change nothing (see _addMatchInfo_All and
// _addMatchInfo_CaseSensitive). The lists of the case-insensitive automaton
// count when a case-insensitive tree uses the pattern; a pattern only
// case-sensitive trees use keeps its records in the lists of the exact
// automaton (the ids above), which count as well. Lists are never emptied
// during a scan, so a full list stays full.
void lookForFullLists(LbScanSection* s) {
  const int foldedIds = s->option->caseInsensitive->highestPatternId;
  for (; s->fullUpTo < s->listCount; ++s->fullUpTo) {
    const uint32_t flags = lb_core_ScanOption_flagWord(s->option, (int)s->fullUpTo);
    if (!(flags & (kLbPatternCaseInsensitive | kLbPatternCaseSensitive))) continue;       // never recorded
    if ((int)s->fullUpTo <= foldedIds && !(flags & kLbPatternCaseInsensitive)) continue;  // recorded above
    const LbMatchList* list = lb_core_ScanSection_contentList(s, s->fullUpTo);
    if (!list || list->count < (uint32_t)s->matchCap || !list->first || list->newestLength == 0) return;
    s->fullFirstOffset = std::max(s->fullFirstOffset, list->newestOffset);
  }
  s->listsFull = 1;
}

}  // namespace

unsigned short _getFirstUTF8Char(const char* p, unsigned long long* charLength) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  if (charLength) *charLength = 1;
  if (!b) return 0;
  if (b[0] < 0x80) return b[0];
  if ((b[0] & 0xE0) == 0xC0 && (b[1] & 0xC0) == 0x80) {
    if (charLength) *charLength = 2;
    return (unsigned short)(((b[0] & 0x1F) << 6) | (b[1] & 0x3F));
  }
  if ((b[0] & 0xF0) == 0xE0 && (b[1] & 0xC0) == 0x80 && (b[2] & 0xC0) == 0x80) {
    if (charLength) *charLength = 3;
    return (unsigned short)(((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F));
  }
  return 0;
}

namespace {
// The bit test of lb_BitVector_get, inline: it runs twice per match end.
inline bool bitSet(const LbBitVector* v, unsigned i) {
  return v && i < v->bitCount && (v->bytes[i / 8] & (0x80u >> (i % 8))) != 0;
}

int separatorTest(unsigned code, LbScanSection* s) {
  if (code >= 256) return 0;
  if (bitSet(s->passSeparators, code)) return 1;
  const LbBitVector* common = s->isHeader ? s->option->headerSeparators : s->option->defaultSeparators;
  return bitSet(common, code) ? 1 : 0;
}
}  // namespace

int _isBoundaryForMBCS(const char* p, unsigned long long* charLength, LbScanSection* s) {
  unsigned code = _getFirstUTF8Char(p, charLength);
  if (code >= 256) return 2;
  return separatorTest(code, s);
}

int _isBoundaryForSBCS(const char* p, unsigned long long* charLength, LbScanSection* s) {
  return separatorTest(_getFirstUTF8Char(p, charLength), s);
}

LbFilterResult* lb_core_allocFilterResult(unsigned count) {
  return static_cast<LbFilterResult*>(calloc(count ? count : 1, sizeof(LbFilterResult)));
}

void lb_core_freeFilterResult(LbFilterResult* results, unsigned count) {
  if (!results) return;
  for (unsigned i = 0; i < count; ++i) lb_core_freeFilterResult(results[i].subResults, results[i].subCount);
  free(results);
}

LbScanSection* lb_core_ScanSection_new(LbScanOption* option) {
  if (!option) return nullptr;
  LbScanSection* s = static_cast<LbScanSection*>(calloc(1, sizeof(LbScanSection)));
  if (!s) return nullptr;
  s->option = option;
  s->resultCount = option->filterCount;
  s->results = lb_core_allocFilterResult(option->filterCount);
  int highest = lb_core_ScanOption_maxPatternId(option);
  s->listCount = highest > 0 ? (uint32_t)highest + 1 : 0;
  if (s->listCount) {
    s->contentSlot = static_cast<uint32_t*>(calloc(s->listCount, sizeof(uint32_t)));
    s->touchedMark = static_cast<uint8_t*>(calloc(s->listCount, 1));
  }
  if (!s->results || (s->listCount && (!s->contentSlot || !s->touchedMark))) {
    lb_core_ScanSection_delete(s);
    return nullptr;
  }
  int cap = lb_op_GetIniOption_Integer("MatchInfoNumLimitation", 32, nullptr);
  s->matchCap = cap < 1 ? 1 : cap > 5000 ? 5000 : cap;
  s->keepMatchedContent = lb_op_GetIniOption_Bool("EnableMatchedContent", false, option) ? 1 : 0;
  s->advancedEvents = lb_op_GetIniOption_Bool("EnableAdvancedEventInfo", false, option) ? 1 : 0;
  s->boundaryTest = _isBoundaryForMBCS;
  s->traceRecords = recordTraceOn() ? 1 : 0;
  return s;
}

void lb_core_ScanSection_delete(LbScanSection* s) {
  if (!s) return;
  clearLists(s);
  freeRecordBlocks(s);
  free(s->headerLists);
  for (uint32_t i = 0; i < s->contentChunkCount; ++i) free(s->contentChunks[i]);
  free(s->contentChunks);
  free(s->contentSlot);
  free(s->touchedIds);
  free(s->touchedMark);
  lb_core_freeFilterResult(s->results, s->resultCount);
  delete s->startScratch;
  delete s->evalScratch;
  free(s);
}

void lb_core_ScanSection_reset(LbScanSection* s) {
  if (s) clearLists(s);
}

namespace {

int scanSection(LbScanSection* s, const char* text, unsigned length, bool singleByte, unsigned separatorSetIndex,
                bool isHeader, int headerIndex, bool startByStart) {
  if (!s || !text || !s->option) return -1;
  LbScanOption* o = s->option;
  if (!o->hasPatterns || s->listCount == 0) return 0;
  // Most sections never scan a header: their lists are made at the first.
  if (isHeader && !s->headerLists) {
    s->headerLists = static_cast<LbMatchList*>(calloc(s->listCount, sizeof(LbMatchList)));
    if (!s->headerLists) return -1;
    for (uint32_t id = 0; id < s->listCount; ++id) s->headerLists[id].id = id;
  }
  s->isHeader = isHeader ? 1 : 0;
  s->textStart = text;
  s->textEnd = text + length;
  s->singleByte = singleByte ? 1 : 0;
  s->boundaryTest = singleByte ? _isBoundaryForSBCS : _isBoundaryForMBCS;
  s->passSeparators = separatorSetIndex < o->separatorVectors.size() ? o->separatorVectors[separatorSetIndex]
                      : o->separatorVectors.empty()                  ? nullptr
                                                                     : o->separatorVectors[0];
  const LbBitVector* common = s->isHeader ? o->headerSeparators : o->defaultSeparators;
  if (!s->asciiBoundaryMade || s->asciiBoundaryOf[0] != s->passSeparators || s->asciiBoundaryOf[1] != common) {
    for (unsigned c = 0; c < 128; ++c) s->asciiBoundary[c] = (uint8_t)separatorTest(c, s);
    // hasLeftBoundary answers from asciiBoundary where both the start's
    // byte and the one before are ASCII (a NUL is left to the finder).
    for (unsigned c = 0; c < 256; ++c) s->noStartAfter[c] = c > 0 && c < 0x80 && !s->asciiBoundary[c];
    s->asciiBoundaryOf[0] = s->passSeparators;
    s->asciiBoundaryOf[1] = common;
    s->asciiBoundaryMade = 1;
  }
  s->wordStart = nullptr;
  s->wordLength = 0;
  s->wordIndex = 0;
  s->walkCursor = nullptr;
  s->openWord = nullptr;
  s->pendingAll.active = false;
  s->traceRecords = recordTraceOn() ? 1 : 0;
  s->stopWhenFull = !startByStart && !isHeader ? 1 : 0;
  s->listsFull = 0;
  s->fullUpTo = 0;
  s->fullFirstOffset = 0;
  s->reportsToCheck = kReportsPerFullCheck;
  if (startByStart) {
    unsigned long p = 0;
    while (p < length) {
      long first =
          lb_runLexerEx(0, 0, o->caseInsensitive, text, p, length, _lookupPatternId_All, s, (unsigned)headerIndex);
      if (first < 0) break;
      p = (unsigned long)first + 1;
    }
  } else if (length > 0) {
    // All starts in one pass: a run from every start to its longest
    // match would cost quadratic time on a long line with ".*". The
    // start finder first narrows the starts to those where a pattern
    // matches; the others report nothing the recorder keeps.
    const StartFinder* finder = o->caseInsensitive->startFinder;
    if (finder && !s->startScratch) s->startScratch = new (std::nothrow) LbStartScratch();
    if (finder && s->startScratch) {
      std::vector<uint32_t>& starts = s->startScratch->starts;
      const uint8_t* noStartAfter = everyPatternNeedsLeftBoundary(s) ? s->noStartAfter : nullptr;
      finder->scan(&o->caseInsensitive->tables, text, length, _lookupPatternId_All, s, (unsigned)headerIndex, &starts,
                   noStartAfter);
      if (starts.capacity() > kKeptStarts) std::vector<uint32_t>().swap(starts);
    } else {
      lb_runLexerAllStarts(&o->caseInsensitive->tables, text, 0, length, _lookupPatternId_All, s,
                           (unsigned)headerIndex);
    }
  }
  settle(s, s->pendingAll, false);
  return 0;
}

}  // namespace

int lb_core_ScanSection_scan(LbScanSection* s, const char* text, unsigned length, bool singleByte,
                             unsigned separatorSetIndex, bool isHeader, int headerIndex) {
  return scanSection(s, text, length, singleByte, separatorSetIndex, isHeader, headerIndex, false);
}

int lb_core_ScanSection_scanStartByStart(LbScanSection* s, const char* text, unsigned length, bool singleByte,
                                         unsigned separatorSetIndex, bool isHeader, int headerIndex) {
  return scanSection(s, text, length, singleByte, separatorSetIndex, isHeader, headerIndex, true);
}

const uint8_t* lb_core_ScanSection_startSift(LbScanSection* s) {
  if (!s || !s->option || !s->asciiBoundaryMade || s->isHeader) return nullptr;
  return everyPatternNeedsLeftBoundary(s) ? s->noStartAfter : nullptr;
}

int _lookupPatternId_All(int state, int rule, unsigned offset, unsigned length, void* context, int headerIndex) {
  LbScanSection* s = static_cast<LbScanSection*>(context);
  if (s->stopWhenFull) {
    if (s->listsFull) {
      if (offset > s->fullFirstOffset) return kLbLexerStop;
    } else if (--s->reportsToCheck == 0) {
      s->reportsToCheck = kReportsPerFullCheck;
      lookForFullLists(s);
      if (s->listsFull && offset > s->fullFirstOffset) return kLbLexerStop;
    }
  }
  return report(s->pendingAll, s, false, state, rule, offset, length, headerIndex);
}

int _lookupPatternId_CaseSensitive(int state, int rule, unsigned offset, unsigned length, void* context,
                                   int headerIndex) {
  LbScanSection* s = static_cast<LbScanSection*>(context);
  return report(s->pendingExact, s, true, state, rule, offset, length, headerIndex);
}

int _addMatchInfo_All(int id, unsigned offset, unsigned length, LbScanSection* s, int headerIndex) {
  if (!s || !s->option) return -1;
  RECORD_TRACE(60, "    [ _addMatchInfo_All() ] [nPatternID: %d, nOffset: %u, nLength: %u, iHeaderIndex: %d] #<%s>#",
               id, offset, length, headerIndex, kAddAllSig);
  LbMatchList* list = listOf(s, id);
  if (!list) return -1;
  const uint32_t flags = lb_core_ScanOption_flagWord(s->option, id);
  RECORD_TRACE(80, "      nPatternFlag: %08x (case-inse: %u, case-se: %u, EOF: %u #<%s>#", flags, (flags >> 31) & 1u,
               (flags >> 30) & 1u, (flags >> 3) & 1u, kAddAllSig);
  RECORD_TRACE(80, "      lwb-required: %u, rwb-required: %u, near: %u) #<%s>#", (flags >> 1) & 1u, (flags >> 2) & 1u,
               (flags >> 5) & 1u, kAddAllSig);
  if (failsLineEnd(s, flags, offset, length)) {
    RECORD_TRACE(80, "    ==> Ret: -2 [not match, because the matched word is not at end-of-line] #<%s>#", kAddAllSig);
    return -2;
  }
  enum { kNew, kReplace, kOverlap } mode = kNew;
  MatchInfo* first = list->first;
  if ((flags & kLbPatternCaseInsensitive) && sameText(s, first, headerIndex)) {
    if (length == 0) {
      RECORD_TRACE(
          80, "    ==> Ret: 0 [skip matched word with zero length when already matched another word before] #<%s>#",
          kAddAllSig);
      return 0;
    }
    if (list->newestLength == 0) {
      RECORD_TRACE(80, "    --> [match the first word with non-zero lentgh] #<%s>#", kAddAllSig);
      mode = kReplace;
    } else if (offset == list->newestOffset && length > list->newestLength) {
      RECORD_TRACE(80, "    --> [match a longer word at the same offset] #<%s>#", kAddAllSig);
      mode = kReplace;
    } else if (recordsOfText(s, *list, headerIndex) >= (uint32_t)s->matchCap) {
      RECORD_TRACE(80, "    ==> Ret: 0 [skip matched word when too many matchInfos (Limit: %d) were recorded] #<%s>#",
                   s->matchCap, kAddAllSig);
      return 0;
    } else if (offset >= list->newestOffset + list->newestLength) {
      mode = kNew;
    } else {
      RECORD_TRACE(80, "    --> [overlap another matched word] #<%s>#", kAddAllSig);
      if (!(flags & kLbPatternCaseSensitive)) {
        RECORD_TRACE(80, "    ==> Ret: 0 #<%s>#", kAddAllSig);
        return 0;
      }
      mode = kOverlap;
    }
  }
  const bool right = hasRightBoundary(s, offset, length);
  if (!right && (flags & LB_PF_RIGHT_BOUNDARY)) {
    RECORD_TRACE(80, "    ==> Ret: -2 [not match, because of no right boundary] #<%s>#", kAddAllSig);
    return -2;
  }
  const bool left = hasLeftBoundary(s, offset);
  if (!left && (flags & LB_PF_LEFT_BOUNDARY)) {
    RECORD_TRACE(80, "    ==> Ret: -2 [not match, because of no left boundary] #<%s>#", kAddAllSig);
    return -2;
  }
  if (!(flags & (kLbPatternCaseInsensitive | kLbPatternCaseSensitive))) {
    RECORD_TRACE(40, "    ==> Ret: -1 (matched, but no flag about case-sensitive/case-insensitive was set #<%s>#",
                 kAddAllSig);
    return -1;
  }
  if ((unsigned long)offset + length > textLength(s)) length = textLength(s) - offset;
  MatchInfo* record = nullptr;
  if (mode == kReplace) {
    RECORD_TRACE(80, "    --> replace last MatchInfo #<%s>#", kAddAllSig);
    record = first;
  } else {
    if (mode == kNew && recordsOfText(s, *list, headerIndex) >= (uint32_t)s->matchCap) {
      RECORD_TRACE(80,
                   "    ==> Ret: 0 [skip matched word (Pattern ID: %d) when too many matchInfos (Limit: %d) were "
                   "recorded] #<%s>#",
                   id, s->matchCap, kAddAllSig);
      return 0;
    }
    RECORD_TRACE(80, "    --> create a new MatchInfo #<%s>#", kAddAllSig);
    record = newRecord(s);
    if (!record) {
      RECORD_TRACE(40, "    ==> Ret: -1 (matched, but malloc() fails #<%s>#", kAddAllSig);
      return -1;
    }
  }
  record->headerIndex = headerIndex;
  record->wordIndex = (flags & LB_PF_NEAR_OPERAND) ? wordIndexAt(s, offset) : 0;
  record->offset = offset;
  record->length = length;
  record->boundary = (uint8_t)((left ? 1 : 0) | (right ? 2 : 0));
  record->bufferLength = (int32_t)textLength(s);
  if (s->keepMatchedContent && length > 0) {
    free(record->matched);
    record->matched = copyMatched(s, offset, length);
  }
  bool kept = mode == kReplace;
  RECORD_TRACE(80, "    <Match info> nPatternID:    %4d, nOffset:       %4u, nLength:       %4u #<%s>#", id, offset,
               length, kAddAllSig);
  RECORD_TRACE(80, "                 nBufLen:       %4d, nWordIndex:    %4u, iHeaderIndex:  %4d #<%s>#",
               record->bufferLength, record->wordIndex, headerIndex, kAddAllSig);
  if (mode == kNew && (flags & kLbPatternCaseInsensitive)) {
    RECORD_TRACE(80, "    --> add the new MatchInfo into MatchInfolist #<%s>#", kAddAllSig);
    pushFront(s, list, record);
    kept = true;
  }
  if (flags & kLbPatternCaseSensitive) {
    RECORD_TRACE(80, "    <go to the Case-sensitive DFA Table> #<%s>#", kAddAllSig);
    s->pendingConfirm = record;
    s->pendingFlags = flags;
    s->pendingExact.active = false;
    unsigned long end = (flags & LB_PF_TRAILING_CONTEXT) ? textLength(s) : (unsigned long)offset + length;
    if (end > offset)
      lb_runLexerEx(0, 1, s->option->caseSensitive, s->textStart, offset, end, _lookupPatternId_CaseSensitive, s,
                    (unsigned)headerIndex);
    settle(s, s->pendingExact, true);
    s->pendingConfirm = nullptr;
    RECORD_TRACE(80, "    <leave the Case-sensitive DFA Table> #<%s>#", kAddAllSig);
  }
  if (!kept) {
    RECORD_TRACE(80, "    --> free the new MatchInfo #<%s>#", kAddAllSig);
    releaseRecord(s, record);
    RECORD_TRACE(80, "    ==> Ret: 0 [not matched] (case-insensitive) #<%s>#", kAddAllSig);
  } else {
    // The record is the list's newest: its span beside the list from the
    // values at hand (reading it back would wait for the stores to land).
    list->newestOffset = offset;
    list->newestLength = length;
    RECORD_TRACE(80, "    ==> Ret: 0 [matched] (case-insensitive) #<%s>#", kAddAllSig);
  }
  return 0;
}

int _addMatchInfo_CaseSensitive(int rule, unsigned offset, unsigned length, LbScanSection* s, int headerIndex) {
  if (!s || !s->option) {
    RECORD_TRACE(40, "        $ ==> Ret: -1 (pScanSection == NULL) #<%s>#", kAddExactSig);
    return -1;
  }
  const MatchInfo* pending = s->pendingConfirm;
  if (!pending) {
    RECORD_TRACE(40, "        $ ==> Ret: -1 (pCaseInsensitiveMatchInfo == NULL) #<%s>#", kAddExactSig);
    return -1;
  }
  int id = rule + s->option->caseInsensitive->highestPatternId;
  RECORD_TRACE(
      60,
      "        $ [ _addMatchInfo_CaseSensitive() ] nPatternID: %d, nOffset: %u, nLength: %u, iHeaderIndex: %d #<%s>#",
      id, offset, length, headerIndex, kAddExactSig);
  LbMatchList* list = listOf(s, id);
  if (!list) return -1;
  const uint32_t flags = lb_core_ScanOption_flagWord(s->option, id);
  if (failsLineEnd(s, flags, offset, length)) {
    RECORD_TRACE(80, "        $ ==> Ret: -2 [not match, because the matched word is not at end-of-line] #<%s>#",
                 kAddExactSig);
    return -2;
  }
  unsigned cut = (unsigned long)offset + length > textLength(s) ? textLength(s) - offset : length;
  if (offset != pending->offset || cut != pending->length) {
    RECORD_TRACE(80, "        $ ==> Ret: -2 [not match] #<%s>#", kAddExactSig);
    return -2;
  }
  MatchInfo* first = list->first;
  MatchInfo* record = nullptr;
  if (sameText(s, first, headerIndex)) {
    if (cut == 0) return 0;
    if (list->newestLength == 0 || (offset == list->newestOffset && cut > list->newestLength)) {
      record = first;
    } else if (recordsOfText(s, *list, headerIndex) >= (uint32_t)s->matchCap) {
      return 0;
    } else if (offset < list->newestOffset + list->newestLength) {
      return 0;  // overlaps the record before
    }
  }
  if (!record && recordsOfText(s, *list, headerIndex) >= (uint32_t)s->matchCap) return 0;
  bool isNew = record == nullptr;
  if (isNew) {
    record = newRecord(s);
    if (!record) {
      RECORD_TRACE(40, "        $ ==> Ret: -1 (matched, but malloc() fails #<%s>#", kAddExactSig);
      return -1;
    }
  }
  char* keep = record->matched;
  MatchInfo* next = record->next;
  *record = *pending;
  record->matched = keep;
  record->next = isNew ? nullptr : next;
  if (s->keepMatchedContent && cut > 0) {
    free(record->matched);
    record->matched = copyMatched(s, offset, cut);
  }
  if (isNew) {
    RECORD_TRACE(80, "        $ --> create new MatchInfo and add it into MatchInfo list #<%s>#", kAddExactSig);
    pushFront(s, list, record);
  } else {
    RECORD_TRACE(80, "        $ --> replace last MatchInfo #<%s>#", kAddExactSig);
  }
  keepNewestSpan(list);
  RECORD_TRACE(80, "        $ ==> Ret: 0 [matched] (case-sensitive) #<%s>#", kAddExactSig);
  return 0;
}

int lb_core_ScanSection_getOutcome(LbScanSection* s, int* outcomes, int count) {
  if (!s || !outcomes || count < 1) return -1;
  uint32_t n = s->resultCount < (uint32_t)count ? s->resultCount : (uint32_t)count;
  for (uint32_t i = 0; i < n; ++i) outcomes[i] = s->results[i].triggered;
  return s->resultCount > (uint32_t)count ? -1 : 0;
}

int lb_core_ScanSection_resetOutcome(LbScanSection* s) {
  if (!s) return -1;
  for (uint32_t i = 0; i < s->resultCount; ++i) {
    s->results[i].triggered = 0;
    s->results[i].outcome = 0;
  }
  return 0;
}
