// uuid.h - the filtering library's 16-byte filter identity.
#ifndef LUMBRIN_COMMON_UUID_H
#define LUMBRIN_COMMON_UUID_H

#include <cstdint>

struct tagLbUuidStruc {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

// Field-by-field order (Data1, Data2, Data3, then the bytes unsigned); used
// only to look UUIDs up in maps.
struct LbUuidLess {
  bool operator()(const tagLbUuidStruc& a, const tagLbUuidStruc& b) const;
};

bool lbUuidEqual(const tagLbUuidStruc& a, const tagLbUuidStruc& b);

#endif
