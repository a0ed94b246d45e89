// The gateway-notification thread's settings as the configuration database
// gives them: the local settings' subject, content and period, the
// administrators chosen by the policy's separated-administrator switch, the
// defaults, the reload only on request and the gateway address list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvGatewayNotification.h"
#include "KvPolicy.h"
#include "KvScanThreadContext.h"
#include "KvThreadinfoArray.h"
#include "policy_fixture.h"

namespace {

const char kServer[] = "CN=Mail01/O=Acme";

class GatewaySettingsTest : public PolicyTest {
 protected:
  void TearDown() override {
    if (thread_.pEffKey != nullptr) policy_.ReleaseKey(thread_.pEffKey);
    if (thread_.pLocalSetting != nullptr) policy_.ReleaseKey(thread_.pLocalSetting);
    PolicyTest::TearDown();
  }
  void PolicyDocument(const char* separated) {
    NoteBuilder(conf_)
        .Text("Form", "Policy")
        .Text("DocID", "P1")
        .Text("Name", "Main")
        .Text("Server", kServer)
        .Number("NUMBER", 1)
        .Text("Specified", separated)
        .List("SendTo", {"all@acme.com", "root@acme.com"})
        .List("fld_GrayMailSendTo", {"mailops@acme.com"})
        .Save();
  }
  int Load() {
    policy_.m_loadMask = 0x04;
    EXPECT_EQ(0, policy_.Refresh(nullptr));
    record_.configPending = 1;
    return LoadNotificationConf(cfg_, &policy_, record_, thread_, nullptr);
  }

  KvPolicy policy_;
  KvScanThreadContext thread_;
  KvThreadInfo record_;
  ZRKQ::NotificationCfg cfg_;
};

TEST_F(GatewaySettingsTest, LocalSettingsAndSeparatedAdministrators) {
  NoteBuilder(conf_)
      .Text("Form", "LocalSettings")
      .Text("Server", kServer)
      .List("fld_GreyMailGatewayAddressList", {"10.0.0.1", "mx.acme.com"})
      .Text("fld_NotifyAdminIPOmit", "1")
      .Text("fld_notifyAdminIPOmitSubject", "Relays on %SERVER%")
      .Text("fld_notifyAdminIPContent", "Add: %GATEWAY_ADDRESSES%")
      .Number("fld_numberOfDays", 3)
      .Save();
  // The gateway addresses come from the lists database, as installed.
  for (const char* address : {"10.0.0.1", "mx.acme.com"})
    NoteBuilder(Lists()).Text("Form", "fm_GreyMailGateway").Text("ApprovedList", address).Save();
  PolicyDocument("1");
  ASSERT_EQ(1, Load());
  EXPECT_EQ(cfg_.enabled, 1u);
  EXPECT_EQ(cfg_.subject, "Relays on %SERVER%");
  EXPECT_EQ(cfg_.contentTemplate, "Add: %GATEWAY_ADDRESSES%");
  EXPECT_EQ(cfg_.interval, 3);
  EXPECT_EQ(cfg_.adminAddresses, "mailops@acme.com");
  EXPECT_EQ(record_.configPending, 0);
  ASSERT_EQ(1, LoadGatewayIpList(cfg_, thread_));
  EXPECT_EQ(cfg_.gatewayAddresses, (std::vector<std::string>{"10.0.0.1", "mx.acme.com"}));

  // Nothing is read again until the record asks for it.
  cfg_.subject = "kept";
  EXPECT_EQ(1, LoadNotificationConf(cfg_, &policy_, record_, thread_, nullptr));
  EXPECT_EQ(cfg_.subject, "kept");
}

TEST_F(GatewaySettingsTest, DefaultsWithoutLocalValues) {
  NoteBuilder(conf_).Text("Form", "LocalSettings").Text("Server", kServer).Save();
  PolicyDocument("0");
  cfg_.interval = 9;
  ASSERT_EQ(1, Load());
  EXPECT_EQ(cfg_.enabled, 1u);  // absent means on
  EXPECT_EQ(cfg_.interval, 1);
  EXPECT_EQ(cfg_.adminAddresses, "all@acme.com,root@acme.com");
  // Without the list every counted address may be proposed.
  cfg_.gatewayAddresses = {"stale"};
  LoadGatewayIpList(cfg_, thread_);
  EXPECT_TRUE(cfg_.gatewayAddresses.empty());
}

TEST_F(GatewaySettingsTest, NoPolicyOrNoConfigurationFails) {
  record_.configPending = 1;
  EXPECT_EQ(0, LoadNotificationConf(cfg_, nullptr, record_, thread_, nullptr));
  // Nothing loaded yet: the reload fails and stays requested.
  EXPECT_EQ(0, LoadNotificationConf(cfg_, &policy_, record_, thread_, nullptr));
  EXPECT_EQ(record_.configPending, 1);
}

}  // namespace
