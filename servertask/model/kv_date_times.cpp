// kv_date_times.cpp - reading time and time-range items.
//
// A time range value is a 4-byte RANGE header, n TIMEDATEs of the list and
// then the TIMEDATE_PAIRs of the ranges; offsets are read with bounds checks
// so that a damaged count never reads past the value.
#include "KvDateTimes.h"

#include <strings.h>

#include "StringPool.h"
#include "notes/timedate.h"

namespace {

// Reads time values from note items into entries that hold either one time or a start and end
// pair. KvDateTimes covers a single time and its text form. KvDateTimeRange turns an item of
// either type into a list of such entries, first the single times and then the pairs. A flag in
// each entry tells which of its two values was set last.
constexpr WORD kTimeTextBuffer = 80;

}  // namespace

KvDateTimes::KvDateTimes() : m_value{{0, 0}}, m_pair{{{0, 0}}, {{0, 0}}}, m_isPair(0) {}

STATUS KvDateTimes::Initialize(NOTEHANDLE note, const char* name, int bindOnly) {
  if (KvItem::Initialize(note, name, bindOnly) != NOERROR) return KV_ERR_TIME_INIT;
  // The posted date is let through whatever its item type, compared without regard to case;
  // NSFItemGetTime then decides whether it can be read as a time.
  bool postedDate = name && strcasecmp(name, KV_MAIL_POSTEDDATE_ITEM) == 0;
  if (m_dataType != TYPE_TIME && !postedDate) return KV_ERR_TIME_INIT;
  if (!NSFItemGetTime(note, name, &m_value)) return KV_ERR_TIME_INIT;
  return NOERROR;
}

STATUS KvDateTimes::GetText(std::string* out) const {
  TFMT format = {TDFMT_FULL, TTFMT_FULL, TZFMT_ALWAYS, TSFMT_DATETIME};
  char buffer[kTimeTextBuffer] = {0};
  WORD length = 0;
  if (ConvertTIMEDATEToText(nullptr, &format, &m_value, buffer, kTimeTextBuffer, &length) != NOERROR)
    return KV_ERR_TIME_TEXT;
  // Uses the returned length, not a terminator. out may be null when only the success of the
  // conversion matters.
  if (out) out->assign(buffer, length);
  return NOERROR;
}

void KvDateTimes::SetSingle(const TIMEDATE& value) {
  m_value = value;
  m_isPair = 0;
}

void KvDateTimes::SetPair(const TIMEDATE_PAIR& pair) {
  m_pair = pair;
  m_isPair = 1;
}

STATUS KvDateTimeRange::Initialize(NOTEHANDLE note, const char* name, int bindOnly) {
  if (KvItem::Initialize(note, name, bindOnly) != NOERROR) return KV_ERR_TIMERANGE_INIT;
  m_entries.clear();
  // A plain time item becomes a list of one entry, so callers can treat both item types alike.
  if (m_dataType == TYPE_TIME) {
    TIMEDATE value;
    if (!NSFItemGetTime(note, name, &value)) return KV_ERR_TIMERANGE_INIT;
    KvDateTimes entry;
    entry.SetSingle(value);
    m_entries.push_back(entry);
    return NOERROR;
  }
  if (m_dataType != TYPE_TIME_RANGE) return KV_ERR_TIMERANGE_INIT;
  RANGE range = {0, 0};
  if (Read(0, sizeof(range), &range) != NOERROR) return KV_ERR_TIMERANGE_INIT;
  DWORD offset = sizeof(RANGE);
  // offset runs on through both loops. With a 4-byte header, 8-byte times and ListEntries 2, the
  // times lie at 4 and 12 and the first pair at 20.
  for (WORD i = 0; i < range.ListEntries; ++i, offset += sizeof(TIMEDATE)) {
    TIMEDATE value;
    // Read takes a 16-bit offset, so a larger one would wrap to the start of the value. A count
    // larger than the data is no error: if 3 times are stated and 2 fit, those 2 are kept and the
    // pairs are not read.
    if (offset > 0xFFFF || Read(static_cast<WORD>(offset), sizeof(value), &value) != NOERROR) return NOERROR;
    KvDateTimes entry;
    entry.SetSingle(value);
    m_entries.push_back(entry);
  }
  for (WORD j = 0; j < range.RangeEntries; ++j, offset += sizeof(TIMEDATE_PAIR)) {
    TIMEDATE_PAIR pair;
    if (offset > 0xFFFF || Read(static_cast<WORD>(offset), sizeof(pair), &pair) != NOERROR) return NOERROR;
    KvDateTimes entry;
    entry.SetPair(pair);
    m_entries.push_back(entry);
  }
  return NOERROR;
}
