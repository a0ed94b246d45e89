// Several owners rate at once, each with its own container and context, over
// one shared cache, from the table and from a loopback rating server. Run
// under ThreadSanitizer in the PS_TSAN build.
#include <gtest/gtest.h>

#include "delva_fixture.h"

namespace delva_test {
namespace {

TEST_F(DelvaFixture, ThreadsRateWithTheirOwnContexts) {
  RatingServer server;
  server.Answer("remote.example", "score=20 categories=13 type=1");
  const int kThreads = 4, kRatings = 50;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      KV_UF_CONTAINER container = NewContainer();
      UseServer(container, server.port());
      KV_UF_CTX ctx = nullptr;
      if (KV_UF_initCtx2(container, &ctx) <= 0) {
        ++wrong;
        return;
      }
      for (int i = 0; i < kRatings; ++i) {
        KV_UF_RATING_DATA_EX r;
        bool remote = (i + t) % 3 == 0;
        int rc = Rate(ctx, remote ? "remote.example" : "malware.test", remote ? "/p" : "/x", &r);
        if (rc != KV_UF_OK || !HasCategory(r, remote ? 13 : 12)) ++wrong;
        KV_UF_cleanCtx2(ctx, 0);
      }
      KV_UF_uninitCtx2(&ctx);
      KV_UF_uninitContainer(&container);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_GE(server.requests(), 1);
  // Two distinct URLs, each asked at most once per thread before the shared
  // cache answers ("unknown" answers are cached too).
  EXPECT_LE(server.requests(), 2 * kThreads);
}

}  // namespace
}  // namespace delva_test
