// qxeTextNormalize.h - the scanned text's copy and normalization in one pass.
//
// A scan first copies the caller's bytes and normalizes the copy in place
// (normalizeUTF8Text, qxeEntityMatch.h). This does both at once: target gets
// exactly what the copy would hold after normalizeUTF8Text, in every
// character mode. In the normal UTF-8 mode, runs of 16 ASCII bytes are
// classified and compacted with vector instructions (printable bytes kept,
// the last separator before a printable byte kept as one space); other bytes
// follow the byte-by-byte rules.
#ifndef QXE_QXETEXTNORMALIZE_H
#define QXE_QXETEXTNORMALIZE_H

#include <cstddef>

// Bytes target needs beyond the source length (vector stores past the end).
const size_t kQxeNormalizeSlack = 32;

// Normalizes length bytes of source into target (length + kQxeNormalizeSlack
// bytes); *outLength gets the normalized length. 0, or -3 on a missing
// argument. source and target must not overlap.
int normalizeUTF8TextCopy(const char* source, int length, char* target, int* outLength);

// Copies length bytes of source into target when normalization behind a
// byte already written (the matcher's placeholder) would leave them as they
// are, in every character mode: printable ASCII and single spaces, the last
// byte not a space. False otherwise, target then partly written. A text
// normalized once is such a text unless it holds other than ASCII.
bool qxeCopyIfNormal(const char* source, int length, char* target);

#endif  // QXE_QXETEXTNORMALIZE_H
