// notes_handles.cpp - handle guards and item helpers.
#include "notes_handles.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "notes/idtable.h"
#include "notes/nls.h"
#include "notes/osenv.h"
#include "notes/osmem.h"

namespace domsim {

// Wraps Notes handles so that they are released on each path, and adds helpers for items, document
// lists and text. A guard holds at most one handle: opening, creating or adopting closes the
// former one first, and the destructor closes the last. The item methods need a note in the guard,
// and the writers change that open note without saving it. ListDocuments is the changed-since scan
// with a zero start time.
STATUS DbGuard::Open(const std::string& path) {
  Close();
  return NSFDbOpen(path.c_str(), &handle_);
}

void DbGuard::Close() {
  if (handle_ != NULLHANDLE) NSFDbClose(handle_);
  // The reset makes a second Close, such as the one from the destructor, do nothing.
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

// A note should be closed before its database. Declaring the NoteGuard after the DbGuard gives
// that order, since destructors run in reverse.
void NoteGuard::Close() {
  if (handle_ != NULLHANDLE) NSFNoteClose(handle_);
  handle_ = NULLHANDLE;
}

STATUS NoteGuard::SetText(const char* name, const std::string& value) {
  // The length is passed as a 16-bit WORD; a longer text would be cut to the low 16 bits of its
  // size.
  if (value.size() > 0xFFF0) return ERR_SA_BAD_ARGUMENT;
  return NSFItemSetText(handle_, name, value.data(), static_cast<WORD>(value.size()));
}

STATUS NoteGuard::SetTextList(const char* name, const std::vector<std::string>& values) {
  if (values.empty()) return NSFItemSetText(handle_, name, "", 0);
  if (values.size() > 0xFFFF) return ERR_SA_BUFFER_TOO_SMALL;
  // The whole list in one value: appending entry by entry rewrites the
  // list each time and grows with the square of its length.
  std::string value;
  size_t textBytes = 0;
  for (const std::string& entry : values) {
    if (entry.size() > 0xFFFF) return ERR_SA_BAD_ARGUMENT;
    textBytes += entry.size();
  }
  value.reserve(2 + 2 * values.size() + textBytes);
  auto putWord = [&value](size_t word) {
    WORD w = static_cast<WORD>(word);
    value.append(reinterpret_cast<const char*>(&w), sizeof w);
  };
  // The layout is a WORD count, one WORD length per entry, then the texts without separators.
  // {"ab", "c"} gives the words 2, 2, 1 and "abc", 9 bytes in all. TextList reads the same layout.
  putWord(values.size());
  for (const std::string& entry : values) putWord(entry.size());
  for (const std::string& entry : values) value += entry;
  // The limits above still allow a total beyond 32 bits: 65535 entries of 65535 bytes each with
  // their lengths come to 0x100000001.
  if (value.size() > 0xFFFFFFF0u) return ERR_SA_BAD_ARGUMENT;
  // Appending does not replace an item of the same name, so the old one goes first. The status is
  // ignored because the item may well not exist yet.
  NSFItemDelete(handle_, name, static_cast<WORD>(std::strlen(name)));
  return NSFItemAppend(handle_, ITEM_SUMMARY, name, static_cast<WORD>(std::strlen(name)), TYPE_TEXT_LIST, value.data(),
                       static_cast<DWORD>(value.size()));
}

STATUS NoteGuard::SetTime(const char* name, const TIMEDATE& value) { return NSFItemSetTime(handle_, name, &value); }

STATUS NoteGuard::SetClass(WORD noteClass) {
  NSFNoteSetInfo(handle_, _NOTE_CLASS, &noteClass);
  return NOERROR;
}

std::string NoteGuard::Text(const char* name) const {
  // Only the bytes the read reports are used: the buffer is not zeroed
  // (64 KB per read, several reads per routed mail).
  std::unique_ptr<char[]> buffer(new char[65535]);
  WORD length = NSFItemGetText(handle_, name, buffer.get(), 65535);
  return std::string(buffer.get(), length);
}

std::vector<std::string> NoteGuard::TextList(const char* name) const {
  // The value is read once and cut here: asking for entry after entry
  // reads the whole list per entry.
  std::vector<std::string> values;
  BLOCKID valueBlock;
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfo(handle_, name, static_cast<WORD>(std::strlen(name)), nullptr, &type, &valueBlock, &length) !=
      NOERROR) {
    return values;
  }
  // A plain text item reads as a list of one entry.
  if (type == TYPE_TEXT) {
    values.push_back(Text(name));
    return values;
  }
  if (type != TYPE_TEXT_LIST) return values;
  const char* bytes = static_cast<const char*>(OSLockBlock(char, valueBlock));
  // The value block starts with the 2-byte item type, which length includes. The bytes are copied
  // so that the block can be unlocked before parsing.
  std::string value = bytes && length >= 2 ? std::string(bytes + 2, length - 2) : std::string();
  OSUnlockBlock(valueBlock);
  auto wordAt = [&value](size_t at) {
    WORD w;
    // Copied with memcpy because the offset need not be aligned for a WORD.
    std::memcpy(&w, value.data() + at, sizeof w);
    return static_cast<size_t>(w);
  };
  if (value.size() < 2) return values;
  size_t count = wordAt(0);
  // Texts start after the count and the lengths: with 2 entries at offset 6, so "ab" is at 6 and
  // "c" at 8.
  size_t at = 2 + 2 * count;
  if (value.size() < at) return values;
  for (size_t i = 0; i < count; ++i) {
    size_t entryLength = wordAt(2 + 2 * i);
    if (at + entryLength > value.size()) break;  // damaged: keep what is whole
    values.push_back(value.substr(at, entryLength));
    at += entryLength;
  }
  return values;
}

STATUS ListDocuments(DBHANDLE db, std::vector<NOTEID>* ids) {
  TIMEDATE since = {{0, 0}};
  TIMEDATE until;
  return ListDocumentsChangedSince(db, since, &until, ids);
}

STATUS ListDocumentsChangedSince(DBHANDLE db, const TIMEDATE& since, TIMEDATE* until, std::vector<NOTEID>* ids,
                                 std::vector<NOTEID>* deleted) {
  ids->clear();
  if (deleted) deleted->clear();
  DHANDLE table = NULLHANDLE;
  STATUS status = NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, since, until, &table);
  // Nothing changed is a normal, empty result, and there is no table to destroy.
  if (ERR(status) == ERR_NO_MODIFIED_NOTES) return NOERROR;
  if (status != NOERROR) return status;
  DWORD id = 0;
  for (BOOL first = TRUE; IDScan(table, first, &id); first = FALSE) {
    if (!(id & RRV_DELETED)) {
      ids->push_back(id);
    } else if (deleted) {
      // The flag bit is taken off so that the caller gets the plain note id.
      deleted->push_back(id & ~RRV_DELETED);
    }
  }
  IDDestroyTable(table);
  return NOERROR;
}

