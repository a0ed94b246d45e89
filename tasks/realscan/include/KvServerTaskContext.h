// KvServerTaskContext - the per-process state of a scan task: its message
// queues (handed over a restart through the restart block), the configuration
// tree copies, the scan-thread registry, the process-wide scanner engines, the
// MIME message library, the recipient caches and the program-status document.
// One instance lives on the stack of the task's entry function.
//
// The class is defined across the task's sub-folders: main/ holds the
// start-up, queues, release, status and console side; threads/ the thread
// pool, engine reload, configuration change and delayed-mail side.
#ifndef REALSCAN_KVSERVERTASKCONTEXT_H
#define REALSCAN_KVSERVERTASKCONTEXT_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "KvHeldDatabases.h"
#include "KvI18NMessage.h"
#include "KvMimePartTrees.h"
#include "KvPolicy.h"
#include "KvStatusInfo.h"
#include "KvTellCommand.h"
#include "KvThreadinfoArray.h"

class KvActionHandle;
class KvRegKey;
class KvSpamBlackWhiteList;
class KvGreyMailGatewayListMonitor;
struct KvRACache;
struct KvEUQCache;

// Task kinds.
enum KvServerTaskKind : uint32_t {
  KV_TASK_KIND_MANUAL_DB = 0,
  KV_TASK_KIND_SCHEDULE_DB = 1,
  KV_TASK_KIND_REALTIME = 2
};

// Error codes of the scan tasks (signed 16-bit values; the console shows the
// unsigned ones).
enum KvServerTaskError : int {
  KV_ERR_INIT_QUEUE = -25535,       // 40001
  KV_ERR_INIT_COMM = -25534,        // 40002
  KV_ERR_INIT_SCANNER = -25532,     // 40004
  KV_ERR_NO_HOOK = -25531,          // 40005
  KV_ERR_NO_THREAD = -25529,        // 40007
  KV_ERR_NO_CONSOLE_CMD = -25528,   // 40008
  KV_ERR_BAD_CONSOLE_CMD = -25527,  // 40009
  KV_ERR_BAD_CONFIG = -25524,       // 40012
  KV_ERR_CATALOGUE = -25523,        // 40013
  KV_ERR_INIT_CACHE = -25522        // 40014
};

// What MainEntryPoint returns to ask the loader for another call.
const int KV_TASK_RESTART = 10240;

// Restart block: eleven words kept by the loader across restarts.
enum KvRestartWord {
  KV_RB_RESTART_COUNT = 0,
  KV_RB_CONFIG_QUEUE = 1,
  KV_RB_MAIL_QUEUE = 2,
  KV_RB_DB_QUEUE = 3,
  KV_RB_SCANNED_OID_QUEUE = 4,
  KV_RB_MAIL_SLOT = 5,
  KV_RB_MAILS_TOTAL = 6,
  KV_RB_DB_TOTAL = 7,
  KV_RB_EUQ_QUEUE = 8,
  KV_RB_GATEWAY_QUEUE = 9,
  KV_RB_ADJUST_UNID_QUEUE = 10,
  KV_RB_WORDS = 11
};

class KvServerTaskContext {
 public:
  KvServerTaskContext();
  ~KvServerTaskContext();
  KvServerTaskContext(const KvServerTaskContext&) = delete;
  KvServerTaskContext& operator=(const KvServerTaskContext&) = delete;

  // --- access (main/) ---
  void SetRestartFlag(int flag) { m_iRestartFlag = flag; }
  int GetRestartFlag() const { return m_iRestartFlag; }
  void SetTaskKind(uint32_t kind) { m_dwTaskKind = kind; }
  uint32_t GetTaskKind() const { return m_dwTaskKind; }
  uint32_t GetConfigQueueHandle() const { return m_hConfigQueue; }
  uint32_t GetMailQueueHandle() const { return m_hMailQueue; }
  uint32_t GetDBQueueHandle() const { return m_hDBQueue; }
  uint32_t GetEUQQueueHandle() const { return m_hEUQQueue; }
  uint32_t GetAdjustUNIDQueueHandle() const { return m_hAdjustUNIDQueue; }
  uint32_t GetScannedOIDQueueHandle() const { return m_hScannedOIDQueue; }
  uint32_t GetMailSlotHandle() const { return m_hMailSlot; }
  uint32_t GetGatewayQueueHandle() const { return m_hGatewayQueue; }
  KvRACache* GetRACacheHandle() const { return m_pRACache; }
  KvPolicy* GetScanPolicy() { return &m_policy; }
  KvThreadinfoArray* GetThreadPool() { return &m_threadPool; }
  void GetTempFolder(std::vector<std::string>& out) const { out = m_tempFolders; }
  KvTellCommand* GetTellCommand() { return &m_tellCommand; }
  KvHeldDatabases* GetHeldDatabases() { return &m_heldDatabases; }
  // The part trees the mail threads leave at the end of each mail, for the
  // database-event threads' rescan of the copies the router delivers.
  const std::shared_ptr<KvMimePartTrees>& GetDeliveredPartTrees() const { return m_deliveredPartTrees; }

