// Entity stream matching: the driver (matchPatternByStream) and the
// multi-byte scans.
//
// The text is copied behind a placeholder byte and normalized, the first byte
// becomes a space and one space is appended, so that a pattern's boundary
// class can match at either end; an entity whose pattern starts with "(" or
// "^" (ends with ")" or "$") sees the text without that space. Each entity
// runs the scan its type selects; found values are validated, then records of
// equal value and entity are merged into one record with all positions.
//
// Every scan position strictly advances, whatever a pattern or its captures
// report, so no pattern can make a scan loop.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qxe/qxeEntityValidation.h"
#include "qxe/qxeLog.h"
#include "qxe/qxeScratch.h"
#include "qxe/qxeTextNormalize.h"
#include "qxeStreamScan.h"

namespace {

const int kWindow = 1024;
const int kMaxValue = 90;
// Bytes after a window that the pattern's look-ahead may see.
const int kLookAhead = 64;
// Attempts from which on a window is run a stretch at a time: a short one
// is run at once.
const int kStretchedAttempts = 256;
// Bytes of the text all entity scans go over before the next block: well
// within a core's own cache, with the index and the patterns beside it.
const int kScanBlock = 64 << 10;

// Grows by half (at least 1000 records) so that a text with many values
// does not copy its records over and over.
int growRecords(EntityRecord** records, int* capacity) {
  const int more = std::max(1000, *capacity / 2);
  EntityRecord* grown =
      static_cast<EntityRecord*>(realloc(*records, sizeof(EntityRecord) * static_cast<size_t>(*capacity + more)));
  if (grown == nullptr) {
    QXE_LOG_ERROR("null", "no mem for newArray");
    return -4;
  }
  *records = grown;
  *capacity += more;
  return 0;
}

bool isContinuation(const QxeStreamScan& scan, int p) {
  return p < scan.length && (static_cast<unsigned char>(scan.text[p]) & 0xC0) == 0x80;
}
int forwardToCharStart(const QxeStreamScan& scan, int p) {
  while (isContinuation(scan, p)) ++p;
  return p;
}
int backToCharStart(const QxeStreamScan& scan, int p) {
  while (p > 0 && isContinuation(scan, p)) --p;
  return p;
}

// Membership of the character holding byte p. The prepared text is valid
// UTF-8 (normalization keeps only whole one- to three-byte characters), so
// the character is found from the bytes themselves.
bool isMember(const QxeStreamScan& scan, int p) {
  if (p < 0 || p >= scan.length) return false;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(scan.text);
  const EntityDef& e = *scan.entity;
  if (bytes[p] < 0x80) return e.asciiSet[bytes[p]] != 0;
  const int start = backToCharStart(scan, p);
  const unsigned char* c = bytes + start;
  if (c[0] >= 0xC0 && c[0] <= 0xDF) return start + 1 < scan.length && e.lead2Set[c[0]] && e.second2Set[c[1]];
  if (c[0] >= 0xE0 && c[0] <= 0xEF)
    return start + 2 < scan.length && e.lead3Set[c[0]] && e.second3Set[c[1]] && e.third3Set[c[2]];
  return false;
}

int advance(int next, int previous) { return next > previous ? next : previous + 1; }

}  // namespace

