// KvText.h - text and text-list items of an open note.
//
// KvText reads a text item as one text (a text list joined with ","), with
// Notes line breaks turned into CR; KvTextList reads the non-empty entries
// of a text or text-list item. Both inherit the borrowing rules of KvItem.
#ifndef SERVERTASK_KVTEXT_H
#define SERVERTASK_KVTEXT_H

#include <string>
#include <vector>

#include "KvItem.h"

class KvText : public KvItem {
 public:
  KvText() = default;
  ~KvText() override;
  KvText(const KvText&) = delete;  // the text buffer is owned
  KvText& operator=(const KvText&) = delete;

  // 43025 when the item is missing, of another type, or its entries (with
  // 2 bytes each added) exceed the 34816-byte text limit.
  STATUS Initialize(NOTEHANDLE note, const char* name, int bindOnly) override;
  // A secret item (KvSecretItem): the clear text of its sealed value; a
  // value still in clear is sealed in the document first. Other types as
  // Initialize.
  STATUS InitializeSecret(NOTEHANDLE note, const char* name);
  // The text read, or the empty string; always 0.
  STATUS GetValue(std::string* out) const;
  WORD GetLength() const { return m_length; }

 private:
  char* m_text = nullptr;  // owned, malloc'd; null until read
  WORD m_length = 0;       // bytes of m_text
};

class KvTextList : public KvItem {
 public:
  // 43024 when the item is missing or not text; empty entries are skipped,
  // so GetCount may be below the stored count.
  STATUS Initialize(NOTEHANDLE note, const char* name, int bindOnly) override;
  STATUS ResetValue(const std::vector<std::string>& values);

  // The number of (non-empty) entries held.
  WORD GetCount() const { return static_cast<WORD>(m_entries.size()); }
  const std::string& operator[](WORD index) const { return m_entries[index]; }
  const std::vector<std::string>& GetEntries() const { return m_entries; }

  // Keeps only entries holding a '.' (database file names, not folders).
  void ClearDir();
  // Sorts in byte order and drops exact duplicates.
  void UniqueStringArray();

 private:
  std::vector<std::string> m_entries;
  // The stored entry count Domino reported, until ResetValue, ClearDir or
  // UniqueStringArray set it to the entries held; it gates those two.
  WORD m_count = 0;
};

#endif  // SERVERTASK_KVTEXT_H
