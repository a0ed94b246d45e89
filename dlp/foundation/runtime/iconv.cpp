// iconv.cpp - converters to and from UTF-8 over ICU, and their factory.
//
// A conversion goes through UTF-16 (source converter to UTF-16, UTF-16 to
// the target converter) a pivot buffer at a time, flushing both at the end,
// so nothing carries from one call to the next. Each thread has ICU
// converters of its own for every QFIConvByICU it uses (no lock on the
// conversion path), and resets them first: an earlier call that ran out of
// output room would otherwise leave characters inside ICU that the next
// caller would receive.
#include "qfbasic/iconv.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>

#include "qfbasic/icu_binding.h"
#include "qfbasic/module_named_logger.h"
#include "qfbasic/thread.h"

namespace qfbasic {

const char* const UTF8_CHARSET = "UTF-8";

namespace {

const unsigned kOutOfMemory = 0xFFFFFFFFu;

std::string upperCased(const std::string& text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return upper;
}

QFInvalidIConv invalidQFIConv;

QFMutex& mutex4QFIConv() {
  static QFMutex* mutex = new QFMutex(true);
  return *mutex;
}
QFIConvFactory* factory = nullptr;
const bool kFactoryMutexReady = (mutex4QFIConv(), true);

std::atomic<uint64_t> nextConverterSerial{1};

// The ICU converters of one thread, by converter serial, closed when the
// thread ends. Pairs of converters since deleted are dropped, oldest first,
// once a thread holds more than kKeptPairs.
class ThreadConverters {
 public:
  struct Pair {
    uint64_t serial;
    UConverter* utf8;
    UConverter* charset;
  };
  static const size_t kKeptPairs = 32;

  ~ThreadConverters() {
    for (Pair& pair : pairs) close(pair);
  }

  const Pair* find(uint64_t serial, const std::string& charset) {
    for (const Pair& pair : pairs) {
      if (pair.serial == serial) return &pair;
    }
    UErrorCode error = U_ZERO_ERROR;
    Pair pair = {serial, conv_open(UTF8_CHARSET, &error), nullptr};
    if (U_SUCCESS(error)) pair.charset = conv_open(charset.c_str(), &error);
    if (U_FAILURE(error) || !pair.utf8 || !pair.charset) {
      close(pair);
      return nullptr;
    }
    if (pairs.size() >= kKeptPairs) {
      close(pairs.front());
      pairs.erase(pairs.begin());
    }
    pairs.push_back(pair);
    return &pairs.back();
  }

 private:
  static void close(Pair& pair) {
    if (pair.utf8) conv_close(pair.utf8);
    if (pair.charset) conv_close(pair.charset);
  }
  std::vector<Pair> pairs;
};
thread_local ThreadConverters threadConverters;

const size_t kPivotUChars = 8192;

// Output room of the string forms, per thread.
const size_t kKeptScratchBytes = size_t(16) << 20;
thread_local std::unique_ptr<char[]> scratch;
thread_local size_t scratchRoom = 0;

// Latin-1 into UTF-8 as ICU converts it: each byte b is the code point b,
// written as b below 0x80 and as the two bytes 0xC0 | b >> 6, 0x80 | b & 0x3F
// above.
class Latin1IntoUtf8 {
 public:
  // Writes the UTF-8 of in's bytes at o, which has room for them and 16
  // bytes more. Where the processor has SSSE3 16 bytes go at a time (a run
  // below 0x80 as it is, others expanded by a byte shuffle), the last few
  // one by one.
  static void convert(const unsigned char* p, const unsigned char* end, char* o) {
    static const bool shuffles = [] {
      __builtin_cpu_init();  // a call from a static constructor may come first
      return __builtin_cpu_supports("ssse3") != 0;
    }();
    if (shuffles) convertSixteens(&p, end, &o);
    for (; p < end; ++p) {
      const unsigned b = *p;
      if (b < 0x80) {
        *o++ = static_cast<char>(b);
      } else {
        *o++ = static_cast<char>(0xC0 | (b >> 6));
        *o++ = static_cast<char>(0x80 | (b & 0x3F));
      }
    }
  }

