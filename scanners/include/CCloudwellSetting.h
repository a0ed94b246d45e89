// CCloudwellSetting.h - the cloud protection servers that answer URL
// ratings: the maker's global network (one endpoint) or the local servers
// the administrator lists in the local settings ("AddCloudwellServer"
// subkeys with ServerIdentity, WebReputationPort and Number).
//
// One CCloudwellSetting per process (created by KvUrlScanner::StaticInit).
// In the real-time task a status thread makes one status pass every 30
// seconds (test time): each server whose TTL has run out is checked with
// one HTTP request; the first listed server that is ON (lowest Number)
// becomes the server in use, which every URL scanner rates against. A
// change of a server (OFF to ON, ON to OFF) is written to the console and
// mailed to the configured recipients; the status document names the
// server in use.
//
// Status rule of one check (TTL in seconds of test time):
//   reachable: ON, TTL 300 (OFF to ON is a change);
//   unreachable, ON with the retry flag: OFF, TTL 300, flag cleared (a change);
//   unreachable, ON without it: stays ON, TTL 30, flag set (one more chance);
//   unreachable otherwise: OFF, TTL 300.
//
// Locks: the update lock makes passes exclusive and is only tried, never
// waited for; it is taken before the data lock, a reader/writer lock over
// everything else. Checks run on copies without the data lock, so a scan
// thread asking for the server in use never waits for a check.
//
// The reachability request is "http://<host>:<port>/" and libcurl may speak
// nothing but HTTP to it; credentials of a proxy are never logged.
#ifndef SCANNERS_CCLOUDWELLSETTING_H
#define SCANNERS_CCLOUDWELLSETTING_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "CDelvaWrapper.h"
#include "KvRWLock.h"

class KvRegKey;

class CProxy {
 public:
  enum PROXY_PROTOCOL { kHttp = 0, kSocks4 = 1, kSocks5 = 2 };

  bool IsEnable() const { return m_enabled; }
  int GetPrototol() const { return m_protocol; }
  const std::string& GetIdentity() const { return m_address; }
  uint16_t GetPort() const { return m_port; }
  const std::string& GetUserName() const { return m_user; }
  const std::string& GetPassword() const { return m_password; }
  bool operator==(const CProxy& other) const;
  bool operator!=(const CProxy& other) const { return !(*this == other); }

  // The general proxy of the local settings (Proxy* values).
  static CProxy GetServerSettingProxy(KvRegKey* local);
  // The proxy of the local servers ("QRPXProxyType": 'S' the general one,
  // 'C' the dedicated QRPXProxy* values, else a disabled one).
  static CProxy GetQRPXProxy(KvRegKey* local);

  // For tests and the readers above.
  void Set(bool enabled, int protocol, const std::string& address, uint16_t port, const std::string& user,
           const std::string& password);

 private:
  bool m_enabled = false;
  int m_protocol = kHttp;
  std::string m_address;
  uint16_t m_port = 0;
  std::string m_user;
  std::string m_password;
};

class CCloudwellServer {
 public:
  enum SERVER_STATUS { kOff = 0, kOn = 1, kPending = 2 };

  CCloudwellServer() = default;
  CCloudwellServer(const std::string& identity, uint16_t port, bool global, int queryMode)
      : m_identity(identity), m_port(port), m_global(global), m_queryMode(queryMode) {}

  const std::string& GetIdentity() const { return m_identity; }
  // The identity, or catalogue message 82030 when it is empty.
  std::string GetDisplayIdentity() const;
  uint16_t GetPort() const { return m_port; }
  uint32_t GetPriority() const { return m_priority; }
  bool IsGlobalCWN() const { return m_global; }
  int GetQueryMode() const { return m_queryMode; }
  int GetStatus() const { return m_status; }
  int GetTTL() const { return m_ttl; }
  bool GetRetry() const { return m_retry; }
  const CProxy& GetProxy() const { return m_proxy; }

  void SetPriority(uint32_t priority) { m_priority = priority; }
  void SetStatus(int status) { m_status = status; }
  void SetTTL(int ttl) { m_ttl = ttl; }
  void SetRetry(bool retry) { m_retry = retry; }
  void SetProxy(const CProxy& proxy) { m_proxy = proxy; }

  // Identity (byte for byte), port, proxy and query mode; two empty
  // identities are equal whatever the rest.
  bool operator==(const CCloudwellServer& other) const;
  bool operator!=(const CCloudwellServer& other) const { return !(*this == other); }

  static const CCloudwellServer EMPTY_SERVER;

 private:
  std::string m_identity;
  uint16_t m_port = 5274;
  uint32_t m_priority = 0;
  bool m_global = false;
  int m_queryMode = 0;
  int m_status = kPending;
  int m_ttl = 0;
  bool m_retry = false;
  CProxy m_proxy;
};

