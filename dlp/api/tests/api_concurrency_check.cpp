// Eight threads scan on two engines while a ninth creates, scans with and
// destroys engines, through the exported interface; then id scans and
// conversions share the process-wide tables. Built under ThreadSanitizer and
// under AddressSanitizer (with leak checking). Bounded by iteration counts,
// not by time.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "varnexapi/VarnexApi.h"

namespace {

// Both tests start the library, run threads that count failures in one atomic, join them, check
// the counter and stop the library. This policy feeds the conversions of both. Its two templates
// depend on different assets, one on the card entity and one on the word list, so a text can be
// chosen to trigger exactly one of them. The first test passes its engines to each scan, while the
// second scans by numeric id without naming an engine.
const char kPolicy[] =
    "<SAPolicy><digitalAssets>"
    "<entity name='Card' validator='CREDIT_CARD' type='RUN' minLength='13' maxLength='19' caseSensitive='true'>"
    "<regularExpression>(?&lt;![\\d-])((?:4\\d{3}|5[1-5]\\d{2})([- "
    "]?)\\d{4}\\2\\d{4}\\2\\d{4})(?![\\d-])</regularExpression>"
    "<alphabetCharset>0123456789- </alphabetCharset></entity>"
    "<dictionary name='Words' type='Any'><keyword score='1'>bluebird</keyword><keyword>launch</keyword></dictionary>"
    "</digitalAssets><complianceTemplates>"
    "<template name='Cards'><matchRule><buildingBlock sourceType='ENTITY' sourceName='Card' "
    "entityHits='1'/></matchRule></template>"
    "<template name='Words'><matchRule><buildingBlock sourceType='KEYWORD' sourceName='Words'/></matchRule></template>"
    "</complianceTemplates></SAPolicy>";

TEST(ApiConcurrency, ScansRunWhileEnginesComeAndGo) {
  const VarnexArgs args{{"KVDLPPE_ENTITY_MATCH_MODE", "normal"}};
  ASSERT_EQ(InitVarnex4SaaS(VARNEX_DLP_DATA_DIR "/kvpeEnum.xml", nullptr, VARNEX_DLP_DATA_DIR "/american-name.txt",
                            VARNEX_DLP_DATA_DIR "/etyv", VARNEX_DLP_DATA_DIR "/qxe.conf", args),
            1);
  kvdlppd::KVDLPPDCollection collection;
  ASSERT_EQ(ConvertFullXmlPolicyToPolColl4SaaS(kPolicy, collection), 0);
  // Both engines are built from one collection before any thread starts. Later only the ninth
  // thread uses that collection, which the factory takes by non-const reference.
  kvdlppe::KVDLPPolicyEngine* engines[2] = {InitPolicyEngineEx(collection), InitPolicyEngineEx(collection)};
  ASSERT_NE(engines[0], nullptr);
  ASSERT_NE(engines[1], nullptr);
  const std::set<std::string> names{"Cards", "Words"};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // Each lambda copies t, since the loop changes it, and refers to everything else, so the locals
  // above must outlive the threads.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Odd threads send a card number, even ones the listed words. The expression repeats its
      // first separator through \2, so the number matches because all its gaps are spaces.
      const std::string text = t % 2 ? "pay 4111 1111 1111 1111 now" : "the bluebird launch";
      const std::set<std::string> expected{t % 2 ? "Cards" : "Words"};
      for (int i = 0; i < 150; ++i) {
        std::set<std::string> triggered;
        char snippet[33];
        // (t + i) % 2 makes each thread change engine on every pass, so threads with different
        // texts meet on both engines. The result set must be equal to the expected one, so an
        // extra name from another thread's scan counts as a failure too.
        if (ScanMemory2(*engines[(t + i) % 2], text.data(), static_cast<unsigned>(text.size()), names, triggered,
                        snippet, 32) != 1 ||
            triggered != expected) {
          ++wrong;
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      kvdlppe::KVDLPPolicyEngine* engine = InitPolicyEngineEx(collection);
      if (engine == nullptr) {
        ++wrong;
        continue;
      }
      std::set<std::string> triggered;
      char snippet[33];
      const std::string text = "4111 1111 1111 1111";
      if (ScanMemory2(*engine, text.data(), static_cast<unsigned>(text.size()), names, triggered, snippet, 32) != 1)
        ++wrong;
      // The factory gives ownership to the caller, so each pass releases its engine, even after a
      // failed scan. A missed release would show up in the leak check.
      UninitPolicyEngine(engine);
    }
  });
  // The join must come before the engines are released and the library is stopped, because the
  // scanners use both until they end.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  UninitPolicyEngine(engines[0]);
  UninitPolicyEngine(engines[1]);
  EXPECT_EQ(UnInitVarnex4SaaS(), 1);
}

