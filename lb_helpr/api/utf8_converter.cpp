// utf8_converter.cpp - ICU bound at run time, converter pairs and the
// case-insensitive comparison (see utf8_converter.h).
//
// The binding resolves eleven converter and case functions by their
// version-51 names, or the names the installed ICU carries (icu_symbols.h;
// the Debian ICU has "_72"). Two further functions, when present, make the
// comparison stop at bytes the charset does not define, so two different
// malformed texts never compare equal through replacement characters.
#include "lumbrin/api/utf8_converter.h"

#include <strings.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lumbrin/api/icu_symbols.h"
#include "lumbrin/api/lb_error.h"
#include "lumbrin/common/dynamic_library.h"

namespace {

// The ICU entry points found at run time, together with the library they come from. The table is
// filled completely before it is published and not changed afterwards, so readers need no lock.
struct TFuncPtr {
  // Owned by the table and deleted in uninitICU. The function pointers below are valid only while
  // it stays loaded.
  DynamicLoadLibrary* library = nullptr;
  UConverter* (*ucnv_open)(const char*, UErrorCode*) = nullptr;
  void (*ucnv_close)(UConverter*) = nullptr;
  void (*ucnv_reset)(UConverter*) = nullptr;
  int8_t (*ucnv_getMaxCharSize)(const UConverter*) = nullptr;
  void (*ucnv_fromUnicode)(UConverter*, char**, const char*, const UChar**, const UChar*, int32_t*, UBool,
                           UErrorCode*) = nullptr;
  void (*ucnv_toUnicode)(UConverter*, UChar**, const UChar*, const char**, const char*, int32_t*, UBool,
                         UErrorCode*) = nullptr;
  int32_t (*u_strToUpper)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*) = nullptr;
  int32_t (*u_strToLower)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*) = nullptr;
  int32_t (*u_strcasecmp)(const UChar*, const UChar*, uint32_t) = nullptr;
  void (*u_init)(UErrorCode*) = nullptr;
  void (*u_cleanup)() = nullptr;
  // Optional: strict conversion for comparisons.
  void (*ucnv_setToUCallBack)(UConverter*, UConverterToUCallback, const void*, UConverterToUCallback*,
                              const void**, UErrorCode*) = nullptr;
  // Used only together with ucnv_setToUCallBack; if either is missing, strcasecmp converts with
  // the converter's ordinary handling of bad bytes.
  UConverterToUCallback stopCallback = nullptr;
};

// The bound table; set once at start-up and read by every thread.
std::atomic<TFuncPtr*> g_funcs{nullptr};

// The slot's type decides what the symbol is taken to be; nothing checks it against the library,
// so the signatures in TFuncPtr must match ICU's.
template <typename F>
bool bind(DynamicLoadLibrary& library, const char* name, F& slot) {
  return lb_BindICUSymbol(library, name, slot);
}

// The acquire load pairs with the release store in initICU: whoever sees the pointer also sees the
// filled table. Null means ICU is not bound.
TFuncPtr* funcs() { return g_funcs.load(std::memory_order_acquire); }

// A buffer on the stack up to Inline elements, on the heap above.
template <typename T, size_t Inline>
class WorkBuffer {
 public:
  // The heap allocation does not throw, so data() can be null and must be tested before use. The
  // content is cleared with memset, which limits T to plain types such as char and UChar.
  explicit WorkBuffer(size_t count) : size_(count) {
    if (count <= Inline) {
      data_ = inline_;
    } else {
      heap_.reset(new (std::nothrow) T[count]);
      data_ = heap_.get();
    }
    if (data_) memset(data_, 0, count * sizeof(T));
  }
  T* data() { return data_; }
  size_t size() const { return size_; }

 private:
  // Takes its full size on the stack even when the heap is used. A cString conversion holds 65535
  // bytes here plus two buffers of 8192 UChars in convert, together roughly 98 KB; mind this when
  // choosing a thread's stack size.
  T inline_[Inline];
  std::unique_ptr<T[]> heap_;
  T* data_;
  size_t size_;
};

}  // namespace

CCharsetMap CUtf8Converter::m_mapCharset;

