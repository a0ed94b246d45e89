// The event filter's routing of one event (see KvEventFilter.h).
//
// Drops come first: notes that are no documents, other servers' databases,
// the product's own databases, opens of mailboxes and system databases,
// remote databases, and notes a scan thread is working on (its own saves).
// Then: configuration databases signal a reload, deletions end here,
// mailbox updates go to the mail queue, tagged notes to the quarantine queue
// and the rest to the database queue.
#include "KvEventFilter.h"

#include <string.h>
#include <strings.h>
#include <time.h>

#include "KvBoundedText.h"
#include "KvConfigSignal.h"
#include "KvEventNote.h"
#include "KvEventQueue.h"
#include "KvLMBCS.h"
#include "KvMailHold.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/em.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"

namespace {

const char* const kZRNDBNameList[] = {"zrn/zrvlog.nsf", "zrn/zrquar.nsf", "zrn/zrtime.nsf", "zrn/zrnapproved.nsf",
                                      "zrn/zrency.nsf"};
const char* const kSystemNameList[] = {"names.nsf", "admin4.nsf", "log.nsf", "zrn/zrconf.nsf"};

bool InListNoCase(const char* path, const char* const* list, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (strcasecmp(path, list[i]) == 0) return true;
  }
  return false;
}

// The first "!!" of an LMBCS path (never inside a multibyte character).
char* FindServerSeparator(char* path) {
  for (char* bang = MY_strchr(path, '!'); bang != nullptr; bang = MY_strchr(bang + 1, '!')) {
    if (bang[1] == '!') return bang;
  }
  return nullptr;
}

STATUS SendScanEvent(const char* queueName, const EventInfo* info) {
  return SendScanEventUnlessQueued(queueName, ScanEventInfoBytesOf(info),
                                   static_cast<WORD>(GetSizeOfScanEventInfo(info)));
}

}  // namespace

KvEventFilter::KvEventFilter(const char* serverName) {
  serverName_[0] = 0;
  if (serverName) kv_strncat(serverName_, serverName, sizeof serverName_, static_cast<size_t>(-1));
}

int KvEventFilter::IsServerUpdate(char* path) const {
  char* separator = FindServerSeparator(path);
  if (separator == nullptr) return 0;
  char server[256] = {0};
  size_t length = static_cast<size_t>(separator - path);
  if (length >= sizeof server) return 1;
  memcpy(server, path, length);
  if (strcasecmp(server, serverName_) != 0) return 1;
  char rest[256] = {0};
  kv_strncat(rest, separator + 2, sizeof rest, 255);
  kv_strncpy(path, rest, KV_EVENTINFO_PATH_ROOM, static_cast<size_t>(-1));
  return 0;
}

int KvEventFilter::IsZRNDB(char* path) {
  for (char* slash = MY_strchr(path, '\\'); slash != nullptr; slash = MY_strchr(slash + 1, '\\')) *slash = '/';
  for (const char* name : kZRNDBNameList) {
    if (strcmp(path, name) == 0) return 1;
  }
  return 0;
}

int KvEventFilter::IsRemoteDatabase(const char* path) { return strstr(path, "!!") != nullptr ? 1 : 0; }

int KvEventFilter::IsNeednotScanOpenDatabase(const char* path) {
  if (OSGetEnvironmentLong(lmbc_EnableOpenEvent) == 0) return 1;
  if (IsMailBox(path)) return 1;
  return InListNoCase(path, kSystemNameList, sizeof kSystemNameList / sizeof kSystemNameList[0]) ? 1 : 0;
}

int KvEventFilter::IsBeingProcessed(NOTEID noteId, const char* path) {
  return IsNoteBeingScanned(noteId, path) ? 1 : 0;
}

