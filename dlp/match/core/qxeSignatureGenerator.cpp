// Process-wide state of the fingerprint generator and its entry points
// (see qxeSignatureGenerator.h).
#include "qxe/qxeSignatureGenerator.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "qxe/qxeLog.h"
#include "qxeSigGenInternal.h"

namespace {

// Keeps one process-wide table and side and passes documents to the generators. A start or level
// change builds its table first and swaps it in under the exclusive lock; text generation holds
// the shared lock until its generator returns, so the table it reads cannot be freed meanwhile.
// The SigGenResult and indexer forms end in the separate-pointer functions, which take the lock
// themselves. The lock is not recursive, so code holding it must not call them.
std::shared_mutex generatorLock;  // generation shared, start/stop exclusive
int side_sig_gen_on = 0;
SigGenTable* sig_gen_table = nullptr;
int top_pick_char_num = 0;
// Starts not yet matched by a shutdown; the last shutdown frees the table.
int startCount = 0;

}  // namespace

uint8_t infoCharIndicator[256];

int startSignatureEngine(int side, int level) {
  if (side != 1 && side != 2) {
    QXE_LOG_ERROR("null", "wrong platform (%d)", side);
    return -3;
  }
  SigGenTable* table = nullptr;
  // Built before locking, so a bad level or failed allocation returns with the running engine
  // untouched.
  const int rc = initSigGenTable(&table, level);
  if (rc != 0) {
    QXE_LOG_ERROR("null", "initSigGenTable fail (%d)", rc);
    return rc;
  }
  std::unique_lock<std::shared_mutex> guard(generatorLock);
  // A repeated start replaces side and level for every user of the engine, not just for the new
  // caller.
  side_sig_gen_on = side;
  for (int b = 0; b < 256; ++b)
    infoCharIndicator[b] = ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b >= 0x80);
  // On the first start this is null, which free accepts.
  freeSigGenTable(sig_gen_table);
  sig_gen_table = table;
  top_pick_char_num = getTopCharNum(table);
  ++startCount;
  // The literals repeat values the rolling generator defines for itself. They are only logged, so
  // a change there has to be copied here by hand.
  QXE_LOG_INFO("null",
               "DLP_PRIME = %d, DLP_BASE = %d, DLP_PIECE_NUMBER = %d, DLP_PIECE_SIZE = %d, DLP_SLIDE_WINDOW = %d", 137,
               8, 8, 1024, 61);
  return 0;
}

int initSignatureEngine(int side, int level) { return startSignatureEngine(side, level); }

int shutdownSignatureEngine() {
  std::unique_lock<std::shared_mutex> guard(generatorLock);
  // After two starts the first shutdown leaves the count at 1 and the table in place; the second
  // frees it. Further shutdowns stay at 0.
  if (startCount > 0) --startCount;
  if (startCount == 0) {
    freeSigGenTable(sig_gen_table);
    sig_gen_table = nullptr;
  }
  return 0;
}

int freeSignatureEngine() { return shutdownSignatureEngine(); }

// Swaps the table and its cached top count only; side, character classes and startCount stay as
// they are.
int setSignatureGenLevel(int level) {
  SigGenTable* table = nullptr;
  const int rc = initSigGenTable(&table, level);
  if (rc != 0) return rc;
  std::unique_lock<std::shared_mutex> guard(generatorLock);
  freeSigGenTable(sig_gen_table);
  sig_gen_table = table;
  top_pick_char_num = getTopCharNum(table);
  return 0;
}

int signatureEngineStarts() {
  std::shared_lock<std::shared_mutex> guard(generatorLock);
  return startCount;
}

