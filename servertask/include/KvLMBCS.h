// LMBCS text functions: copy, append, search, case and number conversion and
// wildcard matching of LMBCS text that never split a multibyte character.
// Conversions go through OSTranslate (modes 0 native->LMBCS, 1 LMBCS->native,
// 3 upper case, 20 LMBCS->UTF-16, 22 LMBCS->UTF-8).
#ifndef SERVERTASK_KVLMBCS_H
#define SERVERTASK_KVLMBCS_H

#include <stddef.h>
#include <stdint.h>

#include "notes/nls.h"

// Status of the copy functions when the target is full or of size 0.
#define KV_ERR_BUFFER_FULL (-21587)

// Character lengths by group byte 0x00..0x1F.
extern const int nLMBCSGroupSize[32];
// Lead-byte flags of the double-byte groups 0x10..0x13 for the bytes 0x80..0xFF.
extern const unsigned char fLMBCSLeadbyte[4][128];

bool IsLMBCSMultibyteGroup(unsigned char group);
bool IsLMBCSLeadbyte(unsigned char byte, unsigned char group);
int LMBCSCharSizeBytes(unsigned char byte, unsigned char group);

// Whole characters of src (srcLen bytes) into dst while the total stays
// within min(dstSize - 1, maxBytes); dst is terminated. 0, or -21587 when
// dstSize is 0.
int nls_strncpy(char* dst, size_t dstSize, const char* src, size_t srcLen, size_t maxBytes, NLS_PINFO cls);
// nls_strncpy to the end of the text in dst; -21587 when dst is already full.
int nls_strncat(char* dst, size_t dstSize, const char* src, size_t srcLen, size_t maxBytes, NLS_PINFO cls);
// Whole characters of src within dstSize - 2 bytes plus the zero; dst or null.
char* MY_strncpy(char* dst, const char* src, size_t dstSize);
// Up to count bytes of src, stopping at its zero (no terminator written).
size_t CopyToBuffer(char* buf, const char* src, size_t count);
char* MY_strchr(const char* text, char ch);
char* MY_strrchr(const char* text, char ch);
bool MY_UTF8strstr(const char* hay, const char* needle);
int lmbcs_toupper(int c);
int _toUpperString(const char* src, char* dst);
void _LMBCS_toUpperString(const char* src, char* dst, size_t len);
void _toUpperStringLMBCS(const char* src, char* dst /* 256 bytes */);
char* lmbcs_itoa(char* buf, size_t size, int value, int radix);
int lmbc_atoi(const char* text);
// 1 when the LMBCS text matches the pattern ('*' any run, '?' one byte).
int lmbcsMatch(const char* text, const char* pattern);
void Utf162Utf32(const uint16_t* src, uint32_t* dst, int count);
bool lmbcs_IsDigital(char c);
// Removes leading and trailing ' ' and '\t' in place.
void TrimString(char* text);

#endif  // SERVERTASK_KVLMBCS_H
