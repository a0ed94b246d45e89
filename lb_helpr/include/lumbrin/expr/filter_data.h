// The keyword engine's side of the filter structs: the expression trees a
// composed filter carries (LbExpTreeMgr), the scan flags that tell the host
// which message parts a filter reads, and LbBitVector, the bit set of the
// separator sets. The compose/free/scan-flag calls themselves are declared
// in lumbrin/config/lb_core_calls.h, where the configuration layer sees them.
#ifndef LUMBRIN_EXPR_FILTER_DATA_H
#define LUMBRIN_EXPR_FILTER_DATA_H

#include <cstdint>

#include "lumbrin/config/lb_core_calls.h"

struct LbExpTree;
struct tagLbSDLPFilter;
struct tagLbSLexAnalysis;

struct LbExpTreeVec {
  LbExpTree** trees;  // owned; null entry for a disabled or empty expression
  uint32_t count;     // = number of expressions of the analysis
  char* arena;        // owned: the blocks of the trees moved there (freed after them)
};

struct LbExpTreeMgr {
  LbExpTreeVec* expressions;  // content and attachment filters
  LbExpTreeVec* subject;      // standard filters
  LbExpTreeVec* body;
  LbExpTreeVec* attachName;
};

bool lb_core_DLPFilter_getScanFlag(tagLbSDLPFilter* filter, uint32_t* scanFlags, uint8_t* needAttachment,
                                   uint64_t* maxAttachSize, uint8_t* needAttachContent);

LbExpTreeVec* _buildExpTree(tagLbSLexAnalysis* analysis);
LbExpTreeMgr* _lb_core_ExpTreeMgr_new();
void _lb_core_ExpTreeMgr_delete(LbExpTreeMgr* manager);
void _lb_core_ExpTreePtrVec_delete(LbExpTreeVec* vector);

// Fixed-size bit set; bit i is in byte i/8 under mask 0x80 >> (i % 8).
struct LbBitVector {
  uint8_t* bytes;
  uint64_t bitCount;
  uint64_t byteCount;
};

LbBitVector* lb_BitVector_new(unsigned long long bitCount);
LbBitVector* lb_BitVector_copy(const LbBitVector* vector);
void lb_BitVector_delete(LbBitVector* vector);
void lb_BitVector_set(LbBitVector* vector, unsigned long long index, bool on);
int lb_BitVector_get(const LbBitVector* vector, unsigned long long index);

#endif
