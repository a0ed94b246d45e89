// nsfnote_api.cpp - the NSFNote* calls: create, open, update, delete and
// copy notes, note information, UNID text form. Opens raise the Extension
// Manager's after-events 5, 10 and 64; updates raise 47 / 102 before and
// after. No lock is held while a handler runs, so a handler can change the
// note's items (they are stored by the update) or open other notes.
#include <cstdio>
#include <cstring>

#include "sa_faults_internal.h"
#include "em_internal.h"
#include "notes/em.h"
#include "notes/timedate.h"
#include "notes/nsfnote.h"
#include "nsfdb_internal.h"
#include "nsfitem_internal.h"

namespace notes_sa {
namespace {

constexpr WORD kEventNoteOpen = 5;
constexpr WORD kEventNoteOpenByUnid = 10;
constexpr WORD kEventNoteUpdate = 47;
constexpr WORD kEventNoteOpenExtended = 64;
constexpr WORD kEventNoteUpdateExtended = 102;
constexpr WORD kBefore = 0;
constexpr WORD kAfter = 1;

// Reads a stored note's items straight into a new open note, one copy of
// each value from the store's buffer. Opened with OPEN_SUMMARY, the note
// gets its summary items only: the others (bodies, in the main) are never
// copied, and the note cannot be stored (see Update). The summary items are
// kept packed, one buffer for them all, and become value blocks at the
// first call that reads them: most summary opens (the event filter's, one
// per delivered copy) only ask whether an item is there.
class OpenNoteItems : public StoredItemSink {
 public:
  explicit OpenNoteItems(DWORD openFlags = 0)
      : note_(std::make_shared<OpenNote>()), summaryOnly_((openFlags & OPEN_SUMMARY) != 0) {
    note_->summary_only = summaryOnly_;
  }
  // Room for the items read and for those a caller adds, made once: the
  // list is not moved while they are read, nor again at the first addition.
  // A summary open keeps them packed instead (see TakeItem).
  void ExpectItems(size_t count) override {
    if (!summaryOnly_) note_->KeepRoomForAddedItems(note_->items.size() + count);
  }
  STATUS TakeItem(WORD flags, const char* name, WORD nameLength, const void* value, DWORD valueLength) override {
    if (!summaryOnly_) return note_->AddItem(flags, std::string(name, nameLength), value, valueLength, nullptr, 0);
    if (!(flags & ITEM_SUMMARY)) return NOERROR;
    // Room for the summary of most notes at once, not grown step by step.
    if (summary_.empty()) summary_.reserve(kSummaryBytesAtOpen);
    AppendPackedItem(flags, name, nameLength, value, valueLength, &summary_);
    return NOERROR;
  }
  // The note, once its row is read, as a new handle.
  NOTEHANDLE Register(DBHANDLE hDb, const std::shared_ptr<Database>& db, const StoredNote& stored) {
    note_->db = db;
    note_->db_handle = hDb;
    note_->TakeHeaderOf(stored);
    if (summary_.empty()) {
      note_->KeepRoomForAddedItems(note_->items.size());
    } else {
      note_->KeepPackedItems(std::move(summary_));
    }
    return OpenNotes().Add(std::move(note_));
  }

