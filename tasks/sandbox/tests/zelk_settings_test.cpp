// The sandbox settings as the task reads them from zrn/zrconf.nsf: first
// words, switches, proxy protocol codes, the proxy of the settings document
// or of the local settings, the notification addresses of the policy, and
// a reload that finds no settings keeping the last good ones.
#include <gtest/gtest.h>

#include <string>

#include "ZelkCurl.h"
#include "ZelkSettings.h"
#include "zelk_fixture.h"

namespace {

class ZelkSettingsTest : public ZelkTest {
 protected:
  // Sets items of the shipped local settings document.
  void ConfigureLocal(const std::vector<KeyValue>& items) {
    domsim::DbGuard conf;
    ASSERT_EQ(NOERROR, conf.Open("zrn/zrconf.nsf"));
    for (NOTEID id : Documents("zrn/zrconf.nsf")) {
      domsim::NoteGuard note;
      if (note.Open(conf.get(), id) != NOERROR || note.Text("Form") != "LocalSettings") continue;
      for (const KeyValue& item : items) ASSERT_EQ(NOERROR, note.SetText(item.name.c_str(), item.entries[0]));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    }
  }
  // An item of the shipped local settings document as it is stored.
  std::string LocalText(const char* item) {
    domsim::DbGuard conf;
    if (conf.Open("zrn/zrconf.nsf") != NOERROR) return "<no database>";
    for (NOTEID id : Documents("zrn/zrconf.nsf")) {
      domsim::NoteGuard note;
      if (note.Open(conf.get(), id) == NOERROR && note.Text("Form") == "LocalSettings") return note.Text(item);
    }
    return "<no document>";
  }
};

TEST(ZelkSettingWords, FirstWordsSwitchesAndProtocolCodes) {
  EXPECT_EQ("sandbox.example.test", FirstWord("  sandbox.example.test  "));
  EXPECT_EQ("first", FirstWord("first second"));
  EXPECT_EQ("", FirstWord("   "));
  const std::pair<const char*, bool> switches[] = {{"Y", true},  {"yes", true}, {"1", true}, {" y", true},
                                                  {"N", false}, {"no", false}, {"", false}, {"0", false}};
  for (const auto& s : switches) EXPECT_EQ(s.second, IsEnabled(s.first)) << s.first;
  const std::pair<const char*, const char*> codes[] = {{"0", "http"}, {"1", "sock4"}, {"2", "sock5"},
                                                      {"3", "https"}, {"4", ""},      {"x", ""}};
  for (const auto& c : codes) EXPECT_EQ(c.second, GetProxyProtocolName(c.first)) << c.first;
  // The transport's proxy types: case does not matter, "socks5" is no code.
  EXPECT_EQ(CURLPROXY_SOCKS5, CURLWrapper::GetProxyType("SOCK5"));
  EXPECT_EQ(CURLPROXY_SOCKS4, CURLWrapper::GetProxyType("sock4"));
  EXPECT_EQ(CURLPROXY_HTTP, CURLWrapper::GetProxyType("socks5"));
  EXPECT_EQ(CURLPROXY_HTTP, CURLWrapper::GetProxyType("https"));
  EXPECT_EQ("https://host/web_service/sample_upload/register",
            CURLWrapper::GetURL("host", "/web_service/sample_upload/register", true));
  // Credentials never reach the trace.
  EXPECT_EQ("Proxy-Authorization", CURLWrapper::TraceLine("Proxy-Authorization: Basic dXNlcjpwYXNz"));
  EXPECT_EQ("X-ZELK-Time:1", CURLWrapper::TraceLine("X-ZELK-Time:1"));
}

TEST_F(ZelkSettingsTest, DocumentValuesProxiesAndNotificationAddresses) {
  ConfigureSandbox({Text("ZELKServer", "  sandbox.example.test extra"), Text("ZELKPort", " 8443 "),
                    Text("APIKey", "key-1"), Text("UseProxy", "Y"), Text("Useotherproxy", "1"),
                    Text("Protocol", "2"), Text("ProxyAddress", "proxy.example.test"), Text("ProxyPort", "1080"),
                    Text("ProxyUserName", "puser"), Text("ProxyPassword", "ppass"), Text("ZELKEnable", "yes")});
  EXPECT_EQ("sandbox.example.test", ZELKSettingManager::GetZELKServer());
  EXPECT_EQ("8443", ZELKSettingManager::GetZELKPort());
  EXPECT_TRUE(ZELKSettingManager::GetUseHTTPS());
  EXPECT_TRUE(ZELKSettingManager::GetEnableZELKServer());
  EXPECT_EQ("sock5", ZELKSettingManager::GetProxyProtocal());
  EXPECT_EQ("proxy.example.test", ZELKSettingManager::GetProxyAddress());
  EXPECT_EQ("puser", ZELKSettingManager::GetProxyUser());
  EXPECT_EQ("ppass", ZELKSettingManager::GetProxyPassword());
  // The notification addresses come from the policy; its sender is this
  // server's name when the policy names none.
  EXPECT_FALSE(ZELKSettingManager::GetNotificationSender().empty());

  // "0": the proxy of the local settings.
  ConfigureLocal({Text("ProxyAddress", "local-proxy.example.test"), Text("ProxyPort", "3128"), Text("Protocol", "1"),
                  Text("ProxyUserName", "luser"), Text("ProxyPassword", "local-pass")});
  ConfigureSandbox({Text("Useotherproxy", "0")});
  EXPECT_EQ("local-proxy.example.test", ZELKSettingManager::GetProxyAddress());
  EXPECT_EQ("3128", ZELKSettingManager::GetProxyPort());
  EXPECT_EQ("sock4", ZELKSettingManager::GetProxyProtocal());
  EXPECT_EQ("luser", ZELKSettingManager::GetProxyUser());
  // The local settings' password as the sandbox's own: read in clear once,
  // stored sealed from then on.
  EXPECT_EQ("local-pass", ZELKSettingManager::GetProxyPassword());
  EXPECT_EQ(0u, LocalText("ProxyPassword").rfind("zrnsealed1:", 0)) << LocalText("ProxyPassword");
  ConfigureSandbox({Text("Useotherproxy", "0")});
  EXPECT_EQ("local-pass", ZELKSettingManager::GetProxyPassword()) << "the sealed password opens";

  // Without a proxy the proxy fields stay empty.
  ConfigureSandbox({Text("UseProxy", "N")});
  EXPECT_FALSE(ZELKSettingManager::GetEnableProxy());
  EXPECT_EQ("", ZELKSettingManager::GetProxyAddress());
  EXPECT_EQ("", ZELKSettingManager::GetProxyPassword());
}

TEST_F(ZelkSettingsTest, AReloadThatFindsNoSettingsKeepsTheLastOnes) {
  ConfigureSandbox({Text("ZELKServer", "kept.example.test")});
  {
    domsim::DbGuard conf;
    ASSERT_EQ(NOERROR, conf.Open("zrn/zrconf.nsf"));
    for (NOTEID id : Documents("zrn/zrconf.nsf")) {
      domsim::NoteGuard note;
      if (note.Open(conf.get(), id) != NOERROR || note.Text("Form") != "ZELKsetting") continue;
      note.Close();
      ASSERT_EQ(NOERROR, NSFNoteDelete(conf.get(), id, 0));
    }
  }
  ThreadLock::Guard guard(ZELKSettingManager::m_Lock);
  EXPECT_FALSE(ZELKSettingManager::Refresh());
  EXPECT_EQ("kept.example.test", ZELKSettingManager::GetZELKServer());
}

}  // namespace
