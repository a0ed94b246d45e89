// The limits of a transfer from the update source: a source that trickles
// a few bytes a second, or says nothing after its headers, or sends without
// end, is given up within the transfer limits (test time runs faster under
// NOTES_SA_TIME_SCALE), with the reason in the error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "../kvu_fetch.h"
#include "update_source.h"

namespace {

class FetchLimitsTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("NOTES_SA_TIME_SCALE"); }
  // Fetches one text from the source; the error, and the real seconds it took.
  static std::string FetchFrom(const std::string& url, double* seconds) {
    KvuParameter parameter;
    memset(&parameter, 0, sizeof parameter);
    parameter.source = url.c_str();
    kvu::Fetcher fetcher(parameter, 0, /*retries=*/1);
    std::string text, error;
    auto start = std::chrono::steady_clock::now();
    bool fetched = fetcher.FetchText("zrnupdate.manifest", size_t(1) << 31, &text, &error);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(fetched);
    return error;
  }
};

TEST_F(FetchLimitsTest, ASourceTooSlowOrSilentIsGivenUp) {
  // 60 test seconds of low speed are one real second here.
  setenv("NOTES_SA_TIME_SCALE", "60", 1);
  const struct {
    size_t chunk;
    int intervalMs;
    const char* what;
  } sources[] = {
      {2, 1000, "two bytes a second"},
      {0, 100, "silent after its headers"},
      {100, 200, "500 bytes a second"},
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source.what);
    kvu_test::TricklingHttpServer server(source.chunk, source.intervalMs);
    ASSERT_TRUE(server.Start());
    double seconds = 0;
    std::string error = FetchFrom(server.url(), &seconds);
    EXPECT_NE(std::string::npos, error.find("the update source sent fewer than 1024 bytes in 60 seconds")) << error;
    EXPECT_EQ(2, server.connections());  // the retry is given up alike
    EXPECT_LT(seconds, 30.0) << "the low-speed limit did not end the transfers";
  }
}

TEST_F(FetchLimitsTest, ATransferPastItsTimeLimitIsGivenUp) {
  // 1800 test seconds are five real seconds (twice: the retry); the
  // low-speed window 167 ms, which 64 KiB every 5 ms passes easily and
  // which a loaded machine's pause of either thread does not outlast (a
  // window of 17 ms did).
  setenv("NOTES_SA_TIME_SCALE", "360", 1);
  kvu_test::TricklingHttpServer server(64 * 1024, 5);
  ASSERT_TRUE(server.Start());
  double seconds = 0;
  std::string error = FetchFrom(server.url(), &seconds);
  EXPECT_NE(std::string::npos, error.find("the transfer took longer than 1800 seconds")) << error;
  EXPECT_LT(seconds, 30.0);
}

}  // namespace
