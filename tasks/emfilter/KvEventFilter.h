// KvEventFilter - the event filter's decision on one EventInfo that the hook
// forwarded: drop it, signal a configuration change, or send its
// ScanEventInfo to the scan queue of the real-time task (mail, end-user
// quarantine or changed document). A mail whose scan queue is missing is
// kept held or released by notes.ini ZrStopMail.
//
// Used only from the event filter task's one thread.
#ifndef TASKS_EMFILTER_KVEVENTFILTER_H
#define TASKS_EMFILTER_KVEVENTFILTER_H

#include <time.h>

#include <deque>

#include "EventInfo.h"
#include "KvHeldDatabases.h"
#include "KvMailAwaitingRoom.h"
#include "KvEventNote.h"
#include "notes/global.h"

// What became of one event (for the task's own accounting and the tests).
enum KvEventRoute {
  KV_ROUTE_DROPPED = 0,
  KV_ROUTE_CONFIG = 1,
  KV_ROUTE_DELETE = 2,
  KV_ROUTE_MAIL = 3,
  KV_ROUTE_MAIL_KEPT_HELD = 4,
  KV_ROUTE_MAIL_RELEASED = 5,
  KV_ROUTE_EUQ = 6,
  KV_ROUTE_DB = 7,
  KV_ROUTE_NOT_SENT = 8,       // a document or quarantine event whose queue is missing or holds it already
  KV_ROUTE_MAIL_DEFERRED = 9,  // a mail to release that cannot be read yet: tried again later
  KV_ROUTE_MAIL_AWAITING_ROOM = 10,  // the mail queue took nothing (full): held, put again later
};

class KvEventFilter {
 public:
  // serverName: this server's own name (SECKFMGetUserName).
  explicit KvEventFilter(const char* serverName);

  // Routes one event; the first rule that applies wins.
  KvEventRoute Route(EventInfo* info);

  // 1 when the event is to be routed, 0 when dropped (each drop logs why).
  // May rewrite the path in place (own server name removed, '\' -> '/').
  int IsPassAdvancedEventFilter(EventInfo* info);

  static bool IsConfigUpdateEvent(const EventInfo* info);
  static bool IsDeleteUpdate(const EventInfo* info);
  static bool IsMailboxUpdateEvent(const EventInfo* info);
  // The looks at the note of a document event, on the note's summary items
  // opened once for both (null when it cannot be opened: neither applies).
  static bool IsINotesMailUpdate(const EventInfo* info, NOTEHANDLE note);
  // Deletes a ZRXYEUQDoc tag it finds (and saves the note); 1 when the tag
  // began with '1'. The note must be opened whole (it is stored).
  static bool IsZRXYEUQUpdate(NOTEHANDLE note);

  int IsServerUpdate(char* path) const;
  static int IsZRNDB(char* path);
  static int IsRemoteDatabase(const char* path);
  static int IsNeednotScanOpenDatabase(const char* path);
  static int IsBeingProcessed(NOTEID noteId, const char* path);

  // 0 when the record was put or is queued already; -25535 when
  // KV_MAIL_QUEUE cannot be opened; else the failed put's status (1123: the
  // queue is full). Nothing but 0 hands the mail to the scan.
  static STATUS SendMailUpdate2Scan(const EventInfo* info);
  // The put's status, the duplicate scan's answer when nothing was put
  // (1120: queued already), or -25535 when the queue cannot be opened.
  static STATUS SendDBEvent2Scan(const EventInfo* info);
  static STATUS SendEUQEvent2Dispatch(const EventInfo* info);

  // Releases a held mail whose scan task does not run: the product's lock
  // is removed and, when it was the only lock, RoutingState too; the
  // release is counted and named on the console (ReportUnscannedRelease).
  // False when the mail cannot be opened (the release did nothing).
  bool ReleaseHeldMail(const EventInfo* info);

  // Routes again the mail events whose release found no readable mail: a
  // mail stored inside a writer's transaction is announced by the hook
  // before other processes can read it. Each is tried for up to
  // kDeferredMailSeconds (counted to now), then left held with a log line.
  // Called once per pass of the task.
  void RetryDeferredMail(time_t now);
  size_t DeferredMailCount() const { return deferred_.size(); }

  // Puts again, oldest first, the mail that a full KV_MAIL_QUEUE did not
  // take, until the queue refuses again; says on the console, once per
  // interval, how many mails wait. Called once per pass of the task.
  void RetryMailAwaitingRoom(time_t now);
  size_t MailAwaitingRoomCount() const { return awaitingRoom_.Size(); }

  // Closes the database handles kept from earlier events once they have
  // gone unused for a while. Called once per pass of the task.
  void CloseIdleDatabases() { databases_.CloseExpired(); }
  size_t KeptDatabaseCount() const { return databases_.KeptCount(); }
  static constexpr int kDeferredMailSeconds = 60;
  static constexpr size_t kMaxDeferredMail = 4096;

 private:
  struct DeferredMail {
    EventInfo event;
    time_t firstSeen;
  };
  KvEventRoute RouteMailboxUpdate(EventInfo* info, time_t firstSeen, time_t now);
  KvEventRoute RouteDocumentUpdate(EventInfo* info);
  // The mail of an event whose scan queue cannot be opened: held or
  // released by ZrStopMail.
  KvEventRoute RouteWithoutScanTask(EventInfo* info, time_t firstSeen, time_t now);
  KvEventRoute AwaitRoom(const EventInfo* info);
  // Puts the waiting mail, oldest first, until the queue refuses.
  void PutMailAwaitingRoom(time_t now);
  // The note of an event, in a database handle kept between events: *db
  // lends it and must outlive *note.
  bool OpenEventNote(const EventInfo* info, KvRecordDatabase* db, KvEventNote* note);
  // The same with the note's summary items only.
  bool OpenEventNoteSummary(const EventInfo* info, KvRecordDatabase* db, KvEventNote* note);
  // The tag look of a document event on its summary (null: no note): when
  // the tag is there, the note is opened whole to delete it as
  // IsZRXYEUQUpdate does; true when the event goes to the quarantine.
  static bool TakeZRXYEUQTag(const EventInfo* info, KvRecordDatabase* db, NOTEHANDLE summary);

  char serverName_[256];
  std::deque<DeferredMail> deferred_;  // oldest first
  KvMailAwaitingRoom awaitingRoom_;
  KvHeldDatabases databases_;
  time_t lastRoomTry_ = 0;  // the last try of the waiting mail from a route
  unsigned handedAfterWait_ = 0;  // waiting mails put since the queue was last found with room for all
};

#endif  // TASKS_EMFILTER_KVEVENTFILTER_H