  // Copy between the context and words 1..10 of the restart block (words
  // points at word 1). The UNID queue word only while recall is enabled.
  void GetAllMessageQueue(const uint32_t* words);
  void SetAllMessageQueue(uint32_t* words) const;

  // --- start and release (main/) ---
  uint16_t InitServerTask(char* taskPath);
  int InitMessageQueue(unsigned kind, const char* taskPath);
  void DeleteAllMessageOpenedQueue();
  void ReleaseMessageQueue();
  int InitCommMessage();
  void ReleaseCommMessage();
  int InitScanner(KvRegKey* localSettings);
  void ReleaseScanner();
  int ReleaseServerTask();

  // Marks of notes being scanned (KV_SCANNED_OID_QUEUE).
  int PutMessage2OpenedQueue(char* record, uint16_t length);
  int RemoveMessageOpenedQueue(char* record, unsigned length);

  int UpdateStatusInVlog();
  void RACacheUpdate();

  // --- console (main/) ---
  int DoConsoleAction();
  int DispStatus();
  // Console test of one cloud protection server: words are "TESTSERVER",
  // the host and an optional port (5274 when absent).
  int DispSmartServerStatus(const std::vector<std::string>& words);

  // --- thread pool and engine reload (threads/) ---
  void CreateThreadPool();
  void AdjustThreadPool(int current, int* target, unsigned kind);
  int CheckThreadPool();
  void TerminateAllThreads();
  void GetLatestScanNum();
  // Reloads the engine with a new thread pool. `announce` writes the status
  // document at once; a configuration change does that itself, only once
  // every scan thread has taken the new configuration.
  int ReloadEngine(bool announce = true);

  // --- configuration change (threads/) ---
  int CheckConfigurationUpdate();
  int DoUpdateConfig();
  void UpdateEnvironment(KvRegKey* localSettings);
  void UpdateTrustServer();
  void CreateTempFolder(KvRegKey* localSettings);
  // First snapshots of the spam lists and the graymail gateway list (the
  // last step of InitServerTask), and their release (the destructor).
  void InitListSnapshots();
  void ReleaseListSnapshots();

  // --- delayed mail (threads/) ---
  int ProcessDelayMail();

  static long m_lDefaultThreadNum;  // 5

  // The fields below are read and written by the task's parts in every
  // sub-folder; the scan threads read the queue handles and caches.
  KvTellCommand m_tellCommand;
  KvHeldDatabases m_heldDatabases;  // kept between the scan threads' records
  std::shared_ptr<KvMimePartTrees> m_deliveredPartTrees = std::make_shared<KvMimePartTrees>();
  uint32_t m_hConfigQueue;
  uint32_t m_hMailQueue;
  uint32_t m_hDBQueue;
  uint32_t m_hEUQQueue;
  uint32_t m_hAdjustUNIDQueue;
  uint32_t m_hScannedOIDQueue;
  uint32_t m_hMailSlot;
  uint32_t m_hGatewayQueue;
  uint32_t m_dwMailsTotal;  // mails scanned, over restarts and reloads
  uint32_t m_dwDBTotal;     // database notes scanned
  int m_iRestartFlag;
  int64_t m_llLastConfigTime;  // time stamp of the last configuration taken
  KvThreadinfoArray m_threadPool;
  // Target thread counts: mail, database event, end-user quarantine, UNID,
  // gateway.
  int m_iMailThreadNum;
  int m_iDBThreadNum;
  int m_iEUQThreadNum;
  int m_iUNIDThreadNum;
  int m_iGatewayThreadNum;
  std::vector<std::string> m_tempFolders;
  KvPolicy m_policy;
  KvRegKey* m_pLocalSettings;   // 0 while not held
  KvRegKey* m_pEffectivePolicy;  // 0 while not held
  KvI18NMessage m_i18n;
  KvRACache* m_pRACache;    // kind 2 only
  KvEUQCache* m_pEUQCache;  // kind 2 only
  KvStatusInfo m_statusInfo;
  uint32_t m_dwTaskKind;
  KvSpamBlackWhiteList* m_pSpamList;                 // owned by the configuration side
  KvGreyMailGatewayListMonitor* m_pGreyMailMonitor;  // owned by the configuration side
  char m_szMailScanTempDir[256];
  char m_szRealtimeDBScanTempDir[256];
  char m_szManualDBScanTempDir[256];
  char m_szScheduleDBScanTempDir[256];
  uint32_t m_dwAntiSpamStarted;
  uint32_t m_dwUrlStarted;
};

// Sends every notification queued on the action handle.
extern "C" void DoNotification(KvActionHandle* handle);
// Writes the message of a task error code to the Domino log.
extern "C" int DispErrorOnConsole(unsigned code);

#endif  // REALSCAN_KVSERVERTASKCONTEXT_H
