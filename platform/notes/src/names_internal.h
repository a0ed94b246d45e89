// names_internal.h - switches of the directory look-up for tests.
#ifndef NOTES_SRC_NAMES_INTERNAL_H
#define NOTES_SRC_NAMES_INTERNAL_H

namespace notes_sa {

// With false, NAMELookup2 reads the whole view and compares every document
// on each call instead of using its key index (the reference the index is
// tested against). True by default.
void SetNameLookupIndexed(bool indexed);

}  // namespace notes_sa

#endif  // NOTES_SRC_NAMES_INTERNAL_H
