// compound_text.cpp - the CompoundText* calls: build rich text as CD records
// in memory and hand it back as a buffer, a CD file or an item of a note.
//
// The stand-in writes a small record set: CDPARAGRAPH before each paragraph,
// CDTEXT for text (a zero byte is a line break inside a paragraph) and
// CDLINKEXPORT2 for document links. Styles are accepted and numbered but do
// not change the records.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "attach_internal.h"
#include "handle_table.h"
#include "notes/compound.h"
#include "notes/nsfitem.h"
#include "notes/osmem.h"

namespace {

// Each compound text is one CompoundContext, found by its handle in a shared table. The add and
// assimilate calls append to its records string, and nothing reaches a note, buffer or file until
// CompoundTextClose, which takes the context out of the table and writes the result. The note and
// item name given at creation decide the destination: with them the records become an item,
// without them a buffer or a temporary file. Records start at even offsets, so whatever writes one
// pads first. CompoundTextAddLinkSA also changes the note it is given at once, before any close.
struct CompoundContext {
  NOTEHANDLE note = NULLHANDLE;
  std::string itemName;  // empty for a standalone context
  std::string records;   // CD records, packed
  DWORD nextStyle = 1;
};

// The table is built on the first call, so it does not depend on the initialization order of other
// statics.
notes_sa::HandleTable<CompoundContext>& Contexts() {
  static notes_sa::HandleTable<CompoundContext> table;
  return table;
}

// Runs before a record is appended, not after, so the string may end on an odd byte between calls.
// The pad byte is not counted in the previous record's length: after a record of 13 bytes the next
// one starts at offset 14.
void Pad(std::string* records) {
  if (records->size() & 1) records->push_back('\0');
}

// The record is just its two signature bytes, low byte first, with no body.
void AddParagraph(std::string* records) {
  Pad(records);
  records->push_back(static_cast<char>(SIG_CD_PARAGRAPH & 0xFF));
  records->push_back(static_cast<char>(SIG_CD_PARAGRAPH >> 8));
}

// CDTEXT records of at most 60000 text bytes each.
void AddTextRecords(std::string* records, DWORD fontId, const char* text, size_t length) {
  // The header length is a WORD, so the fixed part plus the text must stay within 65535. A text of
  // 130000 bytes becomes records of 60000, 60000 and 10000.
  const size_t kChunk = 60000;
  size_t done = 0;
  // The body runs at least once, so a length of 0 would still write one empty record; callers test
  // for empty text first.
  do {
    size_t part = length - done < kChunk ? length - done : kChunk;
    CDTEXT record = {};
    record.Header.Signature = SIG_CD_TEXT;
    record.Header.Length = static_cast<WORD>(ODSLength(_CDTEXT) + part);
    record.FontID = fontId;
    Pad(records);
    size_t at = records->size();
    records->resize(at + ODSLength(_CDTEXT));
    // The address is taken only after the resize, which may move the string's storage.
    // ODSWriteMemory advances the pointer it is handed, hence a separate variable.
    void* out = &(*records)[at];
    ODSWriteMemory(&out, _CDTEXT, &record, 1);
    records->append(text + done, part);
    done += part;
  } while (done < length);
}

// The type word is dropped because records holds bare records and CompoundTextClose puts a single
// type word in front. The rest is copied as it stands, without walking the records.
void AppendValueRecords(std::string* records, const char* value, size_t length) {
  // value starts with its type word.
  if (length <= 2) return;
  Pad(records);
  records->append(value + 2, length - 2);
}

}  // namespace

STATUS CompoundTextCreate(NOTEHANDLE hNote, const char* ItemName, HCOMPOUNDTEXT* rethCompound) {
  if (!rethCompound) return ERR_SA_BAD_ARGUMENT;
  *rethCompound = NULLHANDLE;
  // Note and item name come together or not at all. A note with an empty name gives true on the
  // right only, and a name without a note true on the left only; both are refused.
  if ((hNote == NULLHANDLE) != (ItemName == nullptr || !*ItemName)) return ERR_SA_BAD_ARGUMENT;
  auto context = std::make_shared<CompoundContext>();
  context->note = hNote;
  if (ItemName) context->itemName = ItemName;
  *rethCompound = Contexts().Add(std::move(context));
  return NOERROR;
}

void CompoundTextInitStyle(COMPOUNDSTYLE* Style) {
  if (!Style) return;
  std::memset(Style, 0, sizeof(*Style));
  Style->LineSpacing = 1;
}