bool QxeStreamScan::candidate(int start, int end, int& s, int& e) {
  if (start < 0) start = 0;
  if (end > length) end = length;
  if (end <= start) return false;
  // The prepared text is valid UTF-8: a window of whole characters needs no
  // check by PCRE.
  const bool wholeCharacters = !isContinuation(*this, start) && !isContinuation(*this, end);
  // A match starts inside the window, but the pattern's assertions see the
  // text around it: the text before the window (look-behind, word
  // boundaries) and up to kLookAhead bytes after it. Cut off at the window,
  // "(?<![\d-])" or "(?![\d-])" would let a window that starts or ends
  // inside a longer number find a value the pattern rules out. A pattern
  // anchored with "^" ("$") keeps the window's start (end) as its own.
  int before = 0, after = 0;
  if (wholeCharacters) {
    if (!ownStart) before = start;
    if (!ownEnd) after = forwardToCharStart(*this, std::min(length, end + kLookAhead)) - end;
  }
  // Only attempts starting before end can be taken, and one reads no
  // further than the pattern's reach from its start: the text behind the
  // last one's reach changes none of them, whatever the later ones find.
  // Such an attempt then sees the same bytes in every window that begins
  // PCRE's subject at T's start: one that failed once fails again.
  const bool reachKnown = wholeCharacters && !ownStart && !ownEnd && filter != nullptr && filter->reach() <= kLookAhead;
  if (reachKnown)
    after =
        std::min(after, std::max(end, forwardToCharStart(*this, std::min(length, end - 1 + filter->reach()))) - end);
  int first = start + mapBase;
  if (filter != nullptr && !filter->mayMatch(start + mapBase, end + after + mapBase, first)) return false;
  // Attempts before the first possible start byte all fail, so they are
  // not made.
  int offset = first - mapBase - start;
  if (!wholeCharacters || isContinuation(*this, start + offset)) offset = 0;
  if (reachKnown && start + offset >= failedFrom && start + offset < failedTo) {
    if (failedTo >= end) return false;
    offset = failedTo - start;  // a character start: a window end or a match start
  }
  int ovector[96];
  int rc;
  if (reachKnown && asciiOnly && filter->startsBounded() && end - (start + offset) > kStretchedAttempts) {
    // Attempts only where a digit cluster lets a match start, one run of
    // such starts at a time, each on a subject holding its last one's
    // reach: a match of a run's attempt is the one the whole window gives,
    // one further on is looked for again. Every byte starts a character.
    rc = PCRE_ERROR_NOMATCH;
    for (int at = start + offset; at < end;) {
      int last = INT_MAX;
      const int q = filter->possibleStarts(at + mapBase, end + mapBase, last);
      if (q == INT_MAX || q - mapBase >= end) break;
      const int stop = std::min(end - 1, last - mapBase);
      const int subjectEnd = std::min(end + after, std::min(length, stop + filter->reach()));
      rc = qxeRunPattern(*regex, text, subjectEnd, ovector, 96, q - mapBase, PCRE_NO_UTF8_CHECK);
      if (rc >= 0 ? ovector[0] <= stop : rc != PCRE_ERROR_NOMATCH) break;
      rc = PCRE_ERROR_NOMATCH;
      at = stop + 1;
    }
  } else {
    rc = qxeRunPattern(*regex, text + start - before, end - start + before + after, ovector, 96, offset + before,
                       wholeCharacters ? PCRE_NO_UTF8_CHECK : 0);
  }
  if (reachKnown && rc < 0 && rc != PCRE_ERROR_NOMATCH) {
    failedFrom = failedTo = 0;  // the run ended early: nothing learnt
  } else if (reachKnown) {
    // Every attempt before the match (or before end) failed; the subject
    // starts at T's start, so its offsets are T's.
    const int from = start + offset;
    const int to = rc >= 0 ? std::min(end, ovector[0]) : end;
    if (from >= failedFrom && from <= failedTo) {
      failedTo = std::max(failedTo, to);
    } else {
      failedFrom = from;
      failedTo = to;
    }
  }
  if (rc < 2 || ovector[2] < 0 || ovector[0] - before >= end - start) return false;
  s = ovector[2] - before;
  e = ovector[3] - before;
  return true;
}