 private:
  static constexpr size_t kSummaryBytesAtOpen = 8192;
  std::shared_ptr<OpenNote> note_;
  bool summaryOnly_;
  std::string summary_;  // the summary items, packed
};

// A note that is gone or was never there is an answer the caller gets as a
// status, not a fault of the store: tasks open notes of events that raced a
// delete (the router removes a mail once delivered) every few seconds, and
// the Domino API says nothing of it either.
bool IsOrdinaryMiss(STATUS status) { return status == ERR_SA_NOTE_NOT_FOUND || status == ERR_SA_NOTE_DELETED; }

STATUS OpenById(DBHANDLE hDb, NOTEID noteId, DWORD openFlags, NOTEHANDLE* rethNote) {
  if (!rethNote) return ERR_SA_BAD_ARGUMENT;
  *rethNote = NULLHANDLE;
  std::shared_ptr<Database> db;
  STATUS status = StoreOf(hDb, &db);
  if (status != NOERROR) return status;
  StoredNote stored;
  OpenNoteItems opened(openFlags);
  status = db->store->ReadNote(noteId, &opened, &stored);
  if (status == NOERROR && stored.state != kNoteLive) status = ERR_SA_NOTE_DELETED;
  if (status != NOERROR) {
    if (!IsOrdinaryMiss(status)) LogDbError("cannot open note %X of %s: status %u", noteId, db->canonical.c_str(), status);
    return status;
  }
  *rethNote = opened.Register(hDb, db, stored);
  return NOERROR;
}

// The after-event of a write inside a transaction, kept for its commit. It
// holds the note as that write stored it - header and packed items, the
// bytes the write already made - not the caller's open note, whose value
// blocks and room for added items would all stay until the commit (the
// router's copies, tens of thousands per commit). A deletion keeps the
// note its handlers were given, a handle of their own already.
class KeptAfterEvent {
 public:
  KeptAfterEvent(WORD eventId, DWORD flags) : eventId_(eventId), flags_(flags) {}
  void KeepStored(std::shared_ptr<Database> db, DBHANDLE hDb, StoredNote&& header, std::string&& packed) {
    db_ = std::move(db);
    dbHandle_ = hDb;
    header_ = std::move(header);
    packed_ = std::move(packed);
  }
  void KeepNote(std::shared_ptr<OpenNote> note) { note_ = std::move(note); }
  // The handlers get a handle of their own, closed when they return; the
  // note built for them goes with it.
  void Raise() {
    NOTEHANDLE handle = NULLHANDLE;
    if (note_) {
      handle = OpenNotes().Add(std::move(note_));
    } else if (header_.items.empty()) {
      // The packed bytes become the handlers' note as they are: unpacked
      // only when a handler reads an item (most read the header alone).
      auto note = std::make_shared<OpenNote>();
      note->db = std::move(db_);
      note->db_handle = dbHandle_;
      note->TakeHeaderOf(header_);
      note->KeepPackedItems(std::move(packed_));
      handle = OpenNotes().Add(std::move(note));
    } else {
      OpenNoteItems opened;
      opened.ExpectItems(header_.items.size());
      STATUS status = NOERROR;
      for (size_t i = 0; i < header_.items.size() && status == NOERROR; ++i) {
        const StoredItem& item = header_.items[i];
        status = opened.TakeItem(item.flags, item.name.data(), static_cast<WORD>(item.name.size()),
                                 item.value.data(), static_cast<DWORD>(item.value.size()));
      }
      std::vector<StoredItem>().swap(header_.items);
      if (status != NOERROR) {
        LogDbError("cannot raise the after-event of note %X of %s: status %u", header_.id, db_->canonical.c_str(),
                   status);
        return;
      }
      handle = opened.Register(dbHandle_, db_, header_);
    }
    EmNotify(eventId_, kAfter, NOERROR, handle, flags_);
    OpenNotes().Remove(handle);
  }

 private:
  WORD eventId_;
  DWORD flags_;
  std::shared_ptr<Database> db_;
  DBHANDLE dbHandle_ = NULLHANDLE;
  StoredNote header_;    // items only for a list too large to be packed whole
  std::string packed_;   // the items as the write packed them
  std::shared_ptr<OpenNote> note_;
};

// The after-event of a stored write. Inside a transaction the handlers are
// called at its commit, on a handle of their own to the note as the write
// stored it: until then no other process can open the note they would pass
// on. fill makes what is kept; it is called only then.
template <typename Fill>
void NotifyAfterWrite(WORD eventId, STATUS status, const std::shared_ptr<NoteStore>& store, NOTEHANDLE hNote,
                      DWORD flags, Fill fill) {
  // Nobody to hand the event to: nothing is kept for the commit either (the
  // router's copies, tens of thousands per commit, would all be held). A
  // handler registered after the write does not see it, as with an event
  // raised at once.
  if (!EmHasHandler(eventId, kAfter)) return;
  if (status == NOERROR && store) {
    KeptAfterEvent kept(eventId, flags);
    fill(&kept);
    if (store->DeferUntilCommit([kept = std::move(kept)]() mutable { kept.Raise(); })) return;
  }
  EmNotify(eventId, kAfter, status, hNote, flags);
}

STATUS Update(NOTEHANDLE hNote, DWORD flags, WORD eventId) {
  {
    auto opened = OpenNotes().Get(hNote);
    if (!opened) return ERR_SA_INVALID_HANDLE;
    // Stored, a note holding only its summary items would lose the others.
    std::lock_guard<std::recursive_mutex> guard(opened->mutex);
    if (opened->summary_only) {
      LogDbError("note update refused: note %X was opened with its summary items only", opened->id);
      return ERR_SA_NOTE_INCOMPLETE;
    }
  }
  EmNotify(eventId, kBefore, NOERROR, hNote, flags);
  auto note = OpenNotes().Get(hNote);  // a handler may have closed it
  STATUS status = ERR_SA_INVALID_HANDLE;
  // What the write stores, kept for an after-event raised at the commit.
  StoredNote stored;
  std::string packed;
  if (note) {
    std::lock_guard<std::recursive_mutex> guard(note->mutex);
    stored.id = note->id;
    stored.oid = note->oid;
    stored.note_class = note->note_class;
    stored.parent = note->parent;
    // A list stored whole is packed straight from the note's blocks; a
    // larger one goes through copies of its items, written piece by piece.
    std::vector<OpenNote::PackedValue> values;
    const bool packedWhole = note->PackInto(NoteStore::kWholeItemsBytes, &packed, &values);
    if (!packedWhole) stored.items = note->Snapshot();
    status = NOERROR;
    const size_t count = packedWhole ? values.size() : stored.items.size();
    for (size_t i = 0; i < count && status == NOERROR; ++i) {
      status = packedWhole
                   ? CheckValueLayout(std::string_view(packed.data() + values[i].offset, values[i].length))
                   : CheckValueLayout(stored.items[i].value);
      if (status != NOERROR) {
        const std::string& name = packedWhole ? note->items[i].name : stored.items[i].name;
        LogDbError("note update refused: item \"%s\" has a bad value (status %u)", name.c_str(), status);
      }
    }
    if (status == NOERROR) {
      status = packedWhole ? note->db->store->WriteNote(&stored, packed) : note->db->store->WriteNote(&stored);
    }
    if (status == NOERROR) {
      note->id = stored.id;
      note->oid = stored.oid;
      note->modified = stored.modified;
    } else {
      LogDbError("cannot store note %X of %s: status %u", note->id, note->db->canonical.c_str(), status);
    }
  }
  std::shared_ptr<Database> db = note ? note->db : nullptr;
  NotifyAfterWrite(eventId, status, db ? db->store : nullptr, hNote, flags, [&](KeptAfterEvent* kept) {
    kept->KeepStored(db, note->db_handle, std::move(stored), std::move(packed));
  });
  return status;
}

}  // namespace
}  // namespace notes_sa

