// KvDbScanner: the start and end of a rule's run (the worker queue and
// threads) and the incremental, resumable scan of one database.
//
// One database: its quota is raised when it is over its size limit (and put
// back on every way out; KvDbScanJournal puts it back when the process is
// killed), the notes to scan are the history's left notes plus every
// document modified since the history's update time minus the trash, they
// are fed to the workers on a queue topped up at every pass of the feeder
// (KvDbFeedQueue), and the history says what is left: written every few seconds
// while the scan goes on and at its end, so a run stopped in any way -
// even killed - leaves every note it did not finish to the next run.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>

#include "CCloudwellSetting.h"
#include "KvActionHandle.h"
#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvDbCloser.h"
#include "KvDbEffectLedger.h"
#include "KvDbScanHistory.h"
#include "KvDbScanJournal.h"
#include "KvDbScanWorker.h"
#include "KvDbScanner.h"
#include "KvI18NMessage.h"
#include "KvZRNInit.h"
#include "KvRegRead.h"
#include "KvScanThreadPool.h"
#include "KvServerTaskContext.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/idtable.h"
#include "notes/mq.h"
#include "notes/nif.h"
#include "notes/nsfdb.h"
#include "notes/oslib.h"
#include "notes/osmem.h"
#include "notes/timedate.h"

namespace {

const int kScanningDatabase = 21410;
const int kFinishedDatabase = 21411;
const int kCannotOpen = 21512;
const int kProgressLine = 22154;
const int kDamagedHistory = 22157;
const int kStatusLineMillis = 250;

void LogCatalogue(int number, const char* name) {
  AddInLogMessageText(KvI18NMessage::GetMessage(number), NOERROR, name);
}

class IdTable {
 public:
  ~IdTable() {
    if (m_table != NULLHANDLE) IDDestroyTable(m_table);
  }
  STATUS Create() { return IDCreateTable(sizeof(NOTEID), &m_table); }
  DHANDLE get() const { return m_table; }
  DHANDLE* out() { return &m_table; }

 private:
  DHANDLE m_table = NULLHANDLE;
};

// Raises the quota of a database over its size limit for the scan and puts
// it back when the scan of the database ends, whichever way.
class QuotaRaise {
 public:
  QuotaRaise(KvDbScanJournal* journal, const char* path) : m_journal(journal), m_path(path) {}
  ~QuotaRaise() { PutBack(); }
  QuotaRaise(const QuotaRaise&) = delete;
  QuotaRaise& operator=(const QuotaRaise&) = delete;

  // 0, or the status of reading or changing the quota.
  STATUS RaiseWhenOver() {
    STATUS status = NSFDbQuotaGet(m_path.c_str(), &m_before);
    if (status != NOERROR) return status;
    if (m_before.SizeLimit == 0 || m_before.SizeLimit >= m_before.CurrentDbSize) return NOERROR;
    DWORD raised = m_before.SizeLimit + KV_DBS_QUOTA_RAISE_KB;
    // Journal first: a process killed after the raise leaves the way back.
    if (m_journal) m_journal->RecordQuotaRaise(m_path.c_str(), m_before, raised);
    DBQUOTAINFO quota = {m_before.WarningThreshold, raised, DBQUOTA_KEEP, DBQUOTA_KEEP};
    status = NSFDbQuotaSetExt(m_path.c_str(), &quota);
    if (status != NOERROR) {
      if (m_journal) m_journal->ClearQuotaRaise();
      return status;
    }
    KVLOG(1, "Quota of %s raised from %u KB to %u KB for the scan", m_path.c_str(),
          static_cast<unsigned>(m_before.SizeLimit), static_cast<unsigned>(raised));
    m_raised = true;
    return NOERROR;
  }

  void PutBack() {
    if (!m_raised) return;
    m_raised = false;
    DBQUOTAINFO quota = {m_before.WarningThreshold, m_before.SizeLimit, DBQUOTA_KEEP, DBQUOTA_KEEP};
    if (NSFDbQuotaSetExt(m_path.c_str(), &quota) != NOERROR) {
      // The journal keeps the record: the next start puts it back.
      KVLOG0(" Can't change back the quota of database(%s).", m_path.c_str());
      return;
    }
    if (m_journal) m_journal->ClearQuotaRaise();
  }

