// lb_data.h - typed handles and records of the library's exported interface.
#ifndef LUMBRIN_API_LB_DATA_H
#define LUMBRIN_API_LB_DATA_H

#include <cstdint>

enum LbDataKind : int32_t { LB_DATA_SCAN_OPTION = 1, LB_DATA_FILTER_OPTION = 2, LB_DATA_SCAN_SECTION = 4 };

struct tagLbData {
  int32_t iKind;  // LbDataKind
  void* pData;    // CLbSScanOption*, tagLbSFilterOption* or CClassifyInfo*
};

// Chain of name/value pairs: blocks of 10.
struct tagLbSPairLink {
  const char* pszKeys[10];
  const char* pszValues[10];
  tagLbSPairLink* pNext;
};

// Header-field list a host passes with a scanned part: per slot a field
// name, its value and its parameter list (null when it has none).
struct tagLbSStr2PairLink {
  const char* pszNames[10];
  const char* pszValues[10];
  tagLbSPairLink* pPairs[10];
  tagLbSStr2PairLink* pNext;
};
typedef tagLbSStr2PairLink LbSAttachExportField;
typedef tagLbSPairLink LbSScanResultDetail;

#endif
