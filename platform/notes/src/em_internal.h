// em_internal.h - how the database code raises Extension Manager events.
#ifndef NOTES_SRC_EM_INTERNAL_H
#define NOTES_SRC_EM_INTERNAL_H

#include "notes/global.h"

namespace notes_sa {

// Calls, in registration order, every handler of this process registered for
// eventId with the matching flag (notificationType 0 = before, 1 = after),
// passing the hooked call's arguments as the record's argument list. A handler
// is not re-entered on the same thread for the same recursion id. opStatus is
// the status of the operation (after-notifications only). Returns 0 when no
// handler asks otherwise; the operation always goes on.
STATUS EmNotify(WORD eventId, WORD notificationType, STATUS opStatus, ...);

// True when a handler of this process is registered for eventId (before or
// after): work done only to hand something to handlers can be left out.
bool EmHasHandler(WORD eventId);
// The same for one notification type only (0 = before, 1 = after).
bool EmHasHandler(WORD eventId, WORD notificationType);

}  // namespace notes_sa

#endif  // NOTES_SRC_EM_INTERNAL_H
