// kv_item.cpp - the base item view and the collection of same-named items.
//
// Values are reached through their memory block: the value block of an item
// starts with the 2-byte data type word, and every offset the model uses is
// counted after that word.
#include "KvItem.h"

#include <string.h>

#include "notes/ods.h"
#include "notes/osmem.h"

namespace {

WORD NameLength(const char* name) { return name ? static_cast<WORD>(strlen(name)) : 0; }

}  // namespace

// An unbound view has a null value block, which makes ValueHolds refuse every read and write until
// BindBlock has run.
KvItem::KvItem()
    : m_itemBlock(NULLBLOCKID_INIT),
      m_valueBlock(NULLBLOCKID_INIT),
      m_dataType(0),
      m_itemFlags(0),
      m_valueLength(0),
      m_note(NULLHANDLE),
      m_name(nullptr) {}

KvItem::~KvItem() {}

// Keeps the name pointer without copying it, so the text must outlive the view. With bindOnly no
// item is looked up and the block fields stay as they are.
STATUS KvItem::Initialize(NOTEHANDLE note, const char* name, int bindOnly) {
  m_note = note;
  m_name = name;
  if (bindOnly) return NOERROR;
  BLOCKID itemBlock = NULLBLOCKID_INIT;
  STATUS status = NSFItemInfo(note, name, NameLength(name), &itemBlock, nullptr, nullptr, nullptr);
  // A missing item keeps its own code, because KvItems::Initialize treats it as an empty
  // collection; other failures become KV_ERR_ITEM_INIT.
  if (status != NOERROR) return ERR(status) == ERR_ITEM_NOT_FOUND ? ERR_ITEM_NOT_FOUND : KV_ERR_ITEM_INIT;
  return BindBlock(note, name, itemBlock);
}

STATUS KvItem::BindBlock(NOTEHANDLE note, const char* name, BLOCKID itemBlock) {
  m_note = note;
  m_name = name;
  m_itemBlock = itemBlock;
  return NSFItemQuery(note, itemBlock, nullptr, 0, nullptr, &m_itemFlags, &m_dataType, &m_valueBlock, &m_valueLength);
}

// The fields are not reset, so the view must be bound again before further use.
STATUS KvItem::Destroy() {
  return NSFItemDeleteByBLOCKID(m_note, m_itemBlock) == NOERROR ? NOERROR : KV_ERR_ITEM_DESTROY;
}

// The stored length includes the type word: a length of 10 leaves 8 payload bytes, so offset 6
// takes 2 bytes but not 3. Comparing with payload - offset avoids a sum that could overflow.
bool KvItem::ValueHolds(DWORD offset, DWORD length) const {
  if (ISNULLBLOCKID(m_valueBlock) || m_valueLength < sizeof(WORD)) return false;
  DWORD payload = m_valueLength - sizeof(WORD);
  return offset <= payload && length <= payload - offset;
}

// Copies raw bytes without conversion; ReadODS is the variant for stored structures. The checks
// come before the lock, so no early return leaves the block locked.
STATUS KvItem::Read(WORD offset, WORD length, void* destination) const {
  if (!destination || !ValueHolds(offset, length)) return ERR_SA_BAD_VALUE_LAYOUT;
  const char* value = OSLockBlock(const char, m_valueBlock);
  if (!value) return ERR_SA_INVALID_HANDLE;
  memcpy(destination, value + sizeof(WORD) + offset, length);
  OSUnlockBlock(m_valueBlock);
  return NOERROR;
}

STATUS KvItem::Write(WORD offset, WORD length, const void* source) {
  if (!source || !ValueHolds(offset, length)) return ERR_SA_BAD_VALUE_LAYOUT;
  char* value = OSLockBlock(char, m_valueBlock);
  if (!value) return ERR_SA_INVALID_HANDLE;
  memcpy(value + sizeof(WORD) + offset, source, length);
  OSUnlockBlock(m_valueBlock);
  return NOERROR;
}

STATUS KvItem::ReadODS(WORD offset, WORD odsType, void* destination) const {
  WORD length = ODSLength(odsType);
  // A length of 0 means there is no known size to check against the value, so the type is refused.
  if (!destination || length == 0 || !ValueHolds(offset, length)) return ERR_SA_BAD_VALUE_LAYOUT;
  char* value = OSLockBlock(char, m_valueBlock);
  if (!value) return ERR_SA_INVALID_HANDLE;
  void* position = value + sizeof(WORD) + offset;
  // ODSReadMemory advances the pointer it is given, hence the separate variable.
  ODSReadMemory(&position, odsType, destination, 1);
  OSUnlockBlock(m_valueBlock);
  return NOERROR;
}

// Overwrites in place, so the structure must fit the existing value, which never grows here.
STATUS KvItem::WriteODS(WORD offset, WORD odsType, const void* source) {
  WORD length = ODSLength(odsType);
  if (!source || length == 0 || !ValueHolds(offset, length)) return ERR_SA_BAD_VALUE_LAYOUT;
  char* value = OSLockBlock(char, m_valueBlock);
  if (!value) return ERR_SA_INVALID_HANDLE;
  void* position = value + sizeof(WORD) + offset;
  ODSWriteMemory(&position, odsType, source, 1);
  OSUnlockBlock(m_valueBlock);
  return NOERROR;
}

// No item of that name is a success with an empty collection.
STATUS KvItems::Initialize(NOTEHANDLE note, const char* name, int /*flag*/) {
  m_items.clear();  // binding again starts a new collection
  KvItem first;
  STATUS status = first.Initialize(note, name, 0);
  if (status == ERR_ITEM_NOT_FOUND) return NOERROR;
  if (status != NOERROR) return status;
  m_items.push_back(first);
  BLOCKID previous = first.m_itemBlock;
  for (;;) {
    BLOCKID next = NULLBLOCKID_INIT;
    // The search continues from the block found last, so previous must move on each round or the
    // same item would come back.
    status = NSFItemInfoNext(note, previous, name, NameLength(name), &next, nullptr, nullptr, nullptr);
    if (status != NOERROR) break;
    KvItem item;
    status = item.BindBlock(note, name, next);
    if (status != NOERROR) break;
    m_items.push_back(item);
    previous = next;
  }
  // Running out of items is the normal end. Another error is returned, with the items bound so far
  // still in the collection.
  return ERR(status) == ERR_ITEM_NOT_FOUND ? NOERROR : status;
}
