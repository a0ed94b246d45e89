// Internal: the state one entity scan of matchPatternByStream works on, and
// the scans themselves (multi-byte in qxeUTF8EntityMatch.cpp, single-byte in
// qxeAsciiEntityMatch.cpp).
#ifndef QXE_QXESTREAMSCAN_H
#define QXE_QXESTREAMSCAN_H

#include <climits>

#include "qxe/qxeEntityMatch.h"
#include "qxePatternPrefilter.h"

struct QxeStreamScan {
  const char* text;         // T: the scanned text of this entity
  int length;               // L
  int mapBase;              // offset of T in the prepared buffer
  QxeWindowFilter* filter;  // windows that cannot match are not run (or none)
  bool asciiOnly;           // T holds no byte above 0x7F
  const EntityDef* entity;
  bool ownStart, ownEnd;    // the pattern is anchored at the window's start ("^"), end ("$")
  const QxeRegex* regex;
  int entityIndex;
  int* counts;
  EntityRecord** records;
  int* total;
  int* capacity;

  // Attempts known to fail: T[failedFrom, failedTo) holds no start of a
  // match (kept by candidate() for windows it hands PCRE the same way).
  int failedFrom = 0;
  int failedTo = 0;

  // A scan runs a stretch of T at a time and goes on where it stopped:
  // its next probe (or window start, INT_MIN before the first), and what
  // it carries from one probe to the next.
  int resumeAt = INT_MIN;
  bool finished = false;
  int lastEnd = 0;
  int quietEnd = -1;
  int quietStart = INT_MIN;
  int lo = 0;

  // Runs the pattern on T[start, end); true with the value's [s, e) inside the
  // window when group 1 captured.
  bool candidate(int start, int end, int& s, int& e);
  // Validates and records the value T[start + s, start + e). Values longer
  // than 90 bytes are logged and skipped. False only when the records cannot
  // grow.
  bool record(int start, int s, int e, bool countContext);
  // The run scan's probes from p up to the result can record nothing (p when
  // that is not known); nextStart gets the start byte that bounds it
  // (INT_MAX when none).
  int quietRunEnd(int p, int& nextStart) const;
};

// Each scan makes its probes (window starts) below limit, then returns: 0,
// with scan.finished once T is done, or -1 when the records cannot grow.
// Called again with a higher limit, it goes on as if it had not stopped.
int qxeWindowScanUTF8(QxeStreamScan& scan, int limit);
int qxeRunScanUTF8(QxeStreamScan& scan, int limit);
int qxeSuffixScanUTF8(QxeStreamScan& scan, int limit);
int qxeRadiusScanUTF8(QxeStreamScan& scan, int limit);
int qxeWindowScanAscii(QxeStreamScan& scan, int limit);
int qxeRunScanAscii(QxeStreamScan& scan, int limit);
int qxeSuffixScanAscii(QxeStreamScan& scan, int limit);
int qxeRadiusScanAscii(QxeStreamScan& scan, int limit);

// matchPatternByStreamFiltered with the entities' scans run blockBytes of
// the text at a time, all of them on one block before the next (INT_MAX:
// each entity over the whole text, one after the other). The records are the
// same whatever the block.
int qxeMatchPatternByStreamInBlocks(const char* text, int len, const EntityDef* entities, int count,
                                    const QxeRegex* templates, int** counts, EntityRecord** records, int* total,
                                    bool prefilter, int blockBytes);

#endif  // QXE_QXESTREAMSCAN_H
