// Pattern rewriters applied before a pattern is compiled.
//
// lb_pt_replace_NegationCharacterClass_inExpression keeps negated classes
// right under case-sensitive matching: candidates are found by a
// case-insensitive automaton, where a class excluding only 'a' would also
// exclude 'A'; the class C becomes (C|[L]) with L the letters whose other
// case the class excludes while it does not exclude them.
#ifndef LUMBRIN_EXPR_PATTERN_REWRITE_H
#define LUMBRIN_EXPR_PATTERN_REWRITE_H

#include "lumbrin/expr/string_buffer.h"

// 1, or -1 when a class holds bytes that are not UTF-8 or memory runs out.
int lb_pt_replace_NegationCharacterClass_inExpression(LbStringBuffer* out, const char* pattern);
// Consumed length of the class at classStart ("[^..."), 0 for no change, -1.
int _replace_NegationCharacterClass(LbStringBuffer* out, const char* classStart, const char** next);
// Length of the POSIX class name at the start of text, else 0.
int _IsPosixNotation(const char* text);
// 0 at a zero byte, 1..3 bytes decoded, -1 otherwise.
int _Utf8ToUnicode(const char* text, unsigned& code);

#endif