// Returns 0 on success. 0x81D11B01 means already bound or no path, 0x81D11B00 that the library did
// not load, and 0x81D11B02 that memory, a required function or u_init failed. On failure the
// unique_ptrs drop the table and the library, and nothing is published.
uint32_t CUtf8Converter::initICU(const char* commonPath) {
  if (funcs() || !commonPath || !*commonPath) return 0x81D11B01u;
  std::unique_ptr<TFuncPtr> table(new (std::nothrow) TFuncPtr);
  if (!table) return 0x81D11B02u;
  std::unique_ptr<DynamicLoadLibrary> library;
  try {
    library.reset(new DynamicLoadLibrary(commonPath));
  } catch (const DllLoadException&) {
    return 0x81D11B00u;
  }
  TFuncPtr& f = *table;
  // The chain stops at the first name that cannot be bound; one missing function makes the whole
  // binding fail.
  bool ok = bind(*library, "ucnv_open_51", f.ucnv_open);
  ok = ok && bind(*library, "ucnv_close_51", f.ucnv_close) && bind(*library, "ucnv_reset_51", f.ucnv_reset) &&
       bind(*library, "ucnv_getMaxCharSize_51", f.ucnv_getMaxCharSize) &&
       bind(*library, "ucnv_fromUnicode_51", f.ucnv_fromUnicode) &&
       bind(*library, "ucnv_toUnicode_51", f.ucnv_toUnicode) && bind(*library, "u_strToUpper_51", f.u_strToUpper) &&
       bind(*library, "u_strToLower_51", f.u_strToLower) && bind(*library, "u_strcasecmp_51", f.u_strcasecmp) &&
       bind(*library, "u_init_51", f.u_init) && bind(*library, "u_cleanup_51", f.u_cleanup);
  if (!ok) return 0x81D11B02u;
  UErrorCode err = U_ZERO_ERROR;
  f.u_init(&err);
  // ICU reports warnings as negative codes and errors as positive ones, so only values above zero
  // count as failure. The same test is used throughout this code.
  if (err > U_ZERO_ERROR) return 0x81D11B02u;
  // The results are ignored on purpose: without these two the binding is still complete.
  bind(*library, "ucnv_setToUCallBack_51", f.ucnv_setToUCallBack);
  bind(*library, "UCNV_TO_U_CALLBACK_STOP_51", f.stopCallback);
  f.library = library.release();
  // Publishing comes last, once u_init has run and the optional slots are filled; other threads
  // may use the table from this moment on.
  g_funcs.store(table.release(), std::memory_order_release);
  return 0;
}

int CUtf8Converter::uninitICU() {
  // The exchange takes the table out of circulation before it is deleted, and makes a second call
  // find null and return 0.
  TFuncPtr* f = g_funcs.exchange(nullptr);
  if (!f) return 0;
  // ICU's global caches are not torn down (u_cleanup): the DLP engine
  // library binds the same ICU library in this process and keeps its
  // converters open; cleaning up under it would leave them dangling.
  delete f->library;
  delete f;
  return 0;
}

bool CUtf8Converter::IsICUBound() { return funcs() != nullptr; }

// A null charset sets error_ to 1 and opens nothing. needsICU_ stays false then, so the
// conversions pass text through unchanged. Otherwise SetCharsetBaseOn opens the pair, and its
// failure shows in error_.
CUtf8Converter::CUtf8Converter(const char* charset)
    : from_(nullptr), to_(nullptr), singleByte_(false), row_(nullptr), error_(0), needsICU_(false) {
  if (!charset) {
    error_ = 1;
    return;
  }
  SetCharsetBaseOn(charset);
}

CUtf8Converter::~CUtf8Converter() { closePair(); }

// The converters can only be closed through the bound table, so objects of this class should be
// destroyed before uninitICU is called.
void CUtf8Converter::closePair() {
  TFuncPtr* f = funcs();
  if (f) {
    if (from_) f->ucnv_close(from_);
    if (to_) f->ucnv_close(to_);
  }
  from_ = to_ = nullptr;
}

// Opens the pair that the conversions use: from_ for the charset, to_ for UTF-8. Any earlier pair
// is closed first, so an object can be switched to another charset. An unknown name falls back to
// the map's first row.
bool CUtf8Converter::SetCharsetBaseOn(const char* charset) {
  if (!charset) return false;
  error_ = 0;
  closePair();
  row_ = m_mapCharset.GetCharsetInfo(charset);
  if (!row_) row_ = CCharsetMap::FirstRow();
  // Decided before ICU is looked up: a charset that needs no conversion still passes through
  // toUTF8 and fromUTF8 when this call returns false for want of ICU.
  needsICU_ = row_->convertType != LB_CONV_NONE;
  const char* icuName = row_->name;
  // Rows with this flag are opened as gb18030 whatever their own name, and always go through ICU.
  if (row_->gbFlag) {
    icuName = "gb18030";
    needsICU_ = true;
  }
  TFuncPtr* f = funcs();
  if (!f) {
    error_ = U_MISSING_RESOURCE_ERROR;
    return false;
  }
  UErrorCode err = U_ZERO_ERROR;
  // The pair is opened even when needsICU_ is false, because strcasecmp uses from_ in that case as
  // well.
  from_ = f->ucnv_open(icuName, &err);
  if (err <= U_ZERO_ERROR) {
    singleByte_ = f->ucnv_getMaxCharSize(from_) == 1;
    err = U_ZERO_ERROR;
    to_ = f->ucnv_open("utf-8", &err);
  }
  if (err > U_ZERO_ERROR) {
    // If only the second open failed, from_ is already open and has to be closed again.
    closePair();
    error_ = err;
    return false;
  }
  return true;
}

