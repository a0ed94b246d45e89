// Entity scans of single-byte mode: membership is the entity's asciiSet
// tested on the byte itself. The run scan checks up to five bytes from the
// right before it runs the pattern, in the manner of a Boyer-Moore skip.
#include <algorithm>
#include <climits>

#include "qxe/qxeLog.h"
#include "qxeStreamScan.h"

namespace {

// Walks a text for one entity in four ways, which differ in where they run the pattern and how far
// they step afterwards. Each scan works up to limit, stores its position in resumeAt and reports
// through finished whether the text is done, so a later call can continue; INT_MIN means not yet
// begun. The offsets from candidate are relative to the start of the span it was given. A position
// outside the text counts as no member, so the scans can probe neighbours without bounds checks.
bool member(const QxeStreamScan& scan, int p) {
  return p >= 0 && p < scan.length && scan.entity->asciiSet[static_cast<unsigned char>(scan.text[p])] != 0;
}

// Forces at least one byte of progress, without which a small or negative step would loop forever.
int advance(int next, int previous) { return next > previous ? next : previous + 1; }

}  // namespace

int qxeWindowScanAscii(QxeStreamScan& scan, int limit) {
  const int stop = std::min(scan.length, limit);
  int i = scan.resumeAt == INT_MIN ? 0 : scan.resumeAt;
  while (i < stop) {
    const int end = i + std::min(scan.length - i, 1024);
    int s, e, next;
    if (scan.candidate(i, end, s, e) && e - s > 0 && e - s <= 89) {
      if (!scan.record(i, s, e, true)) return -1;
      if (i + e <= i) {
        scan.finished = true;
        return 0;
      }
      next = i + e;
    } else {
      // Windows of 1024 bytes overlap by 90, one more than the longest accepted match of 89. A
      // match cut off at byte 1024 therefore lies whole in the window starting at 934.
      next = i + 934;
    }
    i = advance(next, i);
  }
  scan.resumeAt = i;
  scan.finished = i >= scan.length;
  return 0;
}

int qxeRunScanAscii(QxeStreamScan& scan, int limit) {
  const EntityDef& d = *scan.entity;
  const int L = scan.length;
  const int stop = std::min(L, limit);
  // p is the last byte of a possible match, so the first one worth testing is minLen - 1.
  int p = scan.resumeAt == INT_MIN ? d.minLen - 1 : scan.resumeAt;
  while (p < stop) {
    int next = -1;
    for (int k = 0; k < 5; ++k) {
      if (!member(scan, p - k)) {
        // A match cannot contain the failing byte, so p moves to the end of the shortest run after
        // it. With minLen 8, p = 7 and k = 2, byte 5 fails and next is 13, covering bytes 6 to 13.
        next = p + d.minLen - k;
        break;
      }
    }
    if (next < 0) {
      int start = std::max(0, p - (d.maxLen - 1));
      // One more byte is added on each side where the text has one, so the pattern also sees the
      // neighbours of a longest match.
      if (start > 0) --start;
      int end = std::min(L, p + d.maxLen);
      if (end < L) ++end;
      int s, e;
      if (scan.candidate(start, end, s, e) && e - s > 0) {
        if (!scan.record(start, s, e, false)) {
          QXE_LOG_ERROR("null", "matchOnePatternType1ByStream fail on entity idx %d", scan.entityIndex);
          return -1;
        }
        next = start + e + d.minLen - 1;
      } else {
        next = p + d.maxLen;
      }
    }
    p = advance(next, p);
  }
  scan.resumeAt = p;
  scan.finished = p >= L;
  return 0;
}

int qxeSuffixScanAscii(QxeStreamScan& scan, int limit) {
  const EntityDef& d = *scan.entity;
  const int L = scan.length;
  const int stop = std::min(L, limit);
  int lo = scan.lo;
  int p = scan.resumeAt == INT_MIN ? d.minLen - 1 : scan.resumeAt;
  while (p < stop) {
    int next;
    if (!member(scan, p)) {
      next = p + d.suffixLen;
      // lo is the left edge of the span and is kept between calls. With maxLen 19, suffixLen 4 and
      // p = 20, next is 24 and lo rises to at least 6.
      lo = std::max(lo, next - (d.maxLen - 1));
    } else if (!member(scan, p - 1)) {
      next = p + d.suffixLen - 1;
      lo = std::max(lo, next - (d.maxLen - 1));
    } else {
      int s, e;
      if (scan.candidate(lo, std::min(L, p + d.suffixLen), s, e) && e - s > 0) {
        if (!scan.record(lo, s, e, false)) {
          QXE_LOG_ERROR("null", "matchOnePatternType2ByStream fail on entity idx %d", scan.entityIndex);
          return -1;
        }
        // Moves the left edge to the end of the match, so that the next one cannot overlap it.
        lo = lo + e;
        next = lo + d.minLen - 1;
      } else {
        next = p + d.suffixLen;
        lo = std::max(lo, next - (d.maxLen - 1));
      }
    }
    p = advance(next, p);
  }
  scan.lo = lo;
  scan.resumeAt = p;
  scan.finished = p >= L;
  return 0;
}

int qxeRadiusScanAscii(QxeStreamScan& scan, int limit) {
  const EntityDef& d = *scan.entity;
  const int L = scan.length;
  // Stops one byte early because the scan needs the byte after p.
  const int stop = std::min(L - 1, limit);
  int p = scan.resumeAt == INT_MIN ? d.minLeftRadius : scan.resumeAt;
  while (p < stop) {
    int next;
    if (!member(scan, p)) {
      next = p + 1;
    } else if (member(scan, p + 1)) {
      // The pattern runs only where a member is followed by a non-member; inside a run of members
      // the scan jumps ahead.
      next = p + d.minLeftRadius + 1;
    } else {
      const int start = std::max(0, p - static_cast<int>(d.maxLeftRadius));
      int s, e;
      if (scan.candidate(start, std::min(L, p + d.maxRightRadius + 1), s, e) && e - s > 0) {
        if (!scan.record(start, s, e, false)) {
          QXE_LOG_ERROR("null", "matchOnePatternType3ByStream fail on entity idx %d", scan.entityIndex);
          return -1;
        }
        next = start + e + d.minLeftRadius;
      } else {
        next = p + 1;
      }
    }
    p = advance(next, p);
  }
  scan.resumeAt = p;
  scan.finished = p >= L - 1;
  return 0;
}
