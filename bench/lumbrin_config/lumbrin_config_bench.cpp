// Token parser and cString::format against std::string_view splitting and
// snprintf over the same inputs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lumbrin/common/lb_string.h"
#include "lumbrin/common/token_parser.h"

namespace {
// Builds one repeatable text per word count, which both splitting benchmarks walk while counting
// non-empty pieces. The two formatting benchmarks instead share a format string and a name whose
// length comes from the benchmark argument. Results compare only while each pair keeps the same
// arguments and inputs.
std::string sampleText(size_t words) {
  static const char* const kWords[] = {"free", "money", "offer,", "click", "here;", "unsubscribe", "now"};
  std::string text;
  for (size_t i = 0; i < words; ++i) {
    text += kWords[i % 7];
    // Indexes 11, 23 and so on end a line, so every twelfth word is followed by a newline.
    text += (i % 12 == 11) ? "\n" : " ";
  }
  return text;
}

void BM_TokenParser(benchmark::State& state) {
  std::string text = sampleText(static_cast<size_t>(state.range(0)));
  cString separators(",;");
  for (auto _ : state) {
    CTokenParser parser(text.data(), text.size(), separators, false, true);
    cString token;
    size_t count = 0;
    if (parser.FindFirstToken(token)) {
      do count += token.empty() ? 0 : 1;
      while (parser.GetNextToken(token));
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TokenParser)->Arg(64)->Arg(4096);

void BM_StringViewSplit(benchmark::State& state) {
  std::string text = sampleText(static_cast<size_t>(state.range(0)));
  const std::string_view separators = ",; \t\r\n";
  for (auto _ : state) {
    std::string_view rest(text);
    size_t count = 0;
    while (!rest.empty()) {
      size_t cut = rest.find_first_of(separators);
      // A cut at 0 is an empty piece between adjacent separators: after "offer," the rest starts
      // with a space and adds nothing. npos also passes, which counts a last word without a
      // separator.
      if (cut != 0) ++count;
      // Must precede remove_prefix: npos + 1 wraps to 0, so the loop would never advance.
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StringViewSplit)->Arg(64)->Arg(4096);

void BM_CStringFormat(benchmark::State& state) {
  std::string name(static_cast<size_t>(state.range(0)), 'n');
  cString out;
  for (auto _ : state) {
    out.format("%s_%05d %08x %s", "CONTENT FILTER", 42, 0xbeefu, name.c_str());
    benchmark::DoNotOptimize(out.c_str());
  }
}
BENCHMARK(BM_CStringFormat)->Arg(16)->Arg(2048);

void BM_Snprintf(benchmark::State& state) {
  std::string name(static_cast<size_t>(state.range(0)), 'n');
  // The longest result is 30 fixed characters plus 2048 for the name and the terminator, 2079
  // bytes, so nothing is truncated.
  std::vector<char> buffer(4096);
  for (auto _ : state) {
    int n = snprintf(buffer.data(), buffer.size(), "%s_%05d %08x %s", "CONTENT FILTER", 42, 0xbeefu, name.c_str());
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_Snprintf)->Arg(16)->Arg(2048);
}  // namespace

BENCHMARK_MAIN();
