// States left only on a few bytes, and the vector search for those bytes
// (see loop_skips.h).
#include "loop_skips.h"

#include <memory>
#include <new>

#include "lexer_step.h"

LbLoopSkips* LbLoopSkips::make(const _lb_lexer* t) {
  if (!t || !(t->pFlatNext16 || t->pFlatNext)) return nullptr;
  const int states = t->baseEntries;
  try {
    std::unique_ptr<LbLoopSkips> out(new LbLoopSkips());
    // The classes that keep a state where it is, found once per class.
    std::vector<unsigned char> stays((size_t)t->flatStride);
    for (int s = 1; s < states; ++s) {
      if (kvaslex_step::flatFlagsOf(t, s)) continue;  // accepts or jams: a step there does more
      const int same = s << kLbFlatShift;             // the entry of a self-loop into a quiet state
      bool any = false;
      for (int c = 0; c < t->flatStride; ++c) {
        stays[(size_t)c] = lb_flatEntry(t, s, c) == same;
        any = any || stays[(size_t)c];
      }
      if (!any) continue;
      uint32_t set = 0;
      int count = 0;
      for (int b = 0; b < 256 && count <= kMaxLeave; ++b) {
        if (stays[(size_t)t->ec_table[b]]) continue;
        if (count < kMaxLeave) set |= (uint32_t)b << (8 * count);
        ++count;
      }
      if (count > kMaxLeave || count == 0) continue;
      for (int k = count; k < kMaxLeave; ++k) set |= (set & 0xFFu) << (8 * k);
      if (out->bits.empty()) out->bits.assign(((size_t)states + 63) / 64, 0);
      out->bits[(size_t)s >> 6] |= 1ull << (s & 63);
      out->leave.push_back(set);
    }
    if (out->leave.empty()) return nullptr;
    out->leave.shrink_to_fit();
    out->before.resize(out->bits.size());
    uint32_t count = 0;
    for (size_t w = 0; w < out->bits.size(); ++w) {
      out->before[w] = count;
      count += ByteSkip::ones(out->bits[w]);
    }
    return out.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
