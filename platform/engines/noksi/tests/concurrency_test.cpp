// concurrency_test.cpp - several threads scan at once, each with its own
// handle sharing one signature set, as the scan tasks do; run under
// ThreadSanitizer in the PS_TSAN build. Handles are also made and ended
// while others scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../src/clean_memo.h"
#include "noksi/nkapi.h"
#include "sample_files.h"
#include "scan_recorder.h"

using namespace noksi_test;

namespace {

TEST(ConcurrencyTest, ThreadsScanWithTheirOwnHandles) {
  TempFolder patterns;
  CopyShippedPatterns(patterns.path());
  NKCONTEXT shared = 0;
  ASSERT_EQ(NKInit(0, "ZRN3.0", 0, &shared), NK_OK);
  NKSetPatternPath(shared, patterns.path().c_str());
  ASSERT_EQ(NKReadVirusPattern(shared, 0, nullptr, nullptr), NK_OK);
  ASSERT_EQ(NKReadVirusPattern(shared, 0, "xwaptn.", nullptr), NK_OK);

  const std::string infected =
      MakeArchive({{"inner.zip", MakeArchive({{"e.com", Eicar()}}, ArchiveKind::kZip)}, {"readme.txt", "hello"}},
                  ArchiveKind::kTarGz);
  const std::string clean = MakeArchive({{"a.txt", "nothing"}, {"b.docx", WordDocument(true)}}, ArchiveKind::kZip);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      NKCONTEXT h = 0;
      if (NKInit(0, "ZRN3.0", 0, &h) != NK_OK || NKReadVirusPattern(h, shared, nullptr, nullptr) != NK_OK) {
        ++failures;
        return;
      }
      NKSetConfig(h, NKCFG_HEURISTIC, t % 2, nullptr);
      Recorder::Install(h);
      for (int round = 0; round < 6; ++round) {
        Recorder recorder;
        const std::string& data = round % 2 == 0 ? infected : clean;
        NKHANDLE* handle = nullptr;
        NKOpenResource(data.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(data.size()), &handle);
        std::string path = "[n/a]", name = "attachment";
        RESOURCE resource = {&path[0], &name[0], handle, NK_RESOURCE_MEMORY, 0};
        if (NKScanResource(h, &resource, &recorder) != NK_OK || recorder.wrongThread) ++failures;
        NKCloseResource(handle);
        const Event* found = recorder.Detection();
        bool expectDetection = round % 2 == 0 || t % 2 == 1;  // the macro heuristic on odd threads
        if ((found != nullptr) != expectDetection) ++failures;
        if (round % 2 == 0 && (found == nullptr || found->layer != 2)) ++failures;
        NKDTYPE type;
        if (NKDataType(h, data.data(), static_cast<int>(data.size()), &type) != NK_OK) ++failures;
      }
      NKQuit(h);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  NKQuit(shared);
}

// Every entry point looks its handle up in the process's table of handles
// while other threads make and end theirs: each thread keeps a few handles
// alive at a time, each with a folder of its own, makes children of them,
// and every look-up answers for that handle alone; an ended handle (and its
// number) is refused at once; no two handles ever share a number.
TEST(ConcurrencyTest, HandlesMadeAndEndedOnManyThreadsAnswerForThemselves) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  constexpr size_t kLive = 3;
  std::atomic<int> failures{0};
  std::vector<std::vector<NKCONTEXT>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      struct Live {
        NKCONTEXT handle;
        std::string folder;
      };
      std::vector<Live> live;
      auto answersFor = [&](NKCONTEXT h, const std::string& folder) {
        char buf[64] = {0};
        return NKGetPatternPath(h, buf, sizeof(buf)) == NK_OK && folder == buf;
      };
      for (int round = 0; round < kRounds; ++round) {
        NKCONTEXT h = 0;
        if (NKInit(0, "ZRN3.0", 0, &h) != NK_OK || h == 0) {
          ++failures;
          continue;
        }
        made[t].push_back(h);
        const std::string folder = "/thread" + std::to_string(t) + "/round" + std::to_string(round);
        if (NKSetPatternPath(h, folder.c_str()) != NK_OK) ++failures;
        live.push_back({h, folder});
        // A child takes its parent's settings.
        NKCONTEXT child = 0;
        if (NKInit(0, "ZRN3.0", h, &child) != NK_OK || !answersFor(child, folder)) ++failures;
        made[t].push_back(child);
        if (NKQuit(child) != NK_OK) ++failures;
        for (const Live& kept : live) {
          if (!answersFor(kept.handle, kept.folder)) ++failures;
        }
        if (live.size() > kLive) {
          const Live gone = live.front();
          live.erase(live.begin());
          char buf[64];
          if (NKQuit(gone.handle) != NK_OK) ++failures;
          if (NKGetPatternPath(gone.handle, buf, sizeof(buf)) != NK_ERR_BAD_HANDLE) ++failures;
          if (NKQuit(gone.handle) != NK_ERR_BAD_HANDLE) ++failures;
        }
      }
      for (const Live& kept : live) {
        if (NKQuit(kept.handle) != NK_OK) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<NKCONTEXT> all;
  for (const auto& handles : made) all.insert(all.end(), handles.begin(), handles.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(2 * kThreads * kRounds));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "two handles had one number";
}

// Clean answers remembered on one thread are given on another: threads scan
// the same contents (clean ones, ones that differ from them by one byte, and
// infected ones) through their own handles, and every verdict is the one a
// scan of those bytes gives. The memo itself, small enough to drop entries
// all the time, never answers for bytes it was not given.
TEST(ConcurrencyTest, RememberedCleanAnswersHoldAcrossThreads) {
  TempFolder patterns;
  CopyShippedPatterns(patterns.path());
  NKCONTEXT shared = 0;
  ASSERT_EQ(NKInit(0, "ZRN3.0", 0, &shared), NK_OK);
  NKSetPatternPath(shared, patterns.path().c_str());
  ASSERT_EQ(NKReadVirusPattern(shared, 0, nullptr, nullptr), NK_OK);

  struct Content {
    std::string data;
    bool infected;
  };
  std::vector<Content> contents;
  for (int n = 0; n < 12; ++n) {
    std::string text;
    while (text.size() < 1500u + 100u * n) text += "concurrency memo part " + std::to_string(n) + " of the mail.\r\n";
    contents.push_back({text, false});
    std::string infected = text;
    infected.replace(text.size() / 2, strlen(kMassMailerMarker), kMassMailerMarker);
    contents.push_back({infected, true});
    std::string other = text;
    other[text.size() - 1] ^= 1;
    contents.push_back({other, false});
  }
  contents.push_back({Eicar(), true});
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      NKCONTEXT h = 0;
      if (NKInit(0, "ZRN3.0", 0, &h) != NK_OK || NKReadVirusPattern(h, shared, nullptr, nullptr) != NK_OK) {
        ++failures;
        return;
      }
      Recorder::Install(h);
      for (int round = 0; round < 4; ++round) {
        for (size_t i = 0; i < contents.size(); ++i) {
          const Content& content = contents[(i + 7 * t) % contents.size()];
          Recorder recorder;
          NKHANDLE* handle = nullptr;
          NKOpenResource(content.data.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(content.data.size()),
                         &handle);
          std::string path = "[n/a]", name = "part";
          RESOURCE resource = {&path[0], &name[0], handle, NK_RESOURCE_MEMORY, 0};
          if (NKScanResource(h, &resource, &recorder) != NK_OK) ++failures;
          NKCloseResource(handle);
          if ((recorder.Detection() != nullptr) != content.infected) ++failures;
        }
      }
      NKQuit(h);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  NKQuit(shared);

  noksi::CleanMemo memo(16 * 4096, 64);
  std::atomic<int> wrong{0};
  threads.clear();
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 3000; ++n) {
        std::string kept = "kept " + std::to_string((n * 7 + t) % 200) + std::string(500, 'k');
        std::string never = "never " + std::to_string((n * 7 + t) % 200) + std::string(500, 'k');
        const auto* bytes = reinterpret_cast<const uint8_t*>(kept.data());
        memo.Keep(1, 0, bytes, kept.size());
        memo.Find(1, 0, bytes, kept.size());
        if (memo.Find(1, 0, reinterpret_cast<const uint8_t*>(never.data()), never.size())) ++wrong;
        if (memo.Find(2, 0, bytes, kept.size())) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(memo.Bytes(), 16u * 4096);
  EXPECT_LE(memo.Entries(), 64u);
}

}  // namespace
