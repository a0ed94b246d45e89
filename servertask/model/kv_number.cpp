// kv_number.cpp - reading number and number-range items.
//
// A number range value is a 4-byte RANGE header (list count, range count)
// followed by the list's doubles; only the list entries are read.
#include "KvNumber.h"

STATUS KvNumber::Initialize(NOTEHANDLE note, const char* name, int bindOnly) {
  STATUS status = KvItem::Initialize(note, name, bindOnly);
  if (status != NOERROR) return status;
  if (m_dataType != TYPE_NUMBER) return KV_ERR_WRONG_TYPE;
  m_long = NSFItemGetLong(note, name, 0);
  if (!NSFItemGetNumber(note, name, &m_value)) return KV_ERR_WRONG_TYPE;
  return NOERROR;
}

STATUS KvNumberRange::Initialize(NOTEHANDLE note, const char* name, int bindOnly) {
  STATUS status = KvItem::Initialize(note, name, bindOnly);
  if (status != NOERROR || bindOnly) return status;
  if (m_dataType != TYPE_NUMBER_RANGE) return KV_ERR_WRONG_TYPE;
  m_values.clear();
  RANGE range = {0, 0};
  if (Read(0, sizeof(range), &range) != NOERROR) return NOERROR;
  for (WORD i = 0; i < range.ListEntries; ++i) {
    double value = 0;
    DWORD offset = sizeof(RANGE) + i * sizeof(double);
    if (offset > 0xFFFF || Read(static_cast<WORD>(offset), sizeof(double), &value) != NOERROR) break;
    m_values.push_back(value);
  }
  return NOERROR;
}