// Converts in two steps, source bytes to UTF-16 and UTF-16 to target bytes, with the case mapping
// in between. On entry outputLength is the capacity, on return the number of bytes written; no
// terminator is added. The result is 0 or an ICU error code.
int CUtf8Converter::convert(UConverter* from, UConverter* to, char* output, size_t& outputLength, const char* text,
                            size_t length, int caseType) const {
  if (!output) return 1;
  size_t capacity = outputLength;
  outputLength = 0;
  // A zero first byte is no empty text: in UTF-16BE every ASCII letter
  // starts with one.
  if (!text || length == 0) return 0;
  TFuncPtr* f = funcs();
  // ICU counts in int32_t, so longer texts are refused before the casts below could overflow.
  if (!f || length >= (size_t)INT32_MAX / 2) return U_ILLEGAL_ARGUMENT_ERROR;
  // Converters keep state between calls. Resetting both prevents a half-read character or shift
  // state of an earlier, failed text from leaking into this one. For the same reason two threads
  // must not convert through one object at once.
  f->ucnv_reset(from);
  f->ucnv_reset(to);
  // One unit per input byte plus the terminator. Four UTF-8 bytes of an emoji, for example, become
  // two units. Text that decoded to more would come back as a buffer overflow error, not as a
  // write past the end.
  WorkBuffer<UChar, 8192> wide(length + 1);
  if (!wide.data()) return U_MEMORY_ALLOCATION_ERROR;
  UErrorCode err = U_ZERO_ERROR;
  UChar* target = wide.data();
  const char* source = text;
  f->ucnv_toUnicode(from, &target, wide.data() + length, &source, text + length, nullptr, 1, &err);
  if (err > U_ZERO_ERROR) return err;
  *target = 0;
  const UChar* converted = wide.data();
  int32_t units = (int32_t)(target - wide.data());
  // Without a case change a single element is enough, as the buffer is not used.
  WorkBuffer<UChar, 8192> mapped(caseType == CASE_UPPER || caseType == CASE_LOWER ? length + 1 : 1);
  if (caseType == CASE_UPPER || caseType == CASE_LOWER) {
    if (!mapped.data()) return U_MEMORY_ALLOCATION_ERROR;
    auto mapCase = caseType == CASE_UPPER ? f->u_strToUpper : f->u_strToLower;
    // Some letters grow when mapped, such as the German sharp s, which becomes SS in upper case.
    // If the result exceeds length units, ICU reports an overflow and the conversion fails.
    units = mapCase(mapped.data(), (int32_t)length, wide.data(), units, "ucs-2", &err);
    if (err > U_ZERO_ERROR) return err;
    converted = mapped.data();
  }
  char* out = output;
  const UChar* in = converted;
  f->ucnv_fromUnicode(to, &out, output + capacity, &in, converted + units, nullptr, 1, &err);
  outputLength = (size_t)(out - output);
  return err > U_ZERO_ERROR ? err : 0;
}

// Fills a caller's buffer and returns the length up to the first zero byte. Output is always
// terminated when size is above 0, and is empty on failure. error_ is written only on failure, so
// an older code survives a successful call.
size_t CUtf8Converter::toUTF8(const char* text, size_t length, char* output, size_t size) {
  if (!output || size == 0) return 0;
  output[0] = 0;
  if (needsICU_) {
    if (!from_ || length == 0) return 0;
    // One byte is held back for the terminator.
    size_t written = size - 1;
    int err = convert(from_, to_, output, written, text, length, CASE_KEEP);
    if (err) {
      error_ = err;
      output[0] = 0;
      return 0;
    }
    output[written] = 0;
    return strlen(output);
  }
  // Without conversion, a text that does not fit is not cut: with size 10, at most 9 bytes are
  // copied, and a length of 10 leaves the output empty.
  if (text && length < size) {
    size_t n = strnlen(text, length);
    memcpy(output, text, n);
    output[n] = 0;
  }
  return strlen(output);
}

void CUtf8Converter::toUTF8(const char* text, cString& result, int caseType) {
  if (!needsICU_) {
    result = text ? text : "";
    if (caseType == CASE_UPPER) result.make_upper();
    if (caseType == CASE_LOWER) result.make_lower();
    return;
  }
  result = "";
  size_t length = text ? strlen(text) : 0;
  if (!from_ || length == 0) return;
  // At most length UTF-16 units come out of convert's first step, and a unit needs no more than
  // three UTF-8 bytes; a surrogate pair takes four for two units. 100 input bytes thus need at
  // most 300, plus one.
  WorkBuffer<char, 65535> buffer(length * 3 + 1);
  if (!buffer.data()) return;
  size_t written = length * 3;
  int err = convert(from_, to_, buffer.data(), written, text, length, caseType);
  // Overwrites the earlier code, also with 0, so after a conversion error_ tells about this call.
  // On an error the result stays empty.
  error_ = err;
  if (!err) result = cString(buffer.data(), (int)written);
}

