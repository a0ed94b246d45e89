// kv_scan_text.cpp - the scan time, native-to-LMBCS and LMBCS/UTF-8 texts
// shared by the scanners.
#include "KvScanText.h"

#include <locale.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <memory>

#include "notes/nls.h"

namespace {

locale_t TimeLocale() {
  static const locale_t timeLocale = [] {
    locale_t made = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    return made != static_cast<locale_t>(0) ? made : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }();
  return timeLocale;
}

// One translation call takes and gives at most a WORD's worth of bytes. An
// LMBCS character becomes at most two UTF-8 bytes per byte it takes (a
// Latin-1 byte outside a group), a UTF-8 character at most three LMBCS
// bytes per byte: pieces of a third of a call's output always fit.
constexpr size_t kCallBytes = 0xFFFF;
constexpr size_t kPieceBytes = kCallBytes / 3;

// The length of the longest run of whole LMBCS characters from text that
// fits in limit bytes (at least one character when any is left).
size_t LmbcsPiece(const char* text, size_t length, size_t limit) {
  if (length <= limit) return length;
  size_t taken = 0;
  NLS_PINFO info = OSGetLMBCSCLS();
  while (taken < length) {
    const BYTE* at = reinterpret_cast<const BYTE*>(text + taken);
    WORD size = 0;
    size_t remaining = std::min<size_t>(length - taken, 0xFFFF);
    if (NLS_get(&at, static_cast<WORD>(remaining), &size, info) != NLS_SUCCESS || size == 0) size = 1;
    if (taken + size > limit) break;
    taken += size;
  }
  return taken != 0 ? taken : std::min(length, limit);
}

// The same for UTF-8: a piece never ends inside a sequence.
size_t Utf8Piece(const char* text, size_t length, size_t limit) {
  if (length <= limit) return length;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end != 0 ? end : limit;
}

std::string Translate(WORD mode, const char* text, size_t length, size_t (*piece)(const char*, size_t, size_t)) {
  std::string out;
  if (length == 0) return out;
  // One call buffer per thread, left unfilled: only the bytes a call writes
  // are taken. A fresh zeroed 64 KB for each header of a mail cost more
  // than translating it.
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer.reset(new char[kCallBytes]);
  size_t done = 0;
  while (done < length) {
    size_t n = piece(text + done, length - done, kPieceBytes);
    WORD written = OSTranslate(mode, text + done, static_cast<WORD>(n), buffer.get(), static_cast<WORD>(kCallBytes));
    out.append(buffer.get(), written);
    done += n;
  }
  return out;
}

}  // namespace

std::string KvScanText::LmbcsToUtf8(const char* text, size_t length) {
  if (text == nullptr) return std::string();
  return Translate(OS_TRANSLATE_LMBCS_TO_UTF8, text, length, LmbcsPiece);
}

std::string KvScanText::Utf8ToLmbcs(const std::string& text) {
  return Translate(OS_TRANSLATE_UTF8_TO_LMBCS, text.data(), text.size(), Utf8Piece);
}


namespace {

std::string LocalTimeText(const struct tm& local) {
  char text[128] = {0};
  locale_t timeLocale = TimeLocale();
  size_t n = timeLocale != static_cast<locale_t>(0) ? strftime_l(text, sizeof(text), "%c", &local, timeLocale)
                                                    : strftime(text, sizeof(text), "%c", &local);
  return std::string(text, n);
}

bool SameLocalTime(const struct tm& a, const struct tm& b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
         a.tm_mon == b.tm_mon && a.tm_year == b.tm_year && a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday &&
         a.tm_isdst == b.tm_isdst && a.tm_gmtoff == b.tm_gmtoff &&
         strcmp(a.tm_zone ? a.tm_zone : "", b.tm_zone ? b.tm_zone : "") == 0;
}

// The LMBCS text of the broken-down time a thread formatted last. Every
// document of a database scan takes the scan time, mostly within the same
// second: the text depends only on the broken-down time (the time locale
// and the native character set are fixed for the process), so one kept per
// thread serves while that is the same, whatever the time zone did.
struct LastLocalTime {
  bool kept = false;
  struct tm local {};
  std::string zone;  // tm_zone may point into the zone rules, which a reload frees
  std::string lmbcs;
};

}  // namespace

std::string KvScanText::LocalTimeLmbcs(time_t when) {
  struct tm local;
  localtime_r(&when, &local);
  thread_local LastLocalTime last;
  if (last.kept) {
    struct tm kept = last.local;
    kept.tm_zone = last.zone.c_str();
    if (SameLocalTime(kept, local)) return last.lmbcs;
  }
  std::string lmbcs = NativeToLmbcs(LocalTimeText(local));
  last.local = local;
  last.zone = local.tm_zone ? local.tm_zone : "";
  last.lmbcs = lmbcs;
  last.kept = true;
  return lmbcs;
}

std::string KvScanText::LocalTime(time_t when) {
  struct tm local;
  localtime_r(&when, &local);
  return LocalTimeText(local);
}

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
