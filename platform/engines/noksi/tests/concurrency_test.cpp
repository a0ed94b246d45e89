// concurrency_test.cpp - several threads scan at once, each with its own
// handle sharing one signature set, as the scan tasks do; run under
// ThreadSanitizer in the PS_TSAN build. Handles are also made and ended
// while others scan.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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

}  // namespace
