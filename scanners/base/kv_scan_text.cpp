// kv_scan_text.cpp - the scan time and native-to-LMBCS texts shared by the
// scanners.
#include "KvScanText.h"

#include <locale.h>
#include <time.h>

#include <algorithm>

#include "notes/nls.h"

namespace {

locale_t TimeLocale() {
  static const locale_t timeLocale = [] {
    locale_t made = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    return made != static_cast<locale_t>(0) ? made : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }();
  return timeLocale;
}

}  // namespace

std::string KvScanText::LocalTime() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char text[128] = {0};
  locale_t timeLocale = TimeLocale();
  size_t n = timeLocale != static_cast<locale_t>(0) ? strftime_l(text, sizeof(text), "%c", &local, timeLocale)
                                                    : strftime(text, sizeof(text), "%c", &local);
  return std::string(text, n);
}

std::string KvScanText::LocalTimeLmbcs() { return NativeToLmbcs(LocalTime()); }

std::string KvScanText::NativeToLmbcs(const std::string& native) {
  // An LMBCS character takes at most three bytes per native byte; one
  // translation call handles at most a WORD's worth of bytes.
  size_t inLength = std::min<size_t>(native.size(), 0xFFFF / 3);
  std::string out(inLength * 3 + 1, '\0');
  WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native.data(), static_cast<WORD>(inLength), &out[0],
                       static_cast<WORD>(out.size()));
  out.resize(n);
  return out;
}
