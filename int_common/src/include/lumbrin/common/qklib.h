// qklib.h - GUIDs, the random generator, the letter encoding and DES.
//
// A GUID is 16 bytes: machine address (6), creation time (4), a random number
// split in two 16-bit halves, and a second random or serial number; all
// fields in network byte order. The generator is Sedgewick's linear
// congruential one under a process-wide critical section. DES is FIPS 46
// with the bits of every byte numbered from the least significant bit.
#ifndef LUMBRIN_COMMON_QKLIB_H
#define LUMBRIN_COMMON_QKLIB_H

#include <cstddef>
#include <cstdint>

#include "lumbrin/common/lb_string.h"
#include "lumbrin/common/uuid.h"

int qk_createGuid(unsigned char* guid);
int qk_createGuidWithSN(unsigned char* guid, unsigned serial);
int qk_transGuidToString(const unsigned char* guid, char* buffer, size_t size);
int qk_transStringToGuid(unsigned char* guid, const char* text);
int qk_parseGuid(const unsigned char* guid, int* type, unsigned char* address, uint32_t* time, uint16_t* high,
                 uint16_t* low, uint16_t* last);
int qk_getHardwareID(int* type, unsigned char* address);
int qk_hardwareIdType(const unsigned char* address);
int32_t qk_genRandomNo_I4();
uint16_t qk_genRandomNo_U2();
void qk_setRandomSeed(int32_t seed);
// The generator step from a given state (exposed for tests).
uint32_t qk_nextRandom(uint32_t state);
void generateMacFromTime(unsigned char* address);

class CGenUuid {
 public:
  static int CreateUuid(tagLbUuidStruc& uuid);
  static unsigned Hex2Dec(const char* text);
};

class CSimpleEncoder {
 public:
  static int toEncodedString(const unsigned char* bytes, int n, cString& out);
  static int fromEncodedString(const cString& text, char* buffer, int size);
};

// DES with a caller-held key schedule (16 round keys of 48 bits).
struct QkDesSchedule {
  uint64_t roundKeys[16];
};
void qk_des_key_schedule(const unsigned char* key, QkDesSchedule& schedule);
void qk_crypt_with(const QkDesSchedule& schedule, unsigned char* out, const unsigned char* in, int decrypt);
// Module-wide schedule forms of the same.
void des_key(const unsigned char* key);
void qk_crypt(unsigned char* out, const unsigned char* in, int decrypt);
void qk_des(unsigned char* out, const unsigned char* in, const unsigned char* key, int decrypt);

namespace OS {
class QK_CCriticalSection {
 public:
  QK_CCriticalSection();
  ~QK_CCriticalSection();
  QK_CCriticalSection(const QK_CCriticalSection&) = delete;
  QK_CCriticalSection& operator=(const QK_CCriticalSection&) = delete;
  bool Ok() const { return mutex_ != nullptr; }
  int Enter();
  int Leave();

 private:
  void* mutex_;  // pthread mutex on the heap, null when not created
};

class QK_CCriticalSectionSentry {
 public:
  explicit QK_CCriticalSectionSentry(QK_CCriticalSection& section);
  ~QK_CCriticalSectionSentry();

 private:
  QK_CCriticalSection& section_;
  bool entered_;
};
}  // namespace OS

int qk_tc_cs_initial(void** mutex);
int qk_tc_cs_enter(void* mutex);
int qk_tc_cs_leave(void* mutex);
int qk_tc_cs_destroy(void** mutex);

#endif
