// ReplicationFormula.cpp - signing the product databases and replacing
// their replication formula notes.
#include "ReplicationFormula.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "KvBoundedText.h"
#include "NotesHandles.h"
#include "PatchLog.h"
#include "PatchText.h"
#include "UpgradeSequence.h"
#include "notes/addin.h"
#include "notes/formula.h"
#include "notes/nls.h"
#include "notes/nsfitem.h"
#include "notes/osenv.h"
#include "notes/osmem.h"

namespace {

// For each name in DBNames, signs the notes selected by kSignClassMask, deletes the replication
// formula notes and writes a new one. SignAndChangeReplicaDatabase does this with two NSFSearch
// passes followed by AddReplicationDoc, and both callbacks find the database handle through their
// context pointer. The order matters: deleting after adding would remove the new note as well.
const WORD kSignClassMask = 0x7FFE;  // every class but documents
const DWORD kListBlock = 1024;
const char kSelectAll[] = "SELECT @All";

// Builds the one-entry text list of entry in the block (count, length,
// bytes) and appends it to the note as a summary text list item.
STATUS AppendOneEntryList(NOTEHANDLE note, DHANDLE block, const char* name, const char* entry) {
  char* bytes = static_cast<char*>(OSLockObject(block));
  if (bytes == nullptr) return 1;
  WORD count = 1, length = static_cast<WORD>(strlen(entry));
  // For the entry "2047" the block holds count 1 in bytes 0 to 1, length 4 in bytes 2 to 3 and the
  // text from byte 4, 8 bytes in all. An entry may take at most 1020 of the block's 1024 bytes.
  memcpy(bytes, &count, sizeof count);
  memcpy(bytes + 2, &length, sizeof length);
  memcpy(bytes + 4, entry, length);
  STATUS status = NSFItemAppend(note, ITEM_SUMMARY, name, static_cast<WORD>(strlen(name)), TYPE_TEXT_LIST, bytes,
                                4u + length);
  OSUnlockObject(block);
  return status != NOERROR ? 1 : NOERROR;
}

}  // namespace

STATUS DelReplicaDocCallback(void* context, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  DBHANDLE db = *static_cast<DBHANDLE*>(context);
  PatchNote note;
  STATUS status = note.Open(db, match->ID.NoteID, 0);
  if (status != NOERROR) return status;
  WORD noteClass = 0;
  NSFNoteGetInfo(note.get(), _NOTE_CLASS, &noteClass);
  // Closed before the delete, so this callback holds no open handle to the note it removes.
  note.Close();
  // Tests the bit instead of equality, as a class word can carry other bits too.
  if (noteClass & NOTE_CLASS_REPLFORMULA) NSFNoteDelete(db, match->ID.NoteID, UPDATE_FORCE);
  return NOERROR;
}

STATUS AddReplicationDoc(DBHANDLE db) {
  char server[256] = {0};
  // Checked before anything is created, since the name becomes the title of the note.
  if (!OSGetEnvironmentString("MailServer", server, sizeof server) || server[0] == 0) return 1;
  NOTEHANDLE created = NULLHANDLE;
  STATUS status = NSFNoteCreate(db, &created);
  if (status != NOERROR) return status;
  PatchNote note;
  note.Adopt(created);
  WORD noteClass = NOTE_CLASS_REPLFORMULA;
  NSFNoteSetInfo(note.get(), _NOTE_CLASS, &noteClass);
  status = NSFItemSetText(note.get(), "$TITLE", server, MAXWORD);
  if (status == NOERROR) status = NSFItemSetText(note.get(), "$ReplVersion", "2", MAXWORD);
  if (status != NOERROR) return status;

  PatchMemory block;
  // One block serves both lists: NSFItemAppend copies the value into the note, so the second list
  // may overwrite the first.
  status = OSMemAlloc(0, kListBlock, block.out());
  if (status != NOERROR) return status;
  if (AppendOneEntryList(note.get(), block.get(), "$ReplSrcServers", "-") != NOERROR) return 1;
  char masks[16];
  snprintf(masks, sizeof masks, "%i", 2047);
  if (AppendOneEntryList(note.get(), block.get(), "$ReplClassMasks", masks) != NOERROR) return 1;

  PatchFormula formula;
  if (formula.Compile(kSelectAll) != NOERROR) return 1;
  void* bytes = OSLockObject(formula.get());
  status = NSFItemAppend(note.get(), ITEM_SUMMARY, "$ReplFormula", 12, TYPE_FORMULA, bytes, formula.length());
  OSUnlockObject(formula.get());
  if (status != NOERROR) return status;
  // Until this update the note exists only in memory, so an earlier return leaves no half-built
  // formula note in the database.
  return NSFNoteUpdate(note.get(), 0);
}

void SignAndChangeReplicaDatabase(const char* folder) {
  LogDebugMessage(kPatchLogProgress, "SignDatabase Enter");
  for (const char* name : DBNames) {
    char path[256];
    kv_snprintf(path, sizeof path, "%s\\%s", folder, name);
    LogDebugMessage(kPatchLogProgress, "%s", path);
    PatchDatabase db;
    STATUS status = db.Open(path);
    if (status != NOERROR) {
      std::string text = PatchErrorText(status);
      // Passed through "%s" so that a percent sign in the path is not taken as a format.
      AddInLogMessageText("%s", NOERROR, path);
      AddInLogMessageText("%s", NOERROR, text.c_str());
      LogDebugMessage(kPatchLogProgress, "Failed to open %s - %s", path, PatchNative(text).c_str());
      continue;
    }
    LogDebugMessage(kPatchLogProgress, "Start to sign - %s", path);
    DBHANDLE context = db.get();
    // NULLHANDLE in place of a formula selects every note of the class mask.
    status = NSFSearch(db.get(), NULLHANDLE, nullptr, 0, kSignClassMask, nullptr, SignDatabaseCallback, &context,
                       nullptr);
    if (status != NOERROR) {
      // A failed signing is only reported; the formula notes are still replaced below.
      std::string text = PatchErrorText(status);
      AddInLogMessageText("%s", NOERROR, text.c_str());
      LogDebugMessage(kPatchLogProgress, "Failed to sign %s - %s", path, PatchNative(text).c_str());
    } else {
      LogDebugMessage(kPatchLogProgress, "Succeeded to sign - %s", path);
    }
    NSFSearch(db.get(), NULLHANDLE, nullptr, 0, kSignClassMask, nullptr, DelReplicaDocCallback, &context, nullptr);
    AddReplicationDoc(db.get());
  }
  LogDebugMessage(kPatchLogProgress, "SignDatabase Leave");
}
