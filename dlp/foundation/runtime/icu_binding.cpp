// icu_binding.cpp - the process-wide ICU binding and its plain wrappers.
//
// The binding is created once and then only read; its first creation is
// guarded by a mutex so that two threads calling a wrapper first cannot both
// build one. While ICU cannot be loaded, every wrapper call tries again and
// returns its fixed result.
#include "qfbasic/icu_binding.h"

#include <pthread.h>
#include <unicode/uvernum.h>

#include <cstdio>

namespace {

// The installed ICU of the build machine, by absolute path.
#define QF_STRINGIFY2(x) #x
// The second macro level is needed because # does not expand its operand. With headers of major
// version 70, the argument becomes 70 first and the path ends in "libicuuc.so.70"; a single level
// would paste the text U_ICU_VERSION_MAJOR_NUM instead.
#define QF_STRINGIFY(x) QF_STRINGIFY2(x)
const char kInstalledCommon[] = "/usr/lib/x86_64-linux-gnu/libicuuc.so." QF_STRINGIFY(U_ICU_VERSION_MAJOR_NUM);
const char kInstalledI18n[] = "/usr/lib/x86_64-linux-gnu/libicui18n.so." QF_STRINGIFY(U_ICU_VERSION_MAJOR_NUM);

// Guards the default paths as well as the creation of the binding. It is statically initialised,
// so it works even before constructors of static objects run, and it is not recursive.
pthread_mutex_t bindingMutex = PTHREAD_MUTEX_INITIALIZER;
// The binding is kept until the process ends and deliberately never closed:
// unloading ICU at exit would strand its internal caches (converters still
// open in the converter factory) and race with other exit-time users.
ICUUC36* bindingInstance = nullptr;
// Returns a writable reference, so callers hold bindingMutex while they read or assign through it.
// The string is never destroyed, which keeps it usable in calls made during process exit.
std::string& defaultCommonPath() {
  static std::string* path = new std::string(kInstalledCommon);
  return *path;
}
std::string& defaultI18nPath() {
  static std::string* path = new std::string(kInstalledI18n);
  return *path;
}

// "ucnv_open_51" -> "ucnv_open"; names without a numeric suffix unchanged.
std::string baseName(const char* name) {
  std::string text(name);
  size_t underscore = text.rfind('_');
  // A name without an underscore, or ending in one, has no suffix to cut. In "ucnv_open" the last
  // underscore is followed by letters, so the loop below returns it whole.
  if (underscore == std::string::npos || underscore + 1 == text.size()) return text;
  for (size_t i = underscore + 1; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return text;
  return text.substr(0, underscore);
}

}  // namespace

// Probes the exact name first, then suffixed spellings, then the bare base name; the first hit
// wins. A name found under no spelling costs 1 + 82 + 1 + 56 + 1 = 141 lookups and yields null.
void* ICUUC36::resolve(const char* name, LIBTYPE libraryType) {
  KVDLPDynamicLoadLibrary* library = libraryType == ICU_COMMON_LIBRARY ? commonLibrary.get() : i18nLibrary.get();
  if (!library) return nullptr;
  if (void* address = library->_GetProcAddress(name)) return address;
  char candidate[50];
  for (int i = 18; i <= 99; ++i) {
    // Splits i into two digits and appends them to the name exactly as passed: i = 36 adds "_3_6".
    snprintf(candidate, sizeof candidate, "%s_%d_%d", name, i / 10, i % 10);
    if (void* address = library->_GetProcAddress(candidate)) return address;
  }
  // The installed ICU carries its own major version as suffix.
  const std::string base = baseName(name);
  // Trying the major version of the headers first normally spares the scan over 44 to 99 below.
  snprintf(candidate, sizeof candidate, "%s_%d", base.c_str(), U_ICU_VERSION_MAJOR_NUM);
  if (void* address = library->_GetProcAddress(candidate)) return address;
  for (int major = 44; major <= 99; ++major) {
    snprintf(candidate, sizeof candidate, "%s_%d", base.c_str(), major);
    if (void* address = library->_GetProcAddress(candidate)) return address;
  }
  // Reached last, for an ICU built without symbol renaming, whose exports carry no version suffix.
  return library->_GetProcAddress(base.c_str());
}

ICUUC36::ICUUC36(const char* commonPath, const char* i18nPath) : isReady(false) {
  i18nLibrary.reset(new KVDLPDynamicLoadLibrary(i18nPath));
  commonLibrary.reset(new KVDLPDynamicLoadLibrary(commonPath));
  GetICUFunc("ucnv_open_51", ucnv_open_p, ICU_COMMON_LIBRARY);
  // Tested before the other lookups, so an unusable library is given up at once instead of after a
  // full search for each remaining name.
  if (!ucnv_open_p)
    throw KVDLPDllLoadException("load ucnv_open from icu failed", KVDLPDllLoadException::LOAD_PROCEDURE_FAILED);
  GetICUFunc("ucnv_close_51", ucnv_close_p, ICU_COMMON_LIBRARY);
  GetICUFunc("ucnv_reset_51", ucnv_reset_p, ICU_COMMON_LIBRARY);
  GetICUFunc("ucnv_getMaxCharSize_51", ucnv_getMaxCharSize_p, ICU_COMMON_LIBRARY);
  GetICUFunc("ucnv_fromUnicode_51", ucnv_fromUnicode_p, ICU_COMMON_LIBRARY);
  GetICUFunc("ucnv_toUnicode_51", ucnv_toUnicode_p, ICU_COMMON_LIBRARY);
  GetICUFunc("u_strToUpper_51", u_strToUpper_p, ICU_COMMON_LIBRARY);
  GetICUFunc("u_strToLower_51", u_strToLower_p, ICU_COMMON_LIBRARY);
  GetICUFunc("u_strcasecmp_51", u_strcasecmp_p, ICU_COMMON_LIBRARY);
  GetICUFunc("ucsdet_open_51", ucsdet_open_p, ICU_I18N_LIBRARY);
  GetICUFunc("ucsdet_close_51", ucsdet_close_p, ICU_I18N_LIBRARY);
  GetICUFunc("ucsdet_setText_51", ucsdet_setText_p, ICU_I18N_LIBRARY);
  GetICUFunc("ucsdet_getName_51", ucsdet_getName_p, ICU_I18N_LIBRARY);
  GetICUFunc("ucsdet_detect_51", ucsdet_detect_p, ICU_I18N_LIBRARY);
  GetICUFunc("ucsdet_getConfidence_51", ucsdet_getConfidence_p, ICU_I18N_LIBRARY);
  // Only the conversion and case functions are mandatory. The ucsdet_ pointers are left out, so a
  // binding without charset detection still counts as ready, and the detector wrappers test their
  // pointer on each call.
  if (!(ucnv_close_p && ucnv_reset_p && ucnv_getMaxCharSize_p && ucnv_fromUnicode_p && ucnv_toUnicode_p &&
        u_strToUpper_p && u_strToLower_p && u_strcasecmp_p))
    throw KVDLPDllLoadException("load procedure from icu failed", KVDLPDllLoadException::LOAD_PROCEDURE_FAILED);
  isReady = true;
}

ICUUC36::~ICUUC36() {
  // libicui18n depends on libicuuc, so it is released first.
  i18nLibrary.reset();
  commonLibrary.reset();
}

// The paths matter only to the call that builds the binding; once one exists, it is returned
// whatever paths are passed.
ICUUC36* ICUUC36::instance(const char* commonPath, const char* i18nPath) {
  ICUUC36* binding = __atomic_load_n(&bindingInstance, __ATOMIC_ACQUIRE);
  if (binding) return binding;
  pthread_mutex_lock(&bindingMutex);
  // Checked again under the lock, since another thread may have built the binding between the
  // first load and here.
  if (!bindingInstance) {
    try {
      // The store happens only after the constructor has returned, so a throw leaves the pointer
      // null. Release pairs with the acquire loads, so a thread that sees the pointer also sees
      // the filled function table.
      __atomic_store_n(&bindingInstance, new ICUUC36(commonPath, i18nPath), __ATOMIC_RELEASE);
    } catch (const KVDLPDllLoadException&) {
      // No binding: the next request tries again.
    }
  }
  binding = bindingInstance;
  pthread_mutex_unlock(&bindingMutex);
  return binding;
}

ICUUC36* ICUUC36::instance() {
  ICUUC36* binding = __atomic_load_n(&bindingInstance, __ATOMIC_ACQUIRE);
  if (binding) return binding;
  pthread_mutex_lock(&bindingMutex);
  // Copies are taken so that the mutex can be released before the two-argument overload locks it
  // again; holding it across that call would deadlock.
  std::string common = defaultCommonPath(), i18n = defaultI18nPath();
  pthread_mutex_unlock(&bindingMutex);
  return instance(common.c_str(), i18n.c_str());
}

// Only looks and never loads, so it stays false until some other call has built the binding.
bool ICUUC36::isOK() {
  ICUUC36* binding = __atomic_load_n(&bindingInstance, __ATOMIC_ACQUIRE);
  return binding && binding->isReady;
}

// Affects later load attempts only; an existing binding is not replaced.
void ICUUC36::setDefaultLibraryPaths(const std::string& commonPath, const std::string& i18nPath) {
  pthread_mutex_lock(&bindingMutex);
  defaultCommonPath() = commonPath;
  defaultI18nPath() = i18nPath;
  pthread_mutex_unlock(&bindingMutex);
}

extern "C" {

int load_icu(const char* commonPath, const char* i18nPath) { return ICUUC36::instance(commonPath, i18nPath) ? 1 : 0; }

int is_icu_ready(void) { return ICUUC36::isOK() ? 1 : 0; }

// Without a binding errorCode is left unwritten, so callers must test the returned pointer too.
UConverter* conv_open(const char* name, UErrorCode* errorCode) {
  ICUUC36* icu = ICUUC36::instance();
  return icu ? icu->ucnv_open_p(name, errorCode) : nullptr;
}

void conv_close(UConverter* converter) {
  if (ICUUC36* icu = ICUUC36::instance()) icu->ucnv_close_p(converter);
}

void conv_reset(UConverter* converter) {
  if (ICUUC36* icu = ICUUC36::instance()) icu->ucnv_reset_p(converter);
}

int8_t conv_getMaxCharSize(const UConverter* converter) {
  ICUUC36* icu = ICUUC36::instance();
  return icu ? icu->ucnv_getMaxCharSize_p(converter) : 0;
}

// Without a binding neither source, target nor errorCode changes, so a loop that waits for source
// to advance needs its own check.
void conv_fromUnicode(UConverter* converter, char** target, const char* targetLimit, const UChar** source,
                      const UChar* sourceLimit, int32_t* offsets, UBool flush, UErrorCode* errorCode) {
  if (ICUUC36* icu = ICUUC36::instance())
    icu->ucnv_fromUnicode_p(converter, target, targetLimit, source, sourceLimit, offsets, flush, errorCode);
}

void conv_toUnicode(UConverter* converter, UChar** target, const UChar* targetLimit, const char** source,
                    const char* sourceLimit, int32_t* offsets, UBool flush, UErrorCode* errorCode) {
  if (ICUUC36* icu = ICUUC36::instance())
    icu->ucnv_toUnicode_p(converter, target, targetLimit, source, sourceLimit, offsets, flush, errorCode);
}

int32_t conv_strToUpper(UChar* destination, int32_t capacity, const UChar* source, int32_t length, const char* locale,
                        UErrorCode* errorCode) {
  ICUUC36* icu = ICUUC36::instance();
  return icu ? icu->u_strToUpper_p(destination, capacity, source, length, locale, errorCode) : 0;
}

int32_t conv_strToLower(UChar* destination, int32_t capacity, const UChar* source, int32_t length, const char* locale,
                        UErrorCode* errorCode) {
  ICUUC36* icu = ICUUC36::instance();
  return icu ? icu->u_strToLower_p(destination, capacity, source, length, locale, errorCode) : 0;
}

// The fallback 0 equals the result for matching strings; is_icu_ready tells the two apart.
int32_t conv_strcasecmp(const UChar* text1, const UChar* text2, uint32_t options) {
  ICUUC36* icu = ICUUC36::instance();
  return icu ? icu->u_strcasecmp_p(text1, text2, options) : 0;
}

UCharsetDetector* conv_ucsdet_open(UErrorCode* errorCode) {
  ICUUC36* icu = ICUUC36::instance();
  return icu && icu->ucsdet_open_p ? icu->ucsdet_open_p(errorCode) : nullptr;
}

void conv_ucsdet_close(UCharsetDetector* detector) {
  // Tested first so that closing null does not trigger an attempt to load ICU.
  if (!detector) return;
  ICUUC36* icu = ICUUC36::instance();
  if (icu && icu->ucsdet_close_p) icu->ucsdet_close_p(detector);
}

void conv_ucsdet_setText(UCharsetDetector* detector, const char* text, int32_t length, UErrorCode* errorCode) {
  ICUUC36* icu = ICUUC36::instance();
  if (icu && icu->ucsdet_setText_p) icu->ucsdet_setText_p(detector, text, length, errorCode);
}

const UCharsetMatch* conv_ucsdet_detect(UCharsetDetector* detector, UErrorCode* errorCode) {
  ICUUC36* icu = ICUUC36::instance();
  return icu && icu->ucsdet_detect_p ? icu->ucsdet_detect_p(detector, errorCode) : nullptr;
}

const char* conv_ucsdet_getName(const UCharsetMatch* match, UErrorCode* errorCode) {
  ICUUC36* icu = ICUUC36::instance();
  return icu && icu->ucsdet_getName_p ? icu->ucsdet_getName_p(match, errorCode) : nullptr;
}

// ICU confidences run from 0 to 100, so -1 cannot be mistaken for a real score.
int32_t conv_ucsdet_getConfidence(const UCharsetMatch* match, UErrorCode* errorCode) {
  ICUUC36* icu = ICUUC36::instance();
  return icu && icu->ucsdet_getConfidence_p ? icu->ucsdet_getConfidence_p(match, errorCode) : -1;
}

}  // extern "C"
