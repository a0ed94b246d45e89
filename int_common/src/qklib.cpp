// qklib.cpp - GUIDs from the machine address, the time and a locked linear
// congruential generator; the letter encoding of bytes; DES.
//
// DES here is FIPS 46 with the bits of every byte numbered from the least
// significant bit. We get that by reversing the bit order of each byte of
// key, input and output around a textbook (most significant bit first) DES.
#include "lumbrin/common/qklib.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace {
// Builds 16-byte GUIDs, turns them into text and back, encodes bytes as letters, runs DES on
// single blocks and wraps pthread mutexes behind small result codes. A GUID is laid out by
// fillGuid, and the parsing, printing and UUID functions rely on the same offsets. Random draws
// share one state, which is read and changed under the section returned here. DES needs a key
// schedule before a block is processed: des_key and qk_crypt share a module-wide one, while
// qk_des_key_schedule and qk_crypt_with use one supplied by the caller.
OS::QK_CCriticalSection& generatorSection() {
  static OS::QK_CCriticalSection section;
  return section;
}
// g_state and g_seeded belong together. While the flag is false the next draw seeds the state, so
// code that sets the state must set the flag in the same locked scope.
uint32_t g_state = 0;
bool g_seeded = false;

// Mixes thread and process id into a number below 1000000, so that generators started in the same
// second by different processes tend to get different seeds.
uint32_t uniqueId() {
  uint64_t tid = static_cast<uint64_t>(pthread_self());
  return static_cast<uint32_t>((tid + static_cast<uint64_t>(getpid()) * 1000u) % 1000000u);
}

// Seeds on the first draw unless qk_setRandomSeed came earlier, then advances the state once. The
// value returned is the new state itself, which qk_nextRandom keeps below 100000000.
uint32_t drawLocked() {
  OS::QK_CCriticalSectionSentry sentry(generatorSection());
  if (!g_seeded) {
    g_state = static_cast<uint32_t>(time(nullptr)) + 7u * uniqueId();
    g_seeded = true;
  }
  g_state = qk_nextRandom(g_state);
  return g_state;
}

// Stores the value high byte first, so 0x1234 becomes the bytes 12 34. Copying with memcpy lets p
// be unaligned, as it may be inside a byte array.
void putU16(unsigned char* p, uint16_t v) {
  uint16_t n = htons(v);
  memcpy(p, &n, 2);
}
void putU32(unsigned char* p, uint32_t v) {
  uint32_t n = htonl(v);
  memcpy(p, &n, 4);
}
uint16_t getU16(const unsigned char* p) {
  uint16_t n;
  memcpy(&n, p, 2);
  return ntohs(n);
}
uint32_t getU32(const unsigned char* p) {
  uint32_t n;
  memcpy(&n, p, 4);
  return ntohl(n);
}

bool readInterfaceAddress(unsigned char* address) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  char buffer[1024];
  struct ifconf conf;
  // On input ifc_len is the room in the buffer. The ioctl replaces it with the number of bytes
  // filled, from which the entry count is computed.
  conf.ifc_len = sizeof buffer;
  conf.ifc_buf = buffer;
  bool found = false;
  if (ioctl(s, SIOCGIFCONF, &conf) == 0) {
    int count = conf.ifc_len / static_cast<int>(sizeof(struct ifreq));
    struct ifreq* entries = reinterpret_cast<struct ifreq*>(buffer);
    for (int i = 0; i < count; ++i) {
      struct ifreq req;
      memset(&req, 0, sizeof req);
      // The name selects the interface for both later ioctls. Each of them overwrites the same
      // union behind the name, so the flags must be tested before the hardware address is asked
      // for.
      memcpy(req.ifr_name, entries[i].ifr_name, IFNAMSIZ);
      // A failed flag query ends the search rather than moving to the next entry, and the caller
      // then gets false.
      if (ioctl(s, SIOCGIFFLAGS, &req) != 0) break;
      // Loopback and point-to-point interfaces are passed over, since they have no hardware
      // address fit to identify the machine.
      if (req.ifr_flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) continue;
      if (ioctl(s, SIOCGIFHWADDR, &req) == 0) {
        static const unsigned char zero[6] = {0, 0, 0, 0, 0, 0};
        // An all-zero address counts as no address, and address is then left untouched.
        if (memcmp(req.ifr_hwaddr.sa_data, zero, 6) != 0) {
          memcpy(address, req.ifr_hwaddr.sa_data, 6);
          found = true;
        }
      }
      break;  // only the first usable interface counts
    }
  }
  close(s);
  return found;
}

int hexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Byte layout: 0-5 hardware address, 6-9 time in seconds, 10-11 and 12-13 the upper and lower half
// of one draw, 14-15 the serial or a second draw. Numbers are stored in network order. A draw of
// 12345678 gives 188 in the upper half and 24910 in the lower.
int fillGuid(unsigned char* guid, bool withSerial, unsigned serial) {
  if (!guid) return 0;
  int type = 0;
  qk_getHardwareID(&type, guid);
  putU32(guid + 6, static_cast<uint32_t>(time(nullptr)));
  uint32_t r = drawLocked();
  putU16(guid + 10, static_cast<uint16_t>(r / 65536u));
  putU16(guid + 12, static_cast<uint16_t>(r % 65536u));
  // Only the low 16 bits of a serial fit, so 65537 is stored as 1. Without a serial the generator
  // is drawn again under a separate lock, so another thread's draw may fall between the two.
  putU16(guid + 14,
         withSerial ? static_cast<uint16_t>(serial & 0xffffu) : static_cast<uint16_t>(drawLocked() % 65536u));
  return 1;
}
}  // namespace

// Computes (a * 31415821 + 1) mod 100000000 in 32-bit arithmetic by splitting both factors into
// four-digit halves. The product of the two upper halves is a multiple of 100000000 and can be
// dropped. For a = 12345678 the halves are 1234 and 5678, the cross sum 25017712 keeps 7712, and
// 77120000 + 33051638 reduces to 10171638, so the result is 10171639.
uint32_t qk_nextRandom(uint32_t a) {
  const uint32_t b = 31415821u, m1 = 10000u;
  uint32_t a0 = a % m1, a1 = a / m1, b0 = b % m1, b1 = b / m1;
  // The inner modulo is what prevents overflow: the cross sum is cut to four digits before it is
  // scaled by 10000. Even a full 32-bit seed, where a1 reaches 429496, stays within range.
  uint32_t product = (((a0 * b1 + a1 * b0) % m1) * m1 + a0 * b0) % 100000000u;
  return (product + 1u) % 100000000u;
}

int32_t qk_genRandomNo_I4() { return static_cast<int32_t>(drawLocked()); }
uint16_t qk_genRandomNo_U2() { return static_cast<uint16_t>(drawLocked() % 65536u); }

// A positive seed gives a repeatable sequence. Zero or a negative one seeds from the clock and the
// process and thread ids, as the first draw would.
void qk_setRandomSeed(int32_t seed) {
  OS::QK_CCriticalSectionSentry sentry(generatorSection());
  g_state = seed > 0 ? static_cast<uint32_t>(seed) : static_cast<uint32_t>(time(nullptr)) + 7u * uniqueId();
  // Without this the next draw would seed again and discard the state just set.
  g_seeded = true;
}

// Fills all six bytes from the generator and then overwrites the first two with a marker, so four
// random bytes remain and qk_hardwareIdType reports 3.
void generateMacFromTime(unsigned char* address) {
  for (int i = 0; i < 3; ++i) putU16(address + 2 * i, qk_genRandomNo_U2());
  address[0] = 'T';
  address[1] = 'Z';
}

// Tells the source of an address from its first two bytes: 2 for the host id form written by
// qk_getHardwareID, 3 for the form written by generateMacFromTime, 1 for anything else and 0 for
// null. The markers here and in those two functions must change together.
int qk_hardwareIdType(const unsigned char* address) {
  if (!address) return 0;
  if (address[0] == 'S' && address[1] == 'O') return 2;
  if (address[0] == 'T' && address[1] == 'Z') return 3;
  return 1;
}

// Uses the interface address if there is one, else a marker followed by the four bytes of the host
// id. The fallback also returns 1, so callers tell the cases apart by type. The type pointer is
// required, the address may be null.
int qk_getHardwareID(int* type, unsigned char* address) {
  if (!type) return 0;
  unsigned char buffer[6];
  if (!readInterfaceAddress(buffer)) {
    buffer[0] = 'S';
    buffer[1] = 'O';
    putU32(buffer + 2, static_cast<uint32_t>(gethostid()));
  }
  *type = qk_hardwareIdType(buffer);
  if (address) memcpy(address, buffer, 6);
  return 1;
}

int qk_createGuid(unsigned char* guid) { return fillGuid(guid, false, 0); }
int qk_createGuidWithSN(unsigned char* guid, unsigned serial) { return fillGuid(guid, true, serial); }