bool QxeStreamScan::record(int start, int s, int e, bool countContext) {
  const int valueLength = e - s;
  if (valueLength > kMaxValue) {
    QXE_LOG_ERROR("null", "value length %d = (%d - %d) too long on entity idx %d", valueLength, e, s, entityIndex);
    return true;  // skipped; the scan goes on
  }
  const char* value = text + start + s;
  if (!validateEntityValue(static_cast<int>(entity->validatorId), value, valueLength)) return true;
  if (*total >= *capacity && growRecords(records, capacity) != 0) {
    QXE_LOG_ERROR("null", "resizeEntityRecordArr fail on entity idx %d", entityIndex);
    return false;
  }
  EntityRecord& r = (*records)[*total];
  memset(&r, 0, sizeof r);
  memcpy(r.value, value, static_cast<size_t>(valueLength));
  r.value[valueLength] = '\0';
  r.id = entity->id;
  r.pos = start + s;
  r.len = valueLength;
  r.entityIndex = static_cast<uint32_t>(entityIndex);
  if (countContext) {
    // Context phrases: left ones ending 0..8 bytes before the value, right
    // ones starting 0..8 bytes after it with two bytes behind them.
    for (int k = 0; k < entity->leftContextCount && k < 10; ++k) {
      const int n = static_cast<int>(strnlen(entity->leftContext[k], 32));
      for (int gap = 0; n > 0 && gap <= 8; ++gap) {
        const int from = r.pos - gap - n;
        if (from < 0) break;
        if (strncasecmp(text + from, entity->leftContext[k], static_cast<size_t>(n)) == 0) {
          ++r.contextHits;
          break;
        }
      }
    }
    for (int k = 0; k < entity->rightContextCount && k < 10; ++k) {
      const int n = static_cast<int>(strnlen(entity->rightContext[k], 32));
      for (int gap = 0; n > 0 && gap <= 8; ++gap) {
        const int from = r.pos + r.len + gap;
        if (from + n + 2 > length) break;
        if (strncasecmp(text + from, entity->rightContext[k], static_cast<size_t>(n)) == 0) {
          ++r.contextHits;
          break;
        }
      }
    }
  }
  ++counts[entityIndex];
  ++*total;
  return true;
}

int qxeWindowScanUTF8(QxeStreamScan& scan, int limit) {
  const int stop = std::min(scan.length, limit);
  int i = scan.resumeAt == INT_MIN ? 0 : scan.resumeAt;
  while (i < stop) {
    const int end = forwardToCharStart(scan, i + std::min(scan.length - i, kWindow));
    int s, e;
    int next;
    if (scan.candidate(i, end, s, e) && e - s > 0 && e - s <= kMaxValue) {
      if (!scan.record(i, s, e, false)) return -1;
      if (i + e <= i) {
        scan.finished = true;
        return 0;
      }
      next = i + e;
    } else {
      next = i + 935;
    }
    i = forwardToCharStart(scan, advance(next, i));
  }
  scan.resumeAt = i;
  scan.finished = i >= scan.length;
  return 0;
}

// The run scan moves minLen on from every probe that records nothing,
// member or not. A probe at p runs a window inside [p - minLen - 2,
// p + maxLen + 3) (character starts are at most two bytes away), which
// cannot match while the next possible start byte is further than the
// pattern's shortest match from that window's end, and records nothing
// while the next digit cluster starting in it ends at or past that end:
// such probes are stepped over without looking at them.
int QxeStreamScan::quietRunEnd(int p, int& nextStart) const {
  nextStart = INT_MAX;
  if (filter == nullptr) return p;
  const EntityDef& d = *entity;
  const int from = std::max(0, p - static_cast<int>(d.minLen) - 2);
  if (filter->clustersKnown()) {
    // Clusters are rarer than start bytes: their bound alone is asked, and
    // holds until the probes' reach passes the cluster's first digit.
    int last = INT_MAX;
    const int first = filter->nextCluster(from + mapBase, last);
    if (first == INT_MAX) return length;
    nextStart = first - mapBase;
    return std::min(length, last - mapBase - d.maxLen - 2);
  }
  const int next = filter->nextStart(from + mapBase);
  if (next == INT_MAX) return length;
  nextStart = next - mapBase;
  return std::min(length, nextStart - d.maxLen - 3 + filter->minLength());
}

