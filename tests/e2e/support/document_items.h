// document_items.h - test helper: changes or removes items of every
// document of one form in a database (configuration documents, component
// store documents), through the Notes runtime the test process runs.
#ifndef E2E_DOCUMENT_ITEMS_H
#define E2E_DOCUMENT_ITEMS_H

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes_handles.h"

namespace e2e {

// One item to set: one value makes a text, several a text list; a number
// or a time is set when `kind` says so.
struct DocumentItem {
  enum Kind { kText, kNumber, kTime, kRemove };
  std::string name;
  std::vector<std::string> values;
  Kind kind = kText;
  double number = 0;
  TIMEDATE time = {{0, 0}};
};
inline DocumentItem TextItem(const std::string& name, std::vector<std::string> values) {
  return {name, std::move(values), DocumentItem::kText, 0, {{0, 0}}};
}
inline DocumentItem NumberItem(const std::string& name, double value) {
  return {name, {}, DocumentItem::kNumber, value, {{0, 0}}};
}
inline DocumentItem TimeItem(const std::string& name, const TIMEDATE& value) {
  return {name, {}, DocumentItem::kTime, 0, value};
}
inline DocumentItem RemovedItem(const std::string& name) { return {name, {}, DocumentItem::kRemove, 0, {{0, 0}}}; }

// The number of documents changed; a Domino status through `status`.
inline int SetDocumentItems(const std::string& database, const std::string& form,
                            const std::vector<DocumentItem>& items, STATUS* status) {
  *status = NOERROR;
  domsim::DbGuard db;
  std::vector<NOTEID> ids;
  if ((*status = db.Open(database)) != NOERROR || (*status = domsim::ListDocuments(db.get(), &ids)) != NOERROR)
    return 0;
  int changed = 0;
  for (NOTEID id : ids) {
    domsim::NoteGuard note;
    if (note.Open(db.get(), id) != NOERROR || note.Text("Form") != form) continue;
    for (const DocumentItem& item : items) {
      switch (item.kind) {
        case DocumentItem::kText:
          *status = item.values.size() == 1 ? note.SetText(item.name.c_str(), item.values[0])
                                            : note.SetTextList(item.name.c_str(), item.values);
          break;
        case DocumentItem::kNumber:
          *status = NSFItemSetNumber(note.get(), item.name.c_str(), &item.number);
          break;
        case DocumentItem::kTime:
          *status = note.SetTime(item.name.c_str(), item.time);
          break;
        case DocumentItem::kRemove:
          NSFItemDelete(note.get(), item.name.c_str(), static_cast<WORD>(item.name.size()));
          break;
      }
      if (*status != NOERROR) return changed;
    }
    if ((*status = NSFNoteUpdate(note.get(), 0)) != NOERROR) return changed;
    ++changed;
  }
  return changed;
}

}  // namespace e2e

#endif  // E2E_DOCUMENT_ITEMS_H
