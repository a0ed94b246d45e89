// ole_object.cpp - OLE objects of notes: the storage is a "$FILE" object of
// host type HOST_OLE named by the object name; "$OLEOBJINFO" describes it
// with one CDOLEOBJ_INFO record followed by the object name, description
// and field name.
#include <cstring>
#include <string>

#include "attach_internal.h"
#include "notes/attach.h"
#include "notes/compound.h"
#include "notes/nsfitem.h"
#include "notes/osmem.h"
#include "nsfdb_internal.h"

using namespace notes_sa;

namespace {

// Stores OLE objects in a note as two items that belong together by object name: the file object
// with the bytes, and an info item that describes it. InfoValue packs the description through the
// ODS codec, and InfoObjectName reads the name back so that RemoveInfoItems can find the items of
// one object. Attaching writes the object first and its description second; deleting goes in the
// same order. Extracting needs only the object and hands it to the ordinary file extraction.
std::string InfoValue(const std::string& object, const std::string& userType, const std::string& field,
                      const OLE_GUID* classId, WORD displayFormat, DWORD flags) {
  CDOLEOBJ_INFO info = {};
  info.Header.Signature = SIG_CD_OLEOBJ_INFO;
  info.FileObjNameLength = static_cast<WORD>(object.size());
  info.DescriptionNameLength = static_cast<WORD>(userType.size());
  info.FieldNameLength = static_cast<WORD>(field.size());
  if (classId) info.OleObjClass = *classId;
  info.StorageFormat = 1;
  info.DisplayFormat = displayFormat;
  info.Flags = flags;
  info.StorageFormatAppearedIn = 1;
  // Counts the fixed part and the three names, but not the pad byte that may be added below.
  info.Header.Length = static_cast<WORD>(ODSLength(_CDOLEOBJ_INFO) + object.size() + userType.size() + field.size());
  std::string record(ODSLength(_CDOLEOBJ_INFO), '\0');
  // ODSWriteMemory moves the pointer it is given, so it gets this local one.
  void* at = &record[0];
  ODSWriteMemory(&at, _CDOLEOBJ_INFO, &info, 1);
  // The names follow one another without terminators; only the three lengths in the record tell
  // them apart, so this order must match theirs.
  record += object + userType + field;
  // Keeps the record at an even length: 7 bytes of names behind an even fixed part get one zero
  // byte.
  if (record.size() & 1) record.push_back('\0');
  return record;
}

// The object name of a "$OLEOBJINFO" value, empty when it holds none.
std::string InfoObjectName(const std::string& value) {
  // An item value read from the note starts with its two-byte type word, which InfoValue does not
  // write, hence the 2u in each offset below.
  WORD fixed = ODSLength(_CDOLEOBJ_INFO);
  if (value.size() < 2u + fixed) return std::string();
  CDOLEOBJ_INFO info;
  void* at = const_cast<char*>(value.data() + 2);
  ODSReadMemory(&at, _CDOLEOBJ_INFO, &info, 1);
  // The name's length is known only after decoding, so the size is checked a second time before
  // the name is cut out.
  if (info.Header.Signature != SIG_CD_OLEOBJ_INFO || value.size() < 2u + fixed + info.FileObjNameLength) {
    return std::string();
  }
  return value.substr(2u + fixed, info.FileObjNameLength);
}

// Removes the "$OLEOBJINFO" items that describe the object.
void RemoveInfoItems(NOTEHANDLE hNote, const std::string& objectName) {
  auto note = OpenNotes().Get(hNote);
  if (!note) return;
  std::lock_guard<std::recursive_mutex> guard(note->mutex);
  // Runs backwards, so that removing an item does not shift those still to be visited. A damaged
  // value yields an empty name and so never matches a non-empty one.
  for (size_t i = note->items.size(); i-- > 0;) {
    const NoteItem& item = note->items[i];
    if (SameItemName(item.name, ITEM_NAME_OLEOBJINFO) && InfoObjectName(note->ValueOf(item)) == objectName) {
      note->RemoveItemAt(i);
    }
  }
}

}  // namespace

STATUS NSFNoteAttachOLE2Object(NOTEHANDLE hNote, const char* PathName, const char* ObjectName, BOOL,
                               const char* UserType, const char* FieldName, const OLE_GUID* ClassId, WORD DisplayFormat,
                               BOOL, BOOL, DWORD Flags) {
  if (!PathName || !ObjectName || !*ObjectName) return ERR_SA_BAD_ARGUMENT;
  if (!OpenNotes().Get(hNote)) return ERR_SA_INVALID_HANDLE;
  BLOCKID existing;
  // Names must be unique in the note, since deleting and extracting find the object by name alone.
  if (FindObjectByName(hNote, ObjectName, &existing) == NOERROR) return ERR_SA_BAD_ARGUMENT;
  std::string bytes;
  // The file is read before the note is changed, so an unreadable path leaves the note as it was.
  STATUS status = ReadFileBytes(PathName, &bytes);
  if (status != NOERROR) return status;
  status = AppendFileObject(hNote, ITEM_NAME_ATTACHMENT, ObjectName, HOST_OLE, COMPRESS_NONE, bytes);
  if (status != NOERROR) return status;
  // A description can outlive its object when NSFNoteDeleteOLE2Object ran without fRemoveInfoItem;
  // it is dropped here so that the new one stands alone.
  RemoveInfoItems(hNote, ObjectName);
  std::string record =
      InfoValue(ObjectName, UserType ? UserType : "", FieldName ? FieldName : "", ClassId, DisplayFormat, Flags);
  return NSFItemAppend(hNote, 0, ITEM_NAME_OLEOBJINFO, static_cast<WORD>(std::strlen(ITEM_NAME_OLEOBJINFO)),
                       TYPE_COMPOSITE, record.data(), static_cast<DWORD>(record.size()));
}

STATUS NSFNoteDeleteOLE2Object(NOTEHANDLE hNote, const char* ObjectName, BOOL fRemoveInfoItem, void*, DWORD) {
  if (!ObjectName) return ERR_SA_BAD_ARGUMENT;
  BLOCKID item;
  STATUS status = FindObjectByName(hNote, ObjectName, &item);
  if (status != NOERROR) return status;
  status = NSFItemDeleteByBLOCKID(hNote, item);
  // The description goes only once the object is gone, so a failed delete keeps both.
  if (status == NOERROR && fRemoveInfoItem) RemoveInfoItems(hNote, ObjectName);
  return status;
}

// An unknown name returns the status of the look-up, before PathName is used.
STATUS NSFNoteExtractOLE2Object(NOTEHANDLE hNote, const char* ObjectName, const char* PathName,
                                ENCRYPTION_KEY* DecryptionKey, BOOL, DWORD) {
  if (!ObjectName || !PathName) return ERR_SA_BAD_ARGUMENT;
  BLOCKID item;
  STATUS status = FindObjectByName(hNote, ObjectName, &item);
  if (status != NOERROR) return status;
  return NSFNoteExtractFile(hNote, item, PathName, DecryptionKey);
}
