// qxeSignatureGenerator.h - document fingerprints of the DLP matching core.
//
// A document is reduced to a set of 8-byte signatures taken around
// characteristic places of its text, so that registered documents and edited
// copies of them can be recognised. Only letters, digits and bytes from 0x80
// up count; the few bytes spread most evenly over the text are picked, and
// around their positions (thinned to the most frequent neighbour contexts)
// 61-byte windows are folded into signatures. Binary content gets a single
// signature from its length and sampled bytes. Results are sorted (unsigned
// byte order) and free of repeats, so the search system can take them as
// they are. The arithmetic (32-bit wrap, moduli) matches the offline indexer
// bit for bit and must not be "cleaned up".
//
// The generator state (side, generation table) is process-wide. Starts are
// counted: every successful start must be matched by one shutdown, and the
// table is released with the last one, so one engine stopping cannot pull
// the table from under another. Generation holds the state shared; start and
// shutdown hold it exclusively.
#ifndef QXE_QXESIGNATUREGENERATOR_H
#define QXE_QXESIGNATUREGENERATOR_H

#include <cstdint>

const int QXE_SIG_SIZE = 8;
const int QXE_SIG_TYPE_BINARY = 20;

struct SigGenTable {
  int level;
  int rows;  // 9
  int lowerKiB[9];
  int upperKiB[9];  // -1: no upper bound
  int top;          // characters picked
  int perCharSide1[9];
  int perCharSide2[9];
};

int startSignatureEngine(int side, int level);  // 0; -3 bad side or level; -4
int initSignatureEngine(int side, int level);
int shutdownSignatureEngine();
int freeSignatureEngine();
int setSignatureGenLevel(int level);
// Starts not yet matched by a shutdown (for tests and logs).
int signatureEngineStarts();

int initSigGenTable(SigGenTable** table, int level);
void freeSigGenTable(SigGenTable* table);
int getSigNumPerChar(const SigGenTable* table, uint32_t normalizedLen, int side);
int getTopCharNum(const SigGenTable* table);

// Signatures of doc: *out receives count * 8 bytes (free()), or null when
// none was made. type 20: the binary signature; otherwise text signatures,
// and *normLen the length of the normalized text. 0 or a negative code.
int generateQFluxSignature(const uint8_t* doc, int len, uint8_t** out, int* count, int type, int* normLen);
// The indexer's form: the signature block, its byte count and normLen.
int generateQFluxSgntr4Indexer(const uint8_t* doc, int len, uint8_t** out, uint32_t* byteCount, int* normLen);
int generateBinarySignature(const uint8_t* doc, int len, uint8_t** out, int* count);

// Rolling-hash variants (no caller in the engine): 61-byte windows whose
// Karp-Rabin or Adler-style hash is divisible by 137 give the signatures;
// the text is cut to the maximum content size first.
int generateQFluxSignature_KR(const uint8_t* doc, int len, uint8_t** out, int* count, int type, int* normLen);
int generateQFluxSignature_Adler(const uint8_t* doc, int len, uint8_t** out, int* count, int type, int* normLen);

// The same generators with the counts inside one result: signature is the
// array (free(), null when none was made), sig_num the signature count and
// norm_len the length of the normalized text.
struct SigGenResult {
  uint8_t* signature;
  uint32_t sig_num;
  uint32_t norm_len;
};
int generateQFluxSignature2(const uint8_t* doc, int len, SigGenResult* out, int type);
int generateQFluxSignature2_KR(const uint8_t* doc, int len, SigGenResult* out, int type);
int generateQFluxSignature2_Adler(const uint8_t* doc, int len, SigGenResult* out, int type);

// Sets the maximum content size of the rolling-hash variants (default 1024).
int* setMaxmiumContentSize(int size);

// Unsigned byte order of two signatures: -1, 0, 1.
int qfluxCompare(const void* a, const void* b);

#endif  // QXE_QXESIGNATUREGENERATOR_H
