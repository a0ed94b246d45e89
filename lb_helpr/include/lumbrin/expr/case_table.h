// The case table and the rewriters that make letters outside ASCII match in
// either case, and let character classes hold multi-byte characters, before
// a pattern goes into an automaton that folds ASCII letters only.
#ifndef LUMBRIN_EXPR_CASE_TABLE_H
#define LUMBRIN_EXPR_CASE_TABLE_H

#include <cstdint>

#include "lumbrin/expr/string_buffer.h"

struct LbCaseRow {
  uint32_t code;
  unsigned char own[4];  // UTF-8, zero-padded
  unsigned char upper[4];
  unsigned char lower[4];
  uint8_t threeForms;  // neither its upper nor its lower form (title case)
};

extern const LbCaseRow g_Unicode_toUtf8UpperLowerTable[];
extern const int g_iSize_Unicode_toUtf8UpperLowerTable;

// The row of a code point, or null.
const LbCaseRow* lb_pt_findCaseRow(unsigned code);

// 1, or -1 when a worker fails or memory runs out (the caller then compiles
// the text as it was).
int lb_pt_replace_NonAnsiCharset(LbStringBuffer* out, const char* pattern);
int lb_pt_replace_NonAnsiCharset_CaseSensitive(LbStringBuffer* out, const char* pattern);
// Consumed length of the class at classStart, 0 for no change, -1.
int _gen_UpperLowerRegExp_of_CharacterClass(LbStringBuffer* out, const char* classStart, const char** next,
                                            bool caseSensitive);
// Bytes of the character written as an alternation, 0 for no change, -1.
int _gen_UpperLowerRegExp_of_NonAnsiCharset(char* out, int size, const char* text, const char** next);

#endif
