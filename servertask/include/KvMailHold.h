// The shared pieces of the mail-hold protocol (the product's entry in
// "Mailbox_AppLock" and the router's "RoutingState"), server mailbox names,
// the ZrStopMail switch and the report of a mail released unscanned, the
// crash-sample mark, EventInfo queue helpers, the event-hook log (notes.ini
// ZRNEMDebug) and unique temporary files.
#ifndef SERVERTASK_KVMAILHOLD_H
#define SERVERTASK_KVMAILHOLD_H

#include <stddef.h>

#include "EventInfo.h"
#include "notes/global.h"
#include "notes/nsfnote.h"

// Removes every whole entry "Quorvantix_ZRN" from "Mailbox_AppLock". 1 when
// the item is absent or now empty and deleted; 0 when the shortened list was
// written back (also when nothing matched); -1 when the item could not be
// read whole (it is then left untouched). The note is not saved.
int RemoveAppLock(NOTEHANDLE note);
// Deletes "RoutingState" when no other mail service ("ADVSRV") holds the
// note, and saves it. STATUS of the delete; 0 when nothing was done.
STATUS RemoveDeadFlag(NOTEHANDLE note);
// On the event's note handle, before Domino saves it: deletes
// "MB_OtherServices" and, without "ADVSRV", "RoutingState".
STATUS ReleaseMailAfterUpdate(EventInfo* event);
// True while the note waits for the product: it carries "RoutingState" and
// "Quorvantix_ZRN" is a whole entry of "Mailbox_AppLock". A mail released
// (or handed on to another application's lock) after its scan is not.
bool IsHeldForProduct(NOTEHANDLE note);
// A mail goes on to the router without a scan because no scan task takes
// it (the event filter or the real-time task is not running and ZrStopMail
// does not keep mail held). Such a release is never silent: it adds 1 to
// the statistic KV_UNSCANNED_RELEASE_STAT of the facility "ZRN" and names
// the mail by its Message-ID on the console.
#define KV_UNSCANNED_RELEASE_STAT "Mail.ReleasedUnscanned"
void ReportUnscannedRelease(NOTEHANDLE note, const char* mailBox);
// True for mail.box and mail1.box .. mail99.box.
bool IsMailBox(const char* fileName);
void SetNeedStopMail(unsigned value);
bool IsNeedStopMail();
STATUS AddCrashSampleTag(NOTEHANDLE note, int update);
STATUS RemoveCrashSampleTag(NOTEHANDLE note, int update);

// 16 + path length + 1.
int GetSizeOfEventInfoForQueue(const EventInfo* event);
// Copies a received message over the head of event (bounded to the record).
void SetEventInfoFromQueue(EventInfo* event, const void* message, int length);

struct KvMQSearchContext {
  WORD length;
  const void* bytes;
};
// MQScan action routine: 1120 on a message equal to the context's, else 0.
extern "C" STATUS MQ_ActionRoutine_Search(const unsigned char* message, WORD length, WORD ignored, void* context);

void InitLogEM(const char* relativePath);
void ReleaseLogEM();
void LogEMEvent(const EventInfo* event, const char* text);
void LogEMEventLMBCS(const EventInfo* event, const char* text);
// Whether the event-hook log is open: callers skip building lines no one
// writes (the hook runs at every note event of every process).
bool IsEMLogOn();

// Makes and creates (exclusively, mode 0600) a new file "<folder>/zrnXXXXXX"
// followed by suffix; out receives its name. Without a folder the system's
// temporary folder is used. Returns out, or null when the name would not fit
// in size or the file cannot be created. When fd is given it receives the
// open descriptor (the caller closes it); otherwise the file is closed and
// left empty for the caller to open.
char* MakeTempFile(const char* folder, char* out, size_t size, const char* suffix, int* fd = nullptr);

#endif  // SERVERTASK_KVMAILHOLD_H
