// nif_api.cpp - design-note look-up by name, collections of folders and
// views (note ids only), and adding notes to or removing them from folders.
// A collection is a snapshot of the entries taken when it is opened.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "notes/idtable.h"
#include "notes/nif.h"
#include "notes/nsfnote.h"
#include "notes/osmem.h"
#include "nsfdb_internal.h"
#include "nsfitem_internal.h"

namespace notes_sa {
namespace {

// Finds design notes by title, opens folders and views as lists of note ids, and changes folder
// membership. NIFOpenCollection fills a Collection and registers it in the handle table;
// NIFReadEntries copies stretches of it into memory handles, with the position kept by the caller;
// NIFCloseCollection removes it. As the ids are copied on opening, a folder changed by
// FolderDocAdd or FolderDocRemove has to be opened again to show the change.
struct Collection {
  std::vector<NOTEID> entries;
};

// One table for the process, created on first use, so handles can be passed between calls and
// threads reach the same collections.
HandleTable<Collection>& Collections() {
  static HandleTable<Collection> table;
  return table;
}

// Joins the entries of the first item with that name by bars, so a title stored as the two entries
// "Inbox" and "($Inbox)" reads like the single entry "Inbox|($Inbox)". A missing item and one that
// is not text both give an empty string.
std::string ItemText(const StoredNote& note, const char* name) {
  for (const StoredItem& item : note.items) {
    if (!SameItemName(item.name, name)) continue;
    std::vector<std::string> entries;
    if (!TextEntriesOf(item.value, &entries)) return std::string();
    std::string joined;
    for (const std::string& entry : entries) joined += (joined.empty() ? "" : "|") + entry;
    return joined;
  }
  return std::string();
}

// "Inbox|($Inbox)" answers to either name, without regard to case.
bool TitleMatches(const std::string& title, const char* name) {
  // Parentheses count as part of the name here: "$Inbox" does not match "($Inbox)".
  size_t start = 0;
  while (start <= title.size()) {
    size_t bar = title.find('|', start);
    std::string part = title.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (strcasecmp(part.c_str(), name) == 0) return true;
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return false;
}

// Replaces the contents of ids with those of the table. The lambda captures nothing, as it must
// convert to a plain callback pointer; the vector travels through the parameter instead.
STATUS IdsOfTable(DHANDLE hTable, std::vector<NOTEID>* ids) {
  if (!hTable) return ERR_SA_BAD_ARGUMENT;
  ids->clear();
  return IDEnumerate(
      hTable,
      [](void* parameter, DWORD id) -> STATUS {
        static_cast<std::vector<NOTEID>*>(parameter)->push_back(id);
        return NOERROR;
      },
      ids);
}

// Checks the target fully before FolderChange runs, so a wrong note or table leaves the folder
// untouched. Each step runs only if the status is still NOERROR, and the first failure is the one
// logged and returned.
STATUS ChangeFolder(DBHANDLE hDataDB, DBHANDLE hFolderDB, NOTEID folderId, DHANDLE hTable, bool add) {
  std::shared_ptr<Database> data, folder;
  STATUS status = StoreOf(hDataDB, &data);
  // A null folder handle, or the same handle twice, means the folder lies in the data database;
  // folder then stays empty and the comparison below is skipped.
  if (status == NOERROR && hFolderDB != NULLHANDLE && hFolderDB != hDataDB) status = StoreOf(hFolderDB, &folder);
  if (status != NOERROR) return status;
  // Paths are compared rather than handles, so two handles opened on the same file are accepted.
  if (folder && folder->expanded != data->expanded) return ERR_SA_NOT_SUPPORTED;  // folders hold their own notes
  StoredNote design;
  status = data->store->ReadNote(folderId, true, &design);
  // A deleted note, or one that is not a view or folder, is reported as if the id did not exist.
  if (status == NOERROR && (design.state != kNoteLive || !(design.note_class & NOTE_CLASS_VIEW))) {
    status = ERR_SA_NOTE_NOT_FOUND;
  }
  if (status == NOERROR && ItemText(design, DESIGN_FLAGS_ITEM).find(DESIGN_FLAG_FOLDER_VIEW) == std::string::npos) {
    status = ERR_SA_BAD_ARGUMENT;  // a view selects its notes itself
  }
  std::vector<NOTEID> ids;
  if (status == NOERROR) status = IdsOfTable(hTable, &ids);
  if (status == NOERROR) status = data->store->FolderChange(folderId, ids, add);
  if (status != NOERROR)
    LogDbError("folder %X of %s: %s failed (status %u)", folderId, data->canonical.c_str(), add ? "adding" : "removing",
               status);
  return status;
}

}  // namespace
}  // namespace notes_sa

using namespace notes_sa;

// Class and title decide the match, and the first note in list order wins if several share a name.
// The returned id is 0 when the search fails.
STATUS NIFFindDesignNoteExt(DBHANDLE hFile, const char* Name, WORD Class, const char*, NOTEID* retNoteID, DWORD) {
  if (!Name || !retNoteID) return ERR_SA_BAD_ARGUMENT;
  *retNoteID = 0;
  std::shared_ptr<Database> db;
  STATUS status = StoreOf(hFile, &db);
  if (status != NOERROR) return status;
  std::vector<StoredNote> notes;
  status = db->store->ListNotes(Class, INT64_MIN, false, true, &notes);
  if (status != NOERROR) return status;
  for (const StoredNote& note : notes) {
    if (TitleMatches(ItemText(note, DESIGN_TITLE_ITEM), Name)) {
      *retNoteID = note.id;
      return NOERROR;
    }
  }
  return ERR_SA_NOTE_NOT_FOUND;
}

STATUS NIFFindDesignNote(DBHANDLE hFile, const char* Name, WORD Class, NOTEID* retNoteID) {
  return NIFFindDesignNoteExt(hFile, Name, Class, DFLAGPAT_VIEWS_AND_FOLDERS, retNoteID, 0);
}

// Outputs that are handles are cleared first, so a caller can tell after an error what was not
// delivered. The design note is read from the view database and the entries from the data
// database, which defaults to the view database.
STATUS NIFOpenCollection(DBHANDLE hViewDB, DBHANDLE hDataDB, NOTEID ViewNoteID, WORD, DHANDLE,
                         HCOLLECTION* rethCollection, NOTEHANDLE* rethViewNote, UNID* retViewUNID,
                         DHANDLE* rethCollapsedList, DHANDLE* rethSelectedList) {
  if (!rethCollection) return ERR_SA_BAD_ARGUMENT;
  *rethCollection = NULLHANDLE;
  if (rethViewNote) *rethViewNote = NULLHANDLE;
  if (rethCollapsedList) *rethCollapsedList = NULLHANDLE;
  if (rethSelectedList) *rethSelectedList = NULLHANDLE;
  std::shared_ptr<Database> viewDb, dataDb;
  STATUS status = StoreOf(hViewDB, &viewDb);
  if (status == NOERROR) status = StoreOf(hDataDB ? hDataDB : hViewDB, &dataDb);
  if (status != NOERROR) return status;
  StoredNote design;
  status = viewDb->store->ReadNote(ViewNoteID, true, &design);
  if (status == NOERROR && (design.state != kNoteLive || !(design.note_class & NOTE_CLASS_VIEW))) {
    status = ERR_SA_NOTE_NOT_FOUND;
  }
  if (status != NOERROR) {
    LogDbError("NIFOpenCollection: no view or folder %X in %s", ViewNoteID, viewDb->canonical.c_str());
    return status;
  }
  auto collection = std::make_shared<Collection>();
  std::vector<StoredNote> notes;
  // Tested before the folder flag, because this folder's contents follow from the state of the
  // documents and not from a stored entry list.
  if (TitleMatches(ItemText(design, DESIGN_TITLE_ITEM), SOFT_DELETIONS_FOLDER)) {
    status = dataDb->store->ListNotes(NOTE_CLASS_DOCUMENT, INT64_MIN, true, false, &notes);
    for (const StoredNote& note : notes) {
      // This listing can also contain notes in other states, so only the soft-deleted ones are
      // kept.
      if (note.state == kNoteSoftDeleted) collection->entries.push_back(note.id);
    }
  } else if (ItemText(design, DESIGN_FLAGS_ITEM).find(DESIGN_FLAG_FOLDER_VIEW) != std::string::npos) {
    status = dataDb->store->FolderEntries(ViewNoteID, &collection->entries);
  } else {
    status = dataDb->store->ListNotes(NOTE_CLASS_DOCUMENT, INT64_MIN, false, false, &notes);
    for (const StoredNote& note : notes) collection->entries.push_back(note.id);
  }
  // One check serves the three branches; ids gathered before a failure are discarded with the
  // collection.
  if (status != NOERROR) return status;
  // The UNID is the leading part of the note's OID, so copying sizeof(UNID) bytes leaves out the
  // sequence fields.
  if (retViewUNID) std::memcpy(retViewUNID, &design.oid, sizeof(UNID));
  if (rethViewNote) {
    // Opened before the collection is registered, so a failure here leaves no collection handle
    // behind that the caller could not close.
    status = NSFNoteOpen(hViewDB, ViewNoteID, 0, rethViewNote);
    if (status != NOERROR) return status;
  }
  *rethCollection = Collections().Add(std::move(collection));
  return NOERROR;
}

// Continues from the caller's position. With 10 entries, position 0, a skip of 1 and ReturnCount
// 4, it returns entries 1 to 4 and sets the position to 4; the same call again starts at 5. The
// counts and the signal are cleared before the handle is checked.
STATUS NIFReadEntries(HCOLLECTION hCollection, COLLECTIONPOSITION* IndexPos, WORD SkipNavigator, DWORD SkipCount, WORD,
                      DWORD ReturnCount, DWORD ReturnMask, DHANDLE* rethBuffer, WORD* retBufferLength,
                      DWORD* retNumEntriesSkipped, DWORD* retNumEntriesReturned, WORD* retSignalFlags) {
  if (rethBuffer) *rethBuffer = NULLHANDLE;
  if (retBufferLength) *retBufferLength = 0;
  if (retNumEntriesSkipped) *retNumEntriesSkipped = 0;
  if (retNumEntriesReturned) *retNumEntriesReturned = 0;
  if (retSignalFlags) *retSignalFlags = 0;
  auto collection = Collections().Get(hCollection);
  if (!collection) return ERR_SA_INVALID_HANDLE;
  if (!IndexPos) return ERR_SA_BAD_ARGUMENT;
  // A mask of 0 is accepted and treated like READ_MASK_NOTEID: the buffer still holds ids.
  if (ReturnMask != 0 && ReturnMask != READ_MASK_NOTEID) return ERR_SA_NOT_SUPPORTED;
  const std::vector<NOTEID>& entries = collection->entries;
  // Tumbler[0] is the 1-based position of the current entry (0: before the first).
  uint64_t current = IndexPos->Tumbler[0];
  // NAVIGATE_CURRENT rereads the current entry and ignores SkipCount; other navigators move
  // forward by SkipCount.
  uint64_t skip = SkipNavigator == NAVIGATE_CURRENT ? 0 : SkipCount;
  // The sum is formed in 64 bits, so two large DWORD values cannot wrap round to an early entry.
  uint64_t first = current + skip;  // 1-based position of the first entry returned
  // Position 0 without a skip lies before the first entry; moving to 1 also keeps first - 1 below
  // from underflowing.
  if (first == 0) first = 1;
  if (retNumEntriesSkipped) *retNumEntriesSkipped = static_cast<DWORD>(skip);
  // With 10 entries and first at 9, 2 are available. Past the end the result is 0, since the
  // unsigned subtraction would wrap.
  uint64_t available = first <= entries.size() ? entries.size() - first + 1 : 0;
  // One buffer holds at most 64 KB of ids.
  uint64_t count = std::min<uint64_t>({available, ReturnCount, 0xFFFF / sizeof(NOTEID)});
  // Without a buffer pointer the call still advances the position and reports the count. When
  // nothing is left, the handle stays NULLHANDLE.
  if (count > 0 && rethBuffer) {
    DHANDLE buffer;
    STATUS status = OSMemAlloc(0, static_cast<DWORD>(count * sizeof(NOTEID)), &buffer);
    if (status != NOERROR) return status;
    std::memcpy(OSLockObject(buffer), &entries[first - 1], count * sizeof(NOTEID));
    OSUnlockObject(buffer);
    *rethBuffer = buffer;
    // The cap of 0xFFFF / 4 = 16383 ids makes at most 65532 bytes, which fits this WORD.
    if (retBufferLength) *retBufferLength = static_cast<WORD>(count * sizeof(NOTEID));
  }
  // Points at the last entry returned, not the one after it, so the next call needs a skip of 1.
  // It stays put when nothing was returned.
  if (count > 0) IndexPos->Tumbler[0] = static_cast<DWORD>(first + count - 1);
  if (retNumEntriesReturned) *retNumEntriesReturned = static_cast<DWORD>(count);
  // Set whether ReturnCount or the buffer cap cut the result short, telling the caller to read
  // again.
  if (retSignalFlags && available > count) *retSignalFlags = SIGNAL_MORE_TO_DO;
  return NOERROR;
}

STATUS NIFCloseCollection(HCOLLECTION hCollection) {
  // Buffers already returned by NIFReadEntries are separate memory and still have to be freed by
  // the caller.
  return Collections().Remove(hCollection) ? NOERROR : ERR_SA_INVALID_HANDLE;
}

STATUS FolderDocAdd(DBHANDLE hDataDB, DBHANDLE hFolderDB, NOTEID FolderNoteID, DHANDLE hTable, DWORD) {
  return ChangeFolder(hDataDB, hFolderDB, FolderNoteID, hTable, true);
}

STATUS FolderDocRemove(DBHANDLE hDataDB, DBHANDLE hFolderDB, NOTEID FolderNoteID, DHANDLE hTable, DWORD) {
  return ChangeFolder(hDataDB, hFolderDB, FolderNoteID, hTable, false);
}