  // How many bytes from p to end are 0x80 or above: the top bits of 16 at a
  // time summed by a byte-sum instruction.
  static size_t highBytes(const unsigned char* p, const unsigned char* end) {
    __m128i sums = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi8(static_cast<char>(0x80));
    for (; end - p >= 16; p += 16) {
      const __m128i tops = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), top);
      sums = _mm_add_epi64(sums, _mm_sad_epu8(tops, _mm_setzero_si128()));
    }
    uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sums);
    size_t high = static_cast<size_t>((lanes[0] + lanes[1]) >> 7);
    for (; p < end; ++p) high += *p >> 7;
    return high;
  }

 private:
  // For the high-bit mask of eight bytes set out as (lead, trail) pairs:
  // which pair bytes to keep (every lead, the trail of a high byte) and how
  // many that makes.
  struct Shuffles {
    alignas(16) unsigned char keep[256][16];
    unsigned char length[256];
    Shuffles() {
      for (int mask = 0; mask < 256; ++mask) {
        int n = 0;
        for (int i = 0; i < 8; ++i) {
          keep[mask][n++] = static_cast<unsigned char>(2 * i);
          if (mask & (1 << i)) keep[mask][n++] = static_cast<unsigned char>(2 * i + 1);
        }
        length[mask] = static_cast<unsigned char>(n);
        for (; n < 16; ++n) keep[mask][n] = 0x80;
      }
    }
  };

  __attribute__((target("ssse3"))) static char* expandEight(__m128i eight, unsigned mask, char* o) {
    static const Shuffles table;
    const __m128i b = _mm_unpacklo_epi8(eight, _mm_setzero_si128());  // eight 16-bit values
    const __m128i high = _mm_cmpgt_epi16(b, _mm_set1_epi16(0x7F));
    const __m128i twoByteLead = _mm_or_si128(_mm_srli_epi16(b, 6), _mm_set1_epi16(0xC0));
    const __m128i lead = _mm_or_si128(_mm_and_si128(high, twoByteLead), _mm_andnot_si128(high, b));
    const __m128i trail = _mm_slli_epi16(_mm_or_si128(_mm_and_si128(b, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80)), 8);
    const __m128i pairs = _mm_or_si128(lead, trail);
    const __m128i keep = _mm_load_si128(reinterpret_cast<const __m128i*>(table.keep[mask]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(pairs, keep));
    return o + table.length[mask];
  }

  __attribute__((target("ssse3"))) static void convertSixteens(const unsigned char** from, const unsigned char* end,
                                                               char** to) {
    const unsigned char* p = *from;
    char* o = *to;
    for (; end - p >= 16; p += 16) {
      const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(sixteen));
      if (mask == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), sixteen);
        o += 16;
        continue;
      }
      o = expandEight(sixteen, mask & 0xFF, o);
      o = expandEight(_mm_srli_si128(sixteen, 8), mask >> 8, o);
    }
    *from = p;
    *to = o;
  }
};

void latin1IntoUtf8(const std::string& in, std::string& out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in.data());
  const unsigned char* end = p + in.size();
  const size_t length = in.size() + Latin1IntoUtf8::highBytes(p, end);
  // Resized without clearing: bytes the string holds already are not zeroed
  // again before they are overwritten; the 16 bytes past the text take what
  // a last 16-byte store writes beyond it.
  out.resize(length + 16);
  Latin1IntoUtf8::convert(p, end, &out[0]);
  out.resize(length);
}

// Whether from (opened for ISO-8859-1) and to (UTF-8) turn all 256 bytes,
// one after the other, into the UTF-8 of the code points of their values.
bool convertsAsLatin1(UConverter* from, UConverter* to) {
  std::string bytes(256, '\0');
  for (int b = 0; b < 256; ++b) bytes[b] = static_cast<char>(b);
  UChar pivot[512];
  char utf8[1024];
  UErrorCode error = U_ZERO_ERROR;
  UChar* pivotEnd = pivot;
  const char* source = bytes.data();
  conv_reset(from);
  conv_reset(to);
  conv_toUnicode(from, &pivotEnd, pivot + 512, &source, bytes.data() + bytes.size(), nullptr, 1, &error);
  if (U_FAILURE(error)) return false;
  char* target = utf8;
  const UChar* unicode = pivot;
  conv_fromUnicode(to, &target, utf8 + sizeof utf8, &unicode, pivotEnd, nullptr, 1, &error);
  conv_reset(from);
  conv_reset(to);
  if (U_FAILURE(error)) return false;
  std::string expected;
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80) {
      expected += static_cast<char>(b);
    } else {
      expected += static_cast<char>(0xC0 | (b >> 6));
      expected += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return expected == std::string(utf8, target);
}

