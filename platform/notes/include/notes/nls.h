// nls.h - LMBCS text: OSTranslate and the NLS character walkers.
//
// The stand-in's LMBCS, as the product's character model expects it:
// - 0x20..0x7F: ASCII, one byte. 0x00 is the Notes line break inside a text
//   item; tab 0x09, line feed 0x0A and carriage return 0x0D stand alone.
// - Other control characters 0x01..0x1F: group byte 0x01 followed by the
//   control byte (2 bytes).
// - Japanese (every character that Shift_JIS holds as a double byte, round
//   trip): group byte 0x10 followed by the Shift_JIS lead byte (0x81..0x9F,
//   0xE0..0xFC) and trail byte (3 bytes).
// - Every other character of the Basic Multilingual Plane, code point c:
//   group byte 0x14 + (c >> 14), then 0x80 | ((c >> 7) & 0x7F), then
//   0x80 | (c & 0x7F) (3 bytes; both payload bytes have the top bit set, so
//   none is ever a zero byte or ASCII).
// - A character above U+FFFF: its UTF-16 surrogate pair, each unit written
//   as above (both land in group 0x17). The NLS walkers treat such a pair as
//   ONE character of 6 bytes, so no walker and no conversion ever splits it.
// - Read only (never written by the stand-in): a byte 0x80..0xFF outside a
//   group is the Latin-1 character of that value; group 0x01 followed by a
//   byte 0x80..0xFF is the code page 850 character; groups the stand-in does
//   not define read as U+FFFD with the length of the group table.
// Character lengths follow the group table: 0x00: 1; 0x01-0x08: 2; 0x09,
// 0x0A: 1; 0x0B, 0x0C: 2; 0x0D: 1; 0x0E, 0x0F: 2; 0x10-0x17: 3 when the next
// byte is a lead byte of the group, else 2; 0x18-0x1F: 2. A character never
// takes in a zero byte after its first byte: it ends before it.
#ifndef NOTES_NLS_H
#define NOTES_NLS_H

#include "notes/global.h"

// OSTranslate modes.
#define OS_TRANSLATE_NATIVE_TO_LMBCS 0
#define OS_TRANSLATE_LMBCS_TO_NATIVE 1
#define OS_TRANSLATE_UPPER 3
#define OS_TRANSLATE_LMBCS_TO_UNICODE 20
#define OS_TRANSLATE_LMBCS_TO_UTF8 22
#define OS_TRANSLATE_UNICODE_TO_LMBCS 23  // the stand-in's number for UTF-16 -> LMBCS
#define OS_TRANSLATE_UTF8_TO_LMBCS 24

// Results of the NLS calls.
typedef WORD NLS_STATUS;
#define NLS_SUCCESS 0
#define NLS_BADPARM 0x0100
#define NLS_CHARNOTFOUND 0x0104
#define NLS_ENDOFSTRING 0x0105

// The longest character in bytes (a surrogate pair).
#define NLS_MAXCHARBYTES 6

typedef struct NLS_INFO_STRUCT NLS_INFO;
typedef NLS_INFO* NLS_PINFO;

NOTES_BEGIN_C

// Converts inLength bytes of in (the native character set is UTF-8; UTF-16
// is in host byte order and inLength counts bytes) into out. Writes only
// whole characters, at most outLength - 1 bytes (outLength - 2 for UTF-16
// output), then a terminator (a zero byte; two for UTF-16) when outLength
// leaves room for it. Returns the bytes written without the terminator; 0
// for an unknown mode or a null argument. A zero byte in the input is
// translated like any character (the line break stays a zero byte). Input
// that is not valid in its form reads as U+FFFD.
// Mode 3 upper-cases: ASCII letters and every character with a simple
// upper-case mapping; the bytes of other characters are kept as they are.
NOTES_API WORD OSTranslate(WORD mode, const char* in, WORD inLength, char* out, WORD outLength);

// The character-set information the NLS calls take (LMBCS).
NOTES_API NLS_PINFO OSGetLMBCSCLS(void);

// Steps *ppString over its next character within remaining bytes and returns
// the character's length; 0 (pointer unchanged) at the end: no bytes left, a
// zero byte (end of a C string) or a null argument.
NOTES_API WORD NLS_goto_next(const BYTE** ppString, WORD remaining, NLS_PINFO info);

// Steps *ppString over its next character within remaining bytes; a zero byte
// is a character here (the line break of a text item). *retCharBytes (null
// allowed) gets the character's length. NLS_ENDOFSTRING when no byte is left.
NOTES_API NLS_STATUS NLS_get(const BYTE** ppString, WORD remaining, WORD* retCharBytes, NLS_PINFO info);

// Moves *ppString to the first character within length bytes that equals one
// of the characters of the set (a zero byte in the text is a character and
// can be searched for). The set is its first setLength bytes; when those
// hold no zero byte it runs on to its terminator, so callers pass 1 with a
// zero-terminated set such as "*?", and a set of one zero byte with 1.
// NLS_CHARNOTFOUND leaves the pointer where it was. A byte inside a
// multibyte character never matches.
NOTES_API NLS_STATUS NLS_find(const BYTE** ppString, WORD length, const BYTE* set, WORD setLength, NLS_PINFO info);

// Moves *ppString to the first occurrence of sub (subLength bytes; 0 means
// up to its terminator) that starts on a character boundary within length
// bytes. NLS_CHARNOTFOUND leaves the pointer where it was.
NOTES_API NLS_STATUS NLS_find_substr(const BYTE** ppString, WORD length, const BYTE* sub, WORD subLength,
                                     NLS_PINFO info);

NOTES_END_C

#endif  // NOTES_NLS_H
