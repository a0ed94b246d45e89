// ZELKSettingManager - the sandbox settings of this server: the
// "ZELKsetting" document of zrn/zrconf.nsf that applies to it (its Server
// group names the server, else the last DefaultRule document), with the
// notification addresses of its "Policy" document and, on request, the
// proxy of its "LocalSettings" document. Read into one record and read
// again whenever the configuration stamp moves; a failed reload keeps the
// last good record.
//
// Every getter takes m_Lock, reloads when needed and hands out a copy.
// ZELKCAFile (a file of PEM certificates) names the analysis server's own
// certificate authority, trusted beside the system's.
#ifndef TASKS_SANDBOX_ZELKSETTINGS_H
#define TASKS_SANDBOX_ZELKSETTINGS_H

#include <memory>
#include <string>
#include <vector>

#include "ZelkSupport.h"
#include "notes/global.h"

struct KvMemNAB;

struct ZELKSetting {
  bool enableZELKServer = false;
  std::string zelkServer;
  std::string zelkPort;
  bool useHTTPS = true;
  std::string apiKey;
  std::string caFile;
  std::string notifyRecipients;
  std::string notificationSender;
  bool enableUnavailableNotification = false;
  std::string unavailableNotificationSubject;
  bool enableAvailableNotification = false;
  std::string availableNotificationSubject;
  bool enableProxy = false;
  std::string proxyProtocol;
  std::string proxyAddress;
  std::string proxyPort;
  std::string proxyUser;
  std::string proxyPassword;
  std::string maxWaitTime;
  std::string actionOnUnanalyzed;
};

struct ZELK_PROXY_SETTING {
  std::string address, port, user, password, protocolCode;
};

class ZELKSettingManager {
 public:
  static bool GetEnableZELKServer();
  static std::string GetZELKServer();
  static std::string GetZELKPort();
  static bool GetUseHTTPS();
  static std::string GetAPIKey();
  static std::string GetCAFile();
  static std::string GetNotifyRecipients();
  static std::string GetNotificationSender();
  static bool GetEnableUnavailableNotification();
  static std::string GetUnavailableNotificationSubject();
  static bool GetEnableAvailableNotification();
  static std::string GetAvailableNotificationSubject();
  static bool GetEnableProxy();
  static std::string GetProxyProtocal();
  static std::string GetProxyAddress();
  static std::string GetProxyPort();
  static std::string GetProxyUser();
  static std::string GetProxyPassword();
  static std::string GetMAXWAITTIME();
  static std::string GetACTIONONUNANALYZED();

  // Builds a new record; false (the old one stays) when none can be read.
  // The caller holds m_Lock.
  static bool Refresh();
  static KvMemNAB* GetNABChace();

  static ThreadLock m_Lock;
  static bool m_DebugMode;

 private:
  // The current record after a reload when due; null before any good load.
  static const ZELKSetting* Current(const char* getterName);
  static std::unique_ptr<ZELKSetting> m_LatestSetting;
  static KvMemNAB* m_nabCache;
};

// The record of this server, or null.
std::unique_ptr<ZELKSetting> GetZELKUISetting();
// Note ids of the documents the formula selects.
void GetSettingDocIDs(DBHANDLE db, const char* formula, std::vector<NOTEID>* ids);
// The document of the list that applies to this server, or 0.
NOTEID GetAppropriateDocID(DBHANDLE db, const std::vector<NOTEID>& ids);
void GetLocalSetting(DBHANDLE db, ZELK_PROXY_SETTING* proxy);
void GetZELKNotificationRecp(DBHANDLE db, std::string* sender, std::string* recipients);
// "http", "sock4", "sock5", "https" for codes 0..3, else "".
std::string GetProxyProtocolName(const std::string& code);
void DumpZELKSetting(const ZELKSetting& record);
// Whether a first word begins with "Y", "y" or "1".
bool IsEnabled(const std::string& text);
// The first blank-separated word.
std::string FirstWord(const std::string& text);

#endif  // TASKS_SANDBOX_ZELKSETTINGS_H
