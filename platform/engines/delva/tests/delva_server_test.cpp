// Ratings through a rating server (our loopback HTTP peer): the request and
// its extra headers, the answer cached, a server that is down or answers
// nonsense, retry, and the cache file carrying server ratings across a
// restart.
#include <gtest/gtest.h>

#include "delva_fixture.h"

namespace delva_test {
namespace {

// Drives the engine's rating call against a loopback RatingServer whose answers are canned per
// host, and checks both the rating and the source that supplied it. Together the tests show a
// rating coming from the cache, the server or the local table, with a server error returned only
// when the table cannot help. The fixture owns container_, ctx_ and cache_; UseServer must point
// the container at the server's port before rating.
TEST_F(DelvaFixture, ServerRatingIsAskedOnceThenServedFromTheCache) {
  RatingServer server;
  server.Answer("evil.example", "score=8 categories=12,91 type=1");
  UseServer(container_, server.port());
  KV_UF_EXTRA_HEADER header = {1, "F", "ZRKQ"};
  ASSERT_EQ(KV_UF_OK, KV_UF_setContainerOpt(container_, KV_UF_OPTION_EXTRA_HEADER, &header, 20));
  // A second header must add to the first, not replace it, and an empty value must still be sent:
  // both are looked for in the request below.
  KV_UF_EXTRA_HEADER empty = {1, "H", ""};
  ASSERT_EQ(KV_UF_OK, KV_UF_setContainerOpt(container_, KV_UF_OPTION_EXTRA_HEADER, &empty, 20));

  KV_UF_RATING_DATA_EX r;
  ASSERT_EQ(KV_UF_OK, Rate(ctx_, "Evil.Example", "/kit/index.php", &r));
  EXPECT_EQ(1, r.result);
  EXPECT_EQ(8, r.score);
  EXPECT_TRUE(HasCategory(r, 12));
  EXPECT_TRUE(HasCategory(r, 91));
  EXPECT_EQ(KV_UF_TYPE_DANGEROUS, r.type);
  EXPECT_EQ(KV_UF_SOURCE_SERVER, static_cast<int>(r.source));
  std::string request = server.lastRequest();
  // The host goes out in lower case; the path loses its leading slash and has the inner one
  // escaped, so "/kit/index.php" becomes "kit%2Findex.php".
  EXPECT_NE(std::string::npos, request.find("GET /rate?host=evil.example&path=kit%2Findex.php&https=0")) << request;
  EXPECT_NE(std::string::npos, request.find("\r\nF: ZRKQ")) << request;
  EXPECT_NE(std::string::npos, request.find("\r\nH:")) << request;

  // Only the case of the host differs from the first call, so this hit also shows that the cache
  // ignores it.
  ASSERT_EQ(KV_UF_OK, Rate(ctx_, "evil.example", "/kit/index.php", &r));
  EXPECT_EQ(KV_UF_SOURCE_CACHE, static_cast<int>(r.source));
  EXPECT_EQ(1, server.requests());
}

TEST_F(DelvaFixture, ServerUnknownFallsBackToTheTable) {
  RatingServer server;  // knows nothing: "score=71 type=0"
  UseServer(container_, server.port());
  KV_UF_RATING_DATA_EX r;
  ASSERT_EQ(KV_UF_OK, Rate(ctx_, "phishing.test", "/", &r));
  EXPECT_EQ(KV_UF_SOURCE_TABLE, static_cast<int>(r.source));
  EXPECT_TRUE(HasCategory(r, 13));
  // Neither the server nor the table knows this host, which is still a successful call: result 0
  // and the unknown type.
  ASSERT_EQ(KV_UF_OK, Rate(ctx_, "nobody.example", "/", &r));
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(KV_UF_TYPE_UNKNOWN, r.type);
}

TEST_F(DelvaFixture, ServerDownOrBrokenIsReportedUnlessTheTableKnowsTheUrl) {
  RatingServer server;
  UseServer(container_, server.port());
  server.Answer("odd.example", "this is not a rating");
  KV_UF_RATING_DATA_EX r;
  EXPECT_EQ(KV_UF_E_SERVER, Rate(ctx_, "odd.example", "/", &r));
  server.FailWith(500);
  EXPECT_EQ(KV_UF_E_SERVER, Rate(ctx_, "other.example", "/", &r));
  server.Stop();
  // The same URL failed with HTTP 500 just before; getting the network error now shows that the
  // earlier failure was not cached.
  EXPECT_EQ(KV_UF_E_NETWORK, Rate(ctx_, "other.example", "/", &r));
  const uint8_t retry = 1;
  ASSERT_EQ(KV_UF_OK, KV_UF_setContainerOpt(container_, KV_UF_OPTION_RETRY, &retry, 1));
  EXPECT_EQ(KV_UF_E_NETWORK, Rate(ctx_, "other.example", "/", &r));
  // The local table still answers for what it knows.
  ASSERT_EQ(KV_UF_OK, Rate(ctx_, "malware.test", "/", &r));
  EXPECT_EQ(KV_UF_SOURCE_TABLE, static_cast<int>(r.source));
  EXPECT_TRUE(HasCategory(r, 12));
}

// CollectLog is a plain function and cannot capture the test's vector, so it reaches it through
// this pointer; while it is null, lines are dropped.
std::vector<std::string>* g_logLines = nullptr;
int CollectLog(int level, const char*, const char* file, int line, const char*, unsigned long, const char* text) {
  if (g_logLines) g_logLines->push_back(std::to_string(level) + " " + file + ":" + std::to_string(line) + " " + text);
  return 1;
}
int UpToWarnings(int level) { return level <= 1; }

TEST_F(DelvaFixture, EngineLogReachesTheCallerThroughItsCallbacks) {
  std::vector<std::string> lines;
  g_logLines = &lines;
  ASSERT_EQ(KV_UF_OK, KV_UF_initLog(1, &CollectLog, &UpToWarnings));
  RatingServer server;
  UseServer(container_, server.port());
  server.FailWith(503);
  KV_UF_RATING_DATA_EX r;
  EXPECT_EQ(KV_UF_E_SERVER, Rate(ctx_, "other.example", "/", &r));
  // The callbacks are removed before the pointer is cleared and before the checks that can leave
  // the test, because lines is a local.
  KV_UF_initLog(0, nullptr, nullptr);
  g_logLines = nullptr;
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("rating server answered HTTP 503")) << lines[0];
  // CollectLog puts the level first, so finding "1 " at position 0 means level 1, the highest that
  // UpToWarnings lets through.
  EXPECT_EQ(0u, lines[0].find("1 ")) << lines[0];
}

TEST_F(DelvaFixture, ServerRatingsSurviveARestartThroughTheCacheFile) {
  std::string path = folder_.path() + "/Delva.cache";
  // Holds a bare pointer into path, which therefore has to outlive both the save and the load.
  KV_UF_CACHE_FILE file = {path.c_str()};
  {
    RatingServer server;
    server.Answer("spam.example", "score=40 categories=93");
    UseServer(container_, server.port());
    KV_UF_RATING_DATA_EX r;
    ASSERT_EQ(KV_UF_OK, Rate(ctx_, "spam.example", "/offer", &r));
    EXPECT_EQ(KV_UF_TYPE_DANGEROUS, r.type);  // no type in the answer: from the score
    ASSERT_EQ(KV_UF_OK, KV_UF_manipulateObject(cache_, KV_UF_OBJECT_SAVE, &file, 8));
  }
  // Engine stop and start, as the task does; the server is gone now.
  TearDown();
  // The container is set up anew, so the server option has to be given again below.
  SetUp();
  ASSERT_EQ(KV_UF_OK, KV_UF_manipulateObject(cache_, KV_UF_OBJECT_LOAD, &file, 8));
  // A live server that counts requests: a cache miss would show up here as a request.
  RatingServer unused;
  UseServer(container_, unused.port());
  KV_UF_RATING_DATA_EX r;
  ASSERT_EQ(KV_UF_OK, Rate(ctx_, "spam.example", "/offer", &r));
  EXPECT_EQ(KV_UF_SOURCE_CACHE, static_cast<int>(r.source));
  EXPECT_TRUE(HasCategory(r, 93));
  EXPECT_EQ(0, unused.requests());
}

}  // namespace
}  // namespace delva_test