 private:
  KvDbScanJournal* m_journal;
  std::string m_path;
  DBQUOTAINFO m_before = {0, 0, 0, 0};
  bool m_raised = false;
};

// Writes 21411 when the scan of a database got as far as 21410.
class EndMessage {
 public:
  ~EndMessage() {
    if (!m_name.empty()) LogCatalogue(kFinishedDatabase, m_name.c_str());
  }
  void Begin(const char* name) {
    m_name = name;
    LogCatalogue(kScanningDatabase, name);
  }

 private:
  std::string m_name;
};

TIMEDATE Now() {
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  return now;
}

}  // namespace

bool KvDbScanner::QuitOrStop() const { return AddInShouldTerminate() || IsRequiredStopScan(); }

STATUS KvDbScanner::CreateMessageQueue(DWORD* handle) {
  char name[64];
  kv_snprintf(name, sizeof name, "ZRNDBSQUEUE%d", static_cast<int>(getpid()));
  STATUS status = MQCreate(name, 0, 0);
  if (status != NOERROR && status != ERR_MQ_EXISTS) return status;
  MQHANDLE queue = NULLHANDLE;
  status = MQOpen(name, 0, &queue);
  if (status == NOERROR) *handle = queue;
  return status;
}

int KvDbScanner::PutReqest2MsgQueue(NOTEID noteId, DBHANDLE db) {
  char record[8];
  uint32_t id = noteId, handle = db;
  memcpy(record, &id, 4);
  memcpy(record + 4, &handle, 4);
  STATUS status = MQPut(m_hWorkerQueue, 1, record, sizeof record, 0);
  if (status != NOERROR) KVLOG0("Cannot queue note %X for the workers (%d)", noteId, static_cast<int>(status));
  return 0;
}

void KvDbScanner::StopWorkers() { TerminateAllThreadInPool(&m_threadPool); }

int KvDbScanner::ScanDBForRule(KvServerTaskContext* context, KvRegKey* rule) {
  SetStopScanTime(rule);
  if (AddInShouldTerminate()) return KV_DBS_ERR_QUIT;
  int threads = 0;
  if (!KvRegRead::Number(m_pLocalKey, "ThreadsManScan", &threads) || threads <= 0)
    threads = static_cast<int>(KvServerTaskContext::m_lDefaultThreadNum);
  m_iWorkerCount = threads > KV_DBS_MAX_WORKERS ? KV_DBS_MAX_WORKERS : threads;
  m_iTaskType = m_iMode == KV_DBSCAN_MODE_SCHEDULE ? KvActionHandle::kScheduledScan : KvActionHandle::kManualScan;

  STATUS status = CreateMessageQueue(&m_hWorkerQueue);
  if (status == NOERROR) {
    status = MQCreate(KV_SCANNED_OID_QUEUE, 0, 0);
    if (status == ERR_MQ_EXISTS) status = NOERROR;
  }
  MQHANDLE scanned = NULLHANDLE;
  if (status == NOERROR) status = MQOpen(KV_SCANNED_OID_QUEUE, 0, &scanned);
  if (status != NOERROR) {
    KVLOG0("Cannot make the scan queues (%d)", static_cast<int>(status));
    return KV_DBS_ERR_QUEUE;
  }
  m_hScannedOIDQueue = scanned;

  m_workerStart.reset(new KvDbWorkerStart());
  KvDbWorkerStart& start = *m_workerStart;
  start.pool = &m_threadPool;
  start.ruleKey = rule;
  start.localKey = m_pLocalKey;
  start.effectiveKey = m_pEffectiveKey;
  start.webReputationKey = m_pWebReputationKey;
  start.urlScan = m_iUrlScan;
  start.taskType = m_iTaskType;
  start.workerQueue = m_hWorkerQueue;
  start.scannedOidQueue = m_hScannedOIDQueue;
  start.progress = m_progress.get();
  start.journal = m_journal.get();
  if (CCloudwellSetting* cloud = CCloudwellSetting::GetInstance())
    cloud->ReloadConfig(m_pWebReputationKey, m_pLocalKey, m_pEffectiveKey);

  int started = 0;
  for (int i = 0; i < m_iWorkerCount; ++i) {
    if (m_threadPool.AddThread(&start, static_cast<unsigned>(m_iTaskType), DbScanWorkThread) == 0) ++started;
  }
  if (started == 0) {
    // Nothing would take the requests: the feeding would wait forever.
    KVLOG0("No worker thread could be started");
    return KV_DBS_ERR_NO_WORKER;
  }
  if (started < m_iWorkerCount) KVLOG0("Only %d of %d worker threads started", started, m_iWorkerCount);
  m_iWorkerCount = started;

  int result =
      m_iMode == KV_DBSCAN_MODE_MANUAL ? ScanDBNameList(context, rule, m_pArgList, 0) : SelectFromRule(context, rule);
  StopWorkers();
  return result;
}

