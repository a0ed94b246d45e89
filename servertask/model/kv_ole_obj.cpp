// kv_ole_obj.cpp - embedded OLE objects: names from the CDOLEOBJ_INFO record
// of a "$OLEOBJINFO" item, and extraction, replacement and removal of the
// object's storage.
#include <cstring>

#include "KvOleObj.h"
#include "notes/attach.h"
#include "notes/compound.h"

namespace {

// Keeps at most 255 bytes and always adds the terminator, so target needs room for 256 bytes. A
// 300-byte name keeps its first 255 bytes and gets its zero at index 255.
void CopyName(char* target, const char* source, size_t length) {
  size_t n = length < 255 ? length : 255;
  std::memcpy(target, source, n);
  target[n] = '\0';
}

}  // namespace

// One record of the item: a CDOLEOBJ_INFO fills the object's names (a later
// one replaces them). Names are read only inside the record's own length.
STATUS KvOleInfoRecord(char* at, WORD signature, DWORD length, void* context) {
  if (signature != SIG_CD_OLEOBJ_INFO) return NOERROR;
  KvOleObj* object = static_cast<KvOleObj*>(context);
  WORD fixed = ODSLength(_CDOLEOBJ_INFO);
  // Records that are too short or of another kind are skipped with NOERROR, because an error
  // status would end the walk over the item's remaining records.
  if (length < fixed) return NOERROR;
  void* in = at;
  ODSReadMemory(&in, _CDOLEOBJ_INFO, &object->m_info, 1);
  const CDOLEOBJ_INFO& info = object->m_info;
  DWORD names = static_cast<DWORD>(info.FileObjNameLength) + info.DescriptionNameLength + info.FieldNameLength;
  // The three lengths come from the record itself, so their sum is compared with what follows the
  // fixed part before a name is copied. The names lie back to back without terminators, which is
  // why p advances by each stored length, even when CopyName kept less.
  if (names > length - fixed) return NOERROR;
  const char* p = at + fixed;
  CopyName(object->m_objectName, p, info.FileObjNameLength);
  p += info.FileObjNameLength;
  CopyName(object->m_description, p, info.DescriptionNameLength);
  p += info.DescriptionNameLength;
  CopyName(object->m_fieldName, p, info.FieldNameLength);
  return NOERROR;
}

KvOleObj::KvOleObj() : m_objectName(), m_description(), m_fieldName(), m_info() {}

// Needs the value block and length that KvRichText::Initialize or BindItemBlock set before. A
// value without a matching record still succeeds and leaves the names as they were.
STATUS KvOleObj::ReadInfoRecords() {
  return EnumCompositeBuffer(m_valueBlock, m_valueLength, KvOleInfoRecord, this) == NOERROR ? NOERROR : KV_ERR_OLE_INFO;
}

STATUS KvOleObj::Initialize(NOTEHANDLE note, const char* name, const void*, int) {
  STATUS status = KvRichText::Initialize(note, name, 0);
  if (status == ERR_ITEM_NOT_FOUND) return status;  // the collection reports "no objects"
  if (status != NOERROR) return KV_ERR_OLE_INFO;
  return ReadInfoRecords();
}

STATUS KvOleObj::BindInfoItem(NOTEHANDLE note, const char* name, BLOCKID itemBlock) {
  if (BindItemBlock(note, name, itemBlock) != NOERROR) return KV_ERR_OLE_INFO;
  return ReadInfoRecords();
}

// A note that was not encrypted counts as decrypted, so the object operations below can call this
// first on any note.
bool KvOleObj::Decrypt() {
  STATUS status = NSFNoteDecrypt(m_note, 0, nullptr);
  return status == NOERROR || ERR(status) == ERR_NOTE_NOT_ENCRYPTED;
}

STATUS KvOleObj::Remove() {
  if (!Decrypt() || NSFNoteDeleteOLE2Object(m_note, m_objectName, 1, nullptr, 0) != NOERROR) {
    return KV_ERR_OLE_REMOVE;
  }
  return NOERROR;
}

// The new storage is attached under the name, description, field, class and flags read from the
// info record, so the records must have been read before. The old object is deleted first, since
// both carry the same object name.
STATUS KvOleObj::Replace(const char* filePath) {
  if (!Decrypt() || NSFNoteDeleteOLE2Object(m_note, m_objectName, 0, nullptr, 0) != NOERROR ||
      NSFNoteAttachOLE2Object(m_note, filePath, m_objectName, 0, m_description, m_fieldName, &m_info.OleObjClass,
                              m_info.DisplayFormat, 0, 0, m_info.Flags) != NOERROR) {
    return KV_ERR_OLE_REPLACE;
  }
  return NOERROR;
}

STATUS KvOleObj::Extract(const char* filePath) {
  if (!Decrypt() || NSFNoteExtractOLE2Object(m_note, m_objectName, filePath, nullptr, 1, 0) != NOERROR) {
    return KV_ERR_OLE_EXTRACT;
  }
  return NOERROR;
}

// The first item is found by name, and each further one of that name by stepping on from the
// previous item's block. When a later item cannot be read, the objects gathered so far stay in the
// collection although an error is returned.
STATUS KvOleObjs::Initialize(NOTEHANDLE note, const char* name, const void* key, int flag) {
  m_objects.clear();
  KvOleObj first;
  STATUS status = first.Initialize(note, name, key, flag);
  if (status == ERR_ITEM_NOT_FOUND) return NOERROR;
  if (status != NOERROR) return status;
  m_objects.push_back(first);
  BLOCKID previous = first.GetItemBlock();
  WORD nameLength = static_cast<WORD>(std::strlen(name));
  while (true) {
    BLOCKID item;
    // Whatever status ends this search, the collection built so far counts as complete.
    if (NSFItemInfoNext(note, previous, name, nameLength, &item, nullptr, nullptr, nullptr) != NOERROR) {
      return NOERROR;
    }
    previous = item;
    KvOleObj object;
    if (object.BindInfoItem(note, name, item) != NOERROR) return KV_ERR_OLE_INFO;
    m_objects.push_back(object);
  }
}
