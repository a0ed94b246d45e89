// em_events_addin.cpp - an Extension Manager library for the note-event
// tests. Its MainEntryPoint registers, under one recursion id, the opens
// 5, 10 and 64 (after) and the updates 47 and 102 (before and after), one
// registration each, the way a mail hook does. The handler appends one line
// per event to the file named by EM_EVENTS_OUTPUT and acts like such a hook:
// - before an update it sets EmBefore "<event>/<flags>" and, on a new note,
//   RoutingState "HOLD" (the update that follows must store both);
// - before the update of a note whose Subject is "reenter" it stores a note
//   of its own twice (NSFNoteUpdate, then NSFNoteUpdateExtended): those
//   updates must not call it again;
// - before the update of a note whose Subject is "threaded" it stores a note
//   from a thread of its own and waits for it: that update, on another
//   thread, must call it;
// - it answers opens, and updates of a note whose Subject is "refuse", with
//   an error status: the operation must go on regardless.
// It links nothing: the process that loads it exports the API.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "notes/em.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"

namespace {

// Any answer other than "carry on".
constexpr STATUS kRefusal = 0x0222;
constexpr NOTEID kNewNoteIdMarker = 0x80000001;

WORD g_recursion_id = 0;

void Emit(const char* format, ...) {
  const char* path = std::getenv("EM_EVENTS_OUTPUT");
  if (!path) return;
  FILE* out = std::fopen(path, "a");
  if (!out) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  std::fputc('\n', out);
  std::fclose(out);
}

std::string TextItem(NOTEHANDLE note, const char* name) {
  char buffer[256] = {0};
  WORD length = NSFItemGetText(note, name, buffer, sizeof buffer);
  return std::string(buffer, length);
}

NOTEID NoteIdOf(NOTEHANDLE note) {
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  return id;
}

// The hook's own document work: both updates raise events of the same
// recursion id on this thread, which must not come back here.
void StoreOwnNote(NOTEHANDLE beside) {
  DBHANDLE db = NULLHANDLE;
  NSFNoteGetInfo(beside, _NOTE_DB, &db);
  NOTEHANDLE own = NULLHANDLE;
  STATUS created = NSFNoteCreate(db, &own);
  STATUS first = created;
  STATUS second = created;
  if (created == NOERROR) {
    NSFItemSetText(own, "Subject", "handlermade", MAXWORD);
    first = NSFNoteUpdate(own, 0);
    NSFItemSetText(own, "Pass", "second", MAXWORD);
    second = NSFNoteUpdateExtended(own, UPDATE_FORCE);
  }
  Emit("em nested=1 first=%u second=%u id=0x%x", first, second, NoteIdOf(own));
  if (own != NULLHANDLE) NSFNoteClose(own);
}

// The same work on another thread while this one waits inside the handler:
// the recursion id only holds for the thread it is served on.
void StoreNoteFromThread(NOTEHANDLE beside) {
  DBHANDLE db = NULLHANDLE;
  NSFNoteGetInfo(beside, _NOTE_DB, &db);
  STATUS status = NOERROR;
  NOTEID id = 0;
  std::thread worker([db, &status, &id] {
    NotesInitThread();
    NOTEHANDLE own = NULLHANDLE;
    status = NSFNoteCreate(db, &own);
    if (status == NOERROR) {
      NSFItemSetText(own, "Subject", "fromthread", MAXWORD);
      status = NSFNoteUpdate(own, 0);
      id = NoteIdOf(own);
      NSFNoteClose(own);
    }
    NotesTermThread();
  });
  worker.join();
  Emit("em nested=thread status=%u id=0x%x", status, id);
}

STATUS OnUpdate(EMRECORD* record) {
  NOTEHANDLE note = va_arg(record->Ap, NOTEHANDLE);
  DWORD flags = va_arg(record->Ap, DWORD);
  NOTEID id = NoteIdOf(note);
  std::string subject = TextItem(note, "Subject");
  Emit("em event=%u type=%u status=%u note=%u flags=0x%x id=0x%x subject=%s", record->EId, record->NotificationType,
       record->Status, note, flags, id, subject.c_str());
  if (record->NotificationType == EM_BEFORE) {
    char seen[32];
    std::snprintf(seen, sizeof seen, "%u/0x%x", record->EId, flags);
    NSFItemSetText(note, "EmBefore", seen, MAXWORD);
    if (id == 0 || id == kNewNoteIdMarker) NSFItemSetText(note, "RoutingState", "HOLD", MAXWORD);
    if (subject == "reenter") StoreOwnNote(note);
    if (subject == "threaded") StoreNoteFromThread(note);
  }
  return subject == "refuse" ? kRefusal : ERR_EM_CONTINUE;
}

STATUS OnOpen(EMRECORD* record) {
  DBHANDLE db = va_arg(record->Ap, DBHANDLE);
  char target[40];
  if (record->EId == EM_NSFNOTEOPENBYUNID) {
    const UNID* unid = va_arg(record->Ap, const UNID*);
    NSFUnidToText(unid, target);
  } else {
    std::snprintf(target, sizeof target, "0x%x", va_arg(record->Ap, NOTEID));
  }
  DWORD flags = va_arg(record->Ap, DWORD);
  if (record->EId == EM_NSFNOTEOPENEXTENDED) {
    (void)va_arg(record->Ap, DWORD);    // since-sequence
    (void)va_arg(record->Ap, DHANDLE);  // reserved
  }
  NOTEHANDLE* handle = va_arg(record->Ap, NOTEHANDLE*);
  if (!handle) {
    Emit("em event=%u type=%u status=%u db=%u target=%s flags=0x%x handle=null", record->EId, record->NotificationType,
         record->Status, db, target, flags);
  } else {
    Emit("em event=%u type=%u status=%u db=%u target=%s flags=0x%x handle=%u id=0x%x ptr=%p", record->EId,
         record->NotificationType, record->Status, db, target, flags, *handle,
         *handle != NULLHANDLE ? NoteIdOf(*handle) : 0, static_cast<void*>(handle));
  }
  return kRefusal;
}

STATUS HandleEvent(EMRECORD* record) {
  switch (record->EId) {
    case EM_NSFNOTEUPDATE:
    case EM_NSFNOTEUPDATEXTENDED:
      return OnUpdate(record);
    default:
      return OnOpen(record);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) STATUS MainEntryPoint(void) {
  STATUS status = EMCreateRecursionID(&g_recursion_id);
  if (status != NOERROR) return status;
  const struct {
    WORD event;
    DWORD flags;
  } rows[] = {{EM_NSFNOTEOPEN, EM_REG_AFTER},          {EM_NSFNOTEOPENBYUNID, EM_REG_AFTER},
              {EM_NSFNOTEOPENEXTENDED, EM_REG_AFTER},  {EM_NSFNOTEUPDATE, EM_REG_AFTER},
              {EM_NSFNOTEUPDATEXTENDED, EM_REG_AFTER}, {EM_NSFNOTEUPDATE, EM_REG_BEFORE},
              {EM_NSFNOTEUPDATEXTENDED, EM_REG_BEFORE}};
  for (const auto& row : rows) {
    HEMREGISTRATION registration;
    status = EMRegister(row.event, row.flags, HandleEvent, g_recursion_id, &registration);
    if (status != NOERROR) return status;
  }
  return NOERROR;
}
