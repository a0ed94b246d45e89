// kv_mime_parse_memo.cpp - parse statuses kept by the bytes they were
// found for; the bytes compare whole, so a changed body is parsed afresh.
#include "KvMimeParseMemo.h"

#include <string.h>

bool KvMimeParseMemo::Find(const char* bytes, size_t length, int* status) const {
  for (const Entry& entry : m_entries) {
    if (entry.bytes.size() == length && memcmp(entry.bytes.data(), bytes, length) == 0) {
      *status = entry.status;
      return true;
    }
  }
  return false;
}

void KvMimeParseMemo::Keep(const char* bytes, size_t length, int status) {
  int known = 0;
  if (Find(bytes, length, &known)) return;
  if (m_entries.size() >= kEntries) m_entries.erase(m_entries.begin());
  m_entries.push_back(Entry{std::string(bytes, length), status});
}
