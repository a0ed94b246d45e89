// Eight threads scan on two engines while a ninth creates, updates and
// destroys engines, for a bounded number of rounds. Run under the thread
// and address sanitizers in their own build folders.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine_fixture.h"
#include "kvdlppd/SerializedPolicy.h"
#include "qfnvmap/QFNVMapFactory.h"

using namespace kvdlppe;
using namespace enginetest;

namespace {

::testing::Environment* const core = ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

TEST(Concurrency, ScansWhileEnginesComeAndGo) {
  LogCapture log;
  PolicyBuilder sample = samplePolicy();
  const std::string text = kvdlppd::SerializedPolicy::write(sample.c);
  TempDir dir;
  qfbasic::QFNVMap& store = qfbasic::QFNVMapFactory::createDefaultNVMap(dir.newStore("kvpe.pol"), true, false);
  KVDLPPolicyEngine first(sample.c, theKVDLPPEInvalidRemoteSignatureSearcher, KVDLPPE_DFT_PLUGGER_ARGS, nullptr);
  KVDLPPolicyEngine second(store, theKVDLPPEInvalidRemoteSignatureSearcher, KVDLPPE_DFT_PLUGGER_ARGS, nullptr);
  ASSERT_TRUE(second.updatePolicy(text, true));

  const std::string message = "Confidential: ssn 123-45-6789, alpha and omega; " + std::string(2000, 'x');
  std::atomic<bool> stop(false);
  std::atomic<int> wrongAnswers(0);
  std::atomic<long> scans(0);
  std::vector<std::thread> scanners;
  for (int t = 0; t < 8; ++t) {
    scanners.emplace_back([&, t] {
      KVDLPPolicyEngine& engine = t % 2 ? second : first;
      // Half the threads share one environment, the others make their own.
      _KVDLPPEEnvironment env = envFor({"Lumbrin Internal All Patterns", "Lumbrin Internal All Keywords"});
      if (t >= 4) env.ruleNames.insert("Distance rule " + std::to_string(t));
      while (!stop.load()) {
        _KVDLPPEResult result;
        _KVDLPPEDocInfor doc;
        doc.text = message.c_str();
        doc.textLen = message.size();
        if (!engine.inferOnDataMotion(result, env, doc, _KVDLPPEChannelInfor()) || result.rules.size() != 2)
          ++wrongAnswers;
        long long id = 0;
        if (!engine.getEntityID("US SSN", id) || id != 10) ++wrongAnswers;
        ++scans;
      }
    });
  }
  // The ninth thread: engines come and go, both scanned engines get
  // updates, good and bad, that must never disturb a scan.
  std::thread changer([&] {
    for (int round = 0; round < 40; ++round) {
      PolicyBuilder p = samplePolicy();
      std::unique_ptr<KVDLPPolicyEngine> extra(
          new KVDLPPolicyEngine(p.c, theKVDLPPEInvalidRemoteSignatureSearcher, KVDLPPE_DFT_PLUGGER_ARGS, nullptr));
      _KVDLPPEResult result;
      _KVDLPPEDocInfor doc;
      doc.text = message.c_str();
      doc.textLen = message.size();
      extra->inferOnDataMotion(result, envFor({"Distance rule"}), doc, _KVDLPPEChannelInfor());
      kvdlppd::KVDLPPDCollection copy = p.c;
      second.updatePolicy(round % 3 ? text : std::string("broken"), false);
      first.updatePolicy(copy);
      extra.reset();
      std::this_thread::yield();
    }
    stop = true;
  });
  changer.join();
  for (auto& s : scanners) s.join();
  EXPECT_EQ(wrongAnswers.load(), 0);
  EXPECT_GT(scans.load(), 0);
  qfbasic::QFNVMapFactory::destroy(store);
}

}  // namespace