// One step of a conversion's first half: at most *unitsLeft UTF-16 units
// (and a pivot's worth) of the source's next bytes into pivot, up to
// *pivotEnd. True when input is left that did not fit.
bool fillPivot(UConverter* from, UChar* pivot, UChar** pivotEnd, const char** source, const char* sourceEnd,
               size_t* unitsLeft) {
  UErrorCode error = U_ZERO_ERROR;
  *pivotEnd = pivot;
  conv_toUnicode(from, pivotEnd, pivot + (*unitsLeft < kPivotUChars ? *unitsLeft : kPivotUChars), source, sourceEnd,
                 nullptr, 1, &error);
  size_t units = static_cast<size_t>(*pivotEnd - pivot);
  *unitsLeft -= units < *unitsLeft ? units : *unitsLeft;
  return error == U_BUFFER_OVERFLOW_ERROR && *unitsLeft > 0 && units > 0;
}

// The conversion loop of QFIConvByICU::convert() with the buffer form's room
// of 8 bytes per input byte, writing out in place: out is grown a block at a
// time ahead of the converter (zeroing a block that is about to be written
// costs less than copying it from elsewhere) and cut to what was written.
// *consumed gets the input bytes converted. False when the output passes that
// room (convert() would have stopped there).
bool convertInPlace(UConverter* from, UConverter* to, const std::string& in, std::string& out, size_t* consumed) {
  const size_t kBlockBytes = 4 * kPivotUChars;
  const size_t room = 8 * in.size();
  UChar pivot[kPivotUChars];
  size_t unitsLeft = room;
  size_t written = 0;
  const char* source = in.data();
  const char* sourceEnd = source + in.size();
  for (;;) {
    UChar* pivotEnd = pivot;
    bool moreInput = fillPivot(from, pivot, &pivotEnd, &source, sourceEnd, &unitsLeft);
    const UChar* unicode = pivot;
    UErrorCode error;
    do {
      error = U_ZERO_ERROR;
      if (out.size() < written + kBlockBytes) out.resize(written + kBlockBytes);
      char* start = &out[written];
      char* target = start;
      conv_fromUnicode(to, &target, start + kBlockBytes, &unicode, pivotEnd, nullptr, moreInput ? 0 : 1, &error);
      written += static_cast<size_t>(target - start);
      if (written > room) return false;
    } while (error == U_BUFFER_OVERFLOW_ERROR);
    if (!moreInput) break;
  }
  out.resize(written);
  *consumed = static_cast<size_t>(source - in.data());
  return true;
}

}  // namespace

QFIConv* const theInvalidQFIConv = &invalidQFIConv;

const std::string& QFInvalidIConv::getCharset() const {
  static const std::string* empty = new std::string();
  return *empty;
}

// ---- string forms -----------------------------------------------------------

unsigned QFIConv::convertString(bool intoUtf8, const std::string& in, std::string& rest, std::string& out) {
  if (in.empty()) return 0;
  const unsigned n = static_cast<unsigned>(in.size());
  // Room for 8 bytes out per byte in, in the thread's scratch buffer (kept
  // between calls up to kKeptScratchBytes, so that a steady stream of texts
  // neither allocates nor faults in fresh pages); only what the conversion
  // writes is read. The converters never write their input.
  const size_t room = 8 * static_cast<size_t>(n) + 8;
  if (scratchRoom < room) {
    scratch.reset(new (std::nothrow) char[room]);
    scratchRoom = scratch ? room : 0;
    if (!scratch) return kOutOfMemory;
  }
  unsigned inLen = n, outLen = 8 * n;
  char* inBuf = const_cast<char*>(in.data());
  char* outBuf = scratch.get();
  unsigned result = intoUtf8 ? convIntoUTF8(inLen, inBuf, outLen, outBuf) : convFromUTF8(inLen, inBuf, outLen, outBuf);
  if (result != kOutOfMemory) {
    rest.assign(inBuf, inLen);
    out.assign(scratch.get(), 8 * static_cast<size_t>(n) - outLen);
  }
  if (scratchRoom > kKeptScratchBytes) {
    scratch.reset();
    scratchRoom = 0;
  }
  return result;
}

unsigned QFIConv::convIntoUTF8(const std::string& in, std::string& rest, std::string& out) {
  return convertString(true, in, rest, out);
}

unsigned QFIConv::convFromUTF8(const std::string& in, std::string& rest, std::string& out) {
  return convertString(false, in, rest, out);
}

bool QFIConv::convertIntoUTF8(const std::string& charset, const std::string& in, std::string& out) {
  if (charset == UTF8_CHARSET) {
    if (!QFIConvHelper::isUtf8(in.c_str())) return false;
    out = in;
    return true;
  }
  if (charset.empty() || in.empty()) return false;
  std::string rest;
  return QFIConvFactory::getInstance()->getQFIConv(charset)->convIntoUTF8(in, rest, out) == 0;
}

