// scan_documents.h - documents for the database scan's tests, made through
// the Notes API at run time: a document of a form with a subject, an
// optional attachment "report.txt" (stored as the file object a Notes
// client makes, without a hotspot) and, when asked, encrypted; and the bytes
// of the file objects a document holds.
#ifndef TESTS_E2E_SUPPORT_SCAN_DOCUMENTS_H
#define TESTS_E2E_SUPPORT_SCAN_DOCUMENTS_H

#include <string>

#include "notes/attach.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes_handles.h"

namespace scan_documents {

// A new document of db (0 when it cannot be stored); an empty attachment
// means none.
inline NOTEID Add(DBHANDLE db, const std::string& subject, const std::string& attachment, bool encrypted,
                  const std::string& body = "") {
  domsim::NoteGuard note;
  if (note.Create(db) != NOERROR) return 0;
  note.SetText("Form", "Document");
  note.SetText("Subject", subject);
  if (!body.empty()) note.SetText("Body", body);
  if (!attachment.empty() && NSFNoteAttachMemorySA(note.get(), "$FILE", "report.txt", attachment.data(),
                                                   static_cast<DWORD>(attachment.size()), 0, nullptr, 0) != NOERROR)
    return 0;
  if (encrypted && NSFNoteEncryptSA(note.get()) != NOERROR) return 0;
  if (NSFNoteUpdate(note.get(), 0) != NOERROR) return 0;
  NOTEID id = 0;
  NSFNoteGetInfo(note.get(), _NOTE_ID, &id);
  return id;
}

// The bytes of every file object of an open note stored under the item
// name, one after the other.
inline std::string FileBytes(NOTEHANDLE note, const std::string& itemName = "$FILE") {
  const char* name = itemName.c_str();
  const WORD length = static_cast<WORD>(itemName.size());
  std::string bytes;
  BLOCKID item;
  STATUS status = NSFItemInfo(note, name, length, &item, nullptr, nullptr, nullptr);
  while (status == NOERROR) {
    NSFNoteExtractWithCallback(
        note, item, nullptr, 0,
        [](const BYTE* data, DWORD length, void* out) -> STATUS {
          static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
          return NOERROR;
        },
        &bytes);
    BLOCKID next;
    status = NSFItemInfoNext(note, item, name, length, &next, nullptr, nullptr, nullptr);
    item = next;
  }
  return bytes;
}

// The file bytes of a document of the database at path; gone: "<gone>".
inline std::string FileBytes(const std::string& path, NOTEID id) {
  domsim::DbGuard db;
  domsim::NoteGuard note;
  if (db.Open(path.c_str()) != NOERROR || note.Open(db.get(), id) != NOERROR) return "<gone>";
  return FileBytes(note.get());
}

}  // namespace scan_documents

#endif  // TESTS_E2E_SUPPORT_SCAN_DOCUMENTS_H
