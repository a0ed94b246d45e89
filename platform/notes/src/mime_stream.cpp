// mime_stream.cpp - native MIME tests and the read stream over a note's MIME parts.
//
// The stream is put together when it is opened: the bytes each part holds in
// its item (boundary, headers, body), with a "$FILE" body replaced by the
// object's bytes, or the bytes of the attachment "$IntMailMsgFileName" names.
// It copies the part items; object bytes (tens of megabytes) are read from
// the note's own item when their turn comes, so the note must stay open
// while the stream is read (its items unchanged): a removed object makes the
// read answer MIME_STREAM_IO.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sa_faults_internal.h"
#include "attach_internal.h"
#include "handle_table.h"
#include "mime_internal.h"
#include "notes/mime.h"
#include "notes/nsfitem.h"
#include "notes/ods.h"
#include "notes/osmem.h"
#include "nsfdb_internal.h"
#include "nsfitem_internal.h"

namespace notes_sa {
namespace {

// Literal bytes, or the bytes of an object item of the note.
struct Piece {
  std::string bytes;
  DHANDLE objectItem = NULLHANDLE;
  size_t objectOffset = 0;
  size_t objectSize = 0;
  size_t size() const { return objectItem ? objectSize : bytes.size(); }
};

struct MimeStream {
  std::mutex mutex;  // guards everything below
  std::shared_ptr<OpenNote> note;
  std::vector<Piece> pieces;
  size_t piece = 0;
  size_t offset = 0;
};

Piece Literal(std::string bytes) {
  Piece piece;
  piece.bytes = std::move(bytes);
  return piece;
}

// Copies `length` bytes of an object piece from `at` on; false when the
// item is gone or shorter than it was.
bool CopyObjectBytes(OpenNote* note, const Piece& piece, size_t at, size_t length, char* out) {
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  int index = note->FindItemById(piece.objectItem);
  if (index < 0) return false;
  const NoteItem& item = note->items[static_cast<size_t>(index)];
  const char* value = static_cast<const char*>(OSLockObject(item.value));
  if (!value) return false;
  bool fits = std::min<size_t>(item.value_length, OSMemGetSize(item.value)) >= piece.objectOffset + at + length;
  if (fits) std::memcpy(out, value + piece.objectOffset + at, length);
  OSUnlockObject(item.value);
  return fits;
}

HandleTable<MimeStream>& Streams() {
  static HandleTable<MimeStream> table;
  return table;
}

bool IsMimeField(const std::string& line) {
  return strncasecmp(line.c_str(), "content-", 8) == 0 || strncasecmp(line.c_str(), "mime-version:", 13) == 0;
}

// The MIME fields (MIME-Version, Content-*) of a header section, folded
// lines kept with their field; the closing empty line stays.
std::string MimeFieldsOnly(const std::string& headers) {
  std::string kept;
  bool keeping = false;
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t eol = headers.find('\n', pos);
    size_t next = eol == std::string::npos ? headers.size() : eol + 1;
    std::string line = headers.substr(pos, next - pos);
    bool continuation = line[0] == ' ' || line[0] == '\t';
    bool empty = line == "\r\n" || line == "\n";
    if (empty) {
      kept += line;
    } else {
      if (!continuation) keeping = IsMimeField(line);
      if (keeping) kept += line;
    }
    pos = next;
  }
  return kept;
}

STATUS CollectParts(NOTEHANDLE hNote, const std::string& itemName, bool rfc822Headers,
                    std::vector<Piece>* pieces) {
  std::shared_ptr<OpenNote> note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  std::vector<std::string> values;
  {
    std::lock_guard<std::recursive_mutex> guard(note->mutex);
    for (const NoteItem& item : note->items) {
      if (!SameItemName(item.name, itemName)) continue;
      std::string value = note->ValueOf(item);
      if (TypeOfValue(value) == TYPE_MIME_PART) values.push_back(std::move(value));
    }
  }
  if (values.empty()) return ERR_SA_NO_MIME;
  bool top = true;
  for (const std::string& value : values) {
    MimePartValue part;
    if (!DecodeMimePart(value, &part)) {
      LogDbError("MIME stream: a \"%s\" item is not a MIME part record and its bytes", itemName.c_str());
      return ERR_SA_MIME_PART_CORRUPT;
    }
    pieces->push_back(Literal(part.boundary + (top && !rfc822Headers ? MimeFieldsOnly(part.headers) : part.headers)));
    top = false;
    if (part.BodyInFile()) {
      Piece object;
      DWORD size = 0;
      STATUS status = ObjectLocationByName(hNote, part.body, &object.objectItem, &object.objectOffset, &size);
      if (status != NOERROR) {
        LogDbError("MIME stream: the body object \"%s\" of a MIME part cannot be read", part.body.c_str());
        return ERR(status) == ERR_SA_OLE_NOT_FOUND ? ERR_SA_MIME_OBJECT_MISSING : status;
      }
      object.objectSize = size;
      pieces->push_back(std::move(object));
    } else {
      pieces->push_back(Literal(std::move(part.body)));
    }
  }
  return NOERROR;
}

// The attachment named by "$IntMailMsgFileName" (names compare without case).
STATUS CollectMessageFile(NOTEHANDLE hNote, std::vector<Piece>* pieces) {
  char wanted[MAXPATH] = {0};
  NSFItemGetText(hNote, ITEM_NAME_INT_MAIL_MSG_FILE_NAME, wanted, sizeof wanted);
  if (!wanted[0]) return ERR_SA_NO_MIME;
  std::shared_ptr<OpenNote> note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  std::string stored;
  {
    std::lock_guard<std::recursive_mutex> guard(note->mutex);
    for (const NoteItem& item : note->items) {
      if (!SameItemName(item.name, ITEM_NAME_ATTACHMENT)) continue;
      FILEOBJECT object;
      std::string name;
      if (ParseFileObject(note->ValueOf(item), &object, &name, nullptr) && strcasecmp(name.c_str(), wanted) == 0) {
        stored = name;
        break;
      }
    }
  }
  if (stored.empty()) {
    LogDbError("MIME stream: the message file \"%s\" is not attached", wanted);
    return ERR_SA_MIME_OBJECT_MISSING;
  }
  Piece object;
  DWORD size = 0;
  STATUS status = ObjectLocationByName(hNote, stored, &object.objectItem, &object.objectOffset, &size);
  if (status != NOERROR) return status;
  object.objectSize = size;
  pieces->push_back(std::move(object));
  return NOERROR;
}

bool HasItemOfType(NOTEHANDLE hNote, WORD type) {
  std::shared_ptr<OpenNote> note = OpenNotes().Get(hNote);
  if (!note) return false;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  for (const NoteItem& item : note->items) {
    WORD itemType = TYPE_ERROR;
    if (const void* bytes = OSLockObject(item.value)) {
      std::memcpy(&itemType, bytes, 2);
      OSUnlockObject(item.value);
    }
    if (itemType == type) return true;
  }
  return false;
}

}  // namespace
}  // namespace notes_sa

