// icu_binding.h - ICU bound at run time, and a small dynamic-loader class.
//
// libvarnex does not link ICU. ICUUC36 opens ICU's common and i18n libraries
// with the dynamic loader and resolves the fifteen functions it uses by their
// versioned names; the plain conv_* wrappers call them and return fixed
// results while ICU is not available. Libraries are always opened by absolute
// path: by default the installed ICU of the build machine's multiarch folder,
// never a bare name through the search path.
// Function names: the table's "_51" name, then the "_1_8".."_9_9" forms
// appended to it, then the base name with the installed major version (and
// any major from 44 to 99), then the plain base name.
#ifndef QFBASIC_ICU_BINDING_H
#define QFBASIC_ICU_BINDING_H

#ifndef U_SHOW_CPLUSPLUS_API
#define U_SHOW_CPLUSPLUS_API 0
#endif
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/utypes.h>

#include <memory>
#include <stdexcept>
#include <string>

class KVDLPDllLoadException : public std::runtime_error {
 public:
  enum LoadLibraryErrCode { LOAD_LIBRARY_FAILED = 1, LOAD_PROCEDURE_FAILED = 2 };
  KVDLPDllLoadException(const std::string& message, LoadLibraryErrCode code)
      : std::runtime_error(message), messageText(message), errCode(code) {}
  virtual ~KVDLPDllLoadException() noexcept {}
  virtual const char* what() const noexcept { return messageText.c_str(); }
  LoadLibraryErrCode code() const { return errCode; }

 private:
  std::string messageText;
  LoadLibraryErrCode errCode;
};

// Owns one library opened with lazy binding; closes it when destroyed.
class KVDLPDynamicLoadLibrary {
 public:
  // Throws KVDLPDllLoadException (code 1) for an empty path or a refusal.
  explicit KVDLPDynamicLoadLibrary(const char* path);
  virtual ~KVDLPDynamicLoadLibrary();
  KVDLPDynamicLoadLibrary(const KVDLPDynamicLoadLibrary&) = delete;
  KVDLPDynamicLoadLibrary& operator=(const KVDLPDynamicLoadLibrary&) = delete;

  void* _GetProcAddress(const char* name);
  static void PlatformErrMsg(std::string& text);

 private:
  static void* _Load(const char* path);
  void _Free();

  void* handle;
};

class ICUUC36 {
 public:
  enum LIBTYPE { ICU_COMMON_LIBRARY = 0, ICU_I18N_LIBRARY = 1 };

  // Opens both libraries and resolves the functions; throws
  // KVDLPDllLoadException when a library or a required function is missing.
  ICUUC36(const char* commonPath, const char* i18nPath);
  ~ICUUC36();
  ICUUC36(const ICUUC36&) = delete;
  ICUUC36& operator=(const ICUUC36&) = delete;

  // The process-wide binding, created by the first call that succeeds; null
  // while loading fails (the next call tries again).
  static ICUUC36* instance(const char* commonPath, const char* i18nPath);
  static ICUUC36* instance();  // with the default paths
  static bool isOK();
  // Paths the wrappers use when nothing is loaded yet (absolute paths).
  static void setDefaultLibraryPaths(const std::string& commonPath, const std::string& i18nPath);

  bool ready() const { return isReady; }
  bool hasDetector() const { return ucsdet_open_p && ucsdet_close_p && ucsdet_setText_p && ucsdet_detect_p; }

  template <typename F>
  void GetICUFunc(const char* name, F& pointer, LIBTYPE libraryType) {
    pointer = reinterpret_cast<F>(resolve(name, libraryType));
  }

  UConverter* (*ucnv_open_p)(const char*, UErrorCode*) = nullptr;
  void (*ucnv_close_p)(UConverter*) = nullptr;
  void (*ucnv_reset_p)(UConverter*) = nullptr;
  int8_t (*ucnv_getMaxCharSize_p)(const UConverter*) = nullptr;
  void (*ucnv_fromUnicode_p)(UConverter*, char**, const char*, const UChar**, const UChar*, int32_t*, UBool,
                             UErrorCode*) = nullptr;
  void (*ucnv_toUnicode_p)(UConverter*, UChar**, const UChar*, const char**, const char*, int32_t*, UBool,
                           UErrorCode*) = nullptr;
  int32_t (*u_strToUpper_p)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*) = nullptr;
  int32_t (*u_strToLower_p)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*) = nullptr;
  int32_t (*u_strcasecmp_p)(const UChar*, const UChar*, uint32_t) = nullptr;
  UCharsetDetector* (*ucsdet_open_p)(UErrorCode*) = nullptr;
  void (*ucsdet_close_p)(UCharsetDetector*) = nullptr;
  void (*ucsdet_setText_p)(UCharsetDetector*, const char*, int32_t, UErrorCode*) = nullptr;
  const UCharsetMatch* (*ucsdet_detect_p)(UCharsetDetector*, UErrorCode*) = nullptr;
  const char* (*ucsdet_getName_p)(const UCharsetMatch*, UErrorCode*) = nullptr;
  int32_t (*ucsdet_getConfidence_p)(const UCharsetMatch*, UErrorCode*) = nullptr;

 private:
  void* resolve(const char* name, LIBTYPE libraryType);

  bool isReady;
  // Destroyed i18n first, then common (members go in reverse order).
  std::unique_ptr<KVDLPDynamicLoadLibrary> commonLibrary;
  std::unique_ptr<KVDLPDynamicLoadLibrary> i18nLibrary;
};

extern "C" {
// 1 when a binding exists or could be made (an existing one ignores the paths).
int load_icu(const char* commonPath, const char* i18nPath);
int is_icu_ready(void);

UConverter* conv_open(const char* name, UErrorCode* errorCode);
void conv_close(UConverter* converter);
void conv_reset(UConverter* converter);
int8_t conv_getMaxCharSize(const UConverter* converter);
void conv_fromUnicode(UConverter* converter, char** target, const char* targetLimit, const UChar** source,
                      const UChar* sourceLimit, int32_t* offsets, UBool flush, UErrorCode* errorCode);
void conv_toUnicode(UConverter* converter, UChar** target, const UChar* targetLimit, const char** source,
                    const char* sourceLimit, int32_t* offsets, UBool flush, UErrorCode* errorCode);
int32_t conv_strToUpper(UChar* destination, int32_t capacity, const UChar* source, int32_t length, const char* locale,
                        UErrorCode* errorCode);
int32_t conv_strToLower(UChar* destination, int32_t capacity, const UChar* source, int32_t length, const char* locale,
                        UErrorCode* errorCode);
int32_t conv_strcasecmp(const UChar* text1, const UChar* text2, uint32_t options);
UCharsetDetector* conv_ucsdet_open(UErrorCode* errorCode);
void conv_ucsdet_close(UCharsetDetector* detector);
void conv_ucsdet_setText(UCharsetDetector* detector, const char* text, int32_t length, UErrorCode* errorCode);
const UCharsetMatch* conv_ucsdet_detect(UCharsetDetector* detector, UErrorCode* errorCode);
const char* conv_ucsdet_getName(const UCharsetMatch* match, UErrorCode* errorCode);
int32_t conv_ucsdet_getConfidence(const UCharsetMatch* match, UErrorCode* errorCode);
}

#endif  // QFBASIC_ICU_BINDING_H
