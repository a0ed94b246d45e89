// KvItem.h - the typed view of one named item of an open note.
//
// An item object never owns its note or its name: it keeps the caller's note
// handle and name pointer and is valid only while the note stays open and the
// name text stays alive. Objects are created empty and bound through the
// virtual Initialize, the one entry point the configuration tree uses to bind
// values it creates by type. Results are 16-bit status words: 0, a Domino
// status passed through, or one of the document model's codes below.
#ifndef SERVERTASK_KVITEM_H
#define SERVERTASK_KVITEM_H

#include <vector>

#include "notes/global.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"

// The document model's own status words (the others of 43002..43050 belong
// to the mail classes).
constexpr STATUS KV_ERR_NOTE_CLOSE = 43002;
constexpr STATUS KV_ERR_ATTACHMENTS = 43003;
constexpr STATUS KV_ERR_GET_ITEM = 43004;
constexpr STATUS KV_ERR_GET_ITEMS = 43005;
constexpr STATUS KV_ERR_DOCLINK = 43014;
constexpr STATUS KV_ERR_ATTACH_INIT = 43016;
constexpr STATUS KV_ERR_ATTACH_NAME = 43017;
constexpr STATUS KV_ERR_ATTACH_EXTRACT = 43018;
constexpr STATUS KV_ERR_ATTACH_DETACH = 43019;
constexpr STATUS KV_ERR_ATTACH_ATTACH = 43020;
constexpr STATUS KV_ERR_ATTACH_MEM_SMALL = 43021;
constexpr STATUS KV_ERR_ATTACH_MEM = 43022;
constexpr STATUS KV_ERR_TEXTLIST_INIT = 43024;
constexpr STATUS KV_ERR_TEXT_INIT = 43025;
constexpr STATUS KV_ERR_ITEM_INIT = 43026;
constexpr STATUS KV_ERR_ITEM_DESTROY = 43028;
constexpr STATUS KV_ERR_TIMERANGE_INIT = 43030;
constexpr STATUS KV_ERR_RICHTEXT_INIT = 43031;
constexpr STATUS KV_ERR_COMPOUND_CREATE = 43032;
constexpr STATUS KV_ERR_TIME_TEXT = 43033;
constexpr STATUS KV_ERR_TIME_INIT = 43034;
constexpr STATUS KV_ERR_NOTE_DESTROY = 43038;
constexpr STATUS KV_ERR_OLE_INFO = 43041;
constexpr STATUS KV_ERR_OLE_EXTRACT = 43042;
constexpr STATUS KV_ERR_OLE_REMOVE = 43043;
constexpr STATUS KV_ERR_OLE_REPLACE = 43044;
constexpr STATUS KV_ERR_ATTACH_BYTES = 43045;
constexpr STATUS KV_ERR_SIGNER = 43046;
constexpr STATUS KV_ERR_SCRIPT_CLEAN = 43048;
constexpr STATUS KV_ERR_NOTE_SPLIT = 43050;

// KvNumber and KvNumberRange report a value of the wrong data type so.
constexpr STATUS KV_ERR_WRONG_TYPE = 0xFFFF;

class KvItem {
 public:
  KvItem();
  virtual ~KvItem();

  // Binds the object to the first item `name` of `note`. With bindOnly set
  // only the handle and name are kept (for an item about to be created) and
  // nothing is read. 546 when the note holds no such item, 43026 for any
  // other failure of the lookup.
  virtual STATUS Initialize(NOTEHANDLE note, const char* name, int bindOnly);
  // Deletes this item from the note (43028 on failure); the fields stay.
  virtual STATUS Destroy();

  // Copy bytes of the value at `offset` counted after its type word. A range
  // outside the value is refused with ERR_SA_BAD_VALUE_LAYOUT, so a short or
  // damaged value can never be read or written past its end.
  STATUS Read(WORD offset, WORD length, void* destination) const;
  STATUS Write(WORD offset, WORD length, const void* source);

  // Convert one ODS structure between its on-disk form at `offset` (after
  // the type word) and its native form; a structure that would not fit in
  // the value is refused with ERR_SA_BAD_VALUE_LAYOUT.
  STATUS ReadODS(WORD offset, WORD odsType, void* destination) const;
  STATUS WriteODS(WORD offset, WORD odsType, const void* source);

  WORD GetType() const { return m_dataType; }
  int IsType(WORD type) const { return m_dataType == type ? 1 : 0; }
  WORD GetFlags() const { return m_itemFlags; }
  DWORD GetValueLength() const { return m_valueLength; }
  NOTEHANDLE GetNoteHandle() const { return m_note; }
  const char* GetName() const { return m_name; }
  BLOCKID GetItemBlock() const { return m_itemBlock; }
  BLOCKID GetValueBlock() const { return m_valueBlock; }

 protected:
  // Fills the fields from an item block found by the caller (the walk of
  // KvItems); the status of NSFItemQuery.
  STATUS BindBlock(NOTEHANDLE note, const char* name, BLOCKID itemBlock);
  // True when [offset, offset + length) lies inside the value after its
  // type word.
  bool ValueHolds(DWORD offset, DWORD length) const;

  BLOCKID m_itemBlock;   // the item in the note
  BLOCKID m_valueBlock;  // its value, starting with the type word
  WORD m_dataType;       // Domino data type of the value
  WORD m_itemFlags;      // Domino item flags
  DWORD m_valueLength;   // value length including the 2-byte type word
  NOTEHANDLE m_note;     // borrowed: the caller's open note
  const char* m_name;    // borrowed: the caller's item name

  friend class KvItems;
};

// Every item of one name of a note, in note order.
class KvItems {
 public:
  KvItems() = default;
  virtual ~KvItems() = default;

  // A name the note does not hold gives 0 and no elements; a failing walk
  // returns its status and keeps the items collected so far. The flag is
  // not used here (subclasses take their own meaning).
  virtual STATUS Initialize(NOTEHANDLE note, const char* name, int flag);

  size_t GetCount() const { return m_items.size(); }
  KvItem& operator[](size_t index) { return m_items[index]; }
  const KvItem& operator[](size_t index) const { return m_items[index]; }

 protected:
  std::vector<KvItem> m_items;
};

#endif  // SERVERTASK_KVITEM_H