using namespace notes_sa;

BOOL NSFNoteHasMIMEPart(NOTEHANDLE hNote) { return HasItemOfType(hNote, TYPE_MIME_PART) ? TRUE : FALSE; }

BOOL NSFNoteHasMIME(NOTEHANDLE hNote) {
  if (!OpenNotes().Get(hNote)) return FALSE;
  if (NSFNoteHasMIMEPart(hNote)) return TRUE;
  char flag[8] = {0};
  NSFItemGetText(hNote, ITEM_NAME_NOTE_HAS_NATIVE_MIME, flag, sizeof flag);
  if (std::strcmp(flag, "1") == 0) return TRUE;
  return NSFItemIsPresent(hNote, ITEM_NAME_INT_MAIL_MSG_FILE_NAME,
                          static_cast<WORD>(std::strlen(ITEM_NAME_INT_MAIL_MSG_FILE_NAME)));
}

STATUS MIMEStreamOpen(NOTEHANDLE hNote, const char* ItemName, WORD ItemNameLength, DWORD OpenFlags,
                      HMIMESTREAM* rethStream) {
  {
    STATUS injected = NOERROR;
    if (notes_sa::ShouldFail("MIMEStreamOpen", &injected)) return injected;
  }
  if (!rethStream || !ItemName) return ERR_SA_BAD_ARGUMENT;
  *rethStream = NULLHANDLE;
  if (OpenFlags & MIME_STREAM_OPEN_WRITE) return ERR_SA_NOT_SUPPORTED;
  if (!(OpenFlags & MIME_STREAM_OPEN_READ)) return ERR_SA_BAD_ARGUMENT;
  if (!OpenNotes().Get(hNote)) return ERR_SA_INVALID_HANDLE;
  std::string itemName(ItemName, ItemNameLength == MAXWORD ? std::strlen(ItemName) : ItemNameLength);
  auto stream = std::make_shared<MimeStream>();
  stream->note = OpenNotes().Get(hNote);
  STATUS status = CollectParts(hNote, itemName, (OpenFlags & MIME_STREAM_RFC2822_INCLUDE_HEADERS) != 0,
                               &stream->pieces);
  if (ERR(status) == ERR_SA_NO_MIME) status = CollectMessageFile(hNote, &stream->pieces);
  if (status != NOERROR) return status;
  *rethStream = Streams().Add(std::move(stream));
  return NOERROR;
}

WORD MIMEStreamRead(char* pchData, DWORD* pdwLength, DWORD MaxLength, HMIMESTREAM hStream) {
  {
    STATUS injected = NOERROR;
    if (notes_sa::ShouldFail("MIMEStreamRead", &injected)) {
      if (pdwLength) *pdwLength = 0;
      return MIME_STREAM_IO;
    }
  }
  if (pdwLength) *pdwLength = 0;
  auto stream = Streams().Get(hStream);
  if (!stream || !pchData || !pdwLength) return MIME_STREAM_IO;
  std::lock_guard<std::mutex> guard(stream->mutex);
  DWORD given = 0;
  while (given < MaxLength && stream->piece < stream->pieces.size()) {
    Piece& piece = stream->pieces[stream->piece];
    size_t take = std::min<size_t>(MaxLength - given, piece.size() - stream->offset);
    if (piece.objectItem) {
      if (!CopyObjectBytes(stream->note.get(), piece, stream->offset, take, pchData + given)) {
        LogDbError("MIME stream: a body object was removed from the note while it was read");
        return MIME_STREAM_IO;
      }
    } else {
      std::memcpy(pchData + given, piece.bytes.data() + stream->offset, take);
    }
    given += static_cast<DWORD>(take);
    stream->offset += take;
    if (stream->offset == piece.size()) {
      std::string().swap(piece.bytes);
      ++stream->piece;
      stream->offset = 0;
    }
  }
  *pdwLength = given;
  return given == 0 ? MIME_STREAM_EOS : MIME_STREAM_SUCCESS;
}

void MIMEStreamClose(HMIMESTREAM hStream) { Streams().Remove(hStream); }
