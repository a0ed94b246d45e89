// Queue records of the real-time road: EventInfo (hook -> event filter on
// KV_EMFILTER_QUEUE) and ScanEventInfo (event filter -> scan tasks).
// Numbers in host byte order. Only the head and the path with its zero are
// queued: EventInfo 16 + path + 1 bytes, ScanEventInfo 4 + path + 1 bytes
// (a ScanEventInfo is byte for byte the tail of an EventInfo from offset 12).
// The note handle is process-local and never queued.
#ifndef SERVERTASK_EVENTINFO_H
#define SERVERTASK_EVENTINFO_H

#include <stddef.h>

#include "notes/global.h"

#define KV_EVENTINFO_PATH_ROOM 260

struct EventInfo {
  WORD eventId;                         // offset 0
  WORD padding1;                        // offset 2, ignored
  DWORD updateFlags;                    // offset 4
  WORD noteClass;                       // offset 8
  WORD padding2;                        // offset 10, ignored
  NOTEID noteId;                        // offset 12
  char dbPath[KV_EVENTINFO_PATH_ROOM];  // offset 16, LMBCS, zero-terminated
  DWORD noteHandle;                     // process-local, never queued
};

struct ScanEventInfo {
  NOTEID noteId;                        // offset 0
  char dbPath[KV_EVENTINFO_PATH_ROOM];  // offset 4
};

static_assert(offsetof(EventInfo, updateFlags) == 4, "EventInfo layout");
static_assert(offsetof(EventInfo, noteClass) == 8, "EventInfo layout");
static_assert(offsetof(EventInfo, noteId) == 12, "EventInfo layout");
static_assert(offsetof(EventInfo, dbPath) == 16, "EventInfo layout");
static_assert(offsetof(EventInfo, noteHandle) == 276, "EventInfo layout");
static_assert(offsetof(ScanEventInfo, dbPath) == 4, "ScanEventInfo layout");

#endif  // SERVERTASK_EVENTINFO_H