int qxeRunScanUTF8(QxeStreamScan& scan, int limit) {
  const EntityDef& d = *scan.entity;
  const int L = scan.length;
  const int stop = std::min(L, limit);
  int lastEnd = scan.lastEnd;
  int quietEnd = scan.quietEnd;
  int quietStart = scan.quietStart;  // the start byte or cluster quietEnd was worked out from
  const int step = d.minLen;
  const double perStep = 1.0 / step;  // a product in place of a division per quiet run
  int p = scan.resumeAt == INT_MIN ? d.minLen - 1 : scan.resumeAt;
  while (p < stop) {
    // While that byte is still ahead of the probes' reach it stays the
    // next one, and the end stays what it was.
    if (p >= quietEnd && p - d.minLen - 2 > quietStart) quietEnd = scan.quietRunEnd(p, quietStart);
    if (p < quietEnd) {
      if (scan.asciiOnly) {  // every byte starts a character: the steps add up
        // The least number of steps reaching quietEnd; the product is exact
        // to within one, which the two tests mend.
        const int gap = quietEnd - p + step - 1;
        int steps = static_cast<int>(gap * perStep);
        if ((steps + 1) * step <= gap)
          ++steps;
        else if (steps * step > gap)
          --steps;
        p += steps * step;
      } else {
        p = forwardToCharStart(scan, p + d.minLen);
      }
      continue;
    }
    int next;
    if (!isMember(scan, p)) {
      next = p + d.minLen;
    } else {
      const int start = backToCharStart(scan, std::max(p - static_cast<int>(d.minLen), lastEnd));
      const int end = forwardToCharStart(scan, p + std::min(L - p, d.maxLen + 1));
      int s, e;
      if (scan.candidate(start, end, s, e) && e - s >= d.minLen && e - s <= d.maxLen) {
        if (!scan.record(start, s, e, false)) {
          QXE_LOG_ERROR("null", "matchOnePatternUTF8Type1ByStream fail on entity idx %d", scan.entityIndex);
          return -1;
        }
        lastEnd = start + e;
        next = lastEnd + d.minLen - 1;
      } else {
        next = p + d.minLen;
      }
    }
    p = forwardToCharStart(scan, advance(next, p));
  }
  scan.lastEnd = lastEnd;
  scan.quietEnd = quietEnd;
  scan.quietStart = quietStart;
  scan.resumeAt = p;
  scan.finished = p >= L;
  return 0;
}

int qxeSuffixScanUTF8(QxeStreamScan& scan, int limit) {
  const EntityDef& d = *scan.entity;
  const int L = scan.length;
  const int stop = std::min(L, limit);
  int lastEnd = scan.lastEnd;
  int p = scan.resumeAt == INT_MIN ? d.minLen - 1 : scan.resumeAt;
  while (p < stop) {
    int next;
    if (!isMember(scan, p)) {
      next = p + d.suffixLen;
    } else {
      while (p + 1 < L && isMember(scan, p + 1)) ++p;
      const int start = backToCharStart(scan, std::max(p - static_cast<int>(d.maxLen), lastEnd));
      const int end = (L - p >= 3) ? p + 2 : L;
      int s, e;
      if (scan.candidate(start, end, s, e) && e - s >= d.minLen && e - s <= d.maxLen &&
          (start + e - 1 == p || p == L - 1)) {
        if (!scan.record(start, s, e, false)) {
          QXE_LOG_ERROR("null", "matchOnePatternUTF8Type2ByStream fail on entity idx %d", scan.entityIndex);
          return -1;
        }
        lastEnd = start + e;
        next = lastEnd + d.minLen - 1;
      } else {
        next = p + 1 + d.suffixLen;
      }
    }
    p = forwardToCharStart(scan, advance(next, p));
  }
  scan.lastEnd = lastEnd;
  scan.resumeAt = p;
  scan.finished = p >= L;
  return 0;
}