// The process-wide tables under several threads: id scans through the
// global engine add template entries, conversions write template masks and
// other threads read both. Afterwards every id the scans met has its entry.
TEST(ApiConcurrency, TablesStayWholeUnderScansAndConversions) {
  const VarnexArgs args{{"KVDLPPE_ENTITY_MATCH_MODE", "normal"}};
  ASSERT_EQ(InitVarnex(VARNEX_DLP_DATA_DIR "/kvpeEnum.xml", VARNEX_KVPE_POL, VARNEX_DLP_DATA_DIR "/american-name.txt",
                       VARNEX_DLP_DATA_DIR "/etyv", VARNEX_DLP_DATA_DIR "/qxe.conf", args),
            1);
  // Taken before any thread starts, as the base for the lower bound in the reader thread and for
  // the exact count at the end.
  const long before = GetTemplateNumber();
  const int kScanners = 3, kScans = 20;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kScanners; ++t) {
    threads.emplace_back([&, t] {
      const std::string text = "Card 4111 1111 1111 1111, SSN 123-45-6789.";
      // The second id is 1000 + t * 20 + i. Thread 0 uses 1000 to 1019 and thread 2 ends at 1059,
      // so no two scans share a new id.
      for (int i = 0; i < kScans; ++i) {
        // Template 1 is built in; the second id is new to the tables.
        long long templates[] = {1, 1000 + t * kScans + i};
        long long entities[] = {3};
        long long thresholds[] = {0};
        // The keyword list count passed below is 0; the one-element arrays only provide valid
        // pointers.
        long long lists[] = {0}, listThresholds[] = {0};
        long long templateResults[2], entityResults[1], listResults[1];
        DLPScanParamInfo info{templates, 2, entities, thresholds, 1, lists, listThresholds, 0};
        DLPScanParamResult result{templateResults, entityResults, listResults};
        if (ScanMemory(text.data(), static_cast<unsigned>(text.size()), &info, &result) != 1 || entityResults[0] != 1)
          ++wrong;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 10; ++i) {
      kvdlppd::KVDLPPDCollection collection;
      if (ConvertFullXmlPolicyToPolColl4SaaS(kPolicy, collection) != 0) ++wrong;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) {
      // The count may grow during the loop but must not fall below the starting value.
      if (GetTemplateNumber() < before) ++wrong;
      // The answers are not compared here, since they depend on whether a conversion has already
      // written the masks.
      IsExistContentPolicyForTemplates({"Cards", "Words"});
      IsExisFAPolicyForTemplates({"Cards"});
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  // Expects 3 * 20 = 60 new entries. This holds only if the ids from 1000 to 1059 were absent at
  // the start and the conversions add nothing to this count.
  EXPECT_EQ(GetTemplateNumber(), before + kScanners * kScans);
  // Can be checked now: the conversions have finished, and Cards contains an entity block.
  EXPECT_EQ(IsExistContentPolicyForTemplates({"Cards"}), 1);
  EXPECT_EQ(UnInitVarnex(), 1);
}

}  // namespace
