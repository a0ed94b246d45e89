// Anti-spam verdicts per second on 10 KB mails (headers and one body part,
// handed over as the anti-spam scanner does), with the shipped rule folder:
// plain text, HTML with links, and adversarial bodies (backtracking bait,
// deeply nested HTML, one 10 KB word). The reference runs the body and HTML
// rule patterns with PCRE directly over the same body: what matching alone
// costs, without header decoding, HTML reading, URL finding or verdicts.
#include <benchmark/benchmark.h>
#include <pcre.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korvi/korvi_api.h"

namespace {

const size_t kMailBytes = 10 * 1024;

std::string Repeat(const std::string& piece, size_t bytes) {
  std::string text;
  while (text.size() + piece.size() <= bytes) text += piece;
  return text;
}

struct BenchMail {
  std::string contentType;
  std::string body;
};

BenchMail MakeMail(int kind) {
  switch (kind) {
    case 0:
      return {"text/plain; charset=us-ascii",
              Repeat("The quarterly figures are attached; see https://intranet.example/q3 for the "
                     "details and let me know before Friday whether the budget holds. ",
                     kMailBytes)};
    case 1:
      return {"text/html; charset=utf-8",
              Repeat("<p>Limited time offer on <b>replica watches</b>! <a href=\"https://deals.example.click/"
                     "w?id=1\">Buy now</a> <img src=\"https://cdn.example/p.png\"></p>\n",
                     kMailBytes)};
    case 2:
      return {"text/plain", Repeat("verify your accoun ", kMailBytes)};  // near misses for every alternative
    case 3:
      return {"text/html", Repeat("<div>", kMailBytes / 2) + "x"};  // nesting
    default:
      return {"text/plain", std::string(kMailBytes, 'a')};  // one long word
  }
}

const char* const kNames[] = {"plain_text", "html_links", "near_misses", "nested_html", "one_word"};

void AddRecord(KV_AS_META meta, const char* name, const std::string& content, const char* type) {
  KV_AS_CONTENT record;
  memset(&record, 0, sizeof(record));
  record.name = name;
  record.content = content.c_str();
  record.content_length = static_cast<uint32_t>(content.size());
  record.content_type = type;
  KV_AS_addMetaContent(meta, KV_AS_CONTENT_MAIL, &record, sizeof(record));
}

int IgnoreUrls(const KV_AS_URL*, int, void*) { return 0; }

void BM_EngineVerdict(benchmark::State& state) {
  BenchMail mail = MakeMail(static_cast<int>(state.range(0)));
  KV_AS_initEngine();
  KV_AS_CTX ctx = nullptr;
  KV_AS_RULESET rules = nullptr;
  KV_AS_META meta = nullptr;
  KV_AS_initCtx(&ctx);
  if (KV_AS_initRuleSet(0, KORVI_SHIPPED_RULES, KORVI_SHIPPED_RULES, &rules) <= 0) {
    state.SkipWithError("rule folder not loaded");
    return;
  }
  KV_AS_initMeta(&meta);
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"From", "Sales <sales@shop.example>"},
      {"To", "user@example.com"},
      {"Subject", "=?utf-8?B?U3BlY2lhbCBvZmZlciBmb3IgeW91?="},
      {"Date", "Thu, 17 Dec 2026 10:00:00 +0000"},
      {"Message-ID", "<1234@shop.example>"},
      {"Received", "from mx.shop.example (192.0.2.7) by mail.example.com; Thu, 17 Dec 2026 10:00:01 +0000"}};
  int type = 0;
  for (auto _ : state) {
    KV_AS_setMetaCallback(meta, KV_AS_CB_URL, reinterpret_cast<void*>(&IgnoreUrls), nullptr);
    for (const auto& header : headers) AddRecord(meta, header.first.c_str(), header.second, nullptr);
    AddRecord(meta, "body", mail.body, mail.contentType.c_str());
    KV_AS_scanContent(rules, ctx, meta);
    int size = 4;
    KV_AS_getMetaResult(meta, KV_AS_RESULT_TYPE, &type, &size);
    KV_AS_cleanMeta(meta);
  }
  benchmark::DoNotOptimize(type);
  state.SetLabel(kNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mail.body.size()));
  KV_AS_uninitMeta(meta);
  KV_AS_uninitRuleSet(rules);
  KV_AS_uninitEngine();
}

// The body and HTML rule patterns of the shipped file (those the engine runs
// over a body), compiled as the engine compiles them.
std::vector<std::pair<pcre*, pcre_extra*>> ShippedPatterns() {
  std::ifstream in(std::string(KORVI_SHIPPED_RULES) + "/korvi.rules");
  std::vector<std::pair<pcre*, pcre_extra*>> patterns;
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 5, "rule ") != 0) continue;
    if (line.find(" body /") == std::string::npos && line.find(" html /") == std::string::npos) continue;
    size_t open = line.find(" /");
    size_t close = line.rfind('/');
    std::string expression = line.substr(open + 2, close - open - 2);
    int options = line.find('i', close) != std::string::npos ? PCRE_CASELESS : 0;
    const char* error = nullptr;
    int offset = 0;
    pcre* code = pcre_compile(expression.c_str(), options, &error, &offset, nullptr);
    if (code) patterns.emplace_back(code, pcre_study(code, PCRE_STUDY_JIT_COMPILE, &error));
  }
  return patterns;
}

void BM_PcreReference(benchmark::State& state) {
  BenchMail mail = MakeMail(static_cast<int>(state.range(0)));
  auto patterns = ShippedPatterns();
  int matches = 0;
  for (auto _ : state) {
    for (const auto& pattern : patterns) {
      int vector[3];
      if (pcre_exec(pattern.first, pattern.second, mail.body.data(), static_cast<int>(mail.body.size()), 0, 0, vector,
                    3) >= 0) {
        ++matches;
      }
    }
  }
  benchmark::DoNotOptimize(matches);
  state.SetLabel(kNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mail.body.size()));
}

BENCHMARK(BM_EngineVerdict)->DenseRange(0, 4);
BENCHMARK(BM_PcreReference)->DenseRange(0, 4);

}  // namespace

BENCHMARK_MAIN();