int qk_transGuidToString(const unsigned char* guid, char* buffer, size_t size) {
  // The text takes 32 hex digits and 4 hyphens, 36 characters, so the buffer needs at least 37
  // bytes with the terminator.
  if (!guid || !buffer || size <= 36) return 0;
  snprintf(buffer, size, "%02X%02X%02X%02X%02X%02X-%08X-%04X-%04X-%04X", guid[0], guid[1], guid[2], guid[3], guid[4],
           guid[5], getU32(guid + 6), getU16(guid + 10), getU16(guid + 12), getU16(guid + 14));
  return 1;
}

// Reads the text form back. Hyphens are skipped wherever they stand, so 32 bare digits parse as
// well, and either letter case is accepted.
int qk_transStringToGuid(unsigned char* guid, const char* text) {
  if (!guid || !text || strlen(text) >= 37) return 0;
  char digits[40];
  size_t n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '-') continue;
    // The limit of 32 digits also keeps the writes inside the digits array.
    if (hexValue(*p) < 0 || n >= 32) return 0;
    digits[n++] = *p;
  }
  if (n != 32) return 0;
  // The bytes are collected here first, so a rejected text leaves the caller's guid unchanged.
  unsigned char out[16];
  for (int i = 0; i < 16; ++i)
    out[i] = static_cast<unsigned char>(hexValue(digits[2 * i]) * 16 + hexValue(digits[2 * i + 1]));
  memcpy(guid, out, 16);  // the digits are already in network order
  return 1;
}

// Splits a GUID along the layout of fillGuid and returns the numbers in host order. Each output
// pointer may be null when that part is not wanted, and address receives six bytes.
int qk_parseGuid(const unsigned char* guid, int* type, unsigned char* address, uint32_t* time, uint16_t* high,
                 uint16_t* low, uint16_t* last) {
  if (!guid) return 0;
  if (type) *type = qk_hardwareIdType(guid);
  if (address) memcpy(address, guid, 6);
  if (time) *time = getU32(guid + 6);
  if (high) *high = getU16(guid + 10);
  if (low) *low = getU16(guid + 12);
  if (last) *last = getU16(guid + 14);
  return 1;
}

// Moves the GUID's parts into another order: time first, then the two halves of the draw, the
// hardware address and the last two bytes. Bytes are copied as they are, so the numbers stay in
// network order inside the struct. On failure the struct is left zeroed.
int CGenUuid::CreateUuid(tagLbUuidStruc& uuid) {
  memset(&uuid, 0, sizeof uuid);
  unsigned char guid[16];
  if (!qk_createGuid(guid)) return 0;
  unsigned char* out = reinterpret_cast<unsigned char*>(&uuid);
  memcpy(out + 0, guid + 6, 4);
  memcpy(out + 4, guid + 10, 2);
  memcpy(out + 6, guid + 12, 2);
  memcpy(out + 8, guid + 0, 6);
  memcpy(out + 14, guid + 14, 2);
  return 1;
}

unsigned CGenUuid::Hex2Dec(const char* text) {
  unsigned value = 0;
  if (!text) return 0;
  for (const char* p = text; *p; ++p) {
    value *= 16;
    int d = hexValue(static_cast<unsigned char>(*p));
    if (d < 0) return value;
    value += static_cast<unsigned>(d);
  }
  return value;
}

// Writes each byte as two letters from A to P, upper four bits first, so 0x4F becomes "EP". A null
// input returns 0 with out already emptied.
int CSimpleEncoder::toEncodedString(const unsigned char* bytes, int n, cString& out) {
  out = "";
  if (!bytes) return 0;
  for (int i = 0; i < n; ++i) {
    out += static_cast<char>('A' + (bytes[i] >> 4));
    out += static_cast<char>('A' + (bytes[i] & 15));
  }
  return 1;
}

// Reverses toEncodedString, so "EP" gives 0x4F, and returns the number of bytes written. An odd
// last letter is ignored and no terminator is added. A null or too small buffer gives -1 before
// anything is written.
int CSimpleEncoder::fromEncodedString(const cString& text, char* buffer, int size) {
  if (!buffer || size < text.length() / 2) return -1;
  int pairs = text.length() / 2;
  const char* t = text.c_str();
  for (int j = 0; j < pairs; ++j)
    buffer[j] = static_cast<char>((((t[2 * j] - 'A') << 4) | ((t[2 * j + 1] - 'A') & 15)) & 0xff);
  return pairs;
}

