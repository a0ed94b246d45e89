// iban_check.cpp - structure and mod-97 check of an IBAN.
#include "iban_check.h"

namespace qxe_vxe {

namespace {
constexpr int kMinimumLength = 15;
constexpr int kMaximumLength = 34;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
}  // namespace

bool IsValidIban(const char* value, int length) {
  if (value == nullptr || length <= 0) return false;
  char iban[kMaximumLength];
  int size = 0;
  for (int i = 0; i < length; ++i) {
    const char c = upper(value[i]);
    if (c == ' ') continue;
    if (!isDigit(c) && !isUpper(c)) return false;
    if (size == kMaximumLength) return false;
    iban[size++] = c;
  }
  if (size < kMinimumLength || !isUpper(iban[0]) || !isUpper(iban[1]) || !isDigit(iban[2]) || !isDigit(iban[3]))
    return false;
  // The remainder is carried character by character: letters add two
  // decimal digits, digits one.
  int remainder = 0;
  for (int k = 0; k < size; ++k) {
    const char c = iban[(k + 4) % size];
    if (isDigit(c))
      remainder = (remainder * 10 + (c - '0')) % 97;
    else
      remainder = (remainder * 100 + (c - 'A' + 10)) % 97;
  }
  return remainder == 1;
}

}  // namespace qxe_vxe
