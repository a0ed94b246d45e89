// KvScanStamp.h - the mark the real-time database scan leaves on a document
// it changed: a keyed digest of the document's scanned content (its MIME
// parts, rich text and attachments) as the scan left it.
//
// Saving a changed document raises a new update event for it. When that
// event comes back and the document still holds exactly the content the
// scan left, the scan has nothing new to say: it neither scans, logs nor
// notifies again. Any later change to the content makes the stamp stale and
// the document is scanned as usual. The digest is keyed with a secret of the
// installation (a file in the product folder readable by the server only),
// so that a stamp cannot be forged onto another content to skip its scan.
#ifndef TASKS_REALSCAN_KVSCANSTAMP_H
#define TASKS_REALSCAN_KVSCANSTAMP_H

#include <string>

#include "notes/nsfdb.h"

class KvScanStamp {
 public:
  // The item that carries the stamp.
  static constexpr const char* kItem = "ZRN_ScanStamp";

  // The stamp of the note's content as it is now (hexadecimal); empty when
  // no key can be had or the content cannot be read.
  static std::string Of(NOTEHANDLE note);
  // True when the note carries the stamp of its present content.
  static bool Matches(NOTEHANDLE note);
  // Writes the stamp of the note's present content (the caller saves).
  static STATUS Write(NOTEHANDLE note);
};

#endif  // TASKS_REALSCAN_KVSCANSTAMP_H