std::string NativeToLmbcs(const std::string& native) {
  // OSTranslate takes 16-bit lengths: long texts go in pieces cut between
  // UTF-8 characters.
  constexpr size_t kPiece = 16000;
  std::string lmbcs;
  std::vector<char> out(kPiece * 3 + 16);
  for (size_t at = 0; at < native.size();) {
    size_t length = std::min(kPiece, native.size() - at);
    // Moves the cut back while the byte after it continues a character (10xxxxxx). A two-byte
    // character across position 16000 gives a piece of 15999.
    while (at + length < native.size() && length > 0 &&
           (static_cast<unsigned char>(native[at + length]) & 0xC0) == 0x80) {
      --length;
    }
    // No character start was found, so the text is not valid UTF-8; the full piece is taken, or
    // the loop would never advance.
    if (length == 0) length = std::min(kPiece, native.size() - at);
    WORD written = OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, native.data() + at, static_cast<WORD>(length), out.data(),
                               static_cast<WORD>(out.size()));
    lmbcs.append(out.data(), written);
    at += length;
  }
  return lmbcs;
}

std::string StatusText(STATUS status) {
  char text[256] = {0};
  // ERR strips the flag bits from the status. The buffer starts zeroed, so text stays a valid
  // string even when nothing is loaded.
  OSLoadString(NULLHANDLE, ERR(status), text, sizeof text);
  return std::string(text) + " (status " + std::to_string(ERR(status)) + ")";
}

}  // namespace domsim
