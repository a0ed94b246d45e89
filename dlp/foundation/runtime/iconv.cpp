// iconv.cpp - converters to and from UTF-8 over ICU, and their factory.
//
// A conversion goes through UTF-16 in two steps (source converter to UTF-16,
// UTF-16 to the target converter), flushing both, so nothing carries from one
// call to the next. Each converter is reset first: an earlier call that ran
// out of output room would otherwise leave characters inside ICU that the
// next caller would receive. The per-converter lock makes a shared converter
// safe for many threads.
#include "qfbasic/iconv.h"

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
  std::unique_ptr<char[]> input(new (std::nothrow) char[static_cast<size_t>(n) + 4]());
  std::unique_ptr<char[]> output(new (std::nothrow) char[8 * static_cast<size_t>(n) + 8]());
  if (!input || !output) return kOutOfMemory;
  memcpy(input.get(), in.data(), n);
  unsigned inLen = n, outLen = 8 * n;
  char* inBuf = input.get();
  char* outBuf = output.get();
  unsigned result = intoUtf8 ? convIntoUTF8(inLen, inBuf, outLen, outBuf) : convFromUTF8(inLen, inBuf, outLen, outBuf);
  if (result == kOutOfMemory) return result;
  rest.assign(inBuf, inLen);
  out.assign(output.get(), 8 * n - outLen);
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
    : charset(upperCased(name)), utf8Converter(nullptr), charsetConverter(nullptr), conversionLock(false) {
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
  }
}

QFIConvByICU::~QFIConvByICU() {
  if (charsetConverter) conv_close(charsetConverter);
  if (utf8Converter) conv_close(utf8Converter);
}

bool QFIConvByICU::convertible() { return charset == UTF8_CHARSET || (utf8Converter && charsetConverter); }

unsigned QFIConvByICU::convIntoUTF8(unsigned& inLen, char*& inBuf, unsigned& outLen, char*& outBuf) {
  return convert(charsetConverter, utf8Converter, inLen, inBuf, outLen, outBuf);
}

unsigned QFIConvByICU::convFromUTF8(unsigned& inLen, char*& inBuf, unsigned& outLen, char*& outBuf) {
  return convert(utf8Converter, charsetConverter, inLen, inBuf, outLen, outBuf);
}

unsigned QFIConvByICU::convert(UConverter* from, UConverter* to, unsigned& inLen, char*& inBuf, unsigned& outLen,
                               char*& outBuf) {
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
  if (!from || !to || !inBuf || !outBuf) return inLen;
  std::unique_ptr<UChar[]> work(new (std::nothrow) UChar[static_cast<size_t>(outLen) + 1]());
  if (!work) {
    QFLOG_ERR("Not enough memory");
    return kOutOfMemory;
  }
  QFAutoLockedMutex guard(conversionLock);
  conv_reset(from);
  conv_reset(to);

  UErrorCode error = U_ZERO_ERROR;
  UChar* unicodeEnd = work.get();
  const char* source = inBuf;
  conv_toUnicode(from, &unicodeEnd, work.get() + outLen, &source, inBuf + inLen, nullptr, 1, &error);
  size_t consumed = static_cast<size_t>(source - inBuf);
  if (consumed > inLen) {
    QFLOG_ERR("there is a bug with ICU component");
    consumed = inLen;
  }
  inLen -= static_cast<unsigned>(consumed);
  inBuf += consumed;

  error = U_ZERO_ERROR;
  const UChar* unicode = work.get();
  char* target = outBuf;
  conv_fromUnicode(to, &target, outBuf + outLen, &unicode, unicodeEnd, nullptr, 1, &error);
  size_t produced = static_cast<size_t>(target - outBuf);
  if (produced > outLen) {
    QFLOG_ERR("there is a bug with ICU component");
    produced = outLen;
  }
  outLen -= static_cast<unsigned>(produced);
  outBuf += produced;
  return inLen;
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