int KvEventFilter::IsPassAdvancedEventFilter(EventInfo* info) {
  if (!(info->noteClass & NOTE_CLASS_DOCUMENT)) {
    LogEMEvent(info, "ERR: Adv Filter, the note is not DATA note.");
    return 0;
  }
  if (IsServerUpdate(info->dbPath)) {
    LogEMEvent(info, "ERR: Adv Filter, to update database in another server.");
    return 0;
  }
  if (IsZRNDB(info->dbPath)) {
    LogEMEvent(info, "ERR: Adv Filter, the database is ZRN db.");
    return 0;
  }
  if (IsNoteOpenEvent(info->eventId)) {
    if (IsMailBox(info->dbPath)) {
      LogEMEvent(info, "ERR: Adv Filter, the event is open mailbox.");
      return 0;
    }
    if (IsNeednotScanOpenDatabase(info->dbPath)) {
      LogEMEvent(info, "ERR: Adv Filter, the database needn't be scanned.");
      return 0;
    }
  }
  if (IsRemoteDatabase(info->dbPath)) {
    LogEMEvent(info, "ERR: Adv Filter, the event is for remote change.");
    return 0;
  }
  if (IsBeingProcessed(info->noteId, info->dbPath)) {
    LogEMEvent(info, "ERR: Adv Filter, the event is in opened queue.");
    return 0;
  }
  return 1;
}

bool KvEventFilter::IsConfigUpdateEvent(const EventInfo* info) {
  return IsNoteUpdateEvent(info->eventId) && IsConfigDatabasePath(info->dbPath);
}

bool KvEventFilter::IsDeleteUpdate(const EventInfo* info) {
  return IsNoteUpdateEvent(info->eventId) && (info->updateFlags & 0xFFFF & EM_UPDATE_FLAG_DELETED) != 0;
}

bool KvEventFilter::IsMailboxUpdateEvent(const EventInfo* info) {
  return IsNoteUpdateEvent(info->eventId) && IsMailBox(info->dbPath);
}

bool KvEventFilter::OpenEventNote(const EventInfo* info, KvRecordDatabase* db, KvEventNote* note) {
  return db->Open(info->dbPath) == NOERROR && note->OpenIn(db->get(), info->noteId);
}

bool KvEventFilter::OpenEventNoteSummary(const EventInfo* info, KvRecordDatabase* db, KvEventNote* note) {
  return db->Open(info->dbPath) == NOERROR && note->OpenSummaryIn(db->get(), info->noteId);
}

bool KvEventFilter::IsINotesMailUpdate(const EventInfo* info, NOTEHANDLE note) {
  return info->updateFlags == 4 && note != NULLHANDLE && NSFItemIsPresent(note, "s_PlainEditor", 13);
}

bool KvEventFilter::IsZRXYEUQUpdate(NOTEHANDLE note) {
  if (note == NULLHANDLE || !NSFItemIsPresent(note, "ZRXYEUQDoc", 10)) return false;
  char text[64] = {0};
  WORD n = NSFItemGetText(note, "ZRXYEUQDoc", text, sizeof(text) - 1);
  bool tagged = n > 0 && text[0] == '1';
  STATUS status = NSFItemDelete(note, "ZRXYEUQDoc", 10);
  if (status == NOERROR) status = NSFNoteUpdate(note, 1);
  if (status == NOERROR) LogEMEvent(nullptr, "Remove ZRXYEUQDoc Flag ok");
  return tagged;
}

bool KvEventFilter::TakeZRXYEUQTag(const EventInfo* info, KvRecordDatabase* db, NOTEHANDLE summary) {
  if (summary == NULLHANDLE || !NSFItemIsPresent(summary, "ZRXYEUQDoc", 10)) return false;
  KvEventNote whole;
  if (whole.OpenIn(db->get(), info->noteId)) return IsZRXYEUQUpdate(whole.note());
  // Gone since the look: nothing left to untag, the tag as it was read.
  char text[64] = {0};
  WORD n = NSFItemGetText(summary, "ZRXYEUQDoc", text, sizeof(text) - 1);
  return n > 0 && text[0] == '1';
}

STATUS KvEventFilter::SendMailUpdate2Scan(const EventInfo* info) {
  STATUS status = SendScanEvent(KV_MAIL_QUEUE, info);
  return status == ERR_MQ_SCAN_STOPPED ? NOERROR : status;  // 1120: queued already
}

STATUS KvEventFilter::SendDBEvent2Scan(const EventInfo* info) { return SendScanEvent(KV_DB_QUEUE, info); }

STATUS KvEventFilter::SendEUQEvent2Dispatch(const EventInfo* info) { return SendScanEvent(KV_EUQ_QUEUE, info); }