// Ids count up from 1 separately in each context. Style must be given although its contents are
// not read.
STATUS CompoundTextDefineStyle(HCOMPOUNDTEXT hCompound, const char*, const COMPOUNDSTYLE* Style, DWORD* retStyleID) {
  auto context = Contexts().Get(hCompound);
  if (!context) return ERR_SA_INVALID_HANDLE;
  if (!Style || !retStyleID) return ERR_SA_BAD_ARGUMENT;
  *retStyleID = context->nextStyle++;
  return NOERROR;
}

STATUS CompoundTextAddParagraphExt(HCOMPOUNDTEXT hCompound, DWORD, DWORD FontID, const char* Text, DWORD TextLength,
                                   void*) {
  auto context = Contexts().Get(hCompound);
  if (!context) return ERR_SA_INVALID_HANDLE;
  // The paragraph record is written even without text, which yields an empty paragraph. A null
  // Text with a length is taken as no text here, whereas CompoundTextAddTextExt refuses it.
  AddParagraph(&context->records);
  if (Text && TextLength) AddTextRecords(&context->records, FontID, Text, TextLength);
  return NOERROR;
}

STATUS CompoundTextAddTextExt(HCOMPOUNDTEXT hCompound, DWORD, DWORD FontID, const char* Text, DWORD TextLength,
                              const char* LineDelimiter, DWORD Flags, void*) {
  auto context = Contexts().Get(hCompound);
  if (!context) return ERR_SA_INVALID_HANDLE;
  if (!Text && TextLength) return ERR_SA_BAD_ARGUMENT;
  if (context->records.empty()) AddParagraph(&context->records);
  // The check above leaves a null Text only with length 0, so nothing is read past the empty
  // literal. The explicit length keeps zero bytes inside the text.
  std::string text(Text ? Text : "", TextLength);
  std::string delimiter = LineDelimiter ? LineDelimiter : "";
  size_t start = 0;
  while (true) {
    // With delimiter "\r\n", the text "a\r\nb" hits at 1, writes "a" and a break, resumes at 3 and
    // writes "b". A trailing delimiter leaves start at the text's end, where substr gives an empty
    // part and no record. Without a delimiter the whole text is one part.
    size_t hit = delimiter.empty() ? std::string::npos : text.find(delimiter, start);
    std::string part = text.substr(start, hit == std::string::npos ? std::string::npos : hit - start);
    if (!part.empty()) AddTextRecords(&context->records, FontID, part.data(), part.size());
    if (hit == std::string::npos) break;
    if (Flags & COMP_PARA_LINE) {
      AddParagraph(&context->records);
    } else {
      // A zero byte inside text is a line break within the paragraph.
      char lineBreak = '\0';
      AddTextRecords(&context->records, FontID, &lineBreak, 1);
    }
    start = hit + delimiter.size();
  }
  return NOERROR;
}

STATUS CompoundTextAssimilateItem(HCOMPOUNDTEXT hCompound, NOTEHANDLE hNote, const char* ItemName, DWORD) {
  auto context = Contexts().Get(hCompound);
  if (!context) return ERR_SA_INVALID_HANDLE;
  if (!ItemName) return ERR_SA_BAD_ARGUMENT;
  WORD nameLength = static_cast<WORD>(std::strlen(ItemName));
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  STATUS status = NSFItemInfo(hNote, ItemName, nameLength, &item, &type, &value, &length);
  // A missing item is an error only on this first look-up; once one was found, "not found" just
  // ends the loop.
  if (status != NOERROR) return status;
  while (status == NOERROR) {
    // Rich text may be spread over several items of the same name, so all are visited in turn and
    // those of another type are skipped.
    if (type == TYPE_COMPOSITE) {
      const char* bytes = static_cast<const char*>(OSLockObject(value.pool));
      if (bytes) {
        AppendValueRecords(&context->records, bytes, length);
        OSUnlockObject(value.pool);
      }
    }
    // The item goes in by value as the place to continue from and is overwritten with the next
    // match.
    status = NSFItemInfoNext(hNote, item, ItemName, nameLength, &item, &type, &value, &length);
  }
  return ERR(status) == ERR_ITEM_NOT_FOUND ? NOERROR : status;
}

STATUS CompoundTextAssimilateFile(HCOMPOUNDTEXT hCompound, const char* FileName, DWORD) {
  auto context = Contexts().Get(hCompound);
  if (!context) return ERR_SA_INVALID_HANDLE;
  if (!FileName) return ERR_SA_BAD_ARGUMENT;
  std::string bytes;
  STATUS status = ReadFileBytes(FileName, &bytes);
  if (status != NOERROR) return status;
  // The file must begin with the composite type word, low byte first, as CompoundTextClose writes
  // it. A file of only those two bytes passes and adds nothing.
  if (bytes.size() < 2 || static_cast<BYTE>(bytes[0]) != TYPE_COMPOSITE || bytes[1] != 0) {
    return ERR_SA_BAD_VALUE_LAYOUT;
  }
  AppendValueRecords(&context->records, bytes.data(), bytes.size());
  return NOERROR;
}

