// Connection settings of the management server (see HgConfigure.h).
#include "HgConfigure.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "KvCommonUtil.h"
#include "KvMemNAB.h"
#include "StringPool.h"
#include "KvPolicy.h"
#include "KvRegKey.h"
#include "ZrkqGlobals.h"
#include "ZrkqInfo.h"
#include "HostInfo.h"
#include "notes/mq.h"
#include "qn/Qn_Utility.h"

// Keeps the management server's connection settings in step with the policy and hands them to the
// agent library once they have been tested. The constructor opens the signal queue and loads the
// settings into block_; CheckUpdatePolicy compares the queue's time stamp with lastChange_ and
// reloads through RefreshPolicy when it is newer. IsHgInfoAvail then builds a library handle from
// block_, so it should be called again after CheckUpdatePolicy has returned 1. The mutex below
// covers creating and deleting the single object, not later access to its fields.
HgConfigure* HgConfigure::instance_ = nullptr;

namespace {

std::mutex g_instanceMutex;

// A text value of at most 255 bytes; "" when absent.
std::string Value(const KvRegKey* key, const char* name) {
  char text[256] = {0};
  // A null key counts as an absent value, so ReadSettings can pass on the local key without
  // testing it first.
  if (key == nullptr || key->GetValue(name, text, KV_REG_TEXT, sizeof text, nullptr) != 0) return std::string();
  return text;
}

// Converts by the process's current locale and writes at most count - 1 characters plus the
// terminator. With count 32 that is 31 characters; text that is invalid in the locale becomes
// empty.
void Widen(const std::string& text, wchar_t* out, size_t count) {
  out[0] = 0;
  size_t n = mbstowcs(out, text.c_str(), count - 1);
  if (n == static_cast<size_t>(-1)) n = 0;
  // mbstowcs adds no terminator when the text fills the limit, so it is set here.
  out[n] = 0;
}

int SetWide(QN_HGINFO handle, int id, const wchar_t* text) {
  // The size is in bytes and includes the terminator: L"abc" gives (3 + 1) * 4 = 16 where wchar_t
  // has four bytes.
  return Qn_HgInfo_Set(handle, id, text, static_cast<int>((wcslen(text) + 1) * sizeof(wchar_t)));
}

int SetNumber(QN_HGINFO handle, int id, int32_t value) { return Qn_HgInfo_Set(handle, id, &value, 4); }

}  // namespace

// The constructor runs while the lock is held, and std::mutex is not recursive, so nothing the
// constructor calls may come back to GetInstance.
HgConfigure* HgConfigure::GetInstance() {
  std::lock_guard<std::mutex> guard(g_instanceMutex);
  if (instance_ == nullptr) instance_ = new HgConfigure();
  return instance_;
}

// Pointers handed out earlier are dead after this. A later GetInstance builds a new object and
// reads the settings afresh.
void HgConfigure::Uninit() {
  std::lock_guard<std::mutex> guard(g_instanceMutex);
  delete instance_;
  instance_ = nullptr;
}

HgConfigure::HgConfigure() {
  // The whole block is cleared, padding included, because CheckUpdatePolicy later compares it byte
  // by byte.
  memset(&block_, 0, sizeof block_);
  STATUS status = MQCreate(KV_CONFIG_QUEUE, 0, 0);
  // Status 1121 is accepted like success, and the queue is then opened by its name in both cases.
  if (status == NOERROR || status == 1121) {
    // A zero handle makes CheckUpdatePolicy return 0 at once; the settings then stay as loaded
    // below.
    if (MQOpen(KV_CONFIG_QUEUE, 0, &queue_) != NOERROR) queue_ = 0;
  }
  nab_ = KvMemNABCreate(2, 0);
  policy_ = new KvPolicy();
  // Needs nab_ and policy_, so both are made first.
  RefreshPolicy();
  // Set after the load, so stamps up to this second count as already read.
  lastChange_ = time(nullptr);
}

HgConfigure::~HgConfigure() {
  if (queue_ != 0) MQClose(queue_, 0);
  // The keys are given back through policy_, so this has to come before policy_ is deleted.
  if (localKey_ != nullptr) policy_->ReleaseKey(localKey_);
  if (hgKey_ != nullptr) policy_->ReleaseKey(hgKey_);
  delete policy_;
  if (nab_ != nullptr) KvMemNABDelete(nab_);
}

