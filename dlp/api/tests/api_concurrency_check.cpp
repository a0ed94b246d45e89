// Eight threads scan on two engines while a ninth creates, scans with and
// destroys engines, through the exported interface; built under
// ThreadSanitizer and under AddressSanitizer (with leak checking). Bounded
// by iteration counts, not by time.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "varnexapi/VarnexApi.h"

namespace {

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
  kvdlppe::KVDLPPolicyEngine* engines[2] = {InitPolicyEngineEx(collection), InitPolicyEngineEx(collection)};
  ASSERT_NE(engines[0], nullptr);
  ASSERT_NE(engines[1], nullptr);
  const std::set<std::string> names{"Cards", "Words"};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string text = t % 2 ? "pay 4111 1111 1111 1111 now" : "the bluebird launch";
      const std::set<std::string> expected{t % 2 ? "Cards" : "Words"};
      for (int i = 0; i < 150; ++i) {
        std::set<std::string> triggered;
        char snippet[33];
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
      UninitPolicyEngine(engine);
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  UninitPolicyEngine(engines[0]);
  UninitPolicyEngine(engines[1]);
  EXPECT_EQ(UnInitVarnex4SaaS(), 1);
}

}  // namespace
