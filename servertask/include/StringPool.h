// StringPool - the named constant strings the system exchanges with Domino
// and its own databases (item, form, view and database names, queue names,
// notes.ini keys, console words, statistics names, tokens, configuration
// keys and items). Each is a zero-terminated LMBCS array named after itself;
// most have a companion <name>_LEN with the length. The table StringPool
// lists them in their fixed order. All of it is expanded from the one list
// StringPoolList.inc: add or change a constant there only.
#ifndef SERVERTASK_STRINGPOOL_H
#define SERVERTASK_STRINGPOOL_H

#define KV_SP(name, text) extern const char name[];
#define KV_SP_LEN(name, text) \
  extern const char name[];   \
  extern const int name##_LEN;
#define KV_SP_AGAIN(name)
#include "StringPoolList.inc"
#undef KV_SP
#undef KV_SP_LEN
#undef KV_SP_AGAIN

// Number of constants in the fixed order, and of every slot of the table.
#define KV_STRINGPOOL_FIXED_COUNT 1388
enum : int {
  KV_STRINGPOOL_COUNT = 0
#define KV_SP(name, text) +1
#define KV_SP_LEN(name, text) +1
#define KV_SP_AGAIN(name) +1
#include "StringPoolList.inc"
#undef KV_SP
#undef KV_SP_LEN
#undef KV_SP_AGAIN
};

extern const char* const StringPool[KV_STRINGPOOL_COUNT];
// The name of each entry of StringPool (same index), for diagnostics.
extern const char* const StringPoolNames[KV_STRINGPOOL_COUNT];

#endif  // SERVERTASK_STRINGPOOL_H
