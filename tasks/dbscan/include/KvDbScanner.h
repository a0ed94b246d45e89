// KvDbScanner - one run of the database scan task zrndbs: the run mode from
// the arguments, the settings of that mode, the walk over the databases it
// names and the hand-over of a server mailbox's held mail to the real-time
// task (a mailbox is never scanned here: its held mail goes back on
// KV_MAIL_QUEUE).
//
// One instance lives on the stack of the task's entry function; each load
// of the task is one run.
#ifndef DBSCAN_KVDBSCANNER_H
#define DBSCAN_KVDBSCANNER_H

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include "notes/global.h"
#include "notes/nsfnote.h"

class KvRegKey;
class KvServerTaskContext;

// Run modes.
enum KvDbScanMode {
  KV_DBSCAN_MODE_NONE = 0,
  KV_DBSCAN_MODE_MANUAL = 1,
  KV_DBSCAN_MODE_DEFAULT = 2,
  KV_DBSCAN_MODE_SCHEDULE = 3
};

// Codes of a run (signed 16-bit task codes).
enum KvDbScanError : int {
  KV_DBS_ERR_BAD_ARGUMENTS = -25032,
  KV_DBS_ERR_NO_SETTING = -25031,
  KV_DBS_ERR_SCHEDULE_OFF = -25030,
  KV_DBS_ERR_NAME_TOO_LONG = -25033,
  KV_DBS_ERR_QUIT = -25034,
  KV_DBS_ERR_FOLDER_OPEN = -25035,
  KV_DBS_ERR_NO_LOCAL = -25432,
  KV_DBS_ERR_NO_SETTINGDOCUMENT = -25433,
  KV_DBS_ERR_NO_POLICY = -25434,
  KV_DBS_ERR_FILTER_LIBRARY = -25532
};

// The product's databases that are never scanned.
const int KV_ZRN_EXCLUDE_FILE_COUNT = 11;
extern const char* const ZRNExcludeFiles[KV_ZRN_EXCLUDE_FILE_COUNT];

// The moment after which the run stops (0: no limit).
extern time_t g_dwSecondBeforeStop;
extern char g_szNativeTempDir[512];
// The rule's "ScanDuration" (minutes, 1..10000) from now; else no limit.
void SetStopScanTime(KvRegKey* rule);
// 1 when the stop moment is set and has passed.
int IsRequiredStopScan();
// The run's end line in the server log: 22156 when the scan duration has
// stopped it, else 22155.
void LogScanEnd();

// 1 when the note's "RoutingState" is dead mail ("DEAD", any case).
int IsDeadMail(NOTEHANDLE note);
// ID-table walk: appends a note id to a std::vector<uint32_t>, skipping
// deleted-note ids (top bit set).
extern "C" STATUS CBGetNote2Vec(void* vector, DWORD noteId);

class KvDbScanner {
 public:
  KvDbScanner();
  ~KvDbScanner();
  KvDbScanner(const KvDbScanner&) = delete;
  KvDbScanner& operator=(const KvDbScanner&) = delete;

  // --- start and settings ---
  // Sets the mode; 0 or -25032 (the usage text is then due).
  int ParseArguments(int argc, char** argv);
  // Catalogue messages 22101 to 22104 to the log.
  static void PrintUsage();
  // Shared-mail link, the product databases, engine and pattern versions.
  int Init();
  // Reads the mode's settings and runs the scan; a task code.
  int StartDBScan(KvServerTaskContext* context);
  int ManualDBScan(KvServerTaskContext* context, KvRegKey* action);
  int ScheduleDBScan(KvServerTaskContext* context, KvRegKey* settingDocument);

  // --- selection ---
  int ScanDBForRule(KvServerTaskContext* context, KvRegKey* rule);
  int ScanDBNameList(KvServerTaskContext* context, KvRegKey* rule, const char* list, int recursive);
  // The next piece of a ";" list into out (outSize bytes); *rest is where
  // the list goes on (null at its end). 0 or -25033 when the piece does not
  // fit.
  int GetNextDBName(const char* text, char* out, unsigned outSize, const char** rest) const;
  int ScanDBFolder(KvServerTaskContext* context, KvRegKey* rule, const char* folder, int recursive);
  int ScanSingleDB(KvServerTaskContext* context, KvRegKey* rule, const char* name);
  void InsertToExcludeList(const char* name, int isDatabase);
  // 1 when the database may be scanned; a mailbox is handed over (0).
  int IsRequiredScan(KvRegKey* rule, const char* name);
  // Hands the held mail of a mailbox back to the real-time task; 0.
  int ScanServerMailBox(const char* mailbox);

  // --- state, read by the task and its tests ---
  int GetMode() const { return m_iMode; }
  const char* GetArgumentList() const { return m_pArgList; }
  const char* GetDocIDArgument() const { return m_pDocID; }
  const char* GetSharedMailName() const { return m_szSharedMailDB; }
  const std::vector<std::string>& GetDatabaseExcludeList() const { return m_dbExcludeList; }
  const std::vector<std::string>& GetFolderExcludeList() const { return m_folderExcludeList; }
  // Databases the run took up (their scan proper is another run's work).
  const std::vector<std::string>& GetScannedDatabases() const { return m_scannedDatabases; }

 private:
  static const char* const m_pNamelistSepInArg;
  static const char* const m_pNamelistSepInSetting;

  char m_szSharedMailDB[256];
  char m_szEngineVersion[256];
  char m_szPatternVersion[256];
  std::vector<std::string> m_folderExcludeList;
  std::vector<std::string> m_dbExcludeList;
  int m_iMode;
  const char* m_pArgList;  // borrowed from argv
  const char* m_pDocID;    // borrowed from argv
  int m_iManualIncremental;
  int m_iUrlScan;
  std::vector<std::string> m_scannedDatabases;
  char m_excludeNames[KV_ZRN_EXCLUDE_FILE_COUNT][30];  // LMBCS copies of ZRNExcludeFiles
};

#endif  // DBSCAN_KVDBSCANNER_H
