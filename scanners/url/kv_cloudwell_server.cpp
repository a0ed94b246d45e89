// kv_cloudwell_server.cpp - the records of the cloud protection servers:
// proxies, servers and the notification settings (CCloudwellSetting.h).
#include <stdlib.h>

#include "CCloudwellSetting.h"
#include "KvI18NMessage.h"
#include "KvRegKey.h"
#include "KvText.h"
#include "../filters/kv_filter_settings.h"

// Turns the stored settings into the records the cloud-server code works with: proxies, servers
// and the notification switches, texts and recipients. Values are read as text through
// KvFilterSettingReader, and missing ones get a default or, for most notification values, leave
// the field as it was. The equality operators decide whether a record is still the same one after
// a reload or a status pass, so they compare configuration and leave out run-time state.
const CCloudwellServer CCloudwellServer::EMPTY_SERVER;

namespace {

constexpr int kMsgNoIdentity = 82030;

// A proxy read from five or six values of the local settings.
CProxy ReadProxy(KvRegKey* local, bool enabled, const char* protocol, const char* address, const char* port,
                 const char* user, const char* password) {
  KvFilterSettingReader reader(local);
  // Only the first character counts: "1" gives 1, while "http" or a missing value gives 0.
  std::string protocolText = reader.TextOr(protocol, "");
  int protocolNumber = !protocolText.empty() && protocolText[0] >= '0' && protocolText[0] <= '9'
                           ? protocolText[0] - '0'
                           : 0;
  long portNumber = strtol(reader.TextOr(port, "0").c_str(), nullptr, 10);
  CProxy proxy;
  proxy.Set(enabled, protocolNumber, reader.TextOr(address, ""), static_cast<uint16_t>(portNumber),
            reader.TextOr(user, ""), reader.TextOr(password, ""));
  return proxy;
}

// Replaces every occurrence of token, going on after each inserted text.
void ReplaceAll(std::string* text, const std::string& token, const std::string& value) {
  size_t at = 0;
  while ((at = text->find(token, at)) != std::string::npos) {
    text->replace(at, token.size(), value);
    // Stepping over the inserted text keeps the loop finite when the value itself contains the
    // token.
    at += value.size();
  }
}

}  // namespace

void CProxy::Set(bool enabled, int protocol, const std::string& address, uint16_t port, const std::string& user,
                 const std::string& password) {
  m_enabled = enabled;
  m_protocol = protocol;
  m_address = address;
  m_port = port;
  m_user = user;
  m_password = password;
}

bool CProxy::operator==(const CProxy& other) const {
  return m_enabled == other.m_enabled && m_protocol == other.m_protocol && m_address == other.m_address &&
         m_port == other.m_port && m_user == other.m_user && m_password == other.m_password;
}

// The switch is on only for a text that begins with a capital 'Y'; the other values are read even
// when it is off.
CProxy CProxy::GetServerSettingProxy(KvRegKey* local) {
  std::string enabled = KvFilterSettingReader(local).TextOr("ProxyEnabled", "");
  return ReadProxy(local, !enabled.empty() && enabled[0] == 'Y', "ProxyProtocol", "ProxyAddress", "ProxyPort",
                   "ProxyUserName", "ProxyPassword");
}

// 'S' takes over the general server proxy with its own on/off switch, 'C' reads a separate set of
// values and is enabled by that choice alone, and anything else gives a default-constructed proxy.
CProxy CProxy::GetQRPXProxy(KvRegKey* local) {
  std::string type = KvFilterSettingReader(local).TextOr("QRPXProxyType", "");
  if (!type.empty() && type[0] == 'S') return GetServerSettingProxy(local);
  if (!type.empty() && type[0] == 'C')
    return ReadProxy(local, true, "QRPXProxyProtocol", "QRPXProxyAddress", "QRPXProxyPort", "QRPXProxyUserName",
                     "QRPXProxyPassword");
  return CProxy();
}

std::string CCloudwellServer::GetDisplayIdentity() const {
  return m_identity.empty() ? std::string(KvI18NMessage::GetMessage(kMsgNoIdentity)) : m_identity;
}

// Two records without an identity are equal whatever their other fields hold, which is how callers
// recognise EMPTY_SERVER. Status, TTL, retry flag and priority are not compared, so a copy whose
// status has just changed still matches its original.
bool CCloudwellServer::operator==(const CCloudwellServer& other) const {
  if (m_identity.empty() && other.m_identity.empty()) return true;
  return m_identity == other.m_identity && m_port == other.m_port && m_proxy == other.m_proxy &&
         m_queryMode == other.m_queryMode;
}

void CNotificationSetting::ReloadConfig(KvRegKey* local) {
  KvFilterSettingReader reader(local);
  // A default that differs from ordinary text marks a missing value, which then leaves the current
  // member untouched.
  const std::string notFound = "\x01";
  // The configuration stores "Y" for a switch that is on; '1' counts too.
  auto on = [](const std::string& value) { return !value.empty() && (value[0] == '1' || value[0] == 'Y'); };
  std::string cameBack = reader.TextOr("QRPXOnNtf", notFound.c_str());
  if (cameBack != notFound) m_onSwitch = on(cameBack);
  std::string lost = reader.TextOr("QRPXOffNtf", notFound.c_str());
  if (lost != notFound) m_offSwitch = on(lost);
  std::string text = reader.TextOr("QRPXOnMessage", notFound.c_str());
  if (text != notFound) m_onMessage = text;
  text = reader.TextOr("QRPXOffMessage", notFound.c_str());
  if (text != notFound) m_offMessage = text;
  // Unlike the switches and texts, the recipients are rebuilt on each reload, so a missing list
  // leaves none. Entries "a" and "b" become "a,b".
  m_recipients.clear();
  if (const KvTextList* list = reader.List("QRPXSendTo")) {
    for (WORD i = 0; i < list->GetCount(); ++i) {
      if (!m_recipients.empty()) m_recipients += ',';
      m_recipients += (*list)[i];
    }
  }
}

// An empty recipient list turns the notification off even when its switch is on.
bool CNotificationSetting::NeedToNtf(bool cameBack) const {
  return (cameBack ? m_onSwitch : m_offSwitch) && !m_recipients.empty();
}

std::string CNotificationSetting::GetMessage(bool cameBack, const std::string& server,
                                             const std::string& currentServer) const {
  std::string text = cameBack ? m_onMessage : m_offMessage;
  ReplaceAll(&text, "%SERVER%", server);
  ReplaceAll(&text, "%CURRENT_SERVER%", currentServer);
  return text;
}
