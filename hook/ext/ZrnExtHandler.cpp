// ZR_EMHandlerProc: what the hook does around one note open or update.
//
// Mail branch (an update of a note with "Recipients" in a server mailbox,
// any process but the router): before the update the mail is held (only
// while the event filter runs, or while ZrStopMail keeps mail held); after
// it the mail is forwarded to the event filter once the product's lock is
// its first lock. A new mail let through unheld (no event filter, ZrStopMail
// not 1) goes to the router unscanned: once it is stored, that is counted
// and named on the console (KvUnheldMailLedger). A new mail stored by a process that is not one of the
// product's tasks loses the product-internal items it brought (sandbox
// marks, the skip mark, delay items): only the product's tasks set them.
//
// Document branch (after any other update, and opens when enabled): notes of
// the configuration databases are always forwarded; otherwise the database
// user's trust, the skip switch and end-user quarantine decide. The event
// filter's own saves (it removes the quarantine tag) are not looked at: they
// would tag the note again and loop between the two.
//
// Each call keeps nothing: it opens KV_EMFILTER_QUEUE itself and closes it
// on return (KvEventQueue). Every return answers 725.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "KvBoundedText.h"
#include "KvEventNote.h"
#include "KvEventQueue.h"
#include "KvMailHold.h"
#include "StringPool.h"
#include "ZrnExtDecisions.h"
#include "ZrnExtHook.h"
#include "ZrnExtUnheldMail.h"
#include "notes/nls.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"

