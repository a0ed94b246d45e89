// Internal: the text signature generator behind generateQFluxSignature.
#ifndef QXE_QXESIGGENINTERNAL_H
#define QXE_QXESIGGENINTERNAL_H

#include <cstdint>
#include <vector>

#include "qxe/qxeSignatureGenerator.h"

extern uint8_t infoCharIndicator[256];  // letters, digits, bytes from 0x80 up

int qxeTextSignatures(const uint8_t* doc, int len, const SigGenTable* table, int side, int top, uint8_t** out,
                      int* count, int* normLen);

// The rolling-hash variants: Adler-style (adler) or Karp-Rabin hash; side 1
// the server form (pieces, evenly spaced picks), side 2 the client form.
int qxeRollingSignatures(const uint8_t* doc, int len, int side, bool adler, uint8_t** out, int* count, int* normLen);

// Sorts the generated signatures (QXE_SIG_SIZE bytes each), drops repeats and
// hands them over in one malloc'd block; none made leaves *out untouched.
int qxeUniqueSignatures(std::vector<uint8_t>& signatures, uint8_t** out, int* count);

#endif  // QXE_QXESIGGENINTERNAL_H
