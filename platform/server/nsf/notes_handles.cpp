// notes_handles.cpp - handle guards and item helpers.
#include "notes_handles.h"

#include <vector>

#include "notes/idtable.h"
#include "notes/nls.h"
#include "notes/osenv.h"

namespace domsim {

STATUS DbGuard::Open(const std::string& path) {
  Close();
  return NSFDbOpen(path.c_str(), &handle_);
}

void DbGuard::Close() {
  if (handle_ != NULLHANDLE) NSFDbClose(handle_);
  handle_ = NULLHANDLE;
}

STATUS NoteGuard::Create(DBHANDLE db) {
  Close();
  return NSFNoteCreate(db, &handle_);
}

STATUS NoteGuard::Open(DBHANDLE db, NOTEID id) {
  Close();
  return NSFNoteOpen(db, id, 0, &handle_);
}

void NoteGuard::Close() {
  if (handle_ != NULLHANDLE) NSFNoteClose(handle_);
  handle_ = NULLHANDLE;
}

STATUS NoteGuard::SetText(const char* name, const std::string& value) {
  if (value.size() > 0xFFF0) return ERR_SA_BAD_ARGUMENT;
  return NSFItemSetText(handle_, name, value.data(), static_cast<WORD>(value.size()));
}

STATUS NoteGuard::SetTextList(const char* name, const std::vector<std::string>& values) {
  if (values.empty()) return NSFItemSetText(handle_, name, "", 0);
  STATUS status = NSFItemCreateTextList(handle_, name, values[0].data(), static_cast<WORD>(values[0].size()));
  for (size_t i = 1; status == NOERROR && i < values.size(); ++i) {
    status = NSFItemAppendTextList(handle_, name, values[i].data(), static_cast<WORD>(values[i].size()), TRUE);
  }
  return status;
}

STATUS NoteGuard::SetTime(const char* name, const TIMEDATE& value) {
  return NSFItemSetTime(handle_, name, &value);
}

STATUS NoteGuard::SetClass(WORD noteClass) {
  NSFNoteSetInfo(handle_, _NOTE_CLASS, &noteClass);
  return NOERROR;
}

std::string NoteGuard::Text(const char* name) const {
  std::vector<char> buffer(65535);
  WORD length = NSFItemGetText(handle_, name, buffer.data(), static_cast<WORD>(buffer.size()));
  return std::string(buffer.data(), length);
}

std::vector<std::string> NoteGuard::TextList(const char* name) const {
  std::vector<std::string> values;
  WORD count = NSFItemGetTextListEntries(handle_, name);
  std::vector<char> buffer(65535);
  for (WORD i = 0; i < count; ++i) {
    WORD length = NSFItemGetTextListEntry(handle_, name, i, buffer.data(), static_cast<WORD>(buffer.size()));
    values.emplace_back(buffer.data(), length);
  }
  return values;
}

STATUS ListDocuments(DBHANDLE db, std::vector<NOTEID>* ids) {
  ids->clear();
  TIMEDATE since = {{0, 0}};
  TIMEDATE until;
  DHANDLE table = NULLHANDLE;
  STATUS status = NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, since, &until, &table);
  if (ERR(status) == ERR_NO_MODIFIED_NOTES) return NOERROR;
  if (status != NOERROR) return status;
  DWORD id = 0;
  for (BOOL first = TRUE; IDScan(table, first, &id); first = FALSE) {
    if (!(id & RRV_DELETED)) ids->push_back(id);
  }
  IDDestroyTable(table);
  return NOERROR;
}

std::string NativeToLmbcs(const std::string& native) {
  if (native.empty() || native.size() > 20000) return native;
  std::vector<char> out(native.size() * 3 + 16);
  WORD written = OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, native.data(), static_cast<WORD>(native.size()),
                             out.data(), static_cast<WORD>(out.size()));
  return std::string(out.data(), written);
}

std::string StatusText(STATUS status) {
  char text[256] = {0};
  OSLoadString(NULLHANDLE, ERR(status), text, sizeof text);
  return std::string(text) + " (status " + std::to_string(ERR(status)) + ")";
}

}  // namespace domsim
