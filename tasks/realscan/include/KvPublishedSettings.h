// KvPublishedSettings - the settings a configuration change publishes to the
// other processes of the server through notes.ini (ZrStopMail,
// TrustedServerList, ZRNSkipTaskList, read by the hook library and the event
// filter), and the choice of the scan temp folders.
#ifndef REALSCAN_KVPUBLISHEDSETTINGS_H
#define REALSCAN_KVPUBLISHEDSETTINGS_H

#include <string>
#include <vector>

class KvRegKey;

// The four scan temp folders, in the order of their local settings.
enum KvTempFolderIndex {
  KV_TEMP_MAILSCAN = 0,
  KV_TEMP_REALTIME_DBSCAN = 1,
  KV_TEMP_MANUAL_DBSCAN = 2,
  KV_TEMP_SCHEDULE_DBSCAN = 3
};
constexpr int KV_TEMP_FOLDER_COUNT = 4;

class KvPublishedSettings {
 public:
  // Writes ZrStopMail, TrustedServerList and ZRNSkipTaskList from the local
  // settings; a missing setting leaves its variable alone.
  static void UpdateEnvironment(KvRegKey* localSettings);
  // Writes TrustedServerList from the effective policy's
  // ClusterTrustServerList when that is present.
  static void UpdateTrustServer(KvRegKey* effectivePolicy);

  // Chooses the four temp folders (a missing setting or a folder that cannot
  // be made gives the data directory), makes the MIME temp folder follow the
  // real-time database-scan one, and writes them with the newest program
  // folder to zrntemp/zrntempinfo.txt. folders receives the four choices.
  static void CreateTempFolder(KvRegKey* localSettings, std::vector<std::string>* folders);

  // A text-list value joined with separator; false when missing.
  static bool JoinTextList(KvRegKey* key, const char* name, const char* separator, bool upperCase,
                           std::string* joined);
};

#endif  // REALSCAN_KVPUBLISHEDSETTINGS_H
