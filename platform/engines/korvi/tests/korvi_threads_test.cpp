// Several scanning threads at once, one meta object each, over one shared
// context and rule set, while another thread keeps setting the detection
// level on the shared context (as every scanner does when it loads its
// settings). Run under ThreadSanitizer in the PS_TSAN build.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "korvi_fixture.h"

namespace korvi_test {
namespace {

TEST_F(KorviFixture, ThreadsScanWithTheirOwnMetaObjects) {
  Mail spam;
  spam.headers = {{"Subject", "Cheap meds"}, {"From", "x@example.net"}};
  spam.parts = {{"text/html", "<p>viagra at <a href='https://shop.example.top/'>shop</a></p>", "", ""}};
  Mail ham;
  ham.headers = {{"Subject", "Agenda"}};
  ham.parts = {{"text/plain", "Agenda for Monday: https://intranet.example/agenda", "", ""}};

  const int kThreads = 4, kMails = 40;
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  std::thread settings([&] {
    const int level = 4;
    while (!done) KV_AS_setCtxOption(ctx_, KV_AS_OPT_LEVEL, &level, 4);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      KV_AS_META meta = nullptr;
      if (KV_AS_initMeta(&meta) <= 0) {
        ++wrong;
        return;
      }
      for (int i = 0; i < kMails; ++i) {
        bool isSpam = (i + t) % 2 == 0;
        Verdict v = Scan(rules_, ctx_, meta, isSpam ? spam : ham);
        if (v.type != (isSpam ? KV_AS_TYPE_SPAM : KV_AS_TYPE_UNKNOWN) || v.urls.size() != 1) ++wrong;
      }
      KV_AS_uninitMeta(meta);
    });
  }
  for (std::thread& thread : threads) thread.join();
  done = true;
  settings.join();
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
}  // namespace korvi_test
