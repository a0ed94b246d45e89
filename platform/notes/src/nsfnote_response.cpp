// nsfnote_response.cpp - NSFNoteMakeResponse: turning a note into a response
// document.
//
// Domino keeps the parent of a response in the note's "$REF" item, a
// TYPE_NOTEREF_LIST value (the LIST header, then one UNID per entry; a
// response names exactly one), and answers _NOTE_PARENT_NOTEID from it. The
// stand-in writes the item the same way and records the parent's note id on
// the note, which NSFNoteUpdate stores with it; nothing else is needed from
// the store.
#include <cstring>
#include <string>

#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "nsfdb_internal.h"

namespace {

constexpr const char kRefItem[] = "$REF";

}  // namespace

STATUS NSFNoteMakeResponse(NOTEHANDLE hNote, const UNID* ParentUNID) {
  if (!ParentUNID) return ERR_SA_BAD_ARGUMENT;
  DBHANDLE db = NULLHANDLE;
  NSFNoteGetInfo(hNote, _NOTE_DB, &db);
  if (db == NULLHANDLE) return ERR_SA_INVALID_HANDLE;
  ORIGINATORID own = {};
  NSFNoteGetInfo(hNote, _NOTE_OID, &own);
  if (std::memcmp(&own, ParentUNID, sizeof(UNID)) == 0) {
    notes_sa::LogDbError("NSFNoteMakeResponse: a note cannot be its own parent");
    return ERR_SA_BAD_ARGUMENT;
  }
  NOTEID parentId = 0;
  STATUS status = NSFDbGetNoteInfoByUNID(db, ParentUNID, &parentId, nullptr, nullptr, nullptr);
  if (status != NOERROR) {
    char text[33];
    NSFUnidToText(ParentUNID, text);
    notes_sa::LogDbError("NSFNoteMakeResponse: parent %s is not a live note (status %u)", text, status);
    return status;
  }
  LIST header = {1};
  std::string value(reinterpret_cast<const char*>(&header), sizeof header);
  value.append(reinterpret_cast<const char*>(ParentUNID), sizeof(UNID));
  status = NSFItemDelete(hNote, kRefItem, sizeof kRefItem - 1);
  if (status != NOERROR && status != ERR_ITEM_NOT_FOUND) return status;
  status = NSFItemAppend(hNote, ITEM_SUMMARY, kRefItem, sizeof kRefItem - 1, TYPE_NOTEREF_LIST, value.data(),
                         static_cast<DWORD>(value.size()));
  if (status != NOERROR) return status;
  NSFNoteSetInfo(hNote, _NOTE_PARENT_NOTEID, &parentId);
  return NOERROR;
}
