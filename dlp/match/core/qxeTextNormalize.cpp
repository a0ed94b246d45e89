// Copy and normalization of a scanned text in one pass (see
// qxeTextNormalize.h). The rules are those of normalizeUTF8Text in the normal
// UTF-8 mode; other modes copy and call it.
#include "qxe/qxeTextNormalize.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "qxe/qxeEntityMatch.h"

namespace {

// For each 8-bit keep mask, the shuffle that packs the kept bytes of eight
// to the front.
struct PackTable {
  uint8_t shuffle[256][8];
  PackTable() {
    for (int mask = 0; mask < 256; ++mask) {
      int n = 0;
      for (int b = 0; b < 8; ++b)
        if (mask >> b & 1) shuffle[mask][n++] = static_cast<uint8_t>(b);
      for (; n < 8; ++n) shuffle[mask][n] = 0x80;
    }
  }
};
const PackTable packTable;

// The normal mode's byte classes (calcUTF8CharType), looked up unconverted.
struct ClassTable {
  uint16_t of[256];
  ClassTable() {
    for (int b = 0; b < 256; ++b) of[b] = calcUTF8CharType(static_cast<unsigned char>(b));
  }
};
const ClassTable classTable;

bool packInstructionsPresent() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
}
const bool vectorPack = packInstructionsPresent();

// The normalizer over one text. Its progress (bytes written, a space
// pending) is a local of run(), so that the byte stores into the target do
// not make the compiler reload it.
class Normalizer {
 public:
  Normalizer(const unsigned char* in, int length, unsigned char* out) : in_(in), length_(length), out_(out) {}

  // Normalizes the whole text; the length written.
  __attribute__((target("ssse3,popcnt"))) int run() const {
    Progress progress;
    int i = 0;
    while (i < length_) {
      if (length_ - i >= 16 && asciiBlock(i, progress)) {
        i += 16;
        continue;
      }
      // Not ASCII: byte by byte to the end of these sixteen.
      for (const int end = i + 16; i < length_ && i < end;) i = step(i, progress);
    }
    return progress.written;
  }

 private:
  struct Progress {
    int written = 0;
    bool pendingSpace = false;
  };

  // Length of the valid two- or three-byte sequence at in_[i] (0 when none).
  int sequenceLength(int i, uint16_t cls) const {
    auto continuation = [this](int at) { return in_[at] >= 0x80 && in_[at] <= 0xBF; };
    if (cls == 2) {
      if (i + 1 >= length_ || !continuation(i + 1)) return 0;
      return in_[i] >= 0xC2 ? 2 : 0;  // C0 and C1 lead only overlong forms
    }
    if (cls == 3) {
      if (i + 2 >= length_ || !continuation(i + 1) || !continuation(i + 2)) return 0;
      if (in_[i] == 0xE0 && in_[i + 1] < 0xA0) return 0;   // overlong
      if (in_[i] == 0xED && in_[i + 1] >= 0xA0) return 0;  // surrogate
      return 3;
    }
    return 0;
  }

  // One step at in_[i]; the index after it.
  int step(int i, Progress& p) const {
    const uint16_t cls = classTable.of[in_[i]];
    if (cls == QXE_CC_SEPARATOR) {
      if (p.written > 0) p.pendingSpace = true;
      return i + 1;
    }
    const int take = cls == QXE_CC_ORDINARY ? 1 : sequenceLength(i, cls);
    if (take == 0) return i + 1;  // dropped byte
    if (p.pendingSpace) {
      out_[p.written++] = ' ';
      p.pendingSpace = false;
    }
    for (int k = 0; k < take; ++k) out_[p.written + k] = in_[i + k];
    p.written += take;
    return i + take;
  }

