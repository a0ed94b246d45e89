// The database-scan status text of a scan document: which cloud protection
// server a database scan rates URLs through, the global network, or none.
#include <gtest/gtest.h>

#include <string>

#include "CCloudwellSetting.h"
#include "KvI18NMessage.h"
#include "ratingpeer/rating_peer.h"
#include "scanner_fixture.h"

namespace {

// Cleans up the cloud settings before the base fixture, so that no instance is left for the next
// test.
class CloudDbScanStatusTest : public ScannerTest {
 protected:
  void TearDown() override {
    CCloudwellSetting::StaticCleanup();
    ScannerTest::TearDown();
  }
  // Builds a fresh scan key from the two values that decide the text: whether rating is enabled,
  // and the scan method.
  std::string StatusOf(const char* enabled, const char* method) {
    return CCloudwellSetting::GetCloudwellSatusOfManualScheduleCallback(
        Key("scan", {Text("DelvaEnable", enabled), Text("ZQVScanMethod", method)}));
  }
};

TEST_F(CloudDbScanStatusTest, TheTextNamesTheServerInUseTheGlobalNetworkOrNone) {
  const std::string prefix = KvI18NMessage::GetMessage(82031);
  const std::string global = KvI18NMessage::GetMessage(82032);
  const std::string none = KvI18NMessage::GetMessage(82033);
  // The prefix is joined with a server name below, so an empty one would make those comparisons
  // say less.
  ASSERT_FALSE(prefix.empty());
  // Without the cloud-server settings.
  EXPECT_EQ(none, StatusOf("Y", "S"));
  EXPECT_EQ(global, StatusOf("1", "N"));
  EXPECT_EQ("", StatusOf("N", "S"));
  // A null scan document gives an empty text, as a disabled one does.
  EXPECT_EQ("", CCloudwellSetting::GetCloudwellSatusOfManualScheduleCallback(nullptr));

  // Two listed servers, the first unreachable: the scan uses the first
  // that is ON.
  ratingpeer::RatingPeer peer;
  // Without the status thread, statuses change only through the reload and the passes made here.
  CCloudwellSetting::StaticInit(false);
  CCloudwellSetting* cloud = CCloudwellSetting::GetInstance();
  cloud->SetDevlaEnable(true);
  KvRegKey* local = Key("local", {});
  // Nothing is expected to listen on port 1, so this server fails its checks although its Number
  // of 1 ranks it first.
  AddValues(local, {Text("ServerIdentity", "127.0.0.1"), Number("WebReputationPort", 1), Number("Number", 1)},
            "AddCloudwellServer0");
  AddValues(local, {Text("ServerIdentity", "localhost"), Number("WebReputationPort", peer.port()), Number("Number", 2)},
            "AddCloudwellServer1");
  cloud->ReloadConfig(Key("zqv", {Text("ZQVScanMethod", "S"), Text("AllowExternalQuery", "Y")}), local, nullptr);
  for (int pass = 0; pass < 3; ++pass) cloud->UpdateServerStatus();
  // Both "Y" and "1" enable the scan; "N" and an empty value give no text, whatever the method.
  // Method "N" names the global network even though a listed server is ON.
  const struct {
    const char* enabled;
    const char* method;
    std::string text;
  } cases[] = {
      {"Y", "S", prefix + "localhost"},
      {"1", "S", prefix + "localhost"},
      {"Y", "N", global},
      {"N", "S", ""},
      {"", "S", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, StatusOf(c.enabled, c.method)) << c.enabled << c.method;
}

}  // namespace