namespace {

const size_t kHookPathRoom = 256;  // path bytes taken into the record

bool TextBeginsWithOne(NOTEHANDLE note, const char* item) {
  char text[64] = {0};
  if (!NSFItemIsPresent(note, item, static_cast<WORD>(strlen(item)))) return false;
  WORD n = NSFItemGetText(note, item, text, sizeof(text) - 1);
  return n > 0 && text[0] == '1';
}

void LogWithEvent(const EventInfo* info, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogWithEvent(const EventInfo* info, const char* format, ...) {
  if (!IsEMLogOn()) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  LogEMEvent(info, line);
}

// Fills the record from the record's arguments; false when an open event
// gives no note handle.
bool ReadEventArguments(EMRECORD* record, EventInfo* info) {
  va_list args;
  va_copy(args, record->Ap);
  bool ok = true;
  switch (record->EId) {
    case EM_NSFNOTEUPDATE:
    case EM_NSFNOTEUPDATEXTENDED:
      info->noteHandle = va_arg(args, DHANDLE);
      info->updateFlags = va_arg(args, DWORD);
      break;
    case EM_NSFNOTEOPEN:
    case EM_NSFNOTEOPENBYUNID:
    case EM_NSFNOTEOPENEXTENDED: {
      va_arg(args, DHANDLE);  // database
      if (record->EId == EM_NSFNOTEOPENBYUNID) {
        va_arg(args, const void*);  // UNID
      } else {
        va_arg(args, NOTEID);
      }
      info->updateFlags = va_arg(args, DWORD);
      if (record->EId == EM_NSFNOTEOPENEXTENDED) {
        va_arg(args, DWORD);    // since sequence
        va_arg(args, DHANDLE);  // reserved
      }
      DHANDLE* noteHandle = va_arg(args, DHANDLE*);
      if (noteHandle == nullptr) {
        ok = false;
      } else {
        info->noteHandle = *noteHandle;
      }
      break;
    }
    default:
      ok = false;
  }
  va_end(args);
  return ok;
}

void TagForQuarantine(const EventInfo* info, const char* userName, bool trusted) {
  STATUS status = NSFItemSetText(info->noteHandle, ZRNEXT_ITEM_EUQ_TAG, "1", 1);
  if (status == NOERROR) status = NSFNoteUpdate(info->noteHandle, 1);
  if (status == NOERROR) LogEMEvent(nullptr, "Add ZRXYEUQDoc Flag ok");
  LogWithEvent(info,
               trusted ? "AFTER_EVENT: It is a trusted server but it is EUQ event, so NOT pass; czUserName is %s; "
                         "return value is %d"
                       : "AFTER_EVENT: It is a UNtrusted server but it is EUQ event, so NOT pass; czUserName is %s; "
                         "return value is %d",
               userName, static_cast<int>(status));
}

void MailBranch(EMRECORD* record, EventInfo* info) {
  LogRoutingStateItem(info);
  char state[64] = {0};
  NSFItemGetText(info->noteHandle, KV_MESSAGE_HOLD_NAME, state, sizeof(state) - 1);
  if (strcasecmp(state, "DEAD") == 0) return;

  if (record->NotificationType == EM_BEFORE) {
    bool filterReady = KvEventQueue().Open(KV_EMFILTER_QUEUE) == NOERROR;
    if (IsNewNote(info->noteId) && !IsProductTaskName(ZrnExtState().taskName)) {
      int removed = StripProductInternalItems(info->noteHandle);
      if (removed > 0) LogWithEvent(info, "BEFORE_EVENT: Removed %d product items of another process.", removed);
      if (!IsRoutingProcessName(ZrnExtState().taskName) && StripForgedRouteServers(info->noteHandle) > 0)
        LogWithEvent(info, "BEFORE_EVENT: Removed the routing hops written by a process other than the router.");
    }
    if (filterReady) {
      HoldMailBeforeUpdate(info);
      LogEMEvent(info, "BEFORE_EVENT: Hold the mail and set MW other service");
    } else if (IsNeedStopMail()) {
      HoldMailBeforeUpdate(info);
      LogEMEvent(info, "BEFORE_EVENT: No EMFilter queue, but need stop the mail.");
    } else {
      LogEMEvent(info, "BEFORE_EVENT: EMFilter isn't ready. Do nothing.");
      // Mail a product task writes itself (its notifications, a released
      // delayed mail, an approval request) comes from mail it has scanned:
      // it is no unscanned release, even when the event filter has already
      // stopped, as at a server's quit.
      if (IsNewNote(info->noteId) && !IsProductTaskName(ZrnExtState().taskName))
        KvUnheldMailLedger::Expect(info->noteHandle);
    }
    return;
  }
  LogEMEvent(info, "AFTER_EVENT: Before processing.");
  if (!NSFItemIsPresent(info->noteHandle, KV_MESSAGE_HOLD_NAME, static_cast<WORD>(KV_MESSAGE_HOLD_NAME_LEN))) {
    ReleaseMailAfterUpdate(info);
    LogEMEvent(info, "AFTER_EVENT: The hold flag is removed, so remove MW other service");
    if (KvUnheldMailLedger::TakeStored(info->noteHandle)) ReportUnscannedRelease(info->noteHandle, info->dbPath);
    return;
  }
  // The queue is looked up only for a mail still held: a released one
  // (the delivery's save) never goes to the event filter.
  KvEventQueue queue;
  bool filterReady = queue.Open(KV_EMFILTER_QUEUE) == NOERROR;
  if (filterReady) {
    if (IsProductLockFirst(info->noteHandle)) {
      queue.Put(info, static_cast<WORD>(GetSizeOfEventInfoForQueue(info)));
      LogEMEvent(info, "AFTER_EVENT: Put event to emfilter queue..");
    } else {
      LogEMEvent(info, "AFTER_EVENT: Doesn't put event to queue, for application lock");
    }
  } else if (IsNeedStopMail()) {
    LogEMEvent(info, "AFTER_EVENT: Just hold the mail for user process.");
  } else {
    ReleaseMailAfterUpdate(info);
    LogEMEvent(info, "AFTER_EVENT: EM Filter isn't ready, and Needn't Stop Mail.");
  }
}

void DocumentBranch(EMRECORD* record, EventInfo* info, const char* userName) {
  if (record->NotificationType == EM_BEFORE) {
    LogEMEvent(info, "AFTER_BEFORE: DB Event, EMFilter isn't ready or Notification is BEFORE. Do nothing.");
    return;
  }
  if (strcmp(ZrnExtState().taskName, ",ZRNEMF,") == 0) {
    LogEMEvent(info, "AFTER_EVENT: DB Event of the event filter itself, skip.");
    return;
  }
  bool configUpdate = IsNoteUpdateEvent(info->eventId) && IsConfigDatabasePath(info->dbPath);
  if (!configUpdate) {
    bool euqEnabled = OSGetEnvironmentLong(ZRNEXT_INI_EUQ_ENABLED) != 0;
    bool skipAll = OSGetEnvironmentLong(ZRNEXT_INI_SKIP_DB_EVENT) == 1;
    if (skipAll && !euqEnabled) {
      LogEMEvent(info, "AFTER_EVENT: DB Event, skip All DB Event.");
      return;
    }
    if (!skipAll && IsNoteOpenEvent(info->eventId) && OSGetEnvironmentLong(lmbc_EnableOpenEvent) == 0) {
      LogEMEvent(info, "AFTER_EVENT: DB Event, skip Open DB Event.");
      return;
    }
    if (KvTrustedServerList::IsTrusted(userName)) {
      if (euqEnabled && IsEUQUpdate(info) && IsRouterEvent()) {
        TagForQuarantine(info, userName, true);
      } else {
        LogWithEvent(info, "AFTER_EVENT: It is a trusted server, so by pass; czUserName is %s", userName);
        return;
      }
    } else if (euqEnabled && IsEUQUpdate(info)) {
      TagForQuarantine(info, userName, false);
    } else {
      LogWithEvent(info, "AFTER_EVENT: It is a UNtrusted server, so NOT pass; czUserName is %s", userName);
    }
    if (IsMailBox(info->dbPath)) {
      LogEMEvent(info, "AFTER_EVENT: It is a mailbox event, so by pass db event.");
      return;
    }
  }
  int queued = GetSizeOfEventInfoForQueue(info);
  if (queued > KV_EVENTINFO_MAX_QUEUED) {
    // The event filter could not take the record whole; a cut path would
    // name another database.
    LogWithEvent(info, "AFTER_EVENT: DB Event, path longer than %d bytes, not forwarded.", KV_EVENT_MAX_FORWARD_PATH);
    return;
  }
  KvEventQueue queue;
  if (queue.Open(KV_EMFILTER_QUEUE) != NOERROR) return;
  queue.Put(info, static_cast<WORD>(queued));
  LogEMEvent(info, "AFTER_EVENT: DB Event, Put Message into EMFilter. ");
}

}  // namespace

STATUS ZR_EMHandlerProc(EMRECORD* record) {
  if (record == nullptr || record->Status != NOERROR) return ERR_EM_CONTINUE;
  EventInfo info;
  memset(&info, 0, sizeof info);
  info.eventId = record->EId;
  if (!ReadEventArguments(record, &info)) {
    LogEMEvent(nullptr, "Can't get this event!");
    return ERR_EM_CONTINUE;
  }
  DBHANDLE db = NULLHANDLE;
  NSFNoteGetInfo(info.noteHandle, _NOTE_DB, &db);
  char path[1024] = {0};
  NSFDbPathGet(db, path, nullptr);
  memcpy(info.dbPath, path, kHookPathRoom);
  info.dbPath[kHookPathRoom] = 0;
  const bool mailbox = IsMailBox(info.dbPath);
  // Before the update of a note outside the mail boxes the hook does
  // nothing but log (the document branch acts after the update only): the
  // router's copies into the mail files raise one such event each, so with
  // the log off the settings, the task and the user are not looked up.
  if (record->NotificationType == EM_BEFORE && !mailbox && !IsEMLogOn()) return ERR_EM_CONTINUE;
  NSFNoteGetInfo(info.noteHandle, _NOTE_CLASS, &info.noteClass);
  NSFNoteGetInfo(info.noteHandle, _NOTE_ID, &info.noteId);

  const ZrnExtProcessState& state = ZrnExtState();
  if (IsEMLogOn()) {
    char line[32];
    kv_snprintf(line, sizeof line, "Get the event [%s]", state.taskName);
    LogEMEvent(&info, line);
  }

  if (mailbox && IsRouterEvent()) {
    LogEMEvent(&info, "Router event, Skip!");
    return ERR_EM_CONTINUE;
  }
  if (NeedSkipTask(state.taskName)) {
    LogEMEvent(&info, "the task is in skip list, so skip it.");
    return ERR_EM_CONTINUE;
  }
  const bool update = IsNoteUpdateEvent(info.eventId) != 0;
  const bool mail = update && mailbox && NSFItemIsPresent(info.noteHandle, ZRNEXT_ITEM_RECIPIENTS, 10);
  // The database user decides only the document branch; the mail branch
  // reads the name only to log it.
  char userName[256] = {0};
  if (!mail || IsEMLogOn()) {
    NSFDbUserNameGet(db, userName, sizeof userName);
    LogEMEventLMBCS(&info, userName);
  }
  if (mail) {
    MailBranch(record, &info);
    return ERR_EM_CONTINUE;
  }
  if (update) LogEMEvent(&info, "It is not a mail event!");
  DocumentBranch(record, &info, userName);
  return ERR_EM_CONTINUE;
}

int IsRouterEvent(void) { return strcmp(ZrnExtState().taskName, ",ROUTER,") == 0 ? 1 : 0; }

int NeedSkipTask(const char* taskName) {
  char list[512] = {0};
  if (!OSGetEnvironmentString(lmbcsSkipTaskList, list, sizeof(list) - 1)) return 0;
  return NeedSkipTaskIn(taskName, list);
}

int IsEUQUpdate(EventInfo* info) {
  KvEventNote opened;
  if (!opened.Open(info->dbPath, info->noteId)) return 0;
  return (TextBeginsWithOne(opened.note(), ZRNEXT_ITEM_SPAM_MARK) ||
          TextBeginsWithOne(opened.note(), ZRNEXT_ITEM_GRAY_MARK))
             ? 1
             : 0;
}

void LogRoutingStateItem(EventInfo* info) {
  if (!IsEMLogOn()) return;  // the item is read only to be logged
  if (info == nullptr || info->noteHandle == NULLHANDLE) {
    LogEMEvent(nullptr, "NoteHandle = NULL");
    return;
  }
  if (!NSFItemIsPresent(info->noteHandle, KV_MESSAGE_HOLD_NAME, static_cast<WORD>(KV_MESSAGE_HOLD_NAME_LEN))) {
    LogEMEvent(info, "No item RoutingState inside document");
    return;
  }
  char state[64] = {0};
  WORD n = NSFItemGetText(info->noteHandle, KV_MESSAGE_HOLD_NAME, state, sizeof(state) - 1);
  char native[256] = {0};
  WORD m = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, state, n, native, sizeof(native) - 1);
  native[m < sizeof(native) ? m : sizeof(native) - 1] = 0;
  char line[300];
  kv_snprintf(line, sizeof line, "Item RoutingState= %s", native);
  LogEMEvent(info, line);
}
