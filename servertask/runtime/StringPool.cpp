// The string pool's constants, the table in its fixed order and the names of
// its slots, all expanded from StringPoolList.inc. lmbcs_IN_DisClaimerOrg
// stands twice in the order; both slots point at the one constant. The
// configuration families (PRK_ keys and value names of the configuration
// tree, PDB_ forms and items of the configuration documents) carry the names
// the configuration loader reads; a constant no loader reads may hold "".
#include "StringPool.h"

#define KV_SP(name, text) const char name[] = text;
#define KV_SP_LEN(name, text) \
  const char name[] = text;   \
  const int name##_LEN = sizeof(text) - 1;
#define KV_SP_AGAIN(name)
#include "StringPoolList.inc"
#undef KV_SP
#undef KV_SP_LEN
#undef KV_SP_AGAIN

const char* const StringPool[KV_STRINGPOOL_COUNT] = {
#define KV_SP(name, text) name,
#define KV_SP_LEN(name, text) name,
#define KV_SP_AGAIN(name) name,
#include "StringPoolList.inc"
#undef KV_SP
#undef KV_SP_LEN
#undef KV_SP_AGAIN
};

const char* const StringPoolNames[KV_STRINGPOOL_COUNT] = {
#define KV_SP(name, text) #name,
#define KV_SP_LEN(name, text) #name,
#define KV_SP_AGAIN(name) #name,
#include "StringPoolList.inc"
#undef KV_SP
#undef KV_SP_LEN
#undef KV_SP_AGAIN
};
