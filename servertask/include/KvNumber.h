// KvNumber.h - number and number-range items of an open note.
//
// A value of the wrong data type is reported as KV_ERR_WRONG_TYPE (0xFFFF).
#ifndef SERVERTASK_KVNUMBER_H
#define SERVERTASK_KVNUMBER_H

#include <vector>

#include "KvItem.h"

class KvNumber : public KvItem {
 public:
  // The lookup's status as it is (546 included); 0xFFFF for another type.
  STATUS Initialize(NOTEHANDLE note, const char* name, int bindOnly) override;
  LONG GetLongValue() const { return m_long; }
  double GetValue() const { return m_value; }

 private:
  double m_value = 0;  // the stored double
  LONG m_long = 0;     // the value as Domino's integer read gives it
};

class KvNumberRange : public KvItem {
 public:
  // Reads the list entries (range pairs are ignored); a read that fails
  // ends the list and keeps the entries read before it.
  STATUS Initialize(NOTEHANDLE note, const char* name, int bindOnly) override;
  WORD GetCount() const { return static_cast<WORD>(m_values.size()); }
  const double* operator[](WORD index) const { return &m_values[index]; }

 private:
  std::vector<double> m_values;
};

#endif  // SERVERTASK_KVNUMBER_H
