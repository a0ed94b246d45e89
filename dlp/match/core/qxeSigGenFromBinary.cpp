// The binary signature: four byte sums over sampled places and the length's
// low 16 bits in hexadecimal.
#include <cstdio>
#include <cstdlib>

#include "qxe/qxeLog.h"
#include "qxe/qxeSignatureGenerator.h"

// Samples four adjacent bytes at regular steps, adds each to its own sum, and hands over through
// out a malloc'd signature of the sums' low bytes and the length's hex digits.
int generateBinarySignature(const uint8_t* doc, int len, uint8_t** out, int* count) {
  if (out == nullptr || count == nullptr) return -3;
  uint8_t* signature = static_cast<uint8_t*>(malloc(QXE_SIG_SIZE));
  if (signature == nullptr) {
    QXE_LOG_ERROR("null", "no mem for signature");
    return -4;
  }
  uint32_t sums[4] = {0, 0, 0, 0};
  const int step = len > 10239 ? 512 : (len > 20 ? len / 20 : 1);
  // With len of 4 or less nothing is sampled and the sums stay 0.
  for (int s = 0; s < len - 4; s += step)
    for (int j = 0; j < 4; ++j) sums[j] += doc[s + j];
  for (int j = 0; j < 4; ++j) signature[j] = static_cast<uint8_t>(sums[j] & 0xFF);
  char hex[5];
  // A len of 70000 is 0x11170, of which "1170" is kept.
  snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(len) & 0xFFFFu);
  for (int j = 0; j < 4; ++j) signature[4 + j] = static_cast<uint8_t>(hex[j]);
  *out = signature;
  *count = 1;
  return 0;
}