// ---- ICU converter ----------------------------------------------------------

QFIConvByICU::QFIConvByICU(const std::string& name)
    : charset(upperCased(name)),
      utf8Converter(nullptr),
      charsetConverter(nullptr),
      serial(nextConverterSerial++),
      latin1(false) {
  if (charset == UTF8_CHARSET) return;
  UErrorCode error = U_ZERO_ERROR;
  utf8Converter = conv_open(UTF8_CHARSET, &error);
  if (U_FAILURE(error) || !utf8Converter) {
    if (utf8Converter) conv_close(utf8Converter);
    utf8Converter = nullptr;
    QFLOG_ERR("failed at ucnv_open(%s, ...)", UTF8_CHARSET);
    return;
  }
  error = U_ZERO_ERROR;
  charsetConverter = conv_open(name.c_str(), &error);
  if (U_FAILURE(error) || !charsetConverter) {
    if (charsetConverter) conv_close(charsetConverter);
    charsetConverter = nullptr;
    conv_close(utf8Converter);
    utf8Converter = nullptr;
    QFLOG_ERR("failed at ucnv_open(%s, ...)", name.c_str());
    return;
  }
  latin1 = charset == "ISO-8859-1" && convertsAsLatin1(charsetConverter, utf8Converter);
}

QFIConvByICU::~QFIConvByICU() {
  if (charsetConverter) conv_close(charsetConverter);
  if (utf8Converter) conv_close(utf8Converter);
}

bool QFIConvByICU::convertible() { return charset == UTF8_CHARSET || (utf8Converter && charsetConverter); }

unsigned QFIConvByICU::convIntoUTF8(unsigned& inLen, char*& inBuf, unsigned& outLen, char*& outBuf) {
  return convert(true, inLen, inBuf, outLen, outBuf);
}

unsigned QFIConvByICU::convFromUTF8(unsigned& inLen, char*& inBuf, unsigned& outLen, char*& outBuf) {
  return convert(false, inLen, inBuf, outLen, outBuf);
}

unsigned QFIConvByICU::convert(bool intoUtf8, unsigned& inLen, char*& inBuf, unsigned& outLen, char*& outBuf) {
  if (charset == UTF8_CHARSET) {
    if (!inBuf || !outBuf || inLen == 0 || outLen == 0) return 0;
    while (inLen > 0 && outLen > 0) {
      *outBuf++ = *inBuf++;
      --inLen;
      --outLen;
    }
    return 0;
  }
  // A converter that could not open converts nothing.
  if (!utf8Converter || !charsetConverter || !inBuf || !outBuf) return inLen;
  const ThreadConverters::Pair* pair = threadConverters.find(serial, charset);
  if (!pair) {
    QFLOG_ERR("failed at ucnv_open(%s, ...)", charset.c_str());
    return inLen;
  }
  UConverter* from = intoUtf8 ? pair->charset : pair->utf8;
  UConverter* to = intoUtf8 ? pair->utf8 : pair->charset;
  conv_reset(from);
  conv_reset(to);

  // At most outLen UTF-16 units pass through, as many as the output has
  // bytes: a fuller output cannot take more.
  UChar pivot[kPivotUChars];
  size_t unitsLeft = outLen;
  const char* source = inBuf;
  const char* sourceEnd = inBuf + inLen;
  char* target = outBuf;
  char* targetEnd = outBuf + outLen;
  for (;;) {
    UChar* pivotEnd = pivot;
    bool moreInput = fillPivot(from, pivot, &pivotEnd, &source, sourceEnd, &unitsLeft);
    UErrorCode error = U_ZERO_ERROR;
    const UChar* unicode = pivot;
    conv_fromUnicode(to, &target, targetEnd, &unicode, pivotEnd, nullptr, moreInput ? 0 : 1, &error);
    if (!moreInput || error == U_BUFFER_OVERFLOW_ERROR) break;
  }
  size_t consumed = static_cast<size_t>(source - inBuf);
  size_t produced = static_cast<size_t>(target - outBuf);
  if (consumed > inLen || produced > outLen) {
    QFLOG_ERR("there is a bug with ICU component");
    if (consumed > inLen) consumed = inLen;
    if (produced > outLen) produced = outLen;
  }
  inLen -= static_cast<unsigned>(consumed);
  inBuf += consumed;
  outLen -= static_cast<unsigned>(produced);
  outBuf += produced;
  return inLen;
}

