// mime_stream.cpp - native MIME tests and the read stream over a note's MIME parts.
//
// The stream is put together when it is opened: the bytes each part holds in
// its item (boundary, headers, body), with a "$FILE" body replaced by the
// object's bytes, or the bytes of the attachment "$IntMailMsgFileName" names.
// It copies only boundaries and headers; bodies, in their part items or in
// objects (tens of megabytes either way), are read from the note's own items
// when their turn comes, so a stream costs no more memory than its reader's
// buffer. The note must stay open while the stream is read (its items
// unchanged): a removed item makes the read answer MIME_STREAM_IO.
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
#include "os_internal.h"

namespace notes_sa {
namespace {

// Literal bytes, or a stretch of an item of the note (a part's body, an object).
struct Piece {
  std::string bytes;
  DHANDLE item = NULLHANDLE;
  size_t itemOffset = 0;
  size_t itemSize = 0;
  size_t size() const { return item ? itemSize : bytes.size(); }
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

// Copies `length` bytes of an item piece from `at` on; false when the item
// is gone or shorter than it was.
bool CopyItemBytes(OpenNote* note, const Piece& piece, size_t at, size_t length, char* out) {
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  int index = note->FindItemById(piece.item);
  if (index < 0) return false;
  const NoteItem& item = note->items[static_cast<size_t>(index)];
  const char* value = static_cast<const char*>(OSLockObject(item.value));
  if (!value) return false;
  bool fits = std::min<size_t>(item.value_length, OSMemGetSize(item.value)) >= piece.itemOffset + at + length;
  if (fits) std::memcpy(out, value + piece.itemOffset + at, length);
  OSUnlockObject(item.value);
  return fits;
}

// The length of the header section at the start of an object piece, up to
// and including its empty line (0 when the object holds none).
size_t ObjectHeaderLength(OpenNote* note, const Piece& object) {
  std::string seen;
  const size_t kChunk = 65536;
  for (size_t at = 0; at < object.itemSize;) {
    size_t take = std::min(kChunk, object.itemSize - at);
    size_t keep = seen.size();
    seen.resize(keep + take);
    if (!CopyItemBytes(note, object, at, take, &seen[keep])) return 0;
    if (seen.compare(0, 2, "\r\n") == 0) return 2;
    size_t blank = seen.find("\r\n\r\n", keep >= 3 ? keep - 3 : 0);
    if (blank != std::string::npos) return blank + 4;
    at += take;
  }
  return 0;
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

// A MIME part item of the note: boundary and headers decoded, the body
// left in the item (for a body in an object, body holds the object's name).
struct PartItem {
  MimePartValue part;
  DHANDLE item = NULLHANDLE;
  size_t bodyAt = 0;
  size_t bodySize = 0;
};

STATUS CollectParts(NOTEHANDLE hNote, const std::string& itemName, bool rfc822Headers, std::vector<Piece>* pieces) {
  std::shared_ptr<OpenNote> note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  std::vector<PartItem> parts;
  bool corrupt = false;
  {
    std::lock_guard<std::recursive_mutex> guard(note->mutex);
    for (const NoteItem& item : note->items) {
      if (!SameItemName(item.name, itemName)) continue;
      std::string value = note->ValueOf(item);  // one part: at most 64 KB
      if (TypeOfValue(value) != TYPE_MIME_PART) continue;
      PartItem entry;
      entry.item = item.item_id;
      if (!DecodeMimePartHead(value.data(), value.size(), &entry.part, &entry.bodyAt)) {
        corrupt = true;
        break;
      }
      entry.bodySize = value.size() - entry.bodyAt;
      if (entry.part.BodyInFile()) entry.part.body.assign(value, entry.bodyAt, std::string::npos);
      parts.push_back(std::move(entry));
    }
  }
  if (corrupt) {
    LogDbError("MIME stream: a \"%s\" item is not a MIME part record and its bytes", itemName.c_str());
    return ERR_SA_MIME_PART_CORRUPT;
  }
  if (parts.empty()) return ERR_SA_NO_MIME;
  bool top = true;
  for (PartItem& entry : parts) {
    MimePartValue& part = entry.part;
    const bool onlyMimeFields = top && !rfc822Headers;
    pieces->push_back(Literal(part.boundary + (onlyMimeFields ? MimeFieldsOnly(part.headers) : part.headers)));
    top = false;
    Piece body;
    if (part.BodyInFile()) {
      DWORD size = 0;
      STATUS status = ObjectLocationByName(hNote, part.body, &body.item, &body.itemOffset, &size);
      if (status != NOERROR) {
        LogDbError("MIME stream: the body object \"%s\" of a MIME part cannot be read", part.body.c_str());
        return ERR(status) == ERR_SA_OLE_NOT_FOUND ? ERR_SA_MIME_OBJECT_MISSING : status;
      }
      body.itemSize = size;
      // A header section too large for the item leads the object: the
      // MIME fields are kept of it as of headers in the item.
      if (onlyMimeFields && (part.header.dwFlags & MIME_PART_HAS_HEADERS) && part.header.wHeadersLen == 0) {
        size_t headerLength = ObjectHeaderLength(note.get(), body);
        if (headerLength > 0) {
          std::string headers(headerLength, '\0');
          if (!CopyItemBytes(note.get(), body, 0, headerLength, &headers[0])) return ERR_SA_MIME_PART_CORRUPT;
          pieces->push_back(Literal(MimeFieldsOnly(headers)));
          body.itemOffset += headerLength;
          body.itemSize -= headerLength;
        }
      }
    } else {
      body.item = entry.item;
      body.itemOffset = entry.bodyAt;
      body.itemSize = entry.bodySize;
    }
    if (body.itemSize > 0) pieces->push_back(std::move(body));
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
  STATUS status = ObjectLocationByName(hNote, stored, &object.item, &object.itemOffset, &size);
  if (status != NOERROR) return status;
  object.itemSize = size;
  pieces->push_back(std::move(object));
  return NOERROR;
}

bool HasItemOfType(NOTEHANDLE hNote, WORD type) {
  std::shared_ptr<OpenNote> note = OpenNotes().Get(hNote);
  if (!note) return false;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  for (const NoteItem& item : note->items) {
    WORD itemType = TYPE_ERROR;
    if (CopyBlockStart(item.value, &itemType, sizeof itemType) && itemType == type) return true;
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
  STATUS status =
      CollectParts(hNote, itemName, (OpenFlags & MIME_STREAM_RFC2822_INCLUDE_HEADERS) != 0, &stream->pieces);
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
    if (piece.item) {
      if (!CopyItemBytes(stream->note.get(), piece, stream->offset, take, pchData + given)) {
        LogDbError("MIME stream: a body item or object was removed from the note while it was read");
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
