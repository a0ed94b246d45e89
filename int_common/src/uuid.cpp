// uuid.cpp - ordering and equality of filter UUIDs.
#include "lumbrin/common/uuid.h"

#include <cstring>

// The first differing field decides; Data4 is compared as eight unsigned bytes.
bool LbUuidLess::operator()(const tagLbUuidStruc& a, const tagLbUuidStruc& b) const {
  if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
  if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
  if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
  return memcmp(a.Data4, b.Data4, 8) < 0;
}

// Equal means that neither sorts before the other, which keeps equality and ordering in step.
bool lbUuidEqual(const tagLbUuidStruc& a, const tagLbUuidStruc& b) {
  return !LbUuidLess()(a, b) && !LbUuidLess()(b, a);
}
