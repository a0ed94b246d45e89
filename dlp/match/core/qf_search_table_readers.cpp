// qf_search_table_readers.cpp - the search tables read record by record
// (strong elements, weak signatures, file-id records), their entry counts
// from the file size, and the small signature helpers beside the compare.
#include <cstring>

#include "qxe/qf_search_system.h"
#include "qxe/qxeLog.h"
#include "qxe/qxeUtility.h"

namespace {

// Reads bytes at offset; -5 with the table's own messages on failure.
int32_t readRecords(FILE* file, uint64_t offset, void* out, size_t bytes, const char* seekError,
                    const char* readError) {
  if (file == nullptr || out == nullptr) return -5;
  // Seek and read share the position of the FILE, so two threads must not use one FILE here at the
  // same time.
  if (fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
    QXE_LOG_ERROR("qxe_utility", "%s", seekError);
    return -5;
  }
  // A short read counts as a failure, which is also how an index beyond the end of the table shows
  // up. By then out may be partly overwritten.
  if (bytes != 0 && fread(out, 1, bytes, file) != bytes) {
    QXE_LOG_ERROR("qxe_utility", "%s", readError);
    return -5;
  }
  return 0;
}

}  // namespace

// A strong table element takes 16 bytes. An empty table is an error here, unlike the weak table.
// count is written only on success.
int32_t chk_search_table_ele_num(FILE* file, uint32_t& count) {
  uint64_t size = 0;
  if (file == nullptr || get_file_size(file, &size) != 0) {
    QXE_LOG_ERROR("qxe_utility", "get size of strong search table file fail");
    return -5;
  }
  if (size < 16) {
    QXE_LOG_ERROR("qxe_utility", "Error: no element in strong search table file");
    return -5;
  }
  // Rejects a torn last record and a count that would not fit 32 bits: 48 bytes give 3 elements,
  // 50 bytes fail.
  if (size % 16 != 0 || size / 16 > 0xFFFFFFFFull) {
    QXE_LOG_ERROR("qxe_utility", "strong search table size error");
    return -5;
  }
  count = static_cast<uint32_t>(size / 16);
  return 0;
}

int32_t chk_sig_num_in_weak_search_table(FILE* file, uint32_t* count) {
  uint64_t size = 0;
  if (file == nullptr || count == nullptr || get_file_size(file, &size) != 0) {
    QXE_LOG_ERROR("qxe_utility", "get size of weak search table fail");
    return -5;
  }
  // No weak signatures is a valid state, so the count is 0 and the call succeeds.
  if (size == 0) {
    QXE_LOG_INFO("qxe_utility", "weak search table empty");
    *count = 0;
    return 0;
  }
  if (size < 8) {
    QXE_LOG_ERROR("qxe_utility", "Error: no signature in weak search table");
    return -5;
  }
  if (size % 8 != 0 || size / 8 > 0xFFFFFFFFull) {
    QXE_LOG_ERROR("qxe_utility", "weak search table size error");
    return -5;
  }
  *count = static_cast<uint32_t>(size / 8);
  return 0;
}

// index and count are in elements, so index 3 starts at byte 48. Widening before the
// multiplication keeps large indexes from wrapping at 32 bits. out must hold count elements, and
// the struct must match the 16-byte record.
int32_t get_sig_fid_ele(FILE* file, uint32_t index, uint32_t count, _SearchTableElement* out) {
  return readRecords(file, static_cast<uint64_t>(index) * 16, out, static_cast<size_t>(count) * 16,
                     "fseek strong search table file error", "fread strong search table file error");
}

// Weak records are 8 bytes with nothing between them, so index 3 starts at byte 24.
int32_t get_sig_in_weak_search_table(FILE* file, uint32_t index, unsigned char sig[8]) {
  return readRecords(file, static_cast<uint64_t>(index) * 8, sig, 8, "fseek weak search table error",
                     "fread weak search table error");
}

int32_t get_search_table_ele_num(FILE* file, uint32_t& count) { return chk_search_table_ele_num(file, count); }

int32_t get_sig_num_in_weak_search_table(FILE* file, uint32_t* count) {
  return chk_sig_num_in_weak_search_table(file, count);
}

// File-id records take 8 bytes; an empty file is refused, as with the strong table.
int32_t get_search_table_fid_num(FILE* file, uint32_t& count) {
  uint64_t size = 0;
  if (file == nullptr || get_file_size(file, &size) != 0) {
    QXE_LOG_ERROR("qxe_utility", "get size of file id file fail");
    return -5;
  }
  if (size < 8 || size % 8 != 0 || size / 8 > 0xFFFFFFFFull) {
    QXE_LOG_ERROR("qxe_utility", "file id file size error");
    return -5;
  }
  count = static_cast<uint32_t>(size / 8);
  return 0;
}

bool IsSignatureEqual(const unsigned char* a, const unsigned char* b) { return memcmp(a, b, 8) == 0; }

// Two signatures share a block when their first two bytes agree, which divides them into at most
// 65536 blocks.
bool IsSignatureInSameBlock(const unsigned char* a, const unsigned char* b) { return a[0] == b[0] && a[1] == b[1]; }

bool IsValidSignature(const unsigned char*) { return true; }

void SwapSignature(unsigned char* a, unsigned char* b) {
  unsigned char kept[8];
  memcpy(kept, a, 8);
  // memmove allows a and b to be the same address, in which case the signature stays as it was.
  memmove(a, b, 8);
  memcpy(b, kept, 8);
}

void LogSignature(LogLevel_e, const unsigned char*) {}