bool KvEventFilter::ReleaseHeldMail(const EventInfo* info) {
  KvRecordDatabase db(&databases_);
  KvEventNote opened;
  if (!OpenEventNote(info, &db, &opened)) return false;
  NOTEHANDLE note = opened.note();
  int removed = RemoveAppLock(note);
  if (removed < 0) return true;  // a lock list too long to read whole is left as it is
  bool deletesHold = removed == 1 &&
                     NSFItemIsPresent(note, KV_MESSAGE_HOLD_NAME, static_cast<WORD>(KV_MESSAGE_HOLD_NAME_LEN)) &&
                     !NSFItemIsPresent(note, KV_MAILWATCHER_ITEM_NAME, static_cast<WORD>(KV_MAILWATCHER_ITEM_NAME_LEN));
  STATUS saved;
  if (deletesHold) {
    saved = RemoveDeadFlag(note);  // deletes RoutingState and saves
  } else {
    // Other locks remain, or another mail service keeps RoutingState: the
    // removal of the product's lock must still be stored, or the mail
    // would wait for the product for ever.
    saved = NSFNoteUpdate(note, 0);
  }
  if (saved != NOERROR) {
    // Nothing was released: the mail stays held, and its release is tried
    // again like that of a mail that cannot be read yet.
    LogEMEvent(info, "Mail event, the release of the held mail could not be saved.");
    return false;
  }
  ReportUnscannedRelease(note, info->dbPath);
  return true;
}

KvEventRoute KvEventFilter::AwaitRoom(const EventInfo* info) {
  switch (awaitingRoom_.Add(*info)) {
    case KvMailAwaitingRoom::kAdded:
      LogEMEvent(info, "Mail event, the mail queue is full; the mail stays held and is put again later.");
      break;
    case KvMailAwaitingRoom::kWaitingAlready:
      LogEMEvent(info, "Mail event, the mail waits for room on the mail queue already.");
      break;
    case KvMailAwaitingRoom::kNoRoomHere:
      LogEMEvent(info, "Mail event, too many mails wait for room; this one stays held for the held-mail sweep.");
      break;
  }
  return KV_ROUTE_MAIL_AWAITING_ROOM;
}

KvEventRoute KvEventFilter::RouteMailboxUpdate(EventInfo* info, time_t firstSeen, time_t now) {
  // While mail waits for room, later mail waits behind it: the queue takes
  // mail in the order it came. A long drain tries the waiting mail about
  // once a second, besides the try of every pass.
  if (!awaitingRoom_.Empty() && now != lastRoomTry_) {
    lastRoomTry_ = now;
    PutMailAwaitingRoom(now);
  }
  if (!awaitingRoom_.Empty()) return AwaitRoom(info);
  STATUS sent = SendMailUpdate2Scan(info);
  if (sent == NOERROR) {
    LogEMEvent(info, "Mail event, send message to queue!");
    return KV_ROUTE_MAIL;
  }
  // The scan task runs but its queue took nothing: the mail stays held
  // whatever ZrStopMail says, as it would while queued.
  if (sent != KV_ERR_QUEUE_NOT_OPEN) return AwaitRoom(info);
  return RouteWithoutScanTask(info, firstSeen, now);
}

KvEventRoute KvEventFilter::RouteWithoutScanTask(EventInfo* info, time_t firstSeen, time_t now) {
  if (IsNeedStopMail()) {
    LogEMEvent(info, "Need hold the mail, so hold it, and doesn't send message to queue");
    return KV_ROUTE_MAIL_KEPT_HELD;
  }
  if (!ReleaseHeldMail(info)) {
    if (now - firstSeen >= kDeferredMailSeconds) {
      LogEMEvent(info, "Mail event, the mail cannot be opened to release it.");
      return KV_ROUTE_MAIL_KEPT_HELD;
    }
    if (deferred_.size() >= kMaxDeferredMail) {
      LogEMEvent(&deferred_.front().event, "Mail event, too many mails wait to be released; this one stays held.");
      deferred_.pop_front();
    }
    deferred_.push_back(DeferredMail{*info, firstSeen});
    LogEMEvent(info, "Mail event, the mail cannot be read yet; its release is tried again.");
    return KV_ROUTE_MAIL_DEFERRED;
  }
  LogEMEvent(info, "Mail event, can't send message to queue!");
  return KV_ROUTE_MAIL_RELEASED;
}