using namespace notes_sa;

STATUS NSFNoteCreate(DBHANDLE hDB, NOTEHANDLE* rethNote) {
  if (!rethNote) return ERR_SA_BAD_ARGUMENT;
  *rethNote = NULLHANDLE;
  std::shared_ptr<Database> db;
  STATUS status = StoreOf(hDB, &db);
  if (status != NOERROR) return status;
  auto note = std::make_shared<OpenNote>();
  note->db = db;
  note->db_handle = hDB;
  NewOriginatorId(db->store->DbId(), &note->oid);
  note->note_class = NOTE_CLASS_DOCUMENT;
  *rethNote = OpenNotes().Add(std::move(note));
  return NOERROR;
}

STATUS NSFNoteOpen(DBHANDLE hDB, NOTEID NoteID, WORD OpenFlags, NOTEHANDLE* rethNote) {
  STATUS status = OpenById(hDB, NoteID, OpenFlags, rethNote);
  EmNotify(kEventNoteOpen, kAfter, status, hDB, NoteID, static_cast<DWORD>(OpenFlags), rethNote);
  return status;
}

STATUS NSFNoteOpenExt(DBHANDLE hDB, NOTEID NoteID, DWORD flags, NOTEHANDLE* rethNote) {
  STATUS status = OpenById(hDB, NoteID, flags, rethNote);
  // Arguments of the extended open: database, note id, flags, since
  // sequence, reserved, note handle pointer.
  EmNotify(kEventNoteOpenExtended, kAfter, status, hDB, NoteID, flags, static_cast<DWORD>(0),
           static_cast<DHANDLE>(NULLHANDLE), rethNote);
  return status;
}

STATUS NSFNoteOpenByUNID(DBHANDLE hDB, const UNID* pUNID, WORD flags, NOTEHANDLE* rethNote) {
  STATUS status = ERR_SA_BAD_ARGUMENT;
  if (rethNote && pUNID) {
    *rethNote = NULLHANDLE;
    std::shared_ptr<Database> db;
    status = StoreOf(hDB, &db);
    StoredNote stored;
    OpenNoteItems opened(flags);
    if (status == NOERROR) status = db->store->ReadNoteByUnid(*pUNID, &opened, &stored);
    if (status == NOERROR && stored.state != kNoteLive) status = ERR_SA_NOTE_DELETED;
    if (status == NOERROR) {
      *rethNote = opened.Register(hDB, db, stored);
    } else if (!IsOrdinaryMiss(status)) {
      char text[33];
      NSFUnidToText(pUNID, text);
      LogDbError("cannot open note by UNID %s: status %u", text, status);
    }
  }
  EmNotify(kEventNoteOpenByUnid, kAfter, status, hDB, pUNID, static_cast<DWORD>(flags), rethNote);
  return status;
}