int qxeRadiusScanUTF8(QxeStreamScan& scan, int limit) {
  const EntityDef& d = *scan.entity;
  const int L = scan.length;
  const int stop = std::min(L, limit);
  int lastEnd = scan.lastEnd;
  int p = scan.resumeAt == INT_MIN ? d.minLeftRadius - 1 : scan.resumeAt;
  while (p < stop) {
    int next;
    if (!isMember(scan, p)) {
      next = p + 1;
    } else {
      const int start = backToCharStart(scan, p - d.maxLeftRadius > lastEnd ? p - d.maxLeftRadius - 1 : lastEnd);
      const int end = forwardToCharStart(scan, p + 1 + std::min(L - 1 - p, d.maxRightRadius + 1));
      int s, e;
      if (scan.candidate(start, end, s, e) && e - s > 0 && p - (start + s) >= d.minLeftRadius) {
        if (!scan.record(start, s, e, false)) {
          QXE_LOG_ERROR("null", "matchOnePatternUTF8Type3ByStream fail on entity idx %d", scan.entityIndex);
          return -1;
        }
        lastEnd = start + e;
        next = lastEnd + d.minLeftRadius - 1;
      } else {
        next = p + d.minLeftRadius;
      }
    }
    p = forwardToCharStart(scan, advance(next, p));
  }
  scan.lastEnd = lastEnd;
  scan.resumeAt = p;
  scan.finished = p >= L;
  return 0;
}

namespace {

enum class ScanKind { Run, Suffix, Radius, Window };

// Which scan an entity gets; the typed scans need sane parameters.
ScanKind scanKindOf(const EntityDef& d, bool multiByte) {
  if (multiByte) {
    if (d.patternType == 2 && d.minLen > 3 && d.minLen <= d.maxLen) return ScanKind::Run;
    if (d.patternType == 3 && d.suffixLen > 2 && d.suffixLen < d.minLen && d.minLen <= d.maxLen)
      return ScanKind::Suffix;
  } else {
    if (d.patternType == 2 && d.minLen > 4 && d.minLen < d.maxLen) return ScanKind::Run;
    if (d.patternType == 3 && d.suffixLen > 2 && d.suffixLen < d.minLen && d.minLen < d.maxLen) return ScanKind::Suffix;
  }
  if (d.patternType == 4 && d.minLeftRadius > 2 && d.minLeftRadius < d.maxLeftRadius &&
      d.maxLeftRadius < d.maxRightRadius)
    return ScanKind::Radius;
  return ScanKind::Window;
}

// The longest value whose match moves a scan on as a found value does;
// any longer match moves it as no match at all (INT_MAX: no such bound).
int longestTakenValue(ScanKind kind, const EntityDef& d, bool multiByte) {
  switch (kind) {
    case ScanKind::Run:
    case ScanKind::Suffix:
      return multiByte ? d.maxLen : INT_MAX;
    case ScanKind::Radius:
      return INT_MAX;
    case ScanKind::Window:
      return multiByte ? kMaxValue : kMaxValue - 1;
  }
  return INT_MAX;
}

int runEntityScan(QxeStreamScan& scan, ScanKind kind, bool multiByte, int limit) {
  switch (kind) {
    case ScanKind::Run:
      return multiByte ? qxeRunScanUTF8(scan, limit) : qxeRunScanAscii(scan, limit);
    case ScanKind::Suffix:
      return multiByte ? qxeSuffixScanUTF8(scan, limit) : qxeSuffixScanAscii(scan, limit);
    case ScanKind::Radius:
      return multiByte ? qxeRadiusScanUTF8(scan, limit) : qxeRadiusScanAscii(scan, limit);
    case ScanKind::Window:
      return multiByte ? qxeWindowScanUTF8(scan, limit) : qxeWindowScanAscii(scan, limit);
  }
  return -1;
}

// The text index of this thread, kept from scan to scan so that the offset
// lists of big texts are not grown afresh each time; lists above the limit
// are let go. A nested scan on the thread gets an index of its own.
class ThreadTextIndex {
 public:
  ThreadTextIndex() {
    Kept& kept = threadKept();
    if (!kept.taken) {
      kept.taken = true;
      index_ = &kept.index;
      index_->reset();
    }
  }
  ~ThreadTextIndex() {
    if (index_ != &local_) {
      if (index_->entries() > kKeptEntries) index_->release();
      threadKept().taken = false;
    }
  }
  QxeTextIndex& index() { return *index_; }