void KvEventFilter::PutMailAwaitingRoom(time_t now) {
  while (!awaitingRoom_.Empty()) {
    EventInfo event = awaitingRoom_.Front();
    STATUS sent = SendMailUpdate2Scan(&event);
    if (sent != NOERROR && sent != KV_ERR_QUEUE_NOT_OPEN) break;  // no room yet
    awaitingRoom_.PopFront();
    if (sent == NOERROR) {
      LogEMEvent(&event, "Mail event, send message to queue!");
      ++handedAfterWait_;
    } else {
      RouteWithoutScanTask(&event, now, now);  // the scan task ended meanwhile
    }
  }
  if (handedAfterWait_ > 0 && awaitingRoom_.Empty()) {
    AddInLogMessageText("ZRN: the mail scan queue %s has room again: %u held mails handed to the scan", NOERROR,
                        KV_MAIL_QUEUE, handedAfterWait_);
    handedAfterWait_ = 0;
  }
}

void KvEventFilter::RetryMailAwaitingRoom(time_t now) {
  PutMailAwaitingRoom(now);
  if (awaitingRoom_.IsReportDue(now)) {
    size_t turnedAway = awaitingRoom_.TakeTurnedAway();
    if (awaitingRoom_.Empty() && turnedAway == 0) return;
    AddInLogMessageText("ZRN: the mail scan queue %s is full: %u mails stay held until it has room%s", NOERROR,
                        KV_MAIL_QUEUE, static_cast<unsigned>(awaitingRoom_.Size() + turnedAway),
                        turnedAway > 0 ? "; the held-mail sweep hands over those beyond the waiting list" : "");
  }
}

void KvEventFilter::RetryDeferredMail(time_t now) {
  std::deque<DeferredMail> waiting;
  waiting.swap(deferred_);
  for (DeferredMail& mail : waiting) RouteMailboxUpdate(&mail.event, mail.firstSeen, now);
}

KvEventRoute KvEventFilter::Route(EventInfo* info) {
  if (!IsPassAdvancedEventFilter(info)) return KV_ROUTE_DROPPED;
  if (IsConfigUpdateEvent(info)) {
    int sent = SendConfigUpdate2Scan();
    LogEMEvent(info, sent == 0 ? "Configuration update event, send successfully."
                               : "Configuration update event, send failed.");
    return KV_ROUTE_CONFIG;
  }
  if (IsDeleteUpdate(info)) {
    LogEMEvent(info, "ERR: Adv Filter, the event is for delete.");
    LogEMEvent(info, "It is a delete update event. Bypass");
    return KV_ROUTE_DELETE;
  }
  if (IsMailboxUpdateEvent(info)) {
    time_t now = time(nullptr);
    return RouteMailboxUpdate(info, now, now);
  }
  return RouteDocumentUpdate(info);
}

KvEventRoute KvEventFilter::RouteDocumentUpdate(EventInfo* info) {
  bool tagged = false;
  {
    // One open of the note's summary items serves both looks (both read
    // text items; a mail's bodies are most of its bytes and are not
    // copied); it is closed before the event is handed on. Only a tag
    // found costs an open of the whole note, to store it without the tag.
    KvRecordDatabase db(&databases_);
    KvEventNote opened;
    NOTEHANDLE note = OpenEventNoteSummary(info, &db, &opened) ? opened.note() : NULLHANDLE;
    // A web-mail draft needs no scan of its own, but it is routed like any
    // other document: its tag and its changes still count.
    if (IsINotesMailUpdate(info, note)) LogEMEvent(info, "DB event, it is INotes update, needn't scan them.");
    tagged = TakeZRXYEUQTag(info, &db, note);
  }
  if (tagged) {
    bool sent = SendEUQEvent2Dispatch(info) == NOERROR;
    LogEMEvent(info, sent ? "EUQ event, send message to queue!" : "EUQ event, can't send message to queue!");
    return sent ? KV_ROUTE_EUQ : KV_ROUTE_NOT_SENT;
  }
  bool sent = SendDBEvent2Scan(info) == NOERROR;
  LogEMEvent(info, sent ? "DB event, send message to queue!" : "DB event, can't send message to queue");
  return sent ? KV_ROUTE_DB : KV_ROUTE_NOT_SENT;
}
