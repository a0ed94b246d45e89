// HgConfigure.h - the plug-in's connection to the management server as the
// administrator configured it (the "hgsetting" key under "hgagent" of the
// configuration, and the local settings' proxy when chosen there); notices
// configuration changes on KV_CONFIG_QUEUE, hands the settings to the agent
// framework and tests them. One instance per process.
#ifndef AGENT_HG_HGCONFIGURE_H
#define AGENT_HG_HGCONFIGURE_H

#include <stdint.h>
#include <time.h>
#include <wchar.h>

#include "notes/global.h"

struct KvMemNAB;
class KvPolicy;
class KvRegKey;

// Compared as a whole: keep it free of padding surprises by clearing it.
struct HgSettingsBlock {
  int32_t enabled;
  wchar_t server[256];
  int32_t port;
  int32_t protocol;  // 1 HTTP, 2 HTTPS
  wchar_t user[32];
  wchar_t password[256];
  char proxyChoice;  // '0' the local settings' proxy
  int32_t proxyOn;
  int32_t proxyProtocol;  // 1 HTTP, 2 SOCKS4, 3 SOCKS5
  wchar_t proxyAddress[256];
  int32_t proxyPort;
  wchar_t proxyUser[32];
  wchar_t proxyPassword[256];
};

class HgConfigure {
 public:
  static HgConfigure* GetInstance();
  static void Uninit();

  int RefreshPolicy();
  int CheckUpdatePolicy();
  int IsHgInfoAvail();
  const HgSettingsBlock& settings() const { return block_; }

  // Reads the settings block from a management key (tests).
  static void ReadSettings(const KvRegKey* hg, const KvRegKey* local, HgSettingsBlock* block);

 private:
  HgConfigure();
  ~HgConfigure();
  HgConfigure(const HgConfigure&) = delete;
  HgConfigure& operator=(const HgConfigure&) = delete;

  KvMemNAB* nab_ = nullptr;
  KvPolicy* policy_ = nullptr;
  KvRegKey* localKey_ = nullptr;
  KvRegKey* hgKey_ = nullptr;
  MQHANDLE queue_ = 0;
  time_t lastChange_ = 0;
  HgSettingsBlock block_;

  static HgConfigure* instance_;
};

#endif  // AGENT_HG_HGCONFIGURE_H
