// Byte-level rewrites that sit in front of the regular-expression compiler.
//
// The compiler works on bytes and its scanner reads printable ASCII only, so
// UTF-8 patterns are rewritten first: ExpConvertor turns bracket classes that
// hold multibyte characters into alternations of whole characters, and
// processUtf8Exp escapes every non-printable byte as "\xNN".
#ifndef KVASLEX_UTF8_EXP_H
#define KVASLEX_UTF8_EXP_H

#include <cstdint>

class ExpConvertor {
 public:
  // -1: cannot convert; 0: nothing to convert; else bytes needed (with the
  // terminating zero). A null target only measures.
  int Convert(const unsigned char* source, unsigned sourceLength, char* target, unsigned targetLength);

  static int AppendTarget(char* target, unsigned targetLength, unsigned* position, uint32_t value);
  static uint32_t NextUTF8Code(uint32_t value);
  static bool IsRangLegal(uint32_t low, uint32_t high);
  static uint32_t GetHexStringInt(uint32_t value);
  static uint32_t GetStackValue(uint32_t element);
};

// Appends the rewritten text to the zero-terminated target (never past targetSize).
void processUtf8Exp(const char* source, int length, char* target, unsigned targetSize, int decodeUtf8);

// Decodes one UTF-8 sequence: its length (1..6) and the code, 0 for a bad lead
// byte, -(j+1) for a bad continuation byte after j good ones, -(n+1) for an
// overlong form with n continuation bytes.
int utf82ord(const unsigned char* bytes, int* code);
// Writes the UTF-8 form of code (1..6 bytes); -1 for a negative code.
int ord2utf8(int code, unsigned char* bytes);

#endif
