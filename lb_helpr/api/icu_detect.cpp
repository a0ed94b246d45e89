// icu_detect.cpp - ICU's charset detector bound at run time (see icu_detect.h).
#include "lumbrin/api/icu_detect.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "lumbrin/api/icu_symbols.h"
#include "lumbrin/common/dynamic_library.h"

namespace lbicu {
namespace {

// Holds the ICU libraries and the detector entry points bound from them. load_icu fills one
// instance and publishes it through g_funcs only when complete, so each conv_ wrapper needs just
// one null test before forwarding its call. Members are destroyed in reverse order, so i18n goes
// before the common library it depends on.
struct DetectorFuncs {
  std::unique_ptr<DynamicLoadLibrary> common, i18n;
  UCharsetDetector* (*open)(int32_t*) = nullptr;
  void (*close)(UCharsetDetector*) = nullptr;
  void (*setText)(UCharsetDetector*, const char*, int32_t, int32_t*) = nullptr;
  const UCharsetMatch* (*detect)(UCharsetDetector*, int32_t*) = nullptr;
  const char* (*getName)(const UCharsetMatch*, int32_t*) = nullptr;
  int32_t (*getConfidence)(const UCharsetMatch*, int32_t*) = nullptr;
};

// Serializes loading and unloading; the wrappers read g_funcs without taking it.
std::mutex g_bindMutex;
std::atomic<DetectorFuncs*> g_funcs{nullptr};

const int32_t kNotBound = 16;  // ICU's U_UNSUPPORTED_ERROR: reported while unbound

}  // namespace

// Once bound, later calls return true without looking at their paths. A failed attempt leaves
// g_funcs null, so it can be retried.
bool load_icu(const char* commonPath, const char* i18nPath) {
  std::lock_guard<std::mutex> guard(g_bindMutex);
  if (g_funcs.load()) return true;
  if (!commonPath || !*commonPath || !i18nPath || !*i18nPath) return false;
  std::unique_ptr<DetectorFuncs> f(new DetectorFuncs);
  try {
    // The common library is loaded first because the i18n library depends on it.
    f->common.reset(new DynamicLoadLibrary(commonPath));
    f->i18n.reset(new DynamicLoadLibrary(i18nPath));
  } catch (const DllLoadException&) {
    return false;
  }
  DynamicLoadLibrary& lib = *f->i18n;
  // The _51 suffix is part of ICU's exported names, so a library of another major version does not
  // bind.
  if (!(lb_BindICUSymbol(lib, "ucsdet_open_51", f->open) && lb_BindICUSymbol(lib, "ucsdet_close_51", f->close) &&
        lb_BindICUSymbol(lib, "ucsdet_setText_51", f->setText) && lb_BindICUSymbol(lib, "ucsdet_detect_51", f->detect) &&
        lb_BindICUSymbol(lib, "ucsdet_getName_51", f->getName) && lb_BindICUSymbol(lib, "ucsdet_getConfidence_51", f->getConfidence)))
    return false;
  // Ownership passes to g_funcs here, and unload_icu deletes it.
  g_funcs.store(f.release());
  return true;
}

bool is_icu_ready() { return g_funcs.load() != nullptr; }

// Finish all wrapper calls and close detectors first: afterwards conv_ucsdet_close does nothing.
void unload_icu() {
  std::lock_guard<std::mutex> guard(g_bindMutex);
  delete g_funcs.exchange(nullptr);
}

UCharsetDetector* conv_ucsdet_open(int32_t* error) {
  DetectorFuncs* f = g_funcs.load();
  if (!f) {
    if (error) *error = kNotBound;
    return nullptr;
  }
  return f->open(error);
}

// ICU keeps a pointer to the text, so the buffer must outlive detection.
void conv_ucsdet_setText(UCharsetDetector* detector, const char* text, int32_t length, int32_t* error) {
  DetectorFuncs* f = g_funcs.load();
  if (!f) {
    if (error) *error = kNotBound;
    return;
  }
  f->setText(detector, text, length, error);
}

// The match belongs to the detector, so read its name and confidence before closing it.
const UCharsetMatch* conv_ucsdet_detect(UCharsetDetector* detector, int32_t* error) {
  DetectorFuncs* f = g_funcs.load();
  if (!f) {
    if (error) *error = kNotBound;
    return nullptr;
  }
  return f->detect(detector, error);
}

const char* conv_ucsdet_getName(const UCharsetMatch* match, int32_t* error) {
  DetectorFuncs* f = g_funcs.load();
  if (!f) {
    if (error) *error = kNotBound;
    return nullptr;
  }
  return f->getName(match, error);
}

int32_t conv_ucsdet_getConfidence(const UCharsetMatch* match, int32_t* error) {
  DetectorFuncs* f = g_funcs.load();
  if (!f) {
    if (error) *error = kNotBound;
    // ICU confidences run from 0 to 100, so -1 cannot be mistaken for one.
    return -1;
  }
  return f->getConfidence(match, error);
}

void conv_ucsdet_close(UCharsetDetector* detector) {
  DetectorFuncs* f = g_funcs.load();
  if (f && detector) f->close(detector);
}

}  // namespace lbicu