int qfluxCompare(const void* a, const void* b) {
  // memcmp orders by unsigned bytes; the result is reduced to -1, 0 or 1. Both pointers must give
  // QXE_SIG_SIZE readable bytes.
  const int c = memcmp(a, b, QXE_SIG_SIZE);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int generateQFluxSignature(const uint8_t* doc, int len, uint8_t** out, int* count, int type, int* normLen) {
  if (out == nullptr || count == nullptr) return -3;
  *out = nullptr;
  *count = 0;
  if (normLen) *normLen = 0;
  // Empty input counts as success with no signatures, not as an error.
  if (len <= 0 || doc == nullptr) {
    QXE_LOG_INFO("null", "docLen (%d) <= 0 || docContent == NULL", len);
    return 0;
  }
  // The binary form uses none of the shared state, so it needs neither the lock nor a started
  // engine, and the normalized length stays 0.
  if (type == QXE_SIG_TYPE_BINARY) return generateBinarySignature(doc, len, out, count);
  std::shared_lock<std::shared_mutex> guard(generatorLock);
  if (sig_gen_table == nullptr) {
    QXE_LOG_ERROR("null", "signature engine not started");
    return -1;
  }
  int normalized = 0;
  const int rc =
      qxeTextSignatures(doc, len, sig_gen_table, side_sig_gen_on, top_pick_char_num, out, count, &normalized);
  if (normLen) *normLen = normalized;
  return rc;
}

namespace {
// Both rolling generators: the same checks and locking, only the hash differs.
int generateRollingSignature(const uint8_t* doc, int len, uint8_t** out, int* count, int type, int* normLen,
                             bool adler) {
  if (out == nullptr || count == nullptr) return -3;
  *out = nullptr;
  *count = 0;
  if (len <= 0 || doc == nullptr) {
    QXE_LOG_INFO("null", "docLen (%d) <= 0 || docContent == NULL", len);
    return 0;
  }
  if (type == QXE_SIG_TYPE_BINARY) return generateBinarySignature(doc, len, out, count);
  // The rolling forms use no table and so do not test for one. Before the first start
  // infoCharIndicator is all zero, the text normalizes to nothing, and the call returns 0 without
  // signatures.
  std::shared_lock<std::shared_mutex> guard(generatorLock);
  // qxeRollingSignatures writes its length output unconditionally; the local lets callers pass a
  // null normLen.
  int normalized = 0;
  const int rc = qxeRollingSignatures(doc, len, side_sig_gen_on, adler, out, count, &normalized);
  if (normLen) *normLen = normalized;
  return rc;
}
}  // namespace

int generateQFluxSignature_KR(const uint8_t* doc, int len, uint8_t** out, int* count, int type, int* normLen) {
  return generateRollingSignature(doc, len, out, count, type, normLen, false);
}

int generateQFluxSignature_Adler(const uint8_t* doc, int len, uint8_t** out, int* count, int type, int* normLen) {
  return generateRollingSignature(doc, len, out, count, type, normLen, true);
}

namespace {

using CountedGenerator = int (*)(const uint8_t*, int, uint8_t**, int*, int, int*);

// Runs a generator of the separate-pointer form into one result.
int generateIntoResult(CountedGenerator generator, const uint8_t* doc, int len, SigGenResult* out, int type) {
  if (out == nullptr) return -3;
  out->signature = nullptr;
  out->sig_num = 0;
  out->norm_len = 0;
  // Zeroed here because the rolling generators leave normLen unwritten for empty or binary input.
  int count = 0, normLen = 0;
  const int rc = generator(doc, len, &out->signature, &count, type, &normLen);
  out->sig_num = static_cast<uint32_t>(count);
  out->norm_len = static_cast<uint32_t>(normLen);
  return rc;
}

}  // namespace

int generateQFluxSignature2(const uint8_t* doc, int len, SigGenResult* out, int type) {
  return generateIntoResult(&generateQFluxSignature, doc, len, out, type);
}

int generateQFluxSignature2_KR(const uint8_t* doc, int len, SigGenResult* out, int type) {
  return generateIntoResult(&generateQFluxSignature_KR, doc, len, out, type);
}

int generateQFluxSignature2_Adler(const uint8_t* doc, int len, SigGenResult* out, int type) {
  return generateIntoResult(&generateQFluxSignature_Adler, doc, len, out, type);
}

// Reports the size in bytes rather than signatures: 3 signatures give 3 * QXE_SIG_SIZE. On failure
// the byte count stays 0 and the generator's code is passed on.
int generateQFluxSgntr4Indexer(const uint8_t* doc, int len, uint8_t** out, uint32_t* byteCount, int* normLen) {
  if (out == nullptr || byteCount == nullptr) return -3;
  SigGenResult sig_gen_ret{};
  const int rc = generateQFluxSignature2(doc, len, &sig_gen_ret, 0);
  *out = sig_gen_ret.signature;
  *byteCount = 0;
  if (normLen) *normLen = static_cast<int>(sig_gen_ret.norm_len);
  if (rc != 0) {
    QXE_LOG_ERROR("null", "generateQFluxSignature2 fail (%d)", rc);
    return rc;
  }
  // Finding no signatures is only logged; the caller gets 0 bytes and a return value of 0.
  if (sig_gen_ret.sig_num == 0 || sig_gen_ret.signature == nullptr)
    QXE_LOG_INFO("null", "sig_gen_ret.sig_num (%d) == 0 || sig_gen_ret.signature == NULL",
                 static_cast<int>(sig_gen_ret.sig_num));
  *byteCount = sig_gen_ret.sig_num * QXE_SIG_SIZE;
  return 0;
}
