// KvTokenManager.h - fills administrator templates ("%SENDER% sent %FILE%")
// with the values of declared tokens.
//
// A caller declares the token names once (Initialize, AddOneToken), then per
// mail or detection sets the values, fills each template with TokenReplace
// and calls CleanValue before the next case. Token names compare ignoring
// ASCII case. The values of RECIPIENTS, SENDER and SERVER are Notes names and
// are shown abbreviated ("A B/X" rather than "CN=A B/O=X"). One manager
// belongs to one thread at a time.
#ifndef SERVERTASK_KVTOKENMANAGER_H
#define SERVERTASK_KVTOKENMANAGER_H

#include <stddef.h>

#include "notes/global.h"
#include "notes/nls.h"

class KvTokenManager {
 public:
  KvTokenManager();
  ~KvTokenManager();
  KvTokenManager(const KvTokenManager&) = delete;
  KvTokenManager& operator=(const KvTokenManager&) = delete;

  // Makes room for count tokens, all free; 0, or -1 when out of memory.
  int Initialize(WORD count, NLS_PINFO cls);
  // Declares a token (a copy of the name) unless it is declared already or
  // the table is full.
  void AddOneToken(const char* name);
  // Stores an owned copy of value (null stores ""); with convert non-zero
  // the value is native text and is converted to LMBCS (at most 1023 bytes).
  // -1 when the name is not declared.
  int SetItem(const char* name, const char* value, int convert);
  // Stores the caller's pointer, which must stay valid until CleanValue or
  // the next setting; -1 when the name is not declared.
  int SetItemPointer(const char* name, char* value);
  // The value, or "" when the name is not declared or has no value.
  const char* GetItemValue(const char* name) const;
  // Forgets every value (owned ones are freed); the names stay.
  void CleanValue();

  // Appends the filled template (and "\r\n" with addCRLF) to the text
  // already in out, by whole LMBCS characters within size bytes; out is
  // always terminated. -1 for a null template. The template is not changed.
  int TokenReplace(char* tmpl, char* out, size_t size, int addCRLF);
  int TokenReplaceEx(const char* tmpl, char* out, size_t size, int addCRLF);
  // When name is one of the abbreviated names, out receives a malloc'd
  // comma list of the abbreviated pieces of value (freed by the caller), or
  // stays null when no piece could be abbreviated; true then. Else false.
  bool ChangeToAbbreviate(char* name, char* value, char*& out);

  WORD GetCount() const { return m_count; }

 private:
  struct TokenEntry {
    char* name;    // owned copy; null while the entry is free
    char* value;   // owned copy or borrowed pointer; null without value
    int borrowed;  // 1 when value belongs to the caller
  };
  static constexpr int kAbbreviateSlots = 20;

  TokenEntry* Find(const char* name) const;
  void SetValue(TokenEntry* entry, char* value, int borrowed);

  TokenEntry* m_entries;  // m_count entries
  WORD m_count;
  NLS_PINFO m_cls;                             // LMBCS table for the final copy
  const char* m_abbreviate[kAbbreviateSlots];  // names shown abbreviated
  int m_abbreviateCount;
};

#endif  // SERVERTASK_KVTOKENMANAGER_H