STATUS NSFNoteClose(NOTEHANDLE hNote) { return OpenNotes().Remove(hNote) ? NOERROR : ERR_SA_INVALID_HANDLE; }

STATUS NSFNoteUpdate(NOTEHANDLE hNote, WORD UpdateFlags) {
  {
    STATUS injected = NOERROR;
    if (notes_sa::ShouldFail("NSFNoteUpdate", &injected)) return injected;
  }
  return Update(hNote, UpdateFlags, kEventNoteUpdate);
}

STATUS NSFNoteUpdateExtended(NOTEHANDLE hNote, DWORD UpdateFlags) {
  {
    STATUS injected = NOERROR;
    if (notes_sa::ShouldFail("NSFNoteUpdate", &injected)) return injected;
  }
  return Update(hNote, UpdateFlags, kEventNoteUpdateExtended);
}

static STATUS ChangeState(DBHANDLE hDB, NOTEID NoteID, int state, const char* what) {
  std::shared_ptr<Database> db;
  STATUS status = StoreOf(hDB, &db);
  if (status != NOERROR) return status;
  status = db->store->SetNoteState(NoteID, state);
  if (status != NOERROR) {
    LogDbError("%s of note %X in %s failed: status %u", what, NoteID, db->canonical.c_str(), status);
  }
  return status;
}

// A deletion reaches the Extension Manager as an update of the deleted note
// (events 47 before and after, update flags | EM_UPDATE_FLAG_DELETED) on a
// handle of the note as it was stored; the handle is closed afterwards, so
// what a handler changes on it is never stored. A note that cannot be read
// is deleted without events (the delete then reports its own status), and
// so is a note no handler of this process would receive.
static STATUS DeleteWithEvents(DBHANDLE hDB, NOTEID NoteID, DWORD flags, int state, const char* what) {
  NOTEHANDLE note = NULLHANDLE;
  std::shared_ptr<Database> db;
  if (EmHasHandler(kEventNoteUpdate) && StoreOf(hDB, &db) == NOERROR) {
    // Straight from the row into the handlers' note, as an open reads it.
    StoredNote stored;
    OpenNoteItems opened;
    if (db->store->ReadNote(NoteID, &opened, &stored) == NOERROR && stored.state == kNoteLive) {
      note = opened.Register(hDB, db, stored);
    }
  }
  const DWORD eventFlags = flags | EM_UPDATE_FLAG_DELETED;
  if (note != NULLHANDLE) EmNotify(kEventNoteUpdate, kBefore, NOERROR, note, eventFlags);
  STATUS status = ChangeState(hDB, NoteID, state, what);
  if (note != NULLHANDLE) {
    std::shared_ptr<OpenNote> opened = OpenNotes().Get(note);
    NotifyAfterWrite(kEventNoteUpdate, status, opened && opened->db ? opened->db->store : nullptr, note, eventFlags,
                     [&](KeptAfterEvent* kept) { kept->KeepNote(opened); });
    OpenNotes().Remove(note);
  }
  return status;
}

STATUS NSFNoteDelete(DBHANDLE hDB, NOTEID NoteID, WORD UpdateFlags) {
  {
    STATUS injected = NOERROR;
    if (notes_sa::ShouldFail("NSFNoteDelete", &injected)) return injected;
  }
  return DeleteWithEvents(hDB, NoteID, UpdateFlags, kNoteSoftDeleted, "delete");
}

STATUS NSFNoteHardDelete(DBHANDLE hDB, NOTEID NoteID, DWORD UpdateFlags) {
  {
    STATUS injected = NOERROR;
    if (notes_sa::ShouldFail("NSFNoteHardDelete", &injected)) return injected;
  }
  return DeleteWithEvents(hDB, NoteID, UpdateFlags, kNoteHardDeleted, "hard delete");
}

STATUS NSFNoteUndelete(DBHANDLE hDB, NOTEID NoteID) { return ChangeState(hDB, NoteID, kNoteLive, "undelete"); }