// Overwrites the block field by field and stops early when a part does not apply. Without the
// hgsetting key nothing changes, not even enabled; when the connection is disabled only that flag
// changes and the old server data stays behind it.
void HgConfigure::ReadSettings(const KvRegKey* hg, const KvRegKey* local, HgSettingsBlock* block) {
  KvRegKey* setting = nullptr;
  if (hg == nullptr || hg->GetSubkey("hgsetting", &setting) != 0 || setting == nullptr) return;
  std::string enable = Value(setting, "HGEnable");
  // The first character decides here, while HGHttps below must be exactly "1".
  if (enable.empty() || enable[0] != '1') {
    block->enabled = 0;
    KVLOG1("KVHG connection is disabled");
    return;
  }
  block->enabled = 1;
  std::string server = Value(setting, "HGServer");
  Widen(server, block->server, 256);
  KVLOG1("KVHG Server: %s", server.c_str());
  std::string port = Value(setting, "HGPort");
  // Text without leading digits gives port 0; "8443" gives 8443.
  block->port = static_cast<int32_t>(strtol(port.c_str(), nullptr, 10));
  KVLOG1("KVHG Port: %s", port.c_str());
  if (Value(setting, "HGHttps") == "1") {
    block->protocol = 2;
    KVLOG1("KVHG Protocol: HTTPS");
  } else {
    block->protocol = 1;
    KVLOG1("KVHG Protocol: HTTP");
  }
  // The block is reused between loads, so old credentials must be blanked or they would outlive
  // their removal from the policy. A password is read only when there is a user.
  block->user[0] = 0;
  block->password[0] = 0;
  std::string user = Value(setting, "HGUser");
  if (!user.empty()) {
    Widen(user, block->user, 32);
    std::string password = Value(setting, "HGPassword");
    if (!password.empty()) Widen(password, block->password, 256);
  }
  std::string proxyEnabled = Value(setting, "ProxyEnabled");
  // A capital Y is required. Otherwise the remaining proxy fields keep their former values, and
  // readers must test proxyOn first.
  if (proxyEnabled.empty() || proxyEnabled[0] != 'Y') {
    block->proxyOn = 0;
    return;
  }
  block->proxyOn = 1;
  std::string choice = Value(setting, "ProxyChoice");
  // Stores the character code, so "0" becomes 48 and not 0. A missing choice is stored as 0 and
  // therefore selects the proxy values in hgsetting, not the local ones.
  block->proxyChoice = choice.empty() ? 0 : choice[0];
  const KvRegKey* proxy = setting;
  if (block->proxyChoice == '0') {
    proxy = local;
    KVLOG1("Use Proxy as Local setting");
  } else {
    KVLOG1("Use Proxy setting in HGAgent setting");
  }
  std::string address = Value(proxy, "ProxyAddress");
  Widen(address, block->proxyAddress, 256);
  KVLOG1("Proxy Server: %s", address.c_str());
  block->proxyUser[0] = 0;
  block->proxyPassword[0] = 0;
  std::string proxyUser = Value(proxy, "ProxyUserName");
  if (!proxyUser.empty()) {
    Widen(proxyUser, block->proxyUser, 32);
    std::string proxyPassword = Value(proxy, "ProxyPassword");
    if (!proxyPassword.empty()) Widen(proxyPassword, block->proxyPassword, 256);
  }
  std::string proxyPort = Value(proxy, "ProxyPort");
  block->proxyPort = static_cast<int32_t>(strtol(proxyPort.c_str(), nullptr, 10));
  KVLOG1("Proxy Port: %s", proxyPort.c_str());
  std::string protocol = Value(proxy, "ProxyProtocol");
  // The stored protocol is one above the digit: '0' gives 1, '1' gives 2, '2' gives 3. Anything
  // else, including no value, falls back to 1.
  char first = protocol.empty() ? 0 : protocol[0];
  if (first == '1') {
    block->proxyProtocol = 2;
    KVLOG1("Proxy Protocol: Socks4");
  } else if (first == '2') {
    block->proxyProtocol = 3;
    KVLOG1("Proxy Protocol: Socks5");
  } else if (first == '0') {
    block->proxyProtocol = 1;
    KVLOG1("Proxy Protocol: HTTP");
  } else {
    block->proxyProtocol = 1;
    KVLOG1("Proxy Protocol: Default HTTP");
  }
}