  // Sixteen ASCII bytes at in_[i]; false (nothing done) when one is not.
  __attribute__((target("ssse3,popcnt"), always_inline)) inline bool asciiBlock(int i, Progress& p) const {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_ + i));
    if (_mm_movemask_epi8(block) != 0) return false;
    const __m128i printable =
        _mm_and_si128(_mm_cmpgt_epi8(block, _mm_set1_epi8(0x20)), _mm_cmplt_epi8(block, _mm_set1_epi8(0x7F)));
    const unsigned ordinary = static_cast<unsigned>(_mm_movemask_epi8(printable));
    const unsigned separators = ~ordinary & 0xFFFF;
    if (ordinary == 0) {  // only separators: the run goes on
      if (p.written > 0) p.pendingSpace = true;
      return true;
    }
    if (p.pendingSpace && (ordinary & 1) != 0) {
      out_[p.written++] = ' ';
      p.pendingSpace = false;
    }
    // A run's space goes at its last separator, the one before a printable
    // byte; a leading run only gets one when something was written before.
    unsigned spaces = separators & (ordinary >> 1);
    if (p.written == 0 && !p.pendingSpace) {
      const unsigned leading = (ordinary & -ordinary) - 1;  // separators below the first printable byte
      spaces &= ~leading;
    }
    const unsigned keep = ordinary | spaces;
    const __m128i spaced =
        _mm_or_si128(_mm_and_si128(printable, block), _mm_andnot_si128(printable, _mm_set1_epi8(' ')));
    // Packed in two halves of eight, without a branch on the mask.
    const __m128i low = _mm_shuffle_epi8(
        spaced, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(packTable.shuffle[keep & 0xFF])));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out_ + p.written), low);
    p.written += __builtin_popcount(keep & 0xFF);
    const __m128i high = _mm_shuffle_epi8(
        _mm_srli_si128(spaced, 8), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(packTable.shuffle[keep >> 8])));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out_ + p.written), high);
    p.written += __builtin_popcount(keep >> 8);
    // A run reaching the block's end waits for the byte after it.
    p.pendingSpace = (separators & 0x8000) != 0;
    return true;
  }

  const unsigned char* const in_;
  const int length_;
  unsigned char* const out_;
};

}  // namespace

int normalizeUTF8TextCopy(const char* source, int length, char* target, int* outLength) {
  if (source == nullptr || target == nullptr || outLength == nullptr || length < 0) return -3;
  const bool normalMode = isUTF8Supported() && getUTF8CharType(' ') == QXE_CC_SEPARATOR;
  if (!normalMode || !vectorPack) {
    memcpy(target, source, static_cast<size_t>(length));
    *outLength = length;
    return normalizeUTF8Text(target, outLength);
  }
  const Normalizer normalizer(reinterpret_cast<const unsigned char*>(source), length,
                              reinterpret_cast<unsigned char*>(target));
  int written = normalizer.run();
  if (written > 0 && target[written - 1] == ' ') --written;
  *outLength = written;
  return 0;
}

bool qxeCopyIfNormal(const char* source, int length, char* target) {
  if (source == nullptr || target == nullptr || length <= 0) return false;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(source);
  const auto printableOrSpace = [](unsigned char c) { return c >= 0x20 && c <= 0x7E; };
  if (!printableOrSpace(in[0]) || in[length - 1] == ' ') return false;
  target[0] = source[0];
  // From the second byte on, sixteen at a time: each byte printable or a
  // space, and no space right after a space. The index moves on whatever
  // the bytes hold, so the loads run ahead.
  const __m128i belowSpace = _mm_set1_epi8(0x1F);
  const __m128i deleteByte = _mm_set1_epi8(0x7F);
  const __m128i space = _mm_set1_epi8(' ');
  int i = 1;
  for (; length - i >= 16; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - 1));
    // Signed compares: bytes from 0x80 on are below the space.
    const __m128i kept = _mm_and_si128(_mm_cmpgt_epi8(block, belowSpace), _mm_cmplt_epi8(block, deleteByte));
    const __m128i twoSpaces = _mm_and_si128(_mm_cmpeq_epi8(block, space), _mm_cmpeq_epi8(before, space));
    if (_mm_movemask_epi8(_mm_andnot_si128(twoSpaces, kept)) != 0xFFFF) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), block);
  }
  for (; i < length; ++i) {
    if (!printableOrSpace(in[i]) || (in[i] == ' ' && in[i - 1] == ' ')) return false;
    target[i] = source[i];
  }
  return true;
}
