// Ratings from the local table per category, the score threshold, unknown
// URLs, option checks, the cache file round trip and damaged cache files,
// and the entry points this engine does not offer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../src/rating_cache.h"
#include "delva_fixture.h"

namespace delva_test {
namespace {

struct RatingCase {
  const char* name;
  const char* host;
  const char* path;
  int rated;
  int score;
  int category;  // expected among the categories, 0 for none
  int type;
};

class TableRatings : public DelvaFixture, public ::testing::WithParamInterface<RatingCase> {};

TEST_P(TableRatings, CategoryScoreAndType) {
  const RatingCase& c = GetParam();
  KV_UF_RATING_DATA_EX r;
  ASSERT_EQ(KV_UF_OK, Rate(ctx_, c.host, c.path, &r));
  EXPECT_EQ(c.rated, r.result);
  EXPECT_EQ(c.score, r.score);
  if (c.category) {
    EXPECT_TRUE(HasCategory(r, c.category)) << int(r.categories[0]) << "," << int(r.categories[1]);
  } else {
    EXPECT_EQ(0, r.categories[0]);
  }
  EXPECT_EQ(c.type, r.type);
  EXPECT_EQ(c.rated ? KV_UF_SOURCE_TABLE : KV_UF_SOURCE_NONE, static_cast<int>(r.source));
}

INSTANTIATE_TEST_SUITE_P(
    Categories, TableRatings,
    ::testing::Values(RatingCase{"malware_12", "malware.test", "/x.exe", 1, 10, 12, KV_UF_TYPE_DANGEROUS},
                      RatingCase{"phishing_13", "PHISHING.test.", "login", 1, 15, 13, KV_UF_TYPE_DANGEROUS},
                      RatingCase{"botnet_91", "c2.botnet.test", "", 1, 5, 91, KV_UF_TYPE_DANGEROUS},
                      RatingCase{"spam_93", "spam-link.test", "/offer", 1, 45, 93, KV_UF_TYPE_DANGEROUS},
                      RatingCase{"wildcard_subdomain", "a.b.phish-kit.test", "/", 1, 20, 13, KV_UF_TYPE_DANGEROUS},
                      RatingCase{"wildcard_domain_itself", "phish-kit.test", "/", 1, 20, 13, KV_UF_TYPE_DANGEROUS},
                      RatingCase{"path_prefix_wins", "downloads.example.net", "/tools/x.zip", 1, 30, 12,
                                 KV_UF_TYPE_DANGEROUS},
                      RatingCase{"host_outside_path", "downloads.example.net", "/docs/", 1, 85, 5, KV_UF_TYPE_SAFE},
                      RatingCase{"suspicious_band", "shop.example.click", "/", 1, 60, 93, KV_UF_TYPE_DANGEROUS},
                      RatingCase{"safe", "example.com", "/index.html", 1, 90, 5, KV_UF_TYPE_SAFE},
                      RatingCase{"other_host_not_matched", "notexample.com", "/", 0, 71, 0, KV_UF_TYPE_UNKNOWN},
                      RatingCase{"unknown", "unrated.example.invalid", "/", 0, 71, 0, KV_UF_TYPE_UNKNOWN}),
    [](const ::testing::TestParamInfo<RatingCase>& info) { return std::string(info.param.name); });

TEST_F(DelvaFixture, ScoreThresholdDecidesDangerous) {
  // shop.example.click scores 60: dangerous at the default 65, suspicious at 59.
  struct {
    uint32_t threshold;
    int type;
  } cases[] = {{65, KV_UF_TYPE_DANGEROUS}, {60, KV_UF_TYPE_DANGEROUS}, {59, KV_UF_TYPE_SUSPICIOUS}};
  for (const auto& c : cases) {
    ASSERT_EQ(KV_UF_OK, KV_UF_setContainerOpt(container_, KV_UF_OPTION_SCORE_THRESHOLD, &c.threshold, 4));
    KV_UF_RATING_DATA_EX r;
    ASSERT_EQ(KV_UF_OK, Rate(ctx_, "shop.example.click", "/", &r));
    EXPECT_EQ(c.type, r.type) << c.threshold;
  }
  const uint32_t tooHigh = 101;
  EXPECT_EQ(KV_UF_E_OPTION, KV_UF_setContainerOpt(container_, KV_UF_OPTION_SCORE_THRESHOLD, &tooHigh, 4));
}

TEST_F(DelvaFixture, BadRequestsAndOptionsAreRefused) {
  UrlRequest emptyHost("", "/");
  EXPECT_EQ(KV_UF_E_ARGUMENT, KV_UF_rateURLCtx(ctx_, 0, &emptyHost.record, 56));
  UrlRequest spaceHost("bad host", "/");
  EXPECT_EQ(KV_UF_E_ARGUMENT, KV_UF_rateURLCtx(ctx_, 0, &spaceHost.record, 56));
  UrlRequest fine("example.com", "/");
  EXPECT_EQ(KV_UF_E_ARGUMENT, KV_UF_rateURLCtx(ctx_, 0, &fine.record, 48));
  KV_UF_RATING_DATA_EX r;
  EXPECT_EQ(KV_UF_E_NO_RESULT, KV_UF_getResult(ctx_, 0, &r, 116));

  KV_UF_EXTRA_HEADER smuggled = {1, "A", "1\r\nX-Injected: 1"};
  EXPECT_EQ(KV_UF_E_OPTION, KV_UF_setContainerOpt(container_, KV_UF_OPTION_EXTRA_HEADER, &smuggled, 20));
  KV_UF_EXTRA_HEADER badName = {1, "A: B", "1"};
  EXPECT_EQ(KV_UF_E_OPTION, KV_UF_setContainerOpt(container_, KV_UF_OPTION_EXTRA_HEADER, &badName, 20));
  KV_UF_RS_INFO server;
  memset(&server, 0, sizeof(server));
  server.port = 80;
  strcpy(server.host, "rating.example/evil?x=");
  EXPECT_EQ(KV_UF_E_OPTION, KV_UF_setContainerOpt(container_, KV_UF_OPTION_RS_INFO, &server, sizeof(server)));
  strcpy(server.host, "[::1]");
  EXPECT_EQ(KV_UF_OK, KV_UF_setContainerOpt(container_, KV_UF_OPTION_RS_INFO, &server, sizeof(server)));
  const uint32_t unknownType = 7;
  EXPECT_EQ(KV_UF_E_OPTION, KV_UF_setContainerOpt(container_, KV_UF_OPTION_RATING_TYPE, &unknownType, 4));
  EXPECT_EQ(KV_UF_E_OPTION, KV_UF_setContainerOpt(container_, 99, &unknownType, 4));
  // Options read back; the proxy record (with its password) is never handed out.
  uint32_t value = 0;
  int size = 4;
  EXPECT_EQ(KV_UF_OK, KV_UF_getContainerOpt(container_, KV_UF_OPTION_SCORE_THRESHOLD, &value, &size));
  EXPECT_EQ(65u, value);
  KV_UF_PROXY_INFO proxy;
  size = sizeof(proxy);
  EXPECT_EQ(KV_UF_E_OPTION, KV_UF_getContainerOpt(container_, KV_UF_OPTION_PROXY_INFO, &proxy, &size));
}

TEST_F(DelvaFixture, CacheFileRoundTrip) {
  KV_UF_RATING_DATA_EX record;
  memset(&record, 0, sizeof(record));
  record.score = 12;
  record.categories[0] = 91;
  record.type = KV_UF_TYPE_DANGEROUS;
  ASSERT_EQ(KV_UF_OK, KV_UF_insertCacheRecord(cache_, "evil.example/panel", &record));
  record.score = 95;
  record.categories[0] = 7;
  record.type = KV_UF_TYPE_SAFE;
  ASSERT_EQ(KV_UF_OK, KV_UF_insertCacheRecord(cache_, "Good.Example/", &record));
  std::string path = folder_.path() + "/Delva.cache";
  KV_UF_CACHE_FILE file = {path.c_str()};
  ASSERT_EQ(KV_UF_OK, KV_UF_manipulateObject(cache_, KV_UF_OBJECT_SAVE, &file, 8));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // A fresh cache object loaded from the file rates both from the cache.
  KV_UF_OBJECT loaded = nullptr;
  KV_UF_CACHE_INIT init = {4194304, 0, {0, 0, 0}};
  ASSERT_EQ(KV_UF_OK, KV_UF_initObject(&loaded, 0, &init, 8));
  ASSERT_EQ(KV_UF_OK, KV_UF_manipulateObject(loaded, KV_UF_OBJECT_LOAD, &file, 8));
  ASSERT_EQ(KV_UF_OK, KV_UF_loadObject(container_, loaded));
  KV_UF_RATING_DATA_EX r;
  ASSERT_EQ(KV_UF_OK, Rate(ctx_, "evil.example", "/panel", &r));
  EXPECT_EQ(KV_UF_SOURCE_CACHE, static_cast<int>(r.source));
  EXPECT_EQ(12, r.score);
  EXPECT_TRUE(HasCategory(r, 91));
  ASSERT_EQ(KV_UF_OK, Rate(ctx_, "good.example", "", &r));
  EXPECT_EQ(95, r.score);
  EXPECT_EQ(KV_UF_TYPE_SAFE, r.type);
  // Removed and purged records are gone.
  EXPECT_EQ(KV_UF_OK, KV_UF_removeCacheRecord(loaded, "evil.example/panel"));
  EXPECT_EQ(KV_UF_E_NO_RESULT, KV_UF_removeCacheRecord(loaded, "evil.example/panel"));
  EXPECT_EQ(KV_UF_OK, KV_UF_purgeCache(loaded));
  ASSERT_EQ(KV_UF_OK, Rate(ctx_, "good.example", "", &r));
  EXPECT_EQ(0, r.result);
  KV_UF_loadObject(container_, cache_);
  KV_UF_uninitObject(&loaded);
}

TEST_F(DelvaFixture, DamagedCacheFileIsRefusedWhole) {
  KV_UF_RATING_DATA_EX record;
  memset(&record, 0, sizeof(record));
  record.score = 12;
  record.type = KV_UF_TYPE_DANGEROUS;
  ASSERT_EQ(KV_UF_OK, KV_UF_insertCacheRecord(cache_, "evil.example/", &record));
  std::string path = folder_.path() + "/Delva.cache";
  ASSERT_EQ(KV_UF_OK, KV_UF_flushCacheToFile(cache_, path.c_str()));
  std::ifstream in(path, std::ios::binary);
  std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  struct {
    const char* name;
    std::string content;
    int expected;
  } cases[] = {{"flipped_byte", good, KV_UF_E_CORRUPT},
               {"truncated", good.substr(0, good.size() - 7), KV_UF_E_CORRUPT},
               {"empty", "", KV_UF_E_CORRUPT},
               {"other_file", "delva-ratings 1\nversion 1\n", KV_UF_E_CORRUPT}};
  cases[0].content[14] ^= 0x20;
  for (const auto& c : cases) {
    std::string damaged = folder_.path() + "/" + c.name;
    std::ofstream(damaged, std::ios::binary) << c.content;
    KV_UF_OBJECT fresh = nullptr;
    KV_UF_CACHE_INIT init = {65536, 0, {0, 0, 0}};
    ASSERT_EQ(KV_UF_OK, KV_UF_initObject(&fresh, 0, &init, 8));
    EXPECT_EQ(c.expected, KV_UF_loadCacheFromFile(fresh, damaged.c_str())) << c.name;
    EXPECT_EQ(KV_UF_E_NO_RESULT, KV_UF_removeCacheRecord(fresh, "evil.example/")) << c.name << ": partly loaded";
    KV_UF_uninitObject(&fresh);
  }
  EXPECT_EQ(KV_UF_E_IO, KV_UF_loadCacheFromFile(cache_, (folder_.path() + "/absent").c_str()));
  std::string link = folder_.path() + "/link.cache";
  ASSERT_EQ(0, symlink(path.c_str(), link.c_str()));
  EXPECT_EQ(KV_UF_E_IO, KV_UF_loadCacheFromFile(cache_, link.c_str()));
}

TEST_F(DelvaFixture, CacheStaysWithinItsSizeBound) {
  KV_UF_OBJECT small = nullptr;
  KV_UF_CACHE_INIT init = {65536, 0, {0, 0, 0}};
  ASSERT_EQ(KV_UF_OK, KV_UF_initObject(&small, 0, &init, 8));
  KV_UF_RATING_DATA_EX record;
  memset(&record, 0, sizeof(record));
  record.score = 50;
  record.type = KV_UF_TYPE_SUSPICIOUS;
  for (int i = 0; i < 5000; ++i) {
    std::string url = "host" + std::to_string(i) + ".example/";
    ASSERT_EQ(KV_UF_OK, KV_UF_insertCacheRecord(small, url.c_str(), &record));
  }
  // The newest are kept, the oldest went first.
  EXPECT_EQ(KV_UF_OK, KV_UF_removeCacheRecord(small, "host4999.example/"));
  EXPECT_EQ(KV_UF_E_NO_RESULT, KV_UF_removeCacheRecord(small, "host0.example/"));
  std::string path = folder_.path() + "/small.cache";
  ASSERT_EQ(KV_UF_OK, KV_UF_flushCacheToFile(small, path.c_str()));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_LT(st.st_size, 65536);
  KV_UF_uninitObject(&small);
}

// Keys of one length that fall into one shard, so that the shard's bound
// decides how many of them stay.
std::vector<std::string> KeysOfOneShard(size_t count) {
  std::vector<std::string> keys;
  size_t shard = std::hash<std::string>()("k0000") % delva::RatingCache::kShards;
  for (int i = 0; keys.size() < count; ++i) {
    char key[16];
    snprintf(key, sizeof(key), "k%04d", i);
    if (std::hash<std::string>()(key) % delva::RatingCache::kShards == shard) keys.push_back(key);
  }
  return keys;
}

// Second chance: an entry hit since the hand last passed it is kept once,
// entries not hit go in insertion order; a new entry is looked at last and
// the hand goes on from where it stopped.
TEST(RatingCacheEviction, HitEntriesGetASecondChanceOthersGoOldestFirst) {
  const int64_t now = 1000000;
  delva::Rating rating;
  rating.rated = true;
  rating.storedAt = now;
  // Three 5-byte keys (101 bytes each) fit in a shard, a fourth does not.
  delva::RatingCache cache(delva::RatingCache::kShards * 310);
  std::vector<std::string> k = KeysOfOneShard(6);
  delva::Rating out;
  auto kept = [&](const std::vector<int>& expected) {
    std::string got;
    for (int i = 0; i < 6; ++i) {
      // Remove, not Find: looking must not set the bit the test is about.
      if (cache.Remove(k[i])) got += std::to_string(i);
    }
    std::string want;
    for (int i : expected) want += std::to_string(i);
    return got == want ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "kept " << got;
  };
  struct Step {
    std::vector<int> hits;     // found before the insert
    int insert;
    std::vector<int> expected; // kept afterwards
  };
  const std::vector<std::vector<Step>> runs = {
      // 0 hit: 1 goes in its place, then 2 (the hand moved on), then 0 (its
      // bit was spent on the first pass).
      {{{}, 0, {0}}, {{}, 1, {0, 1}}, {{}, 2, {0, 1, 2}}, {{0}, 3, {0, 2, 3}}},
      {{{}, 0, {0}}, {{}, 1, {0, 1}}, {{}, 2, {0, 1, 2}}, {{0}, 3, {0, 2, 3}}, {{}, 4, {0, 3, 4}}},
      {{{}, 0, {0}}, {{}, 1, {0, 1}}, {{}, 2, {0, 1, 2}}, {{0}, 3, {0, 2, 3}}, {{}, 4, {0, 3, 4}}, {{}, 5, {3, 4, 5}}},
      // No hits: first in, first out.
      {{{}, 0, {0}}, {{}, 1, {0, 1}}, {{}, 2, {0, 1, 2}}, {{}, 3, {1, 2, 3}}, {{}, 4, {2, 3, 4}}},
      // Every entry hit: the hand clears all bits and takes the oldest.
      {{{}, 0, {0}}, {{}, 1, {0, 1}}, {{}, 2, {0, 1, 2}}, {{0, 1, 2}, 3, {1, 2, 3}}},
  };
  for (size_t run = 0; run < runs.size(); ++run) {
    cache.Purge();
    const std::vector<Step>& steps = runs[run];
    for (size_t i = 0; i < steps.size(); ++i) {
      for (int hit : steps[i].hits) ASSERT_TRUE(cache.Find(k[hit], now, &out)) << "run " << run << " step " << i;
      cache.Insert(k[steps[i].insert], rating);
    }
    // Only the last step's outcome is read: reading empties the cache.
    EXPECT_TRUE(kept(steps.back().expected)) << "run " << run;
  }
  // A rating older than a day is a miss and is dropped.
  cache.Purge();
  cache.Insert(k[0], rating);
  EXPECT_FALSE(cache.Find(k[0], now + delva::RatingCache::kMaxAgeSeconds + 1, &out));
  EXPECT_EQ(0u, cache.count());
}

TEST_F(DelvaFixture, VersionsAndEngineState) {
  const char* version = nullptr;
  ASSERT_EQ(KV_UF_OK, KV_UF_getEngineVersion(nullptr, 0, 0, &version));
  EXPECT_STREQ("1.3.0.2048", version);
  char table[64];
  // The engine's own table is read beside the library; this test program is
  // linked to the engine, so there is none and the version text is empty.
  EXPECT_EQ(KV_UF_OK, KV_UF_getPatternVersion(table, sizeof(table)));
}

TEST(DelvaEngine, UnsupportedEntryPointsSaySo) {
  void* environment = reinterpret_cast<void*>(1);
  int size = 4;
  uint32_t value = 0;
  const int results[] = {KV_UF_initEng(),
                         KV_UF_allocEnv(&environment),
                         KV_UF_freeEnv(nullptr),
                         KV_UF_uninitEng(),
                         KV_UF_importPatterns(nullptr, "/"),
                         KV_UF_buildPatternCache(nullptr, 0),
                         KV_UF_rateURL(nullptr, "http://example.com/", nullptr),
                         KV_UF_rateURLEx(nullptr, nullptr, 0, nullptr, 0),
                         KV_UF_enableLog(1),
                         KV_UF_setOption(nullptr, 1, &value, 4),
                         KV_UF_getOption(nullptr, 1, &value, &size)};
  for (int result : results) EXPECT_EQ(KV_UF_E_NOT_SUPPORTED, result);
  EXPECT_EQ(nullptr, environment);
}

TEST(DelvaEngine, NothingWorksBeforeTheEngineStarts) {
  KV_UF_CONTAINER container = nullptr;
  KV_UF_CONTAINER_INIT init = {".", "ZRKQ50", "ZQJ"};
  EXPECT_EQ(KV_UF_E_NOT_STARTED, KV_UF_initContainer(&container, &init, 24));
  KV_UF_OBJECT cache = nullptr;
  KV_UF_CACHE_INIT cacheInit = {4194304, 0, {0, 0, 0}};
  EXPECT_EQ(KV_UF_E_NOT_STARTED, KV_UF_initObject(&cache, 0, &cacheInit, 8));
}

}  // namespace
}  // namespace delva_test
