// compound_internal.h - the CD record walk shared by the rich-text calls.
#ifndef NOTES_SRC_COMPOUND_INTERNAL_H
#define NOTES_SRC_COMPOUND_INTERNAL_H

#include <cstddef>

#include "notes/compound.h"

namespace notes_sa {

struct CdHeader {
  WORD signature;   // whole word, or the low byte of a byte-length record
  DWORD length;     // record length from the header (0 allowed)
  WORD headerSize;  // 2, 4 or 6
};

// False when fewer bytes are left than the header needs.
bool ReadCdHeader(const BYTE* at, size_t left, CdHeader* header);
// Calls routine for every record of records[0..size); ERR_SA_CD_CORRUPT when
// a record runs past the end; a routine's non-zero answer stops the walk.
STATUS WalkRecords(const BYTE* records, size_t size, ActionRoutinePtr routine, void* context);

}  // namespace notes_sa

#endif  // NOTES_SRC_COMPOUND_INTERNAL_H