 private:
  static const size_t kKeptEntries = size_t{4} << 20;
  struct Kept {
    QxeTextIndex index;
    bool taken = false;
  };
  static Kept& threadKept() {
    thread_local Kept kept;
    return kept;
  }
  QxeTextIndex local_;
  QxeTextIndex* index_ = &local_;
};

void freeOnFailure(int** counts, EntityRecord** records, int* total) {
  free(*counts);
  free(*records);
  *counts = nullptr;
  *records = nullptr;
  *total = 0;
}

}  // namespace

int compare_entityrecord3(const void* a, const void* b) {
  const EntityRecord& x = *static_cast<const EntityRecord*>(a);
  const EntityRecord& y = *static_cast<const EntityRecord*>(b);
  const int common = std::min(x.len, y.len);
  const int bytes = memcmp(x.value, y.value, static_cast<size_t>(common));
  if (bytes != 0) return bytes;
  if (x.len != y.len) return x.len < y.len ? -1 : 1;
  if (x.id != y.id) return x.id < y.id ? -1 : 1;
  if (x.pos != y.pos) return x.pos < y.pos ? -1 : 1;
  // Scans of entities sharing an id, in entity order.
  if (x.entityIndex != y.entityIndex) return x.entityIndex < y.entityIndex ? -1 : 1;
  return 0;
}

int matchPatternByStream(const char* text, int len, const EntityDef* entities, int count, const QxeRegex* templates,
                         int** counts, EntityRecord** records, int* total) {
  return matchPatternByStreamFiltered(text, len, entities, count, templates, counts, records, total, true);
}

int matchPatternByStreamFiltered(const char* text, int len, const EntityDef* entities, int count,
                                 const QxeRegex* templates, int** counts, EntityRecord** records, int* total,
                                 bool prefilter) {
  return qxeMatchPatternByStreamInBlocks(text, len, entities, count, templates, counts, records, total, prefilter,
                                         kScanBlock);
}

