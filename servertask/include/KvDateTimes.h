// KvDateTimes.h - time and time-range items of an open note.
//
// KvDateTimes holds one time or one pair; KvDateTimeRange holds every entry
// of a time or time-range item, single times first, pairs after them.
#ifndef SERVERTASK_KVDATETIMES_H
#define SERVERTASK_KVDATETIMES_H

#include <string>
#include <vector>

#include "KvItem.h"

class KvDateTimes : public KvItem {
 public:
  KvDateTimes();
  // 43034 when the item is missing, not a time (the item "PostedDate" is
  // accepted whatever its type), or no time can be read.
  STATUS Initialize(NOTEHANDLE note, const char* name, int bindOnly) override;

  TIMEDATE GetValue() const { return m_value; }
  TIMEDATE_PAIR GetPairValue() const { return m_pair; }
  int IsPairValue() const { return m_isPair; }
  // Full date, full time, zone always; 43033 when the conversion fails.
  STATUS GetText(std::string* out) const;

  // Used by KvDateTimeRange to hold one of its entries.
  void SetSingle(const TIMEDATE& value);
  void SetPair(const TIMEDATE_PAIR& pair);

 private:
  TIMEDATE m_value;      // a single time
  TIMEDATE_PAIR m_pair;  // a pair, when m_isPair is 1
  int m_isPair;          // 0 single value, 1 pair
};

class KvDateTimeRange : public KvItem {
 public:
  // 43030 when the item is missing or not a time; a failing entry read ends
  // the reading with the entries read so far and the result 0.
  STATUS Initialize(NOTEHANDLE note, const char* name, int bindOnly) override;
  WORD GetCount() const { return static_cast<WORD>(m_entries.size()); }
  const KvDateTimes& operator[](WORD index) const { return m_entries[index]; }

 private:
  std::vector<KvDateTimes> m_entries;
};

#endif  // SERVERTASK_KVDATETIMES_H