// Drops the old keys, fetches new ones and rereads block_ from them. It returns 0 even when the
// policy could not be refreshed.
int HgConfigure::RefreshPolicy() {
  if (localKey_ != nullptr) policy_->ReleaseKey(localKey_);
  if (hgKey_ != nullptr) policy_->ReleaseKey(hgKey_);
  // Cleared so that a failed refresh leaves no released key behind; ReadSettings then gets a null
  // hg key, returns at once and block_ keeps the last good settings.
  localKey_ = hgKey_ = nullptr;
  policy_->m_loadMask = 0;
  if (policy_->Refresh(nab_) == 0) {
    policy_->QueryLocalSetting(&localKey_);
    policy_->QueryHGSetting(&hgKey_);
  }
  KVLOG1("Refresh HGAgent configuration.");
  ReadSettings(hgKey_, localKey_, &block_);
  return 0;
}

// Returns 1 only when a newer stamp was found and the reload changed block_; no queue, no message,
// an old stamp and an unchanged reload all give 0.
int HgConfigure::CheckUpdatePolicy() {
  if (queue_ == 0) return 0;
  int64_t stamp = 0;
  WORD length = 0;
  if (MQGet(queue_, &stamp, sizeof stamp, 0, 0, &length) != NOERROR) return 0;
  // MQGet takes the message off the queue. It is put back before it is judged, so that other
  // readers and later calls still find it.
  MQPut(queue_, 1, &stamp, length, 0);
  // An equal stamp is old: with lastChange_ at 1000, stamp 1000 is ignored and 1001 triggers a
  // reload.
  if (length == 0 || static_cast<time_t>(stamp) <= lastChange_) return 0;
  KVLOG2("Got the policy update event! time %d", static_cast<int>(stamp));
  lastChange_ = static_cast<time_t>(stamp);
  HgSettingsBlock before = block_;
  RefreshPolicy();
  // Stale characters behind a shorter new text do not matter, since before was copied from the
  // same block and holds them too.
  return memcmp(&before, &block_, sizeof before) != 0 ? 1 : 0;
}

// Returns -1000 when the connection is disabled or no handle can be made, otherwise the result of
// the library's test, where 0 means usable.
int HgConfigure::IsHgInfoAvail() {
  KVLOG2("HgConfigure::IsHgInfoAvail");
  if (!block_.enabled) return -1000;
  QN_HGINFO handle = nullptr;
  if (Qn_HgInfo_CreateHandle(&handle) != 0) return -1000;
  SetNumber(handle, QN_HG_PROTOCOL, block_.protocol);
  SetWide(handle, QN_HG_SERVER, block_.server);
  SetNumber(handle, QN_HG_PORT, block_.port);
  // User and password go together; without a user neither is set. The proxy part below follows the
  // same rule.
  if (block_.user[0] != 0) {
    SetWide(handle, QN_HG_USER, block_.user);
    SetWide(handle, QN_HG_PASSWORD, block_.password);
  }
  SetNumber(handle, QN_HG_PROXY_ON, block_.proxyOn);
  if (block_.proxyOn == 1) {
    SetNumber(handle, QN_HG_PROXY_PROTOCOL, block_.proxyProtocol);
    SetWide(handle, QN_HG_PROXY_ADDRESS, block_.proxyAddress);
    SetNumber(handle, QN_HG_PROXY_PORT, block_.proxyPort);
    if (block_.proxyUser[0] != 0) {
      SetWide(handle, QN_HG_PROXY_USER, block_.proxyUser);
      SetWide(handle, QN_HG_PROXY_PASSWORD, block_.proxyPassword);
    }
  }
  KVLOG2("Test HGAgent setting");
  int result = Qn_IsHgAvail(handle);
  // The agent is given the settings, product id and host name only after the test succeeds; a
  // failed test makes none of these calls.
  if (result == 0) {
    Qn_Agent_SetInfo(g_hHandle, QN_INFO_HGINFO, &handle, sizeof handle);
    int32_t product = ProductInfo.productId;
    Qn_Agent_SetInfo(g_hHandle, QN_INFO_PRODUCT_ID, &product, 4);
    const wchar_t* hostName = GetHostName(&g_SysInfo);
    if (hostName == nullptr) hostName = L"";
    Qn_Agent_SetInfo(g_hHandle, QN_INFO_HOST_NAME, hostName, static_cast<int>((wcslen(hostName) + 1) * sizeof(wchar_t)));
    KVLOG0("HGAgent setting is OK");
  } else {
    KVLOG0("HGAgent setting is invalid, Error: %d", result);
  }
  // Reached after success and failure alike, so the handle is closed once on both paths.
  Qn_HgInfo_CloseHandle(handle);
  KVLOG2("HgConfigure::IsHgInfoAvail Return");
  return result;
}
