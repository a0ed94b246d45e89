// icu_detect.h - the library's own binding of ICU's charset detector.
//
// Bound once per process from the ICU common and i18n libraries by
// load_icu; the detector functions answer errors while it is not bound. The
// DLP engine library keeps its own binding of the same functions; this one
// lives in a namespace of its own so that the two never meet.
#ifndef LUMBRIN_API_ICU_DETECT_H
#define LUMBRIN_API_ICU_DETECT_H

#include <cstdint>

struct UCharsetDetector;
struct UCharsetMatch;

namespace lbicu {

// True when the detector functions are bound (now or before).
bool load_icu(const char* commonPath, const char* i18nPath);
bool is_icu_ready();
// Releases the binding (library teardown).
void unload_icu();

UCharsetDetector* conv_ucsdet_open(int32_t* error);
void conv_ucsdet_setText(UCharsetDetector* detector, const char* text, int32_t length, int32_t* error);
const UCharsetMatch* conv_ucsdet_detect(UCharsetDetector* detector, int32_t* error);
const char* conv_ucsdet_getName(const UCharsetMatch* match, int32_t* error);
int32_t conv_ucsdet_getConfidence(const UCharsetMatch* match, int32_t* error);
void conv_ucsdet_close(UCharsetDetector* detector);

}  // namespace lbicu

#endif