// The outcome of one check.
enum STATUS_CHANGE { kNoChange = 0, kCameBack = 1, kLost = 2 };

class CNotificationSetting {
 public:
  void ReloadConfig(KvRegKey* local);
  bool NeedToNtf(bool cameBack) const;
  // The template with every "%SERVER%" and "%CURRENT_SERVER%" replaced.
  std::string GetMessage(bool cameBack, const std::string& server, const std::string& currentServer) const;
  const std::string& GetRcpt() const { return m_recipients; }

 private:
  bool m_onSwitch = false;
  bool m_offSwitch = false;
  std::string m_onMessage;
  std::string m_offMessage;
  std::string m_recipients;
};

class StatusChecker {
 public:
  StatusChecker();
  ~StatusChecker();
  StatusChecker(const StatusChecker&) = delete;
  StatusChecker& operator=(const StatusChecker&) = delete;

  // Checks one server and applies the status rule; *change gets the outcome.
  void Update(CCloudwellServer& server, STATUS_CHANGE* change);
  // A check of host:port without a status (console test).
  bool TestConnection(const std::string& host, unsigned short port);
  // The reachability request alone.
  static bool Rating(const CCloudwellServer& server);
  // The URL of the request; "" for a host with ':' outside brackets.
  static std::string RequestUrl(const std::string& host, uint16_t port);

 private:
  void Configure(const CCloudwellServer& server);

  CDelvaWrapper m_wrapper;  // one engine reference, no cache
  CCloudwellServer m_current;
  bool m_referenced = false;
};

class CCloudwellSetting {
 public:
  static CCloudwellSetting* GetInstance() { return ms_instance; }
  static void StaticInit(bool startStatusThread);
  static void StaticCleanup();

  void ReloadConfig(KvRegKey* filter, KvRegKey* local, KvRegKey* policy);
  void SetDevlaEnable(bool enabled);
  void SelectServer(CCloudwellServer& out);
  void UpdateServerStatus();
  void GetConsoleLogStatement(std::vector<std::string>& lines);
  void GetNotificationStatement(std::vector<std::string>& lines);
  void GetInUseCWSForDBScan(CCloudwellServer& out);
  // The database-scan status text of a scan document (a manual or
  // scheduled scan's settings): "" unless its "DelvaEnable" is "Y" or "1";
  // the global network's text when its "ZQVScanMethod" is "N"; otherwise
  // "Server: " and the server a database scan uses now, or the text for no
  // server when the cloud-server settings do not exist.
  static std::string GetCloudwellSatusOfManualScheduleCallback(const KvRegKey* scanDocument);

  // Read access for the task and tests.
  std::vector<CCloudwellServer> GetServerList();
  CCloudwellServer GetInUseServer();
  CCloudwellServer GetGlobalServer();
  bool IsDelvaEnabled();
  bool IsLocalServers();
  std::string GetStatusText();
  // The global network's endpoint (notes.ini ZRNCloudGlobalHost, default
  // the maker's host name) on port 80 (ZRNCloudGlobalPort for tests).
  static CCloudwellServer GlobalNetworkRecord();

 private:
  CCloudwellSetting();
  ~CCloudwellSetting();

  void setupStatusCheckingThread();
  void stopStatusCheckingThread();
  static void* QRPXThreadProc(void* parameter);
  void updateLocalServerList(std::vector<CCloudwellServer>& list);
  void localPass(std::vector<std::pair<std::string, STATUS_CHANGE>>* changes);
  void globalPass();
  void setInUsedServer(const CCloudwellServer& server);
  void sendMailNotification(bool cameBack, const CCloudwellServer& server);

  static CCloudwellSetting* ms_instance;

  bool m_threadWanted = false;
  bool m_threadStarted = false;
  pthread_t m_thread{};
  std::atomic<bool> m_quit{false};

  CCloudwellServer m_global;
  CCloudwellServer m_inUse;
  std::vector<CCloudwellServer> m_servers;
  StatusChecker m_checker;
  kv_LOG_CRWLock m_updateLock;
  kv_LOG_CRWLock m_dataLock;
  // The policy's notification sender at the last reload (the keys
  // themselves belong to the scan thread that reloaded and may go).
  std::string m_notificationSender;
  CNotificationSetting m_notification;
  bool m_delvaEnabled = false;
  bool m_localServers = false;
  bool m_externalQuery = false;
  std::string m_lastStatusText;
  std::string m_serverPrefix;
  std::string m_globalText;
  std::string m_noServerText;
};

#endif  // SCANNERS_CCLOUDWELLSETTING_H