STATUS CompoundTextAddDocLink(HCOMPOUNDTEXT hCompound, TIMEDATE DBReplicaID, UNID ViewUNID, UNID NoteUNID,
                              const char* Comment, DWORD) {
  auto context = Contexts().Get(hCompound);
  if (!context) return ERR_SA_INVALID_HANDLE;
  // This record carries the three ids itself, unlike CompoundTextAddLinkSA, whose record holds an
  // index into the note's list.
  CDLINKEXPORT2 link = {};
  link.Header.Signature = SIG_CD_LINKEXPORT2;
  link.Header.Length = ODSLength(_CDLINKEXPORT2);
  link.NoteLink.File = DBReplicaID;
  link.NoteLink.View = ViewUNID;
  link.NoteLink.Note = NoteUNID;
  if (context->records.empty()) AddParagraph(&context->records);
  Pad(&context->records);
  size_t at = context->records.size();
  context->records.resize(at + link.Header.Length);
  void* out = &context->records[at];
  ODSWriteMemory(&out, _CDLINKEXPORT2, &link, 1);
  if (Comment && *Comment) AddTextRecords(&context->records, DEFAULT_FONT_ID, Comment, std::strlen(Comment));
  return NOERROR;
}

STATUS CompoundTextClose(HCOMPOUNDTEXT hCompound, DHANDLE* rethBuffer, DWORD* retBufferSize, char* retFileName,
                         WORD FileNameSize) {
  // Removing comes first, so the handle is spent even when a later step fails, and a second close
  // gets ERR_SA_INVALID_HANDLE.
  auto context = Contexts().Remove(hCompound);
  if (!context) return ERR_SA_INVALID_HANDLE;
  Pad(&context->records);
  std::string value;
  value.push_back(static_cast<char>(TYPE_COMPOSITE & 0xFF));
  value.push_back(static_cast<char>(TYPE_COMPOSITE >> 8));
  value += context->records;
  // A note context ignores the output arguments. NSFItemAppend takes the type as its own argument,
  // so the value is passed without its first two bytes.
  if (context->note != NULLHANDLE) {
    return NSFItemAppend(context->note, 0, context->itemName.c_str(), static_cast<WORD>(context->itemName.size()),
                         TYPE_COMPOSITE, value.data() + 2, static_cast<DWORD>(value.size() - 2));
  }
  // The buffer wins over a file name when both are asked for. The caller receives the handle, and
  // the size includes the type word.
  if (rethBuffer) {
    DHANDLE handle = NULLHANDLE;
    STATUS status = OSMemAlloc(0, static_cast<DWORD>(value.size()), &handle);
    if (status != NOERROR) return status;
    std::memcpy(OSLockObject(handle), value.data(), value.size());
    OSUnlockObject(handle);
    *rethBuffer = handle;
    if (retBufferSize) *retBufferSize = static_cast<DWORD>(value.size());
    return NOERROR;
  }
  if (!retFileName || FileNameSize == 0) return ERR_SA_BAD_ARGUMENT;
  // The file is made exclusively under a fresh name (never an existing path).
  char name[] = "/tmp/cdfileXXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return ERR_SA_IO;
  bool written = write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
  close(fd);
  // The name has 17 characters, so FileNameSize must be at least 18 to hold the terminator. On
  // failure the file is deleted, as the caller would never learn its name.
  if (!written || std::strlen(name) >= FileNameSize) {
    unlink(name);
    return written ? ERR_SA_BUFFER_TOO_SMALL : ERR_SA_IO;
  }
  std::strcpy(retFileName, name);
  return NOERROR;
}

STATUS CompoundTextDiscard(HCOMPOUNDTEXT hCompound) {
  return Contexts().Remove(hCompound) ? NOERROR : ERR_SA_INVALID_HANDLE;
}

