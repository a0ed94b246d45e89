// KvUnheldMailLedger - the new mails of this process that the hook lets
// through unheld: stored while the event filter is not running and
// ZrStopMail does not keep mail held, they go to the router without a scan.
//
// The decision falls before the update, but only the after-event of a
// stored mail says that the mail really went on (a failed or rolled-back
// update never reaches it, and a commit delivers its after-events later, on
// another handle of the same note). So the before-update notes the mail's
// UNID here and the after-update takes it out and reports the release.
// Bounded: the oldest entries go when a process keeps more than kMaxEntries
// updates that never completed.
#ifndef HOOK_EXT_ZRNEXTUNHELDMAIL_H
#define HOOK_EXT_ZRNEXTUNHELDMAIL_H

#include <stddef.h>

#include "notes/global.h"
#include "notes/nsfnote.h"

class KvUnheldMailLedger {
 public:
  static constexpr size_t kMaxEntries = 4096;
  // Notes the mail about to be stored unheld.
  static void Expect(NOTEHANDLE note);
  // True (and forgotten) when the stored mail was noted by Expect.
  static bool TakeStored(NOTEHANDLE note);
};

#endif  // HOOK_EXT_ZRNEXTUNHELDMAIL_H