int KvDbScanner::GetIncrementalStartTime(KvRegKey*, TIMEDATE* since, const char* canonical, DHANDLE leftTable,
                                         std::string* runId) {
  char engine[256] = {0};
  char pattern[256] = {0};
  TIMEDATE lastScanned = {{0, 0}};
  TIMEDATE latestUpdate = {{0, 0}};
  m_history = KvDbHistoryInfo();
  KvDbScanHistory::Getlastscantime(&lastScanned, engine, pattern, canonical, leftTable, &latestUpdate, &m_history);
  // The run goes on as the stopped run whose notes it takes: the one the
  // history lists notes of, else the one an in-scan record names.
  const bool leftNotes = IDEntries(leftTable) > 0 || m_history.idTableDamaged;
  std::string stopped;
  const bool inScan = KvDbScanJournal::ReadInScan(gZRNInit.tempDir, canonical, &stopped);
  if (leftNotes && !m_history.runId.empty()) {
    *runId = m_history.runId;
  } else if (inScan) {
    *runId = stopped;
  } else {
    *runId = KvDbScanJournal::NewRunId();
  }
  m_resumed = leftNotes || inScan;
  if (m_history.idTableDamaged) {
    // The notes the stopped run left cannot be known: all of them are
    // scanned again rather than lost.
    LogCatalogue(kDamagedHistory, canonical);
    TimeConstant(TIMEDATE_MINIMUM, since);
    return 0;
  }
  if (IDEntries(leftTable) > 0) {
    *since = latestUpdate;
    return 0;
  }
  bool incremental = false;
  if (m_iMode == KV_DBSCAN_MODE_SCHEDULE) {
    if (m_iPatternCondition || m_iEngineCondition || m_iScheduleIncremental) {
      TIMEDATE now = Now();
      long elapsed = TimeDateDifference(&now, &lastScanned);
      auto newer = [](const char* current, const char* stored) {
        return strcmp(current, stored) > 0 || strlen(current) > strlen(stored);
      };
      bool full = false;
      if (m_iPatternCondition && newer(m_szPatternVersion, pattern) && elapsed > static_cast<long>(m_dwRescanInterval))
        full = true;
      if (m_iEngineCondition && newer(m_szEngineVersion, engine) && elapsed > static_cast<long>(m_dwRescanInterval))
        full = true;
      incremental = !full && m_iScheduleIncremental;
    }
  } else {
    incremental = m_iManualIncremental != 0;
  }
  if (incremental) {
    *since = latestUpdate;
  } else {
    TimeConstant(TIMEDATE_MINIMUM, since);
  }
  return 0;
}

int KvDbScanner::GetDocumentIDsUnderFolder(DBHANDLE db, const char* folder, DHANDLE table) {
  if (db == NULLHANDLE || folder == nullptr || table == NULLHANDLE) return KV_DBS_ERR_NO_FOLDER;
  NOTEID folderId = 0;
  STATUS status = NIFFindDesignNoteExt(db, folder, NOTE_CLASS_VIEW, DFLAGPAT_VIEWS_AND_FOLDERS, &folderId, 0);
  if (status != NOERROR) {
    KVLOG(2, "Cannot find Folder [%s],just skip it[%d]", folder, static_cast<int>(status));
    return status;
  }
  HCOLLECTION collection = NULLHANDLE;
  status = NIFOpenCollection(db, db, folderId, 0, NULLHANDLE, &collection, nullptr, nullptr, nullptr, nullptr);
  if (status != NOERROR) return status;
  COLLECTIONPOSITION position;
  memset(&position, 0, sizeof position);
  WORD signal = SIGNAL_MORE_TO_DO;
  while (signal & SIGNAL_MORE_TO_DO) {
    DHANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    status = NIFReadEntries(collection, &position, NAVIGATE_CURRENT, 1, NAVIGATE_NEXT, 0xFFFF, READ_MASK_NOTEID,
                            &buffer, nullptr, nullptr, &returned, &signal);
    if (status != NOERROR) break;
    if (buffer == NULLHANDLE) {
      KVLOG(2, "Empty buffer returned by NIFReadEntries");
      break;
    }
    const NOTEID* ids = static_cast<const NOTEID*>(OSLockObject(buffer));
    for (DWORD i = 0; i < returned; ++i) {
      if (!(ids[i] & NOTEID_CATEGORY)) IDInsert(table, ids[i], nullptr);
    }
    OSUnlockObject(buffer);
    OSMemFree(buffer);
  }
  NIFCloseCollection(collection);
  return status;
}