// The way back: the same convert with the pair swapped, so to_ reads the UTF-8 and from_ writes
// the charset.
void CUtf8Converter::fromUTF8(const cString& text, cString& result, int caseType) {
  if (!needsICU_) {
    result = text;
    if (caseType == CASE_UPPER) result.make_upper();
    if (caseType == CASE_LOWER) result.make_lower();
    return;
  }
  result = "";
  size_t length = (size_t)text.length();
  if (!from_ || length == 0 || text.c_str()[0] == '\0') return;
  // A UTF-8 byte gives at most one UTF-16 unit and every unit at most four
  // bytes of a multi-byte charset (stateful ones add their shifts).
  WorkBuffer<char, 65535> buffer(length * 4 + 16);
  if (!buffer.data()) return;
  size_t written = length * 4 + 15;
  int err = convert(to_, from_, buffer.data(), written, text.c_str(), length, caseType);
  error_ = err;
  if (!err) result = cString(buffer.data(), (int)written);
}

void CUtf8Converter::fromUTF8(cString& text, int caseType) {
  // The other overload empties its result before it reads the text, so converting in place needs a
  // copy.
  cString copy(text);
  fromUTF8(copy, text, caseType);
}

// Compares two texts in the object's charset, ignoring case, and returns -1, 0 or 1. Both are
// converted to UTF-16 and compared by ICU; if ICU is not bound or either text fails to convert,
// the raw bytes are compared with the C library instead. A null text counts as empty.
int CUtf8Converter::strcasecmp(const char* a, unsigned lengthA, const char* b, unsigned lengthB) const {
  if (!a) lengthA = 0;
  if (!b) lengthB = 0;
  std::string textA(a ? a : "", lengthA), textB(b ? b : "", lengthB);
  TFuncPtr* f = funcs();
  if (f && from_) {
    // Stop at undefined bytes for the comparison only; conversions keep
    // ICU's replacement characters.
    UConverterToUCallback oldAction = nullptr;
    const void* oldContext = nullptr;
    UErrorCode err = U_ZERO_ERROR;
    if (f->ucnv_setToUCallBack && f->stopCallback)
      f->ucnv_setToUCallBack(from_, f->stopCallback, nullptr, &oldAction, &oldContext, &err);
    auto toWide = [&](const std::string& text, std::vector<UChar>& out) {
      out.assign(text.size() + 4, 0);
      f->ucnv_reset(from_);
      UErrorCode e = U_ZERO_ERROR;
      UChar* target = out.data();
      const char* source = text.data();
      f->ucnv_toUnicode(from_, &target, out.data() + text.size() + 1, &source, text.data() + text.size(), nullptr, 1,
                        &e);
      *target = 0;
      return e <= U_ZERO_ERROR;
    };
    std::vector<UChar> wideA, wideB;
    bool converted = toWide(textA, wideA) && toWide(textB, wideB);
    // Put the previous callback back before any return, or later conversions through from_ would
    // stop at undefined bytes too.
    if (oldAction) {
      UErrorCode e = U_ZERO_ERROR;
      f->ucnv_setToUCallBack(from_, oldAction, oldContext, nullptr, nullptr, &e);
    }
    if (converted) {
      int order = f->u_strcasecmp(wideA.data(), wideB.data(), 0);
      return order < 0 ? -1 : order > 0 ? 1 : 0;
    }
  }
  int order = ::strcasecmp(textA.c_str(), textB.c_str());
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// Looks the charset up without changing the object's own row. An unknown name is answered with the
// first row's types. Only multi-byte conversion returns true; for other kinds look at convertType.
bool CUtf8Converter::IfNeedToConvert(const char* charset, int& convertType, int& tokenizeType) {
  const tagCharsetInfo* row = m_mapCharset.GetCharsetInfo(charset);
  if (!row) row = CCharsetMap::FirstRow();
  convertType = row->convertType;
  tokenizeType = row->tokenizeType;
  return row->convertType == LB_CONV_MULTI_BYTE;
}

const char* CUtf8Converter::GetCharset(const char* charset) {
  row_ = m_mapCharset.GetCharsetInfo(charset);
  if (!row_) row_ = CCharsetMap::FirstRow();
  needsICU_ = row_->convertType != LB_CONV_NONE;
  return row_->name;
}

int CUtf8Converter::GetFlag(const char* charset) {
  row_ = m_mapCharset.GetCharsetInfo(charset);
  if (!row_) row_ = CCharsetMap::FirstRow();
  return row_->gbFlag;
}
