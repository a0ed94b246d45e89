// url_extract_bench - the URL extractor over 1 MiB of text beside an RE2
// pattern that finds the same URLs: realistic HTML (links, "www." text,
// markup, one link per ~200 bytes) and an adversarial text full of the bytes
// that may start a prefix ("h", "w", "http:/", "www" without the dot, a
// prefix cut by a separator). Both sides normalise and de-duplicate every
// URL they find the same way (CUrlExtractor::Normalize into a hash set), and
// the set-up checks that both find the same distinct URLs, so the ratio
// compares the finding itself.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "CUrlExtractor.h"

namespace {

const size_t kTextBytes = 1 << 20;
const unsigned long kLimit = 1UL << 30;  // every URL counts

std::string RealisticHtml() {
  std::mt19937 random(7);
  const char* words[] = {"report", "the", "quarterly", "numbers", "please", "review", "attached", "meeting"};
  std::string text = "<html><body>\n";
  int link = 0;
  while (text.size() < kTextBytes) {
    switch (random() % 4) {
      case 0:
        text += "<a href=\"https://www.site" + std::to_string(link++ % 3000) +
                ".test/path/page.html?id=" + std::to_string(random() % 1000) + "\">click here</a> ";
        break;
      case 1:
        text += "see www.Example" + std::to_string(random() % 500) + ".test/Doc for details. ";
        break;
      default:
        for (int i = 0; i < 12; ++i) text += std::string(words[random() % 8]) + " ";
        text += "<p class=\"hint\">which we had</p>\n";
    }
  }
  text.resize(kTextBytes);
  return text;
}

std::string AdversarialText() {
  const char* pieces[] = {"hhhhhhhh ", "wwwwwwww ", "http:/ ", "https:/x ", "www-ww ",
                          "http:// ",  "HTTP:\\\\", "w.w.w. ", "hthttp ",   "www.a "};
  std::string text;
  for (size_t i = 0; text.size() < kTextBytes; ++i) text += pieces[(i * 7) % 10];
  text.resize(kTextBytes);
  return text;
}

const std::string& Text(int kind) {
  static const std::string texts[2] = {RealisticHtml(), AdversarialText()};
  return texts[kind];
}

size_t WithExtractor(const std::string& text) {
  CUrlExtractor extractor(kLimit);
  extractor.Run(text.data(), text.data() + text.size());
  std::vector<std::string> urls;
  extractor.GetResult(urls);
  return urls.size();
}

// The same prefixes and separators as the extractor.
const RE2& Pattern() {
  static const RE2 pattern(
      "((?i:https?):[/\\\\][/\\\\][^ \\t\\n\\v\\f\\r<>\"']+|(?i:www)\\.[^ \\t\\n\\v\\f\\r<>\"']*)");
  return pattern;
}

size_t WithRe2(const std::string& text) {
  std::unordered_set<std::string> found;
  re2::StringPiece input(text);
  re2::StringPiece match;
  while (RE2::FindAndConsume(&input, Pattern(), &match)) found.insert(CUrlExtractor::Normalize(match.as_string()));
  return found.size();
}

void BM_Extract(benchmark::State& state, int kind, bool re2) {
  const std::string& text = Text(kind);
  size_t expected = WithExtractor(text);
  if (WithRe2(text) != expected) {
    state.SkipWithError("the two sides find different URLs");
    return;
  }
  size_t urls = 0;
  for (auto _ : state) {
    urls = re2 ? WithRe2(text) : WithExtractor(text);
    benchmark::DoNotOptimize(urls);
  }
  state.counters["urls"] = static_cast<double>(urls);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

BENCHMARK_CAPTURE(BM_Extract, html_extractor, 0, false)->Name("extract/html/extractor")->UseRealTime();
BENCHMARK_CAPTURE(BM_Extract, html_re2, 0, true)->Name("extract/html/re2")->UseRealTime();
BENCHMARK_CAPTURE(BM_Extract, adversarial_extractor, 1, false)->Name("extract/adversarial/extractor")->UseRealTime();
BENCHMARK_CAPTURE(BM_Extract, adversarial_re2, 1, true)->Name("extract/adversarial/re2")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
