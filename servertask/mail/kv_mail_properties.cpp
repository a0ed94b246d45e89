// kv_mail_properties.cpp - the sizes kept by the state of the scanning mark.
#include "KvMailProperties.h"

#include <utility>

// Answers only with the size kept under the current mark state; otherwise *size stays untouched
// and GetPropertySize measures the mail again.
bool KvMailProperties::FindSize(DWORD* size) const {
  if (!m_keep) return false;
  if (m_mark == Mark::kSet && m_sizeMarkedKnown) {
    *size = m_sizeMarked;
    return true;
  }
  if (m_mark == Mark::kRemoved && m_sizeRemovedKnown) {
    *size = m_sizeRemoved;
    return true;
  }
  return false;
}

void KvMailProperties::KeepSize(DWORD size) {
  // While the mark is neither set nor removed, the size is dropped.
  if (m_mark == Mark::kSet) {
    m_sizeMarked = size;
    m_sizeMarkedKnown = true;
  } else if (m_mark == Mark::kRemoved) {
    m_sizeRemoved = size;
    m_sizeRemovedKnown = true;
  }
}

const KvMailProperties::CharsetReading& KvMailProperties::KeepCharsets(CharsetReading reading) {
  m_charsets = std::move(reading);
  // With m_keep off the reading is still stored, since the returned reference points at it, but it
  // is not marked as known.
  m_charsetsKnown = m_keep;
  return m_charsets;
}