// ---------------- DES ----------------
namespace {
// The permutation tables hold bit positions counted from 1 at the most significant end, as permute
// expects. Entry i names the input bit that becomes output bit i + 1.
const unsigned char kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
                               14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
                               27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};
const unsigned char kFP[64] = {40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
                               62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
                               51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};
// Widens the 32-bit half to 48 bits by using the edge bits of each group of four twice, which
// gives every S-box six input bits.
const unsigned char kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                              12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                              22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                              2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Picks 56 of the 64 key bits. The last bit of each byte, counted from the most significant end
// after the reversal in loadBlock, is not used.
const unsigned char kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                                35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                                46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const unsigned char kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, the width of each key half, so after sixteen rounds both halves are
// back at their starting position.
const unsigned char kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each S-box is four rows of sixteen values stored one after another, which is why feistel indexes
// with row * 16 + col.
const unsigned char kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8, 14, 6,  11, 3,  4, 9, 7, 2,  13, 12, 0, 5, 10, 3,  13, 4,  7, 15, 2,  8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0,  14, 7, 11, 10, 4,  13, 1, 5, 8, 12, 6,  9,  3, 2, 15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0, 8, 13, 3,  12, 9, 7, 5, 10, 6, 1, 13, 0,  11, 7, 4, 9, 1,  10, 14, 3, 5, 12, 2,  15, 8, 6,
     1, 4,  11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5,  9, 2, 6,  11, 13, 8, 1, 4, 10, 7,  9,  5, 0, 15, 14, 2,  3, 12},
    {13, 2, 8, 4, 6,  15, 11, 1, 10, 9,  3,  14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7,  4,  12, 5, 6, 11, 0, 14, 9, 2, 7,
     11, 4, 1, 9, 12, 14, 2,  0, 6,  10, 13, 15, 3, 5, 8,  2, 1, 14, 7,  4, 10, 8, 13, 15, 12, 9, 0, 3,  5, 6,  11}};

// Swaps the nibbles, then the pairs, then neighbouring bits. 0x01 goes through 0x10 and 0x40 to
// 0x80.
unsigned char reverseBits(unsigned char b) {
  b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Bits numbered 1..inBits from the most significant end of the input.
uint64_t permute(uint64_t in, int inBits, const unsigned char* table, int outBits) {
  uint64_t out = 0;
  // A table entry of 1 shifts by inBits - 1 and so fetches the top bit. Earlier entries are pushed
  // further left, so the first one ends as the top output bit.
  for (int i = 0; i < outBits; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1u);
  return out;
}

// The first byte lands in the highest eight bits. Reversing each byte makes its least significant
// bit the first one the tables see.
uint64_t loadBlock(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | reverseBits(p[i]);
  return v;
}

// Works from the last byte backwards because the lowest eight bits of v belong there, and undoes
// the reversal of loadBlock.
void storeBlock(uint64_t v, unsigned char* p) {
  for (int i = 7; i >= 0; --i) {
    p[i] = reverseBits(static_cast<unsigned char>(v & 0xff));
    v >>= 8;
  }
}

// The DES round function: expand r to 48 bits, mix in the round key, shrink to 32 bits through the
// eight S-boxes and permute the result.
uint32_t feistel(uint32_t r, uint64_t k) {
  uint64_t x = permute(r, 32, kE, 48) ^ k;
  uint32_t s = 0;
  for (int i = 0; i < 8; ++i) {
    unsigned six = static_cast<unsigned>((x >> (42 - 6 * i)) & 0x3f);
    // The outer two of the six bits choose the row and the inner four the column. For 0x2B, binary
    // 101011, the row is 3 and the column 5.
    unsigned row = ((six & 0x20) >> 4) | (six & 1);
    unsigned col = (six >> 1) & 0xf;
    s = (s << 4) | kS[i][row * 16 + col];
  }
  return static_cast<uint32_t>(permute(s, 32, kP, 32));
}

QkDesSchedule g_schedule;  // module-wide form; see qk_des_key_schedule for per-call use
}  // namespace

void qk_des_key_schedule(const unsigned char* key, QkDesSchedule& schedule) {
  uint64_t cd = permute(loadBlock(key), 64, kPC1, 56);
  // Splits the 56 selected bits into two 28-bit halves held in 32-bit variables. The mask must
  // follow each shift below too, or bits rotated out would linger above bit 27.
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0xfffffff, d = static_cast<uint32_t>(cd) & 0xfffffff;
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      // The rotations build on those of the earlier rounds, so the round keys have to be made in
      // order from 0 to 15.
      c = ((c << 1) | (c >> 27)) & 0xfffffff;
      d = ((d << 1) | (d >> 27)) & 0xfffffff;
    }
    schedule.roundKeys[round] = permute((static_cast<uint64_t>(c) << 28) | d, 56, kPC2, 48);
  }
}