STATUS CompoundTextAddFileHotspotSA(HCOMPOUNDTEXT hCompound, const char* StoredName, const char* AttachedName) {
  auto context = Contexts().Get(hCompound);
  if (!context) return ERR_SA_INVALID_HANDLE;
  if (!StoredName || !*StoredName) return ERR_SA_BAD_ARGUMENT;
  std::string shown = AttachedName && *AttachedName ? AttachedName : StoredName;
  // Two zero-terminated names follow the fixed part: "ATT3F" shown as "plan.doc" makes 6 + 9 = 15
  // bytes. No attachment is looked up; the stored name is recorded as given.
  std::string data = std::string(StoredName) + '\0' + shown + '\0';
  size_t length = ODSLength(_CDHOTSPOTBEGIN) + data.size();
  // Checked before the casts to WORD below, which would otherwise cut the length.
  if (length > 0xFFFF) return ERR_SA_BAD_ARGUMENT;
  CDHOTSPOTBEGIN hotspot = {};
  hotspot.Header.Signature = SIG_CD_V4HOTSPOTBEGIN;
  hotspot.Header.Length = static_cast<WORD>(length);
  hotspot.Type = HOTSPOTREC_TYPE_FILE;
  hotspot.DataLength = static_cast<WORD>(data.size());
  if (context->records.empty()) AddParagraph(&context->records);
  Pad(&context->records);
  size_t at = context->records.size();
  context->records.resize(at + ODSLength(_CDHOTSPOTBEGIN));
  void* out = &context->records[at];
  ODSWriteMemory(&out, _CDHOTSPOTBEGIN, &hotspot, 1);
  context->records += data;
  // The shown name is the visible text, so it must lie between the begin record and the end
  // record.
  AddTextRecords(&context->records, DEFAULT_FONT_ID, shown.data(), shown.size());
  Pad(&context->records);
  context->records.push_back(static_cast<char>(SIG_CD_HOTSPOTEND & 0xFF));
  context->records.push_back(static_cast<char>(SIG_CD_HOTSPOTEND >> 8));
  return NOERROR;
}

STATUS CompoundTextAddLinkSA(HCOMPOUNDTEXT hCompound, NOTEHANDLE hNote, const NOTELINK* Link, const char* Comment) {
  auto context = Contexts().Get(hCompound);
  if (!context) return ERR_SA_INVALID_HANDLE;
  if (!Link) return ERR_SA_BAD_ARGUMENT;
  // "$Links": the count, then the links in on-disk form.
  const char kLinks[] = "$Links";
  WORD linkLength = ODSLength(_NOTELINK);
  std::string value;
  BLOCKID item, valueBlock;
  WORD type = 0;
  DWORD length = 0;
  // Without a "$Links" item the value stays empty and a new list is started below. The length
  // includes the type word, which is left out of value.
  if (NSFItemInfo(hNote, kLinks, 6, &item, &type, &valueBlock, &length) == NOERROR) {
    if (type != TYPE_NOTELINK_LIST) return ERR_SA_BAD_VALUE_LAYOUT;
    const char* bytes = static_cast<const char*>(OSLockObject(valueBlock.pool));
    if (!bytes) return ERR_SA_INVALID_HANDLE;
    value.assign(bytes + 2, length - 2);
    OSUnlockObject(valueBlock.pool);
  }
  WORD count = 0;
  if (value.size() >= 2) std::memcpy(&count, value.data(), 2);
  // An existing list must be exactly the count word plus that many links, or the new link would
  // land at a place that its index does not match.
  if (!value.empty() && value.size() != 2u + static_cast<size_t>(count) * linkLength) return ERR_SA_BAD_VALUE_LAYOUT;
  // One more link would wrap the WORD count to 0.
  if (count == 0xFFFF) return ERR_SA_BAD_ARGUMENT;
  if (value.empty()) value.assign(2, '\0');
  size_t at = value.size();
  value.resize(at + linkLength);
  void* out = &value[at];
  ODSWriteMemory(&out, _NOTELINK, Link, 1);
  // The index is the count before adding, so it is zero-based: in a list of two, the new link gets
  // index 2 and the count becomes 3.
  WORD index = count++;
  std::memcpy(&value[0], &count, 2);
  // NSFItemAppend adds another item of the same name instead of replacing, so the old list goes
  // first. The result is ignored because there may be none.
  NSFItemDelete(hNote, kLinks, 6);
  STATUS status =
      NSFItemAppend(hNote, ITEM_SUMMARY, kLinks, 6, TYPE_NOTELINK_LIST, value.data(), static_cast<DWORD>(value.size()));
  // Returning here keeps a link record from pointing at an entry that was not stored.
  if (status != NOERROR) return status;
  CDLINK link = {};
  link.Header.Signature = SIG_CD_LINK;
  link.Header.Length = ODSLength(_CDLINK);
  link.LinkID = index;
  if (context->records.empty()) AddParagraph(&context->records);
  Pad(&context->records);
  at = context->records.size();
  context->records.resize(at + link.Header.Length);
  out = &context->records[at];
  ODSWriteMemory(&out, _CDLINK, &link, 1);
  if (Comment && *Comment) AddTextRecords(&context->records, DEFAULT_FONT_ID, Comment, std::strlen(Comment));
  return NOERROR;
}
