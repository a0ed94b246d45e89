// attach_file.cpp - file attachments of notes: attach, detach and extract
// "$FILE" objects (layout in attach.h).
//
// The bytes live inside the item's value, after the FILEOBJECT and the
// stored name, so they are saved and read back with the note by the store
// without a side table. A detached object's value is cut after the name.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "sa_faults_internal.h"
#include "attach_internal.h"
#include "notes/attach.h"
#include "notes/nsfitem.h"
#include "notes/osmem.h"
#include "notes/timedate.h"
#include "nsfdb_internal.h"
#include "nsfitem_internal.h"

namespace notes_sa {

// Takes a "$FILE" value apart: a 2-byte type, the FILEOBJECT in its stored form, the name, then
// the file's bytes. It does not ask whether those bytes are there, so a detached object or just
// the head of a value parses as well; HasObjectBytes answers that question. name and dataOffset
// may be null.
bool ParseFileObject(const std::string& value, FILEOBJECT* object, std::string* name, size_t* dataOffset) {
  WORD fixed = ODSLength(_FILEOBJECT);
  // The length is tested first, so the type and the fixed part are read only from a value that has
  // room for them.
  if (value.size() < 2u + fixed || TypeOfValue(value) != TYPE_OBJECT) return false;
  void* at = const_cast<char*>(value.data() + 2);
  ODSReadMemory(&at, _FILEOBJECT, object, 1);
  size_t nameAt = 2u + fixed;
  // FileNameLength comes from the value itself, so it is checked before the name is taken. On this
  // failure *object is already filled in, but name and dataOffset are not.
  if (value.size() < nameAt + object->FileNameLength) return false;
  if (name) name->assign(value, nameAt, object->FileNameLength);
  if (dataOffset) *dataOffset = nameAt + object->FileNameLength;
  return true;
}

// Compares for equality, not just for enough bytes. With dataOffset 60 and FileSize 100 a value of
// 160 bytes is complete, and one cut to 60 is detached. An empty file has FileSize 0, so it passes
// even after a detach.
bool HasObjectBytes(const std::string& value, const FILEOBJECT& object, size_t dataOffset) {
  return value.size() == dataOffset + object.FileSize;
}

// The counterpart of ParseFileObject. FileNameLength and FileSize are written as given, so the
// caller must set them to fit the name and the bytes. AppendFileObject passes empty bytes to get
// only the head.
std::string MakeFileObjectValue(const FILEOBJECT& object, const std::string& name, const std::string& bytes) {
  std::string value(2u + ODSLength(_FILEOBJECT), '\0');
  // Only the low byte of the type is set; the high byte keeps the zero from the fill.
  value[0] = static_cast<char>(TYPE_OBJECT);
  void* at = &value[2];
  ODSWriteMemory(&at, _FILEOBJECT, &object, 1);
  value += name;
  value += bytes;
  return value;
}

// A stream iterator ends quietly at a read error (a directory, a device
// error): the file would be attached cut short, or empty, as a success.
STATUS ReadFileBytes(const char* path, std::string* bytes) {
  if (!path) return ERR_SA_BAD_ARGUMENT;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ERR_SA_FILE_NOT_FOUND;
  // Closes the descriptor on each way out after this point, including an allocation that throws
  // inside the loop.
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  bytes->clear();
  try {
    struct stat st;
    // The size is only a hint to save reallocations. The loop reads until end of file, so a file
    // that grows or shrinks meanwhile is taken as it is read.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes->reserve(static_cast<size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      // A signal that interrupts the read is no error; the same read is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ERR_SA_IO;
      if (n == 0) return NOERROR;
      bytes->append(chunk, static_cast<size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    return ERR_SA_NO_MEMORY;
  }
}

// Replaces the content of an existing file. After ERR_SA_IO the file may hold only the first part
// of the bytes.
STATUS WriteFileBytes(const char* path, const char* bytes, size_t size) {
  if (!path || !*path) return ERR_SA_BAD_ARGUMENT;
  // Never follow a link planted at the target; the file is private.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ERR_SA_IO;
  size_t done = 0;
  // A write may take fewer bytes than asked: of 100 bytes it may take 60, and the next round
  // offers the remaining 40 from that point on.
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n <= 0) {
      close(fd);
      return ERR_SA_IO;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its answer decides the result.
  return close(fd) == 0 ? NOERROR : ERR_SA_IO;
}

// Copies the item's value while holding the note's lock, so the caller can work on it after the
// lock is gone. The item is found by bhItem.pool alone, and its type is not checked here;
// ObjectBytes does that.
STATUS ObjectValueOf(NOTEHANDLE hNote, BLOCKID bhItem, std::string* value) {
  auto note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  int index = note->FindItemById(bhItem.pool);
  if (index < 0) return ERR_ITEM_NOT_FOUND;
  *value = note->ValueOf(note->items[static_cast<size_t>(index)]);
  return NOERROR;
}

// Swaps the value of an existing item and keeps its id, so a BLOCKID the caller holds still finds
// it.
STATUS ReplaceObjectValue(NOTEHANDLE hNote, BLOCKID bhItem, const std::string& value) {
  auto note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  int index = note->FindItemById(bhItem.pool);
  if (index < 0) return ERR_ITEM_NOT_FOUND;
  NoteItem& item = note->items[static_cast<size_t>(index)];
  DHANDLE block = NULLHANDLE;
  // The new block is allocated before the old one is freed: when memory runs out, the item keeps
  // its old value.
  STATUS status = OSMemAlloc(0, static_cast<DWORD>(value.size()), &block);
  if (status != NOERROR) return status;
  std::memcpy(OSLockObject(block), value.data(), value.size());
  OSUnlockObject(block);
  OSMemFree(item.value);
  item.value = block;
  // The length is kept beside the block and must change with it, since ObjectLocationByName
  // measures the value by both.
  item.value_length = static_cast<DWORD>(value.size());
  return NOERROR;
}

STATUS AppendFileObject(NOTEHANDLE hNote, const std::string& itemName, const std::string& wantedName, WORD hostType,
                        WORD compression, const std::string& bytes, std::string* storedName) {
  return AppendFileObject(hNote, itemName, wantedName, hostType, compression, bytes.data(), bytes.size(), storedName);
}

STATUS AppendFileObject(NOTEHANDLE hNote, const std::string& itemName, const std::string& wantedName, WORD hostType,
                        WORD compression, const char* bytes, size_t size, std::string* storedName) {
  auto note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  // Held from the scan to AddItem, so two threads attaching to the same note cannot choose the
  // same number or both find a name free.
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  // The new number is one above the highest in use: objects 1 and 4 give 5, and gaps are not
  // filled. A note without attachments starts at 1.
  DWORD nextRrv = 1;
  bool nameTaken = false;
  for (const NoteItem& item : note->items) {
    if (!SameItemName(item.name, ITEM_NAME_ATTACHMENT)) continue;
    FILEOBJECT other;
    std::string otherName;
    if (!ParseFileObject(note->ValueOf(item), &other, &otherName, nullptr)) continue;
    if (other.Header.RRV >= nextRrv) nextRrv = other.Header.RRV + 1;
    // Unlike item names, stored names are compared exactly, so "A.txt" and "a.txt" can stand side
    // by side.
    if (otherName == wantedName) nameTaken = true;
  }
  std::string name = wantedName;
  // A taken or empty name is replaced by one made from the object's number, such as "ATT00005" for
  // 5. The caller learns the final name through storedName.
  if (nameTaken || name.empty()) {
    char unique[16];
    std::snprintf(unique, sizeof unique, "ATT%05X", static_cast<unsigned>(nextRrv & 0xFFFFF));
    name = unique;
  }
  // The FILEOBJECT keeps the name length in 16 bits and the file size in 32, so anything larger is
  // refused before the casts below could cut it.
  if (name.size() > 0xFFFF || size > 0xFFFFFFFFu) return ERR_SA_BAD_ARGUMENT;
  if (storedName) *storedName = name;
  FILEOBJECT object = {};
  object.Header.ObjectType = OBJECT_FILE;
  object.Header.RRV = nextRrv;
  object.FileNameLength = static_cast<WORD>(name.size());
  object.HostType = hostType;
  object.CompressionType = compression;
  object.FileSize = static_cast<DWORD>(size);
  // Both times are the moment of attaching; the source file's own times are not looked at.
  OSCurrentTIMEDATE(&object.FileCreated);
  object.FileModified = object.FileCreated;
  // The object's head and name, then its bytes copied straight into the item.
  std::string head = MakeFileObjectValue(object, name, std::string());
  return note->AddItem(ITEM_SUMMARY, itemName, head.data(), static_cast<DWORD>(head.size()), bytes,
                       static_cast<DWORD>(size));
}

// Answers with the first "$FILE" item whose stored name matches exactly. A detached object is
// found too, since only its head has to parse.
STATUS FindObjectByName(NOTEHANDLE hNote, const std::string& storedName, BLOCKID* item) {
  auto note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  for (const NoteItem& candidate : note->items) {
    if (!SameItemName(candidate.name, ITEM_NAME_ATTACHMENT)) continue;
    FILEOBJECT object;
    std::string name;
    if (ParseFileObject(note->ValueOf(candidate), &object, &name, nullptr) && name == storedName) {
      item->pool = candidate.item_id;
      item->block = 0;
      return NOERROR;
    }
  }
  return ERR_SA_OLE_NOT_FOUND;
}

// Tells where an object's bytes lie inside its item's value, so that a caller can read them
// without copying the whole value first. The offset holds only while the item is unchanged, so a
// caller that goes on to use it should keep the note locked, as ObjectBytesByName does.
STATUS ObjectLocationByName(NOTEHANDLE hNote, const std::string& storedName, DHANDLE* itemId, size_t* offset,
                            DWORD* size) {
  auto note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  const size_t fixed = 2u + ODSLength(_FILEOBJECT);
  for (const NoteItem& item : note->items) {
    if (!SameItemName(item.name, ITEM_NAME_ATTACHMENT)) continue;
    const char* value = static_cast<const char*>(OSLockObject(item.value));
    if (!value) continue;
    size_t length = std::min<size_t>(item.value_length, OSMemGetSize(item.value));
    FILEOBJECT object;
    std::string name;
    size_t dataOffset = 0;
    // Only the head of the value is copied to parse it.
    bool parsed = length >= fixed && ParseFileObject(std::string(value, std::min(length, fixed + storedName.size())),
                                                     &object, &name, &dataOffset);
    OSUnlockObject(item.value);
    // The head was copied with room for storedName only. Looking for "a.txt" copies 5 bytes of
    // name, so an object named "report.txt" fails to parse and is passed over, which is right
    // because it cannot match. Shorter names parse and are turned down by the comparison.
    if (!parsed || name != storedName || object.FileNameLength != storedName.size()) continue;
    // Judged by the full length of the value, not by the short copy that was parsed.
    if (length != dataOffset + object.FileSize) return ERR_SA_OBJECT_DETACHED;
    *itemId = item.item_id;
    *offset = dataOffset;
    *size = object.FileSize;
    return NOERROR;
  }
  return ERR_SA_OLE_NOT_FOUND;
}

STATUS ObjectBytesByName(NOTEHANDLE hNote, const std::string& storedName, std::string* bytes) {
  auto note = OpenNotes().Get(hNote);
  if (!note) return ERR_SA_INVALID_HANDLE;
  // The lock is recursive because ObjectLocationByName takes it again. Holding it here as well
  // keeps the offset and size true until the bytes are copied.
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  DHANDLE itemId = NULLHANDLE;
  size_t offset = 0;
  DWORD size = 0;
  STATUS status = ObjectLocationByName(hNote, storedName, &itemId, &offset, &size);
  if (status != NOERROR) return status;
  int index = note->FindItemById(itemId);
  if (index < 0) return ERR_SA_OLE_NOT_FOUND;
  const NoteItem& item = note->items[static_cast<size_t>(index)];
  const char* value = static_cast<const char*>(OSLockObject(item.value));
  if (!value) return ERR_SA_INVALID_HANDLE;
  bytes->assign(value + offset, size);
  OSUnlockObject(item.value);
  return NOERROR;
}

}  // namespace notes_sa

using namespace notes_sa;

STATUS NSFNoteAttachMemorySA(NOTEHANDLE hNote, const char* ItemName, const char* StoredName, const void* Bytes,
                             DWORD Length, WORD EncodingType, char* retStoredName, WORD StoredNameSize) {
  // Null Bytes are accepted with Length 0, which attaches an empty file.
  if (!ItemName || (!Bytes && Length)) return ERR_SA_BAD_ARGUMENT;
  std::string stored;
  STATUS status = AppendFileObject(hNote, ItemName, StoredName ? StoredName : "",
                                   static_cast<WORD>(EncodingType & HOST_MASK),
                                   static_cast<WORD>(EncodingType & COMPRESS_MASK), static_cast<const char*>(Bytes),
                                   static_cast<size_t>(Length), &stored);
  if (status != NOERROR) return status;
  if (retStoredName && StoredNameSize) {
    // The terminator needs room too: "ATT00001" takes a buffer of 9. The object is on the note by
    // now, so this status concerns only the copy of its name.
    if (stored.size() >= StoredNameSize) return ERR_SA_BUFFER_TOO_SMALL;
    std::memcpy(retStoredName, stored.c_str(), stored.size() + 1);
  }
  return NOERROR;
}

namespace {

// Cuts at either kind of slash, so both "/tmp/a.txt" and "C:\docs\a.txt" give "a.txt". A path
// ending in a slash gives an empty name, for which AppendFileObject makes one up.
std::string BaseName(const char* path) {
  std::string name = path ? path : "";
  size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The object's bytes, or a status for a non-object or detached item.
STATUS ObjectBytes(NOTEHANDLE hNote, BLOCKID bhItem, std::string* value, size_t* offset, DWORD* size) {
  STATUS status = ObjectValueOf(hNote, bhItem, value);
  if (status != NOERROR) return status;
  FILEOBJECT object;
  // The offset counts from the start of *value, so callers need both to reach the bytes.
  if (!ParseFileObject(*value, &object, nullptr, offset)) return ERR_SA_NOT_AN_OBJECT;
  if (!HasObjectBytes(*value, object, *offset)) return ERR_SA_OBJECT_DETACHED;
  *size = object.FileSize;
  return NOERROR;
}

}  // namespace

STATUS NSFNoteAttachFile(NOTEHANDLE hNote, const char* ItemName, WORD ItemNameLength, const char* PathName,
                         const char* OriginalPathName, WORD EncodingType) {
  {
    STATUS injected = NOERROR;
    if (notes_sa::ShouldFail("NSFNoteAttachFile", &injected)) return injected;
  }
  if (!ItemName || !PathName) return ERR_SA_BAD_ARGUMENT;
  // Spares reading a possibly large file for a bad handle. AppendFileObject looks the handle up
  // again, as the note may be closed in between.
  if (!OpenNotes().Get(hNote)) return ERR_SA_INVALID_HANDLE;
  std::string bytes;
  STATUS status = ReadFileBytes(PathName, &bytes);
  if (status != NOERROR) return status;
  // MAXWORD as the length means that the name is zero-terminated.
  std::string itemName(ItemName, ItemNameLength == MAXWORD ? std::strlen(ItemName) : ItemNameLength);
  // The bytes come from PathName, but the stored name comes from OriginalPathName when there is
  // one, so a temporary copy can be attached under its real name.
  std::string name = BaseName(OriginalPathName && *OriginalPathName ? OriginalPathName : PathName);
  return AppendFileObject(hNote, itemName, name, static_cast<WORD>(EncodingType & HOST_MASK),
                          static_cast<WORD>(EncodingType & COMPRESS_MASK), bytes);
}

STATUS NSFNoteDetachFile(NOTEHANDLE hNote, BLOCKID bhItem) {
  std::string value;
  size_t offset = 0;
  DWORD size = 0;
  STATUS status = ObjectBytes(hNote, bhItem, &value, &offset, &size);
  if (status != NOERROR) return status;
  // The head keeps its FileSize, and this mismatch is what marks the object as detached: a later
  // extract or second detach of a non-empty file answers ERR_SA_OBJECT_DETACHED.
  value.resize(offset);
  return ReplaceObjectValue(hNote, bhItem, value);
}

STATUS NSFNoteExtractFile(NOTEHANDLE hNote, BLOCKID bhItem, const char* FileName, ENCRYPTION_KEY*) {
  std::string value;
  size_t offset = 0;
  DWORD size = 0;
  STATUS status = ObjectBytes(hNote, bhItem, &value, &offset, &size);
  if (status != NOERROR) return status;
  // The target path is checked only in WriteFileBytes, so a problem with the object is reported
  // before a missing file name.
  return WriteFileBytes(FileName, value.data() + offset, size);
}

// Hands out the bytes from a private copy with no note lock held by this function, so a slow
// callback does not block other users of the note. An empty file succeeds without a single call.
STATUS NSFNoteExtractWithCallback(NOTEHANDLE hNote, BLOCKID bhItem, ENCRYPTION_KEY*, WORD,
                                  NOTEEXTRACTCALLBACK pNoteExtractCallback, void* pParam) {
  if (!pNoteExtractCallback) return ERR_SA_BAD_ARGUMENT;
  std::string value;
  size_t offset = 0;
  DWORD size = 0;
  STATUS status = ObjectBytes(hNote, bhItem, &value, &offset, &size);
  if (status != NOERROR) return status;
  const DWORD kPiece = 16384;
  for (DWORD done = 0; done < size;) {
    // The last piece is whatever remains: 40000 bytes arrive as 16384, 16384 and 7232.
    DWORD piece = size - done < kPiece ? size - done : kPiece;
    status = pNoteExtractCallback(reinterpret_cast<const BYTE*>(value.data() + offset + done), piece, pParam);
    // The callback's own status ends the walk and goes back to the caller unchanged.
    if (status != NOERROR) return status;
    done += piece;
  }
  return NOERROR;
}
