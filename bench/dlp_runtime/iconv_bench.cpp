// Charset conversion into UTF-8 in MB/s (ISO-8859-1, Shift_JIS, GB2312):
// the library's converters beside direct ICU calls and glibc iconv.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <string>
#include <vector>

#include "qfbasic/icu_binding.h"
#include "qfbasic/iconv.h"

namespace {

// The benchmark argument indexes this table and the samples in sampleText, so both must keep the
// same order.
const char* const kCharsets[] = {"ISO-8859-1", "Shift_JIS", "GB2312"};

// About 1 MB of text in the charset: repeated words of the language.
const std::string& sampleText(int which) {
  static std::vector<std::string> samples;
  if (samples.empty()) {
    // Each unit is written in the bytes of its own charset. The first literal is split where a
    // letter such as e or a would be taken as another hex digit of the escape.
    const std::string units[] = {
        "Caf\xe9 cr\xe8me br\xfbl\xe9"
        "e, na\xefve fa\xe7"
        "ade. ",
        "\x82\xa0\x82\xa2\x82\xa4\x93\xfa\x96\x7b\x8c\xea ", "\xc4\xe3\xba\xc3\xca\xc0\xbd\xe7\xd6\xd0\xce\xc4 "};
    for (const std::string& unit : units) {
      std::string text;
      while (text.size() < (1 << 20)) text += unit;
      // Whole units are appended and nothing is cut, so no text ends within a two-byte character.
      samples.push_back(text);
    }
  }
  return samples[which];
}

void BM_QFIConv(benchmark::State& state) {
  // The ICU libraries are loaded by path before a converter is requested.
  load_icu("/usr/lib/x86_64-linux-gnu/libicuuc.so.72", "/usr/lib/x86_64-linux-gnu/libicui18n.so.72");
  const int which = static_cast<int>(state.range(0));
  const std::string& text = sampleText(which);
  qfbasic::QFIConv* conv = qfbasic::QFIConvFactory::getInstance()->getQFIConv(kCharsets[which]);
  // Both strings live across the passes, so their capacity can be used again.
  std::string rest, out;
  for (auto _ : state) {
    conv->convIntoUTF8(text, rest, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetLabel(kCharsets[which]);
}
// Four threads share the library converter (each uses its own ICU pair).
BENCHMARK(BM_QFIConv)->DenseRange(0, 2)->Threads(1)->Threads(4)->UseRealTime();

void BM_DirectICU(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string& text = sampleText(which);
  // Four output bytes per input byte are more than enough: a Latin-1 byte becomes at most two in
  // UTF-8. The target never fills up.
  std::vector<char> out(text.size() * 4);
  UErrorCode error = U_ZERO_ERROR;
  // A converter keeps state between calls, so each benchmark thread opens its own pair.
  UConverter* from = ucnv_open(kCharsets[which], &error);
  UConverter* to = ucnv_open("UTF-8", &error);
  for (auto _ : state) {
    // ICU calls return at once if the code already holds a failure, so it is reset for each pass.
    error = U_ZERO_ERROR;
    char* target = out.data();
    const char* source = text.data();
    // Without a pivot buffer ICU uses an internal one, which requires flush to be true. The reset
    // flag clears both converters, so each pass starts afresh.
    ucnv_convertEx(to, from, &target, out.data() + out.size(), &source, text.data() + text.size(), nullptr, nullptr,
                   nullptr, nullptr, true, true, &error);
    benchmark::DoNotOptimize(target);
  }
  ucnv_close(from);
  ucnv_close(to);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetLabel(kCharsets[which]);
}
BENCHMARK(BM_DirectICU)->DenseRange(0, 2)->Threads(1)->Threads(4)->UseRealTime();

void BM_GlibcIconv(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string& text = sampleText(which);
  std::vector<char> out(text.size() * 4);
  iconv_t cd = iconv_open("UTF-8", which == 1 ? "SHIFT_JIS" : kCharsets[which]);
  for (auto _ : state) {
    // The call with null arguments returns the descriptor to its initial state.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* source = const_cast<char*>(text.data());
    // iconv moves the pointers and lowers both counts, so all four are set again in each pass.
    size_t left = text.size(), room = out.size();
    char* target = out.data();
    iconv(cd, &source, &left, &target, &room);
    benchmark::DoNotOptimize(target);
  }
  iconv_close(cd);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetLabel(kCharsets[which]);
}
BENCHMARK(BM_GlibcIconv)->DenseRange(0, 2);

}  // namespace