int KvDbScanner::ScanDB(KvServerTaskContext*, KvRegKey* rule, const char* name) {
  if (QuitOrStop()) return KV_DBS_ERR_QUIT;
  char path[MAXPATH] = {0};
  if (strstr(name, "!!") != nullptr) {
    OSPathNetParse(name, nullptr, nullptr, path);
  } else {
    kv_strncpy(path, name, sizeof path, static_cast<size_t>(-1));
  }
  KVLOG(1, "Scanning database %s", path);

  QuotaRaise quota(m_journal.get(), path);
  STATUS status = quota.RaiseWhenOver();
  if (status != NOERROR) {
    LogCatalogue(kCannotOpen, name);
    return status;
  }
  KvDbCloser db;
  status = db.Open(path);
  if (status != NOERROR) {
    LogCatalogue(kCannotOpen, name);
    return status;
  }
  char canonical[MAXPATH] = {0};
  char expanded[MAXPATH] = {0};
  NSFDbPathGet(db.db, canonical, expanded);
  for (const std::string& done : m_scannedDatabases) {
    if (done == expanded) return 0;
  }
  m_scannedDatabases.push_back(expanded);
  if (!IsRequiredScan(rule, canonical)) return 0;
  EndMessage end;
  end.Begin(expanded);

  IdTable left;
  if (left.Create() != NOERROR) return 0;
  TIMEDATE since;
  TimeConstant(TIMEDATE_MINIMUM, &since);
  std::string runId;
  GetIncrementalStartTime(rule, &since, canonical, left.get(), &runId);
  if (QuitOrStop()) return KV_DBS_ERR_QUIT;
  TIMEDATE until = since;
  IdTable modified;
  status = NSFDbGetModifiedNoteTable(db.db, NOTE_CLASS_DOCUMENT, since, &until, modified.out());
  if (status == NOERROR) {
    IDInsertTable(left.get(), modified.get());
  } else if ((status & ERR_MASK) == ERR_NO_MODIFIED_NOTES) {
    KVLOG(1, "No documents have been modified since specified time.[%d]", static_cast<int>(status));
  } else {
    // Without the changed notes the history's update time could not move.
    KVLOG0("The changed documents of %s cannot be listed (%d)", canonical, static_cast<int>(status));
    return status;
  }
  IdTable trash;
  if (trash.Create() == NOERROR && GetDocumentIDsUnderFolder(db.db, SOFT_DELETIONS_FOLDER, trash.get()) == NOERROR)
    IDDeleteTable(left.get(), trash.get());
  if (QuitOrStop()) return KV_DBS_ERR_QUIT;
  if (IDEntries(left.get()) == 0) {
    KvDbScanJournal::ClearInScan(gZRNInit.tempDir, canonical);  // nothing of a stopped run is left
    return 0;
  }
  std::vector<uint32_t> ids;
  if (IDEnumerate(left.get(), CBGetNote2Vec, &ids) != NOERROR) return 0;

  // What a resumed run made before it was stopped is not made again.
  KvDbEffectLedger ledger(runId, canonical);
  if (m_resumed)
    KVLOG(1, "Resumed scan of %s: %u effects of its run found", canonical, static_cast<unsigned>(ledger.LoadStored()));
  KvDbScanJournal::WriteInScan(gZRNInit.tempDir, canonical, runId);
  m_progress->Begin(canonical, &ledger);
  int result = FeedDatabase(db.db, canonical, ids, until, runId, m_history.allDocs);
  if (m_progress->NotDone(ids).empty()) KvDbScanJournal::ClearInScan(gZRNInit.tempDir, canonical);
  m_progress->Begin("", nullptr);
  return result;
}

void KvDbScanner::WriteProgress(const char* canonical, const std::vector<uint32_t>& ids, const TIMEDATE& until,
                                const std::string& runId, double allDocsBase) {
  std::vector<uint32_t> left = m_progress->NotDone(ids);
  DWORD scanned = static_cast<DWORD>(ids.size() - left.size());
  if (scanned == 0) {
    KVLOG(1, "No document of %s was scanned: its history stays", canonical);
    return;
  }
  IdTable unscanned;
  if (unscanned.Create() != NOERROR) return;
  for (uint32_t id : left) IDInsert(unscanned.get(), id, nullptr);
  TIMEDATE end = Now();
  TIMEDATE updated = until;
  KVLOG(1, "%u documents of %s scanned, %u left", static_cast<unsigned>(scanned), canonical,
        static_cast<unsigned>(left.size()));
  KvDbScanHistory::Setlastscantime(&end, canonical, scanned, m_szEngineVersion, m_szPatternVersion, unscanned.get(),
                                   &updated, runId, allDocsBase);
}