void NSFNoteGetInfo(NOTEHANDLE hNote, WORD Type, void* retValue) {
  auto note = OpenNotes().GetHeader(hNote);  // no item is read
  if (!note || !retValue) return;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  switch (Type) {
    case _NOTE_DB:
      *static_cast<DBHANDLE*>(retValue) = note->db_handle;
      break;
    case _NOTE_ID:
      *static_cast<NOTEID*>(retValue) = note->id;
      break;
    case _NOTE_OID:
      *static_cast<ORIGINATORID*>(retValue) = note->oid;
      break;
    case _NOTE_CLASS:
      *static_cast<WORD*>(retValue) = note->note_class;
      break;
    case _NOTE_MODIFIED:
      *static_cast<TIMEDATE*>(retValue) = note->modified ? TimeDateFromUnixMicros(note->modified) : TIMEDATE{};
      break;
    case _NOTE_PARENT_NOTEID:
      *static_cast<NOTEID*>(retValue) = note->parent;
      break;
    case _NOTE_FLAGS:
      *static_cast<WORD*>(retValue) = 0;
      break;
    case _NOTE_RESPONSE_COUNT:
      *static_cast<DWORD*>(retValue) = 0;
      break;
    default:
      LogDbError("NSFNoteGetInfo: unknown selector %u", Type);
      break;
  }
}

void NSFNoteSetInfo(NOTEHANDLE hNote, WORD Type, const void* Value) {
  auto note = OpenNotes().Get(hNote);
  if (!note) return;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  switch (Type) {
    case _NOTE_ID:
      // Null or 0: the next update stores the note as a new one.
      note->id = Value ? *static_cast<const NOTEID*>(Value) : 0;
      if (note->id == 0) note->oid.Sequence = 0;
      break;
    case _NOTE_OID:
      if (Value) note->oid = *static_cast<const ORIGINATORID*>(Value);
      break;
    case _NOTE_CLASS:
      if (Value) note->note_class = *static_cast<const WORD*>(Value);
      break;
    case _NOTE_PARENT_NOTEID:
      note->parent = Value ? *static_cast<const NOTEID*>(Value) : 0;
      break;
    case _NOTE_DB: {
      // Moving a copy to another database: it is new there.
      std::shared_ptr<Database> db;
      if (Value && StoreOf(*static_cast<const DBHANDLE*>(Value), &db) == NOERROR) {
        note->db = db;
        note->db_handle = *static_cast<const DBHANDLE*>(Value);
        note->id = 0;
        note->oid.Sequence = 0;
      } else {
        LogDbError("NSFNoteSetInfo(_NOTE_DB): not a database handle");
      }
      break;
    }
    default:
      LogDbError("NSFNoteSetInfo: selector %u is not supported", Type);
      break;
  }
}

STATUS NSFNoteCopy(NOTEHANDLE hSrcNote, NOTEHANDLE* rethDstNote) {
  if (!rethDstNote) return ERR_SA_BAD_ARGUMENT;
  *rethDstNote = NULLHANDLE;
  auto source = OpenNotes().Get(hSrcNote);
  if (!source) return ERR_SA_INVALID_HANDLE;
  auto copy = std::make_shared<OpenNote>();
  {
    std::lock_guard<std::recursive_mutex> guard(source->mutex);
    copy->id = source->id;
    copy->oid = source->oid;
    copy->note_class = source->note_class;
    copy->modified = source->modified;
    copy->parent = source->parent;
    copy->db = source->db;
    copy->db_handle = source->db_handle;
    copy->summary_only = source->summary_only;  // the copy lacks the same items
    // Straight from the source's blocks: no whole copy of the items between.
    STATUS status = copy->CopyItemsOf(*source);
    if (status != NOERROR) return status;
  }
  *rethDstNote = OpenNotes().Add(std::move(copy));
  return NOERROR;
}

STATUS NSFNoteCheck(NOTEHANDLE hNote) {
  auto note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  for (const NoteItem& item : note->items) {
    STATUS status = CheckValueLayout(note->ValueOf(item));
    if (status != NOERROR) return status;
  }
  return NOERROR;
}

void NSFUnidToText(const UNID* pUNID, char* retText) {
  if (!retText) return;
  if (!pUNID) {
    retText[0] = '\0';
    return;
  }
  std::snprintf(retText, 33, "%08X%08X%08X%08X", pUNID->File.Innards[1], pUNID->File.Innards[0], pUNID->Note.Innards[1],
                pUNID->Note.Innards[0]);
}

BOOL NSFUnidFromText(const char* text, UNID* retUNID) {
  if (!text || !retUNID || std::strlen(text) != 32) return FALSE;
  DWORD words[4];
  for (int i = 0; i < 4; ++i) {
    words[i] = 0;
    for (int j = 0; j < 8; ++j) {
      char c = text[i * 8 + j];
      int digit = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                           : -1;
      if (digit < 0) return FALSE;
      words[i] = (words[i] << 4) | static_cast<DWORD>(digit);
    }
  }
  retUNID->File.Innards[1] = words[0];
  retUNID->File.Innards[0] = words[1];
  retUNID->Note.Innards[1] = words[2];
  retUNID->Note.Innards[0] = words[3];
  return TRUE;
}
