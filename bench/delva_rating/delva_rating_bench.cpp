// URL ratings per second through the engine's entry points: from the local
// rating table (the shipped table, URLs it knows and does not know), and
// through the rating cache (4 MB, filled with 20,000 ratings, hits only).
// The reference looks the same keys up in a std::unordered_map: the cost of
// the lookup alone, without request checks, key normalisation and records.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "delva/delva_api.h"

namespace {

const int kCachedUrls = 20000;

struct Engine {
  KV_UF_OBJECT cache = nullptr;
  KV_UF_CONTAINER container = nullptr;
  KV_UF_CTX ctx = nullptr;
  explicit Engine(const char* folder) {
    KV_UF_ENGINE_INIT start = {0, {0, 0}, 3};
    KV_UF_initEngEx(nullptr, 0, &start);
    KV_UF_CACHE_INIT init = {4194304, 0, {0, 0, 0}};
    KV_UF_initObject(&cache, 0, &init, 8);
    KV_UF_CONTAINER_INIT parameters = {folder, "ZRKQ50", "ZQJ"};
    KV_UF_initContainer(&container, &parameters, 24);
    KV_UF_loadObject(container, cache);
    KV_UF_initCtx2(container, &ctx);
  }
  ~Engine() {
    KV_UF_uninitCtx2(&ctx);
    KV_UF_uninitContainer(&container);
    KV_UF_uninitObject(&cache);
    KV_UF_uninitEngEx();
  }
};

struct Url {
  std::string host, path;
};

bool RateOne(KV_UF_CTX ctx, const Url& url, KV_UF_RATING_DATA_EX* result) {
  KV_UF_URLREQ_INFO request;
  memset(&request, 0, sizeof(request));
  request.host = url.host.c_str();
  request.host_length = static_cast<int32_t>(url.host.size());
  request.path = url.path.c_str();
  request.path_length = static_cast<int32_t>(url.path.size());
  request.extra = "";
  return KV_UF_rateURLCtx(ctx, 0, &request, 56) > 0 && KV_UF_getResult(ctx, 0, result, 116) > 0;
}

void BM_TableRating(benchmark::State& state) {
  Engine engine(DELVA_SHIPPED_RATINGS_DIR);
  const std::vector<Url> urls = {
      {"malware.test", "/x.exe"},         {"a.b.phish-kit.test", "/login"}, {"downloads.example.net", "/tools/a"},
      {"www.example.org", "/news/today"}, {"unrated.example.invalid", "/"}, {"Example.COM", "/index.html"}};
  KV_UF_RATING_DATA_EX result;
  size_t i = 0;
  for (auto _ : state) {
    if (!RateOne(engine.ctx, urls[i++ % urls.size()], &result)) state.SkipWithError("rating failed");
  }
  state.SetItemsProcessed(state.iterations());
}

std::vector<Url> CachedUrls() {
  std::vector<Url> urls;
  for (int i = 0; i < kCachedUrls; ++i)
    urls.push_back({"host" + std::to_string(i) + ".example", "/p/" + std::to_string(i)});
  return urls;
}

// One engine and cache for all threads (made by thread 0 before the timed
// loop, which every thread enters together); a container and context per
// thread, as the scan threads have.
Engine* g_shared = nullptr;

void BM_CacheRating(benchmark::State& state) {
  std::vector<Url> urls = CachedUrls();
  if (state.thread_index() == 0) {
    g_shared = new Engine("/nonexistent");  // no table: every answer comes from the cache
    KV_UF_RATING_DATA_EX record;
    memset(&record, 0, sizeof(record));
    record.score = 40;
    record.categories[0] = 93;
    record.type = KV_UF_TYPE_DANGEROUS;
    for (const Url& url : urls) KV_UF_insertCacheRecord(g_shared->cache, (url.host + url.path).c_str(), &record);
  }
  KV_UF_CONTAINER container = nullptr;
  KV_UF_CTX ctx = nullptr;
  KV_UF_RATING_DATA_EX result;
  size_t i = static_cast<size_t>(state.thread_index()) * 1000;
  bool ready = false;
  for (auto _ : state) {
    if (!ready) {  // first round: the shared engine exists now
      KV_UF_CONTAINER_INIT parameters = {"/nonexistent", "ZRKQ50", "ZQJ"};
      KV_UF_initContainer(&container, &parameters, 24);
      KV_UF_loadObject(container, g_shared->cache);
      KV_UF_initCtx2(container, &ctx);
      ready = true;
    }
    if (!RateOne(ctx, urls[(i += 7919) % urls.size()], &result) || result.source != KV_UF_SOURCE_CACHE) {
      state.SkipWithError("not a cache hit");
      break;
    }
  }
  KV_UF_uninitCtx2(&ctx);
  KV_UF_uninitContainer(&container);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete g_shared;
    g_shared = nullptr;
  }
}

void BM_HashMapReference(benchmark::State& state) {
  std::vector<Url> urls = CachedUrls();
  std::unordered_map<std::string, int> map;
  for (const Url& url : urls) map[url.host + url.path] = 40;
  size_t i = 0;
  int sum = 0;
  for (auto _ : state) {
    const Url& url = urls[(i += 7919) % urls.size()];
    sum += map.find(url.host + url.path)->second;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_TableRating);
BENCHMARK(BM_CacheRating);
BENCHMARK(BM_CacheRating)->Threads(4)->UseRealTime();
BENCHMARK(BM_HashMapReference);

}  // namespace

BENCHMARK_MAIN();