int KvDbScanner::FeedDatabase(DBHANDLE db, const char* canonical, const std::vector<uint32_t>& ids,
                              const TIMEDATE& until, const std::string& runId, double allDocsBase) {
  // Requests a stopped run left on the queue are not this database's.
  char drain[16];
  WORD length = 0;
  STATUS got;
  do {
    got = MQGet(m_hWorkerQueue, drain, sizeof drain, 0, 0, &length);
  } while (got == NOERROR || got == ERR_SA_MQ_MSG_TRUNCATED);
  const size_t total = ids.size();
  const KvDbFeedQueue feedQueue(static_cast<unsigned>(m_iWorkerCount > 0 ? m_iWorkerCount : 1));
  size_t fed = 0;
  size_t doneAtCheckpoint = 0;
  auto lastCheckpoint = std::chrono::steady_clock::now();
  auto lastStatus = lastCheckpoint - std::chrono::milliseconds(kStatusLineMillis);
  std::string statusText;
  HMODULE module = 0;
  DHANDLE statusLine = NULLHANDLE;
  AddInQueryDefaults(&module, &statusLine);
  int result = 0;
  for (unsigned pass = 0;; ++pass) {
    if (QuitOrStop()) {
      KVLOG0("The scan of %s stops here: %s", canonical, AddInShouldTerminate() ? "quit" : "the scan duration passed");
      StopWorkers();  // each worker ends after the note in its hands
      result = KV_DBS_ERR_QUIT;
      break;
    }
    WORD queued = MQGetCount(m_hWorkerQueue);
    auto now = std::chrono::steady_clock::now();
    if (statusLine != NULLHANDLE && now - lastStatus >= std::chrono::milliseconds(kStatusLineMillis)) {
      char percent[32];
      size_t taken = fed > queued ? fed - queued : 0;
      float share = total == 0 ? 0.0f : static_cast<float>(taken) / static_cast<float>(total) * 100.0f;
      kv_snprintf(percent, sizeof percent, "%.2f", share);
      char text[1024];
      kv_snprintf(text, sizeof text, KvI18NMessage::GetMessage(kProgressLine), percent, '%', canonical);
      if (statusText != text) {
        statusText = text;
        AddInSetStatusLine(statusLine, text);
      }
      lastStatus = now;
    }
    if (fed == total) {
      // Every request taken off the queue is accounted for, not only an
      // empty queue and idle workers: a worker may hold one not yet begun.
      if (queued == 0 && m_progress->FinishedCount() >= m_progress->FedCount()) break;
      if (queued > 0 || (pass % 256) == 0) {
        if (m_threadPool.CheckThread() == 0) {
          KVLOG0("No worker thread is left to scan %s", canonical);
          result = KV_DBS_ERR_QUIT;
          break;
        }
      }
    } else {
      const size_t room = feedQueue.Room(queued, total - fed);
      for (size_t n = 0; n < room; ++n) {
        PutReqest2MsgQueue(ids[fed++], db);
        m_progress->Fed();
      }
    }
    size_t done = m_progress->DoneCount();
    if (done > doneAtCheckpoint && (done - doneAtCheckpoint >= kCheckpointNotes ||
                                    now - lastCheckpoint >= std::chrono::seconds(kCheckpointSeconds))) {
      WriteProgress(canonical, ids, until, runId, allDocsBase);
      doneAtCheckpoint = done;
      lastCheckpoint = now;
    }
    // The workers have a full queue (or everything is fed): a millisecond's
    // wait each pass was a share of the task's time of its own.
    AddInIdleDelay(KvDbFeedQueue::kFeedWaitMillis);
  }
  // Requests the ended workers did not take stay left for the next run.
  uint64_t drained = 0;
  while (MQGet(m_hWorkerQueue, drain, sizeof drain, 0, 0, &length) == NOERROR) ++drained;
  m_progress->Drained(drained);
  WriteProgress(canonical, ids, until, runId, allDocsBase);
  return result;
}
