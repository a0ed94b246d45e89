// lb_data.h - typed handles and records of the library's exported interface.
#ifndef LUMBRIN_API_LB_DATA_H
#define LUMBRIN_API_LB_DATA_H

#include <cstdint>

enum LbDataKind : int32_t { LB_DATA_SCAN_OPTION = 1, LB_DATA_FILTER_OPTION = 2 };

struct tagLbData {
  int32_t iKind;  // LbDataKind
  void* pData;    // CLbSScanOption* or tagLbSFilterOption*
};

// Chain of name/value pairs: blocks of 10.
struct tagLbSPairLink {
  const char* pszKeys[10];
  const char* pszValues[10];
  tagLbSPairLink* pNext;
};

// Exported-field record a host passes with a content scan.
struct tagLbSStr2PairLink {
  const char* pszNames[10];
  void* pReserved[10];
  tagLbSPairLink* pPairs[10];
  tagLbSStr2PairLink* pNext;
};

#endif