// The string forms: the loop of convert() writing straight into out, so the
// text is written once, where the caller keeps it, instead of into the
// thread's scratch and copied from there. The buffer form's room of 8 bytes
// per input byte still bounds the UTF-16 units exactly as there; output past
// that room (no charset known expands so much) gives up, and the caller takes
// the buffer form: both then give the same text and rest.
unsigned QFIConvByICU::convIntoUTF8(const std::string& in, std::string& rest, std::string& out) {
  unsigned result = 0;
  if (convertIntoString(true, in, rest, out, &result)) return result;
  return QFIConv::convIntoUTF8(in, rest, out);
}

unsigned QFIConvByICU::convFromUTF8(const std::string& in, std::string& rest, std::string& out) {
  unsigned result = 0;
  if (convertIntoString(false, in, rest, out, &result)) return result;
  return QFIConv::convFromUTF8(in, rest, out);
}

bool QFIConvByICU::convertIntoString(bool intoUtf8, const std::string& in, std::string& rest, std::string& out,
                                     unsigned* result) {
  // Empty input, the UTF-8 copier, unopened converters and strings that
  // alias each other take the buffer form.
  if (in.empty() || charset == UTF8_CHARSET || !utf8Converter || !charsetConverter) return false;
  if (&in == &out || &in == &rest || &rest == &out) return false;
  if (latin1 && intoUtf8) {
    try {
      latin1IntoUtf8(in, out);
    } catch (const std::bad_alloc&) {
      return false;
    }
    rest.clear();
    *result = 0;
    return true;
  }
  const ThreadConverters::Pair* pair = threadConverters.find(serial, charset);
  if (!pair) return false;
  UConverter* from = intoUtf8 ? pair->charset : pair->utf8;
  UConverter* to = intoUtf8 ? pair->utf8 : pair->charset;
  conv_reset(from);
  conv_reset(to);
  size_t consumed = 0;
  try {
    // Most texts take at most twice their bytes (and a block ahead);
    // reserving does not touch the pages.
    out.clear();
    out.reserve(2 * in.size() + 4 * kPivotUChars);
    if (!convertInPlace(from, to, in, out, &consumed)) return false;
    rest.assign(in, consumed, std::string::npos);
  } catch (const std::bad_alloc&) {
    // The buffer form reports the want of memory.
    return false;
  }
  *result = static_cast<unsigned>(in.size() - consumed);
  return true;
}

// ---- factory ----------------------------------------------------------------

#define QFICONV_FACTORY_LOCK(operation)      \
  QFAutoMutex factoryGuard(mutex4QFIConv()); \
  factoryGuard.lock(getLocationWithThreadName(operation, __FILE__, __LINE__), 0)

QFIConvFactory* QFIConvFactory::getInstance() {
  QFIConvFactory* current = __atomic_load_n(&factory, __ATOMIC_ACQUIRE);
  if (current) return current;
  QFICONV_FACTORY_LOCK("getInstance");
  if (!factory) __atomic_store_n(&factory, new QFIConvFactory(), __ATOMIC_RELEASE);
  return factory;
}

void QFIConvFactory::destroy() {
  QFICONV_FACTORY_LOCK("destroy");
  if (!factory) return;
  delete factory;
  __atomic_store_n(&factory, static_cast<QFIConvFactory*>(nullptr), __ATOMIC_RELEASE);
}

QFIConvFactory::~QFIConvFactory() { deleteAllQFIConvs(); }

QFIConv* QFIConvFactory::getQFIConv(const std::string& name) {
  QFICONV_FACTORY_LOCK("getQFIConv");
  const std::string key = upperCased(name);
  auto it = converters.find(key);
  if (it != converters.end()) {
    if (it->second) return it->second;
    converters.erase(it);
  }
  // Registered even when not convertible: callers ask convertible().
  converters[key] = new (std::nothrow) QFIConvByICU(key);
  it = converters.find(key);
  return it != converters.end() && it->second ? it->second : theInvalidQFIConv;
}

QFIConv* QFIConvFactory::getQFIConv() { return getQFIConv(QFIConvHelper::getCharsetByDefault()); }

bool QFIConvFactory::containsQFIConv(const std::string& name) {
  QFICONV_FACTORY_LOCK("containsQFIConv");
  return converters.count(upperCased(name)) != 0;
}

void QFIConvFactory::deleteAllQFIConvs() {
  QFICONV_FACTORY_LOCK("deleteAllQFIConvs");
  for (auto& entry : converters) delete entry.second;
  converters.clear();
}

}  // namespace qfbasic
