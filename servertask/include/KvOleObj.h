// KvOleObj.h - one embedded OLE object of a note, described by a
// "$OLEOBJINFO" rich-text item, and the collection of a note's OLE objects.
//
// The object reads its names from the CDOLEOBJ_INFO record and extracts,
// replaces or removes the object's storage; each operation first decrypts
// the note (an unencrypted note is fine).
#ifndef SERVERTASK_KVOLEOBJ_H
#define SERVERTASK_KVOLEOBJ_H

#include <vector>

#include "KvRichText.h"
#include "notes/ods.h"

class KvOleObj : public KvRichText {
 public:
  KvOleObj();
  ~KvOleObj() override = default;

  using KvRichText::Initialize;
  // Binds the first item `name` and reads its OLE records; the key and the
  // flag are not used. 0 or 43041.
  STATUS Initialize(NOTEHANDLE note, const char* name, const void* key, int flag);
  // Binds an item found by a walk and reads its OLE records; 0 or 43041.
  STATUS BindInfoItem(NOTEHANDLE note, const char* name, BLOCKID itemBlock);

  STATUS Remove();                       // 0 or 43043
  STATUS Replace(const char* filePath);  // 0 or 43044
  STATUS Extract(const char* filePath);  // 0 or 43042

  const char* GetObjectName() const { return m_objectName; }
  const char* GetDescription() const { return m_description; }
  const char* GetFieldName() const { return m_fieldName; }
  const CDOLEOBJ_INFO& GetInfo() const { return m_info; }

 private:
  STATUS ReadInfoRecords();
  bool Decrypt();

  char m_objectName[256];   // the storage's "$FILE" name
  char m_description[256];  // user type
  char m_fieldName[256];    // rich-text field holding the object
  CDOLEOBJ_INFO m_info;     // native form

  friend STATUS KvOleInfoRecord(char*, WORD, DWORD, void*);
};

class KvOleObjs : public KvItems {
 public:
  KvOleObjs() = default;
  ~KvOleObjs() override = default;

  using KvItems::Initialize;
  STATUS Initialize(NOTEHANDLE note, const char* name, const void* key, int flag);
  size_t GetCount() const { return m_objects.size(); }
  KvOleObj& operator[](size_t i) { return m_objects[i]; }

 private:
  std::vector<KvOleObj> m_objects;
};

#endif  // SERVERTASK_KVOLEOBJ_H
