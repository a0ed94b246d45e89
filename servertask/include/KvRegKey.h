// KvRegKey.h - the configuration tree: keys with named typed values and
// named subkeys, built once by the loader and read through deep copies.
//
// A value holds one reference to a typed item object of the document model
// (KvItemRef); deep copies share those item objects, so a copy never reads a
// Notes item again. Reference counts change only under KvItemRef::m_lock.
// Every operation answers a 16-bit result code (0 or 49001-49007 below).
#ifndef SERVERTASK_KVREGKEY_H
#define SERVERTASK_KVREGKEY_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "KvRWLock.h"
#include "notes/global.h"
#include "notes/nsfdb.h"

class KvItem;

constexpr uint16_t KV_REG_ERR_NO_SUBKEY = 49001;
constexpr uint16_t KV_REG_ERR_SUBKEY_BUFFER = 49002;
constexpr uint16_t KV_REG_ERR_NO_VALUE = 49003;
constexpr uint16_t KV_REG_ERR_VALUE_NAME_BUFFER = 49004;
constexpr uint16_t KV_REG_ERR_VALUE_BUFFER = 49005;
constexpr uint16_t KV_REG_ERR_TYPE = 49006;
constexpr uint16_t KV_REG_ERR_READ_ITEM = 49007;

// Value kinds.
constexpr uint32_t KV_REG_TEXT = 1;
constexpr uint32_t KV_REG_TEXTLIST = 2;
constexpr uint32_t KV_REG_NUMBER = 3;
constexpr uint32_t KV_REG_NUMBERRANGE = 4;
constexpr uint32_t KV_REG_TIME = 5;
constexpr uint32_t KV_REG_TIMERANGE = 6;
constexpr uint32_t KV_REG_RICHTEXT = 7;

// Reference-counted holder of one item object (owned; deleted with the last
// reference).
class KvItemRef {
 public:
  explicit KvItemRef(KvItem* item) : m_count(1), m_item(item) {}
  void IncReference();
  void DecReference();  // may delete this
  // One more / one less reference on each of the items, under one writer
  // hold of m_lock for them all (an item listed twice counts twice): a
  // whole tree is copied or freed with one hold, not one per value, so
  // threads copying their trees at once do not queue value by value.
  // DropAll deletes the items whose count reached 0.
  static void ShareAll(const std::vector<KvItemRef*>& items);
  static void DropAll(const std::vector<KvItemRef*>& items);
  KvItem* GetValue() const { return m_item; }
  int32_t Count() const;  // for tests and diagnostics

  static kv_LOG_CRWLock m_lock;  // serialises every count change

 private:
  ~KvItemRef();
  int32_t m_count;
  KvItem* m_item;
};

class KvRegValue {
 public:
  // Reads the item of that name of the open note as the given kind; the
  // value is complete only when that succeeded.
  KvRegValue(const char* name, uint32_t kind, NOTEHANDLE note, const char* itemName);
  // Shares the source's item (one more reference).
  explicit KvRegValue(const KvRegValue* source);
  // Shares the source's item, the reference left to the caller: the item
  // is added to `shared`, whose references the caller takes (ShareAll).
  KvRegValue(const KvRegValue* source, std::vector<KvItemRef*>* shared);
  ~KvRegValue();
  KvRegValue(const KvRegValue&) = delete;
  KvRegValue& operator=(const KvRegValue&) = delete;

  char* name = nullptr;     // owned
  uint32_t nameLength = 0;  // terminator included
  KvItemRef* item = nullptr;
  uint32_t kind = 0;
  uint32_t dataLength = 0;
  uint32_t complete = 0;
};

class KvRegKey;

class KvRegSubkey {
 public:
  KvRegSubkey(const char* name, KvRegKey* key);     // takes the key
  explicit KvRegSubkey(const KvRegSubkey* source);  // deep copy
  // Deep copy whose items' references are left to the caller (`shared`).
  KvRegSubkey(const KvRegSubkey* source, std::vector<KvItemRef*>* shared);
  ~KvRegSubkey();
  KvRegSubkey(const KvRegSubkey&) = delete;
  KvRegSubkey& operator=(const KvRegSubkey&) = delete;

  char* name = nullptr;     // owned
  uint32_t nameLength = 0;  // terminator included
  KvRegKey* key = nullptr;  // owned
};

class KvRegKey {
 public:
  KvRegKey();                                    // a root "/"
  KvRegKey(const char* path, KvRegKey* parent);  // used by CreateKey
  explicit KvRegKey(const KvRegKey* source);     // deep copy, no parent
  // Deep copy whose items' references are left to the caller (`shared`).
  KvRegKey(const KvRegKey* source, std::vector<KvItemRef*>* shared);
  ~KvRegKey();  // drops the references of the whole tree below at once
  KvRegKey(const KvRegKey&) = delete;
  KvRegKey& operator=(const KvRegKey&) = delete;

  uint16_t CreateKey(const char* name, KvRegKey** outKey);
  uint16_t GetSubkey(const char* path, KvRegKey** outKey) const;
  uint16_t EnumSubkey(uint32_t index, char* buffer, uint32_t bufferSize, uint32_t* outLength) const;
  uint16_t QuerySubkeyInfo(uint32_t* count, uint32_t* longestName) const;
  uint16_t QueryValueInfo(uint32_t* count, uint32_t* longestName, uint32_t* largestData) const;
  uint16_t GetValue(const char* name, void* buffer, uint32_t kind, uint32_t bufferSize, uint32_t* outLength) const;
  uint16_t SetValue(const char* name, uint32_t kind, NOTEHANDLE note, const char* itemName);

  void DumpRegKeyTree(const char* filePath) const;
  void DumpLevel(int depth, FILE* stream) const;
  static void DumpNSpace(int count, FILE* stream);

  const char* GetPath() const { return m_path; }
  KvRegKey* GetParent() const { return m_parent; }
  size_t ValueCount() const { return m_values.size(); }
  size_t SubkeyCount() const { return m_subkeys.size(); }
  const std::vector<KvRegValue*>& Values() const { return m_values; }
  const std::vector<KvRegSubkey*>& Subkeys() const { return m_subkeys; }

  std::string m_strDLPTemplateNames;  // names of the templates a DLP filter key uses

 private:
  void _copyFrom(const KvRegKey* source, std::vector<KvItemRef*>* shared);
  // Takes the items out of every value of this key and the keys below
  // (their references now the caller's, in `items`).
  void _takeItems(std::vector<KvItemRef*>* items);

  char* m_path;                         // owned, except the root's separator
  uint32_t m_pathLength;                // bytes incl. terminator
  KvRegKey* m_parent;                   // null for roots and copies
  std::vector<KvRegValue*> m_values;    // owned, insertion order
  std::vector<KvRegSubkey*> m_subkeys;  // owned, insertion order
  uint32_t m_longestSubkeyName = 0;
  uint32_t m_longestValueName = 0;
  uint32_t m_largestValueData = 0;
};

#endif  // SERVERTASK_KVREGKEY_H
