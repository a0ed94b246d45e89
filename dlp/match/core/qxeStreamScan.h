// Internal: the state one entity scan of matchPatternByStream works on, and
// the scans themselves (multi-byte in qxeUTF8EntityMatch.cpp, single-byte in
// qxeAsciiEntityMatch.cpp).
#ifndef QXE_QXESTREAMSCAN_H
#define QXE_QXESTREAMSCAN_H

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

int qxeWindowScanUTF8(QxeStreamScan& scan);
int qxeRunScanUTF8(QxeStreamScan& scan);
int qxeSuffixScanUTF8(QxeStreamScan& scan);
int qxeRadiusScanUTF8(QxeStreamScan& scan);
int qxeWindowScanAscii(QxeStreamScan& scan);
int qxeRunScanAscii(QxeStreamScan& scan);
int qxeSuffixScanAscii(QxeStreamScan& scan);
int qxeRadiusScanAscii(QxeStreamScan& scan);

#endif  // QXE_QXESTREAMSCAN_H
