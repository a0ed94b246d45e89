// KvDbScanner - one run of the database scan task zrndbs: the run mode from
// the arguments, the settings of that mode, the databases the run takes up
// (the "-manual" list, or the rule's "Database" lists minus its exclusions
// and the product's own databases), the incremental and resumable scan of
// each database by a pool of worker threads, and the hand-over of a server
// mailbox's held mail to the real-time task (a mailbox is never scanned
// here: its held mail goes back on KV_MAIL_QUEUE).
//
// One instance lives on the stack of the task's entry function; each load
// of the task is one run. Everything here runs on the task's main thread;
// the workers (KvDbScanWorker.h) meet it through the run's private queue and
// a KvDbScanProgress.
//
// A run that is stopped (a quit, the rule's scan duration, a killed
// process) loses nothing: every database's history lists what is left of it
// (written as the scan goes, not only at its end), a raised quota is put
// back by this run or, when it was killed, by the next one
// (KvDbScanJournal), and a note whose scan was cut short is scanned again
// without a second detection log or quarantine copy (KvDbEffectLedger).
#ifndef DBSCAN_KVDBSCANNER_H
#define DBSCAN_KVDBSCANNER_H

#include <stdint.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "KvDbScanHistory.h"
#include "KvThreadinfoArray.h"
#include "notes/global.h"
#include "notes/nsfdb.h"
#include "notes/nsfnote.h"
#include "notes/timedate.h"

class KvDbScanJournal;
class KvDbScanProgress;
class KvRegKey;
class KvServerTaskContext;
struct KvDbWorkerStart;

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
  KV_DBS_ERR_NO_USERS = -25029,
  KV_DBS_ERR_NO_MEMORY = -25136,
  KV_DBS_ERR_NO_FOLDER = -25135,
  KV_DBS_ERR_NO_LOCAL = -25432,
  KV_DBS_ERR_NO_SETTINGDOCUMENT = -25433,
  KV_DBS_ERR_NO_POLICY = -25434,
  KV_DBS_ERR_QUEUE = -25535,
  KV_DBS_ERR_NO_WORKER = -25530,
  KV_DBS_ERR_FILTER_LIBRARY = -25532
};

// The product's databases that are never scanned.
const int KV_ZRN_EXCLUDE_FILE_COUNT = 11;
extern const char* const ZRNExcludeFiles[KV_ZRN_EXCLUDE_FILE_COUNT];

// Worker threads of a run, and the quota raise of a database over its limit.
const int KV_DBS_DEFAULT_WORKERS = 5;
const int KV_DBS_MAX_WORKERS = 64;
const DWORD KV_DBS_QUOTA_RAISE_KB = 1048576;

// The moment after which the run stops (0: no limit), in seconds of the
// server's clock (which follows the test time scale).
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
// Reads a worker request {u32 note id, u32 database handle}: 1 when the
// length is not 8, else 0.
int GetReqestFromMsg(const char* buffer, WORD length, NOTEID* noteId, DBHANDLE* db);

class KvDbScanner {
 public:
  // Progress is written to the history at least this often while a
  // database is scanned (notes done, or seconds of real time).
  static constexpr size_t kCheckpointNotes = 1000;
  static constexpr int kCheckpointSeconds = 2;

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
  // Makes this instance's journal and recovers those of stopped instances
  // (their raised quotas put back, their in-scan marks taken off).
  void RecoverStoppedRuns();
  // Reads the mode's settings and runs the scan; a task code.
  int StartDBScan(KvServerTaskContext* context);
  int ManualDBScan(KvServerTaskContext* context, KvRegKey* action);
  int ScheduleDBScan(KvServerTaskContext* context, KvRegKey* settingDocument);
  // The scheduled incremental settings; the status of reading "ScanConditions".
  int GetIncrementalSetting(KvRegKey* rule);

  // --- selection ---
  // One rule's run: queues and workers, the selection, the workers stopped.
  int ScanDBForRule(KvServerTaskContext* context, KvRegKey* rule);
  int ScanDBNameList(KvServerTaskContext* context, KvRegKey* rule, const char* list, int recursive);
  // The next piece of a ";" list into out (outSize bytes); *rest is where
  // the list goes on (null at its end). 0 or -25033 when the piece does not
  // fit.
  int GetNextDBName(const char* text, char* out, unsigned outSize, const char** rest) const;
  int ScanDBFolder(KvServerTaskContext* context, KvRegKey* rule, const char* folder, int recursive);
  int ScanSingleDB(KvServerTaskContext* context, KvRegKey* rule, const char* name);
  int ProcessUIMailDB(KvServerTaskContext* context, KvRegKey* rule, const std::vector<std::string>& names);
  int ProcessUIManualDBFolderList(KvServerTaskContext* context, KvRegKey* rule, const std::vector<std::string>& list,
                                  int recursive);
  void InsertToExcludeList(const char* name, int isDatabase);
  // 1 when the database may be scanned; a mailbox is handed over (0).
  int IsRequiredScan(KvRegKey* rule, const char* name);
  // Hands the held mail of a mailbox back to the real-time task; 0.
  int ScanServerMailBox(const char* mailbox);

