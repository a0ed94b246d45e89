// kv_cd_record_head.h - reading the header of one CD record in a walk over
// packed records (a rich-text value, or the data of a simple-action
// hotspot).
//
// A record starts with a 16-bit word: a high byte of 0 means a long header
// (a 32-bit length follows), 0xFF a word header (a 16-bit length follows),
// anything else a byte header whose high byte is the length and low byte the
// signature. The stated length includes the header and may be 0; a walk
// then steps over the header alone. Walks step to even offsets.
#ifndef SERVERTASK_MODEL_KV_CD_RECORD_HEAD_H
#define SERVERTASK_MODEL_KV_CD_RECORD_HEAD_H

#include <cstring>

#include "notes/global.h"

struct KvCdRecordHead {
  WORD signature = 0;
  DWORD length = 0;  // record length as stated, header included (0 allowed)
  DWORD step = 0;    // how far the walk moves before rounding to even

  // Reads the record at `at` with `room` bytes left (at least 2). False when
  // the header or the stated record runs past the end: the walk stops there.
  bool Read(const BYTE* at, DWORD room) {
    WORD word = static_cast<WORD>(at[0] | (at[1] << 8));
    DWORD header = 2;
    signature = word;
    length = 0;
    if ((word >> 8) == 0) {
      if (room < 6) return false;
      std::memcpy(&length, at + 2, 4);
      header = 6;
    } else if ((word >> 8) == 0xFF) {
      if (room < 4) return false;
      WORD shortLength;
      std::memcpy(&shortLength, at + 2, 2);
      length = shortLength;
      header = 4;
    } else {
      length = word >> 8;
      signature = word & 0xFF;
    }
    step = length ? length : header;
    return step <= room;
  }
};

#endif  // SERVERTASK_MODEL_KV_CD_RECORD_HEAD_H