int qxeMatchPatternByStreamInBlocks(const char* text, int len, const EntityDef* entities, int count,
                                    const QxeRegex* templates, int** counts, EntityRecord** records, int* total,
                                    bool prefilter, int blockBytes) {
  if (blockBytes <= 0) return -3;
  if (counts == nullptr || records == nullptr || total == nullptr) return -3;
  *counts = nullptr;
  *records = nullptr;
  *total = 0;
  if (text == nullptr || len <= 0) {
    QXE_LOG_INFO("null", "text == NULL || len <= 0");
    return 0;
  }
  if (entities == nullptr || count == 0 || templates == nullptr) {
    QXE_LOG_INFO("null", "entityDef == NULL || numEntity == 0 || qfluxRegex == NULL");
    return 0;
  }
  const bool multiByte = isUTF8Supported() != 0;
  QxeScratch scratch(QXE_SCRATCH_ENTITY_TEXT, static_cast<size_t>(len) + 4);
  char* buffer = scratch.data();
  if (buffer == nullptr) {
    QXE_LOG_ERROR("null", "no mem for txtStream");
    return -4;
  }
  buffer[0] = '_';
  int size = len + 1;
  // A text the caller normalized is copied as it stands: normalizing it
  // again would change nothing.
  if (!qxeCopyIfNormal(text, len, buffer + 1)) {
    memcpy(buffer + 1, text, static_cast<size_t>(len));
    if (multiByte) {
      const int rc = normalizeUTF8Text4PatternMatch(buffer, &size);
      if (rc != 0) {
        QXE_LOG_INFO("null", "normalize UTF-8 text 4 pattern match fail");
        return rc;
      }
    } else {
      normalizeAsciiText4PatternMatch(buffer, &size);
    }
  }
  buffer[0] = ' ';
  if (size <= 1) {
    QXE_LOG_INFO("null", "norm siz (%d) < 2", size);
    return 0;
  }
  buffer[size] = ' ';
  ++size;

  *counts = static_cast<int*>(calloc(static_cast<size_t>(count), sizeof(int)));
  int capacity = 168;
  *records = static_cast<EntityRecord*>(malloc(sizeof(EntityRecord) * static_cast<size_t>(capacity)));
  if (*counts == nullptr || *records == nullptr) {
    if (*counts == nullptr)
      QXE_LOG_ERROR("null", "no mem for *cnt");
    else
      QXE_LOG_ERROR("null", "no mem for *record");
    freeOnFailure(counts, records, total);
    return -4;
  }

  // One index of the prepared text serves the filters of all entities.
  ThreadTextIndex held;
  QxeTextIndex& index = held.index();
  std::vector<QxePatternFacts> facts(static_cast<size_t>(count));
  std::vector<int> startSets(static_cast<size_t>(count), -1);
  std::vector<std::vector<int>> requiredSets(static_cast<size_t>(count));
  std::vector<int> clusterSets(static_cast<size_t>(count), -1);
  std::vector<int> longestMatch(static_cast<size_t>(count), 0);
  std::vector<int> gramSets(static_cast<size_t>(count), -1);
  std::vector<ScanKind> kinds(static_cast<size_t>(count));
  int digitSet = -1;
  for (int i = 0; i < count; ++i) kinds[i] = scanKindOf(entities[i], multiByte);
  if (prefilter) {
    for (int i = 0; i < count; ++i) {
      facts[i] = templates[i].facts ? *templates[i].facts : qxeStudyPatternFacts(entities[i].pattern, templates[i]);
      for (const QxeByteSet& required : facts[i].required) requiredSets[i].push_back(index.addSet(required));
      if (facts[i].digits > 0 && digitSet < 0) digitSet = index.addSet(QxeByteSet::digits());
      // A match holds its digits within its longest length; where the value
      // is the match, also within the longest value the scan takes.
      const int taken = facts[i].valueIsMatch ? longestTakenValue(kinds[i], entities[i], multiByte) : INT_MAX;
      const int span = std::min(taken, facts[i].maxLength);
      clusterSets[i] = index.addCluster(facts[i].digits, span);
      if (span == facts[i].maxLength && span != INT_MAX) longestMatch[i] = span;
      if (!facts[i].gram.empty()) gramSets[i] = index.addGram(facts[i].gram);
      // The window test leaves start bytes out where clusters bound the
      // start without a gram (see QxeWindowFilter): they are not listed then.
      const bool startAsked = clusterSets[i] < 0 || longestMatch[i] == 0 || gramSets[i] >= 0;
      if (facts[i].startKnown && startAsked) startSets[i] = index.addSet(facts[i].startBytes);
    }
    index.build(buffer, size);
  }

  std::vector<QxeWindowFilter> filters;
  filters.reserve(static_cast<size_t>(count));  // the scans point at them
  std::vector<QxeStreamScan> scans(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const EntityDef& entity = entities[i];
    std::vector<QxeOffsetCursor> required;
    for (int set : requiredSets[i])
      if (set >= 0) required.push_back(index.cursor(set));
    filters.emplace_back(facts[i], index.cursor(startSets[i]), required, index.cursor(digitSet));
    QxeWindowFilter& filter = filters.back();
    filter.requireClusters(index.clusters(clusterSets[i]), longestMatch[i]);
    filter.requireGram(index.grams(gramSets[i]), static_cast<int>(facts[i].gram.size()),
                       facts[i].maxLength == INT_MAX ? 0 : facts[i].maxLength);
    QxeStreamScan& scan = scans[static_cast<size_t>(i)];
    scan.mapBase = entity.leftPad ? 0 : 1;
    scan.text = buffer + scan.mapBase;
    scan.length = size - (entity.leftPad ? 0 : 1) - (entity.rightPad ? 0 : 1);
    scan.filter = prefilter ? &filter : nullptr;
    scan.asciiOnly = prefilter && index.asciiOnly();
    scan.entity = &entity;
    const size_t patternLength = strnlen(entity.pattern, sizeof entity.pattern);
    scan.ownStart = entity.pattern[0] == '^';
    scan.ownEnd = patternLength > 0 && entity.pattern[patternLength - 1] == '$';
    scan.regex = &templates[i];
    scan.entityIndex = i;
    scan.counts = *counts;
    scan.records = records;
    scan.total = total;
    scan.capacity = &capacity;
  }
  // All scans over one block before the next: a big text then passes
  // through the cache once, not once per entity.
  for (int limit = blockBytes;; limit = limit > INT_MAX - blockBytes ? INT_MAX : limit + blockBytes) {
    bool left = false;
    for (int i = 0; i < count; ++i) {
      QxeStreamScan& scan = scans[static_cast<size_t>(i)];
      if (scan.finished) continue;
      if (runEntityScan(scan, kinds[i], multiByte, limit) != 0) {
        if (multiByte)
          QXE_LOG_ERROR("null", "matchOneUTF8PatternByStream fail entity %d", i);
        else
          QXE_LOG_ERROR("null", "matchOnePatternByStream fail entity %d", i);
        freeOnFailure(counts, records, total);
        return -1;
      }
      left = left || !scan.finished;
    }
    if (!left) break;
  }
  for (int r = 0; r < *total; ++r) {
    EntityRecord& record = (*records)[r];
    if (entities[record.entityIndex].leftPad && record.pos != 0) --record.pos;
  }

  // Merge equal values of one entity into one record with all positions:
  // in the order of compare_entityrecord3 (a total one: no entity records
  // one place twice), each run of one value of one entity id becomes its
  // first record with the run's positions. Pointers are sorted (a merge
  // sort compares least), the merged records copied once into their own
  // array: no list of positions per record made and let go.
  if (*total == 0) return 0;
  const EntityRecord* all = *records;
  std::vector<const EntityRecord*> order(static_cast<size_t>(*total));
  for (int r = 0; r < *total; ++r) order[static_cast<size_t>(r)] = &all[r];
  std::stable_sort(order.begin(), order.end(),
                   [](const EntityRecord* a, const EntityRecord* b) { return compare_entityrecord3(a, b) < 0; });
  const auto sameValue = [](const EntityRecord& a, const EntityRecord& b) {
    return a.id == b.id && a.len == b.len && memcmp(a.value, b.value, static_cast<size_t>(a.len)) == 0;
  };
  int groups = 0;
  for (size_t r = 0; r < order.size(); ++r)
    if (r == 0 || !sameValue(*order[r - 1], *order[r])) ++groups;
  EntityRecord* merged = static_cast<EntityRecord*>(malloc(sizeof(EntityRecord) * static_cast<size_t>(groups)));
  if (merged == nullptr) {
    freeOnFailure(counts, records, total);
    return -4;
  }
  int kept = 0;
  for (size_t r = 0; r < order.size();) {
    size_t run = 1;
    while (r + run < order.size() && sameValue(*order[r], *order[r + run])) ++run;
    const int capacity = std::max(static_cast<int>(run), 2);
    int32_t* positions = static_cast<int32_t*>(malloc(sizeof(int32_t) * static_cast<size_t>(capacity)));
    if (positions == nullptr) {
      for (int k = 0; k < kept; ++k) free(merged[k].positions);
      free(merged);
      freeOnFailure(counts, records, total);
      return -4;
    }
    EntityRecord& head = merged[kept++];
    head = *order[r];
    for (size_t k = 0; k < run; ++k) {
      positions[k] = order[r + k]->pos;
      if (k > 0) --(*counts)[order[r + k]->entityIndex];
    }
    head.positions = positions;
    head.positionCount = static_cast<int32_t>(run);
    head.positionCapacity = capacity;
    r += run;
  }
  free(*records);
  *records = merged;
  *total = groups;
  return 0;
}

int freeEntityRecord(EntityRecord* records, int total) {
  if (records == nullptr) return -3;
  for (int i = 0; i < total; ++i) free(records[i].positions);
  free(records);
  return 0;
}
