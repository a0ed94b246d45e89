// The hook's decisions on one note, each kept apart from the Extension
// Manager so that it can be checked on its own: whom the hook trusts, which
// processes it skips, whether the product's lock is a mail's first lock, how
// a new mail is held, and which product-internal items a new mail may not
// bring with it.
#ifndef HOOK_EXT_ZRNEXTDECISIONS_H
#define HOOK_EXT_ZRNEXTDECISIONS_H

#include "EventInfo.h"
#include "notes/global.h"
#include "notes/nsfnote.h"

// notes.ini names the hook reads at every use.
#define ZRNEXT_INI_SKIP_DB_EVENT "ZRNSkipDBEvent"
#define ZRNEXT_INI_EUQ_ENABLED "ZRKQ_EUQ_ENABLED"
#define ZRNEXT_ITEM_EUQ_TAG "ZRXYEUQDoc"
#define ZRNEXT_ITEM_SPAM_MARK "ZRKQ_IS_SPAM_MAIL"
#define ZRNEXT_ITEM_GRAY_MARK "ZRKQ_IS_GRAY_MAIL"
#define ZRNEXT_ITEM_RECIPIENTS "Recipients"

// Trust of a database user name against notes.ini TrustedServerList. The
// list is split at ',' (and ';'), entries are trimmed, and a name is trusted
// only when it equals a whole entry without regard to case, after both were
// brought to their canonical form: "Mail02/Acme" and "CN=Mail02/O=Acme" are
// one server, while "Mail0" or "Mail02/Acme Test" are not "Mail02/Acme".
class KvTrustedServerList {
 public:
  // Reads the list from notes.ini (at most 10239 bytes; unset is empty).
  static bool IsTrusted(const char* userName);
  // The same test against a given list text.
  static bool IsTrustedIn(const char* listText, const char* userName);
};

// 1 when the process's task name (",NAME,") is named in ZRNSkipTaskList.
// Entries are compared whole (the list gets a comma before and after).
int NeedSkipTaskIn(const char* taskName, const char* skipListText);

// The lock test of a stored mail: passes when the product's value
// "Quorvantix_ZRN" is the first entry of Mailbox_AppLock (exact case,
// followed by the end of the list or ','). A failure writes its diagnostic
// lines to the event-hook log.
bool IsProductLockFirst(NOTEHANDLE note);

// Before a mail note is stored: a new note (id 0 or 0x80000001) gets
// RoutingState "HOLD" and the product's value in Mailbox_AppLock (appended
// after the locks it has, unless it holds the value already); an existing
// note is set to "HOLD" only while it carries Mailbox_AppLock. Nothing is
// saved here: the update that follows stores the change.
void HoldMailBeforeUpdate(EventInfo* event);

// Whether the note is new (not yet stored in its database).
bool IsNewNote(NOTEID noteId);

// Removes the items that only the product's own tasks may put on a mail
// ("X_ZELK_*" sandbox marks, "ZRN_Skip_Mail" and its rescan mark,
// "$$DelayMail_*") from a note;
// their names are compared without case. Answers the number removed.
int StripProductInternalItems(NOTEHANDLE note);

// Removes "RouteServers" from a new mailbox note. Only the router writes the
// hops of a mail it brought from another server; the same item on a mail
// that a client or another program stored would name a trusted server of
// its own choosing and skip the scan. Answers the number removed.
int StripForgedRouteServers(NOTEHANDLE note);

// True when the process is the one that transfers mail between servers (the
// router, or the server process itself).
bool IsRoutingProcessName(const char* taskName);

// True when the process is one of the product's own tasks (",ZRN...,").
bool IsProductTaskName(const char* taskName);

#endif  // HOOK_EXT_ZRNEXTDECISIONS_H