  // --- the scan of one database ---
  // Makes and opens the run's worker queue; the Domino status.
  STATUS CreateMessageQueue(DWORD* handle);
  // Scans one database: 0, the quit code, or the status of a failed open or
  // quota change.
  int ScanDB(KvServerTaskContext* context, KvRegKey* rule, const char* name);
  // The since-time and the left notes of a database from its history; the
  // run id the scan keeps (out). 0.
  int GetIncrementalStartTime(KvRegKey* rule, TIMEDATE* since, const char* canonical, DHANDLE leftTable,
                              std::string* runId);
  // The note ids of a folder's entries into table; a Domino status, -25135
  // for a missing handle or name.
  static int GetDocumentIDsUnderFolder(DBHANDLE db, const char* folder, DHANDLE table);
  // One request on the worker queue; 0.
  int PutReqest2MsgQueue(NOTEID noteId, DBHANDLE db);

  // --- state, read by the task and its tests ---
  int GetMode() const { return m_iMode; }
  const char* GetArgumentList() const { return m_pArgList; }
  const char* GetDocIDArgument() const { return m_pDocID; }
  const char* GetSharedMailName() const { return m_szSharedMailDB; }
  const std::vector<std::string>& GetDatabaseExcludeList() const { return m_dbExcludeList; }
  const std::vector<std::string>& GetFolderExcludeList() const { return m_folderExcludeList; }
  // Expanded paths of the databases the run took up.
  const std::vector<std::string>& GetScannedDatabases() const { return m_scannedDatabases; }
  int GetWorkerCount() const { return m_iWorkerCount; }
  int GetUrlScan() const { return m_iUrlScan; }
  int GetManualIncremental() const { return m_iManualIncremental; }
  struct IncrementalSettings {
    int patternCondition;
    int engineCondition;
    uint32_t rescanSeconds;
    int incremental;
  };
  IncrementalSettings GetScheduleIncremental() const {
    return {m_iPatternCondition, m_iEngineCondition, m_dwRescanInterval, m_iScheduleIncremental};
  }
  // Test hook: the engine and pattern versions the run compares with the
  // stored ones.
  void SetVersionsForTests(const char* engine, const char* pattern);

 private:
  static const char* const m_pNamelistSepInArg;
  static const char* const m_pNamelistSepInSetting;

  // The URL reputation switch of a rule key ("ZQV"/"DelvaEnable").
  void ReadUrlSwitch(KvRegKey* rule);
  // The selection of modes 2 and 3 from the rule's "Database" key.
  int SelectFromRule(KvServerTaskContext* context, KvRegKey* rule);
  // Feeds the ids to the workers and waits for them; 0 or the quit code.
  int FeedDatabase(DBHANDLE db, const char* canonical, const std::vector<uint32_t>& ids, const TIMEDATE& until,
                   const std::string& runId, double allDocsBase);
  // Writes the history: what is not done of ids is left for the next run.
  void WriteProgress(const char* canonical, const std::vector<uint32_t>& ids, const TIMEDATE& until,
                     const std::string& runId, double allDocsBase);
  // Asks the workers to end and waits for them.
  void StopWorkers();
  bool QuitOrStop() const;

  char m_szSharedMailDB[256];
  char m_szEngineVersion[256];
  char m_szPatternVersion[256];
  std::vector<std::string> m_folderExcludeList;
  std::vector<std::string> m_dbExcludeList;
  int m_iMode;
  const char* m_pArgList;  // borrowed from argv
  const char* m_pDocID;    // borrowed from argv
  int m_iManualIncremental;
  KvRegKey* m_pLocalKey;  // private copies of the run (StartDBScan)
  KvRegKey* m_pEffectiveKey;
  KvRegKey* m_pWebReputationKey;  // the rule's "ZQV" (inside a copy)
  int m_iUrlScan;                 // URL rating on and its engine started
  int m_iPatternCondition;
  int m_iEngineCondition;
  uint32_t m_dwRescanInterval;  // seconds
  int m_iScheduleIncremental;
  std::vector<std::string> m_scannedDatabases;
  KvThreadinfoArray m_threadPool;
  int m_iWorkerCount;
  DWORD m_hWorkerQueue;
  DWORD m_hScannedOIDQueue;
  int m_iTaskType;
  char m_excludeNames[KV_ZRN_EXCLUDE_FILE_COUNT][30];  // LMBCS copies of ZRNExcludeFiles
  KvDbHistoryInfo m_history;                           // of the database being scanned
  bool m_resumed = false;                              // its history listed notes a stopped run left
  std::unique_ptr<KvDbScanJournal> m_journal;
  std::unique_ptr<KvDbScanProgress> m_progress;
  std::unique_ptr<KvDbWorkerStart> m_workerStart;
};

#endif  // DBSCAN_KVDBSCANNER_H