// Handles exactly one 8-byte block. The input is fully loaded before anything is stored, so out
// and in may be the same buffer.
void qk_crypt_with(const QkDesSchedule& schedule, unsigned char* out, const unsigned char* in, int decrypt) {
  uint64_t block = permute(loadBlock(in), 64, kIP, 64);
  uint32_t l = static_cast<uint32_t>(block >> 32), r = static_cast<uint32_t>(block);
  for (int round = 0; round < 16; ++round) {
    // Decryption runs the same rounds with the keys in reverse order.
    uint64_t k = schedule.roundKeys[decrypt ? 15 - round : round];
    uint32_t next = l ^ feistel(r, k);
    l = r;
    r = next;
  }
  // The halves are joined in swapped order, which cancels the swap of the last round. This is what
  // lets one routine serve both directions.
  uint64_t pre = (static_cast<uint64_t>(r) << 32) | l;
  storeBlock(permute(pre, 64, kFP, 64), out);
}

// Replaces the module-wide schedule, so each later qk_crypt uses the key set last, whoever set it.
void des_key(const unsigned char* key) { qk_des_key_schedule(key, g_schedule); }
void qk_crypt(unsigned char* out, const unsigned char* in, int decrypt) { qk_crypt_with(g_schedule, out, in, decrypt); }
// Leaves its key in the shared schedule, so a qk_crypt that follows works with this key and not
// with an earlier one.
void qk_des(unsigned char* out, const unsigned char* in, const unsigned char* key, int decrypt) {
  des_key(key);
  qk_crypt(out, in, decrypt);
}

// ---------------- critical section ----------------
int qk_tc_cs_initial(void** mutex) {
  // Results are 0 for success, 3 for a null argument, 4 when memory runs out and 2 when pthread
  // refuses. The mutex lives on the heap and must be given back through qk_tc_cs_destroy.
  if (!mutex) return 3;
  pthread_mutex_t* m = new (std::nothrow) pthread_mutex_t;
  if (!m) return 4;
  if (pthread_mutex_init(m, nullptr) != 0) {
    delete m;
    *mutex = nullptr;
    return 2;
  }
  *mutex = m;
  return 0;
}
int qk_tc_cs_enter(void* mutex) {
  // A null handle gives 1, so a section whose creation failed reports an error instead of locking.
  if (!mutex) return 1;
  return pthread_mutex_lock(static_cast<pthread_mutex_t*>(mutex)) == 0 ? 0 : 2;
}
int qk_tc_cs_leave(void* mutex) {
  if (!mutex) return 1;
  return pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)) == 0 ? 0 : 2;
}
int qk_tc_cs_destroy(void** mutex) {
  if (!mutex) return 3;
  if (!*mutex) return 1;
  pthread_mutex_t* m = static_cast<pthread_mutex_t*>(*mutex);
  // If pthread refuses, for instance because the mutex is in use, the memory and the handle are
  // kept so that the holder can still unlock it.
  if (pthread_mutex_destroy(m) != 0) return 2;
  delete m;
  *mutex = nullptr;
  return 0;
}

namespace OS {
// The result is not passed on. After a failed creation mutex_ is null and Enter and Leave return
// 1.
QK_CCriticalSection::QK_CCriticalSection() : mutex_(nullptr) { qk_tc_cs_initial(&mutex_); }
QK_CCriticalSection::~QK_CCriticalSection() { qk_tc_cs_destroy(&mutex_); }
int QK_CCriticalSection::Enter() { return qk_tc_cs_enter(mutex_); }
int QK_CCriticalSection::Leave() { return qk_tc_cs_leave(mutex_); }
// Remembers whether the section was really entered. The guarded scope runs either way, and the
// destructor must not unlock a mutex this object never locked.
QK_CCriticalSectionSentry::QK_CCriticalSectionSentry(QK_CCriticalSection& section)
    : section_(section), entered_(section.Ok() && section.Enter() == 0) {}
QK_CCriticalSectionSentry::~QK_CCriticalSectionSentry() {
  if (entered_) section_.Leave();
}
}  // namespace OS
