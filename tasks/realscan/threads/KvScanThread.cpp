// KvScanThread - the mail and database-event scan threads.
#include "KvScanThread.h"

#include <string.h>

#include "CCloudwellSetting.h"
#include "KvActionHandle.h"
#include "KvCommonUtil.h"
#include "KvCustomizedScanner.h"
#include "KvDumpMailScanner.h"
#include "KvHeldDatabases.h"
#include "KvIdleMemoryTrim.h"
#include "KvIniReadScope.h"
#include "KvMailHold.h"
#include "KvLeftScanMarks.h"
#include "KvMailInFlight.h"
#include "KvScanCrashRecord.h"
#include "KvMailPolicyFlow.h"
#include "KvMimePartTrees.h"
#include "KvPolicy.h"
#include "KvPolicyRuleList.h"
#include "KvPostZELKScanner.h"
#include "KvQBXScanner.h"
#include "KvRealDBScan.h"
#include "KvRegRead.h"
#include "KvScanThreadPool.h"
#include "KvScanThreadStatistics.h"
#include "KvServerTaskContext.h"
#include "KvSpamScanner.h"
#include "KvThreadinfoArray.h"
#include "KvUrlScanner.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/dname.h"
#include "notes/mq.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

namespace {

// Runs one scan thread from its start to its end. work_thread builds a KvScanThread, whose Run
// finds its own registry record, picks the mail or database-event queue from it and waits until
// the scan threads are configured. It then loops: load a pending policy, take a record, and pass
// it to ScanRecord, which scans it under the current rules and adds the counters to the registry.
// The policy keys live in the thread context and are released after Run returns. A nonzero code
// from Run is stored in the registry as the thread's error.
constexpr int kRegistryCounters = 14;

// A document "QATesting" with Status "Loading" in zrn/zrvlog.nsf while a
// policy load runs, when notes.ini ZRN_ENABLE_AUTO_POLICY_LOG asks for it.
class KvPolicyLoadMarker {
 public:
  // Each early return leaves the members showing how far it got, so the destructor undoes just
  // that much.
  KvPolicyLoadMarker() {
    if (OSGetEnvironmentLong("ZRN_ENABLE_AUTO_POLICY_LOG") == 0) return;
    if (NSFDbOpen("zrn/zrvlog.nsf", &m_db) != NOERROR) {
      m_db = NULLHANDLE;
      return;
    }
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteCreate(m_db, &note) != NOERROR) return;
    NSFItemSetText(note, "Form", "QATesting", MAXWORD);
    NSFItemSetText(note, "Status", "Loading", MAXWORD);
    // The id is fetched only after a successful save, so a nonzero m_noteId means there is a
    // stored note to delete.
    if (NSFNoteUpdate(note, 0) == NOERROR) NSFNoteGetInfo(note, _NOTE_ID, &m_noteId);
    NSFNoteClose(note);
  }
  ~KvPolicyLoadMarker() {
    if (m_db == NULLHANDLE) return;
    // The note has to go before the database handle is closed, because the delete works through
    // that handle.
    if (m_noteId != 0) NSFNoteDelete(m_db, m_noteId, UPDATE_FORCE);
    NSFDbClose(m_db);
  }
  // A copy would close the same handle and delete the same note a second time.
  KvPolicyLoadMarker(const KvPolicyLoadMarker&) = delete;
  KvPolicyLoadMarker& operator=(const KvPolicyLoadMarker&) = delete;

 private:
  DBHANDLE m_db = NULLHANDLE;
  NOTEID m_noteId = 0;
};

void ReleaseKey(KvPolicy* policy, KvRegKey** key) {
  if (*key != nullptr && policy != nullptr) policy->ReleaseKey(*key);
  *key = nullptr;
}

// Replaces *key by a fresh copy from query; false (old copy kept) on failure.
template <typename Query>
bool RenewKey(KvPolicy* policy, KvRegKey** key, Query query) {
  KvRegKey* fresh = nullptr;
  if (query(&fresh) != 0 || fresh == nullptr) return false;
  // The old key is given up only once the new one is in hand. Subkey pointers found under the old
  // copy must be looked up again after this.
  ReleaseKey(policy, key);
  *key = fresh;
  return true;
}

void LoadTrustedServers(KvScanThreadContext& thread) {
  // Both lists are emptied first, so a setting that was removed leaves no servers from the
  // previous load.
  thread.vecTrustedDominoServers.clear();
  thread.vecTrustedSMTPServers.clear();
  std::vector<std::string> entries;
  if (KvRegRead::TextList(thread.pLocalSetting, PRK_LOCAL_TRUSTEDDOMINOSERVERS_STR, &entries)) {
    for (const std::string& entry : entries) {
      char abbreviated[256] = {0};
      WORD length = 0;
      // Names are kept in abbreviated form, "CN=Mail1/O=Org" as "Mail1/Org". A name that cannot be
      // abbreviated is skipped and the rest are still loaded.
      if (DNAbbreviate(0, nullptr, entry.c_str(), abbreviated, sizeof(abbreviated), &length) != NOERROR) continue;
      thread.vecTrustedDominoServers.emplace_back(abbreviated);
    }
  }
  entries.clear();
  if (KvRegRead::TextList(thread.pLocalSetting, PRK_LOCAL_TRUSTEDSMTPSERVERS_STR, &entries)) {
    // The stars turn the entry into a pattern: "relay1" is stored as "*relay1*".
    for (const std::string& entry : entries) thread.vecTrustedSMTPServers.push_back("*" + entry + "*");
  }
}

// Starts from disabled and enables outbreak handling only after the key, the switch and the expiry
// time have all been read. A failure at any step leaves it off without failing the policy load.
void LoadOutbreakSettings(KvScanThreadContext& thread, KvPolicy* policy) {
  // This pointer leads into pQbxPolicyKey, so it is cleared before that key is replaced or
  // released.
  thread.pQbxKey = nullptr;
  thread.bQbxEnabled = 0;
  if (!RenewKey(policy, &thread.pQbxPolicyKey, [policy](KvRegKey** out) { return policy->QueryHGSetting(out); })) {
    // Unlike the effective policy and the local settings, a failed query here also drops the old
    // copy.
    ReleaseKey(policy, &thread.pQbxPolicyKey);
    return;
  }
  thread.pQbxKey = KvRegRead::Subkey(thread.pQbxPolicyKey, "qbx");
  if (thread.pQbxKey == nullptr || !KvRegRead::Switch(thread.pQbxKey, "Enabled")) return;
  TIMEDATE expire = {};
  if (thread.pQbxKey->GetValue("ExpireTime", &expire, KV_REG_TIME, sizeof(expire), nullptr) != 0) return;
  thread.tdQbxExpireTime = expire;
  thread.bQbxEnabled = 1;
  if (thread.pQbxScanner != nullptr) thread.pQbxScanner->LoadSettings(thread.pLocalSetting, nullptr, thread.pQbxKey);
}

// The mail-scan part of a policy load (an active mail rule list).
void LoadMailScanSettings(KvScanThreadContext& thread, KvRegKey* settingDocument, KvPolicy* policy) {
  // This may be null when the policy has no mail-scan part. The readers below take a null key as
  // missing values, so the switches come out off and mail splitting comes out on.
  KvRegKey* mailScan = KvRegRead::Subkey(settingDocument, PRK_MAILSCAN_STR);
  std::string split;
  bool present = KvRegRead::Text(mailScan, PRK_MAILSCAN_MAILSPLITENABLED_STR, &split);
  thread.bSplitMail = SplitMailFlag(present, split);
  thread.pAntiSpamKey = KvRegRead::Subkey(mailScan, PRK_FILTER_ANTISPAM_STR);
  thread.bSpamEnabled = KvRegRead::Switch(thread.pAntiSpamKey, "Enabled") ? 1 : 0;
  thread.pZQVKey = KvRegRead::Subkey(mailScan, PRK_FILTER_ZQV_STR);
  thread.bZQVEnabled = KvRegRead::Switch(thread.pZQVKey, "DelvaEnable") ? 1 : 0;
  // A graymail rule needs the spam scanner even when the anti-spam switch is off. LoadPolicy must
  // have set bGrayMailAnyRule before this point.
  if ((thread.bSpamEnabled || thread.bGrayMailAnyRule) && thread.pSpamScanner != nullptr) {
    thread.pSpamScanner->LoadSettings(thread.pLocalSetting, nullptr, thread.pAntiSpamKey);
  }
  if (thread.bZQVEnabled && thread.pUrlScanner != nullptr) {
    thread.pUrlScanner->LoadSettings(thread.pLocalSetting, thread.pEffKey, thread.pZQVKey);
  }
  // Called for off as well as on, so that a switch turned off in the new policy reaches the shared
  // setting too.
  if (CCloudwellSetting* cloud = CCloudwellSetting::GetInstance()) cloud->SetDevlaEnable(thread.bZQVEnabled != 0);
  LoadTrustedServers(thread);
  LoadOutbreakSettings(thread, policy);
  if (thread.pCustomizedScanner != nullptr)
    thread.pCustomizedScanner->LoadSettings(thread.pLocalSetting, nullptr, nullptr);
  if (thread.pPostZELKScanner != nullptr) thread.pPostZELKScanner->LoadSettings(thread.pLocalSetting, nullptr, nullptr);
}

// Fetches the two keys first, since everything after reads from them, then loads the rules for
// this thread's kind. ScanRecord treats the "no rule" codes as a normal state in which the thread
// goes on; the other nonzero codes make it hand the record back and end.
WORD LoadPolicy(KvScanThreadContext& thread, KvPolicy* policy) {
  if (policy == nullptr) return KV_THREAD_NO_EFFECTIVE_POLICY;
  if (!RenewKey(policy, &thread.pEffKey, [policy](KvRegKey** out) { return policy->QueryEffectivePolicy(out); })) {
    KVLOG(0, "No Effective Policy!");
    return KV_THREAD_NO_EFFECTIVE_POLICY;
  }
  if (!RenewKey(policy, &thread.pLocalSetting, [policy](KvRegKey** out) { return policy->QueryLocalSetting(out); })) {
    KVLOG(0, "No Effective Local Setting!");
    return KV_THREAD_NO_LOCAL_SETTING;
  }
  std::string charset;
  // Cleared before the read, so a missing value gives an empty charset and a shorter name keeps no
  // tail of the former one.
  memset(thread.strCharset, 0, sizeof(thread.strCharset));
  if (KvRegRead::Text(thread.pLocalSetting, PRK_LOCAL_ZRCHARSET_STR, &charset)) {
    strncpy(thread.strCharset, charset.c_str(), 127);
  }
  KvRegKey* settingDocument = KvRegRead::Subkey(thread.pEffKey, PRK_POLICY_SETTING_DOCUMENTS_STR);
  if (settingDocument == nullptr) {
    KVLOG(0, "No Policy document!");
    return KV_THREAD_NO_POLICY_DOCUMENT;
  }
  if (thread.ruleList == nullptr) return KV_THREAD_NO_POLICY_DOCUMENT;
  if (thread.dwThreadType == KV_SCAN_THREAD_DB_EVENT) {
    if (thread.ruleList->LoadAllPolicyRule(settingDocument, ZRN_SCAN_REALTIME_DB, thread.pLocalSetting, nullptr) != 0) {
      return KV_THREAD_NO_POLICY_DOCUMENT;
    }
    return thread.ruleList->IsActive() ? 0 : KV_THREAD_NO_DB_RULE;
  }
  if (thread.ruleList->LoadAllPolicyRule(settingDocument, ZRN_SCAN_MAIL, thread.pLocalSetting, thread.pEUQCache) != 0) {
    return KV_THREAD_NO_POLICY_DOCUMENT;
  }
  // Set before LoadMailScanSettings, which uses it to decide whether the spam scanner needs its
  // settings.
  thread.bGrayMailAnyRule = thread.ruleList->GetGrayMailInAnyRule() ? 1 : 0;
  // With no active mail rule the mail-scan settings are not loaded, as the mail is released
  // without a scan.
  if (!thread.ruleList->IsActive()) return KV_THREAD_NO_MAIL_RULE;
  LoadMailScanSettings(thread, settingDocument, policy);
  return 0;
}

void LogLoadedPolicy(KvScanThreadContext& thread) {
  if (thread.dwThreadType == KV_SCAN_THREAD_DB_EVENT) {
    KVLOG(1, "LoadPolicySetting:Have load the policy for realtime dbscan!");
  } else {
    KVLOG(1, "LoadPolicySetting:Have load the policy for realtime mail");
  }
  if (OSGetEnvironmentLong("ZRN_ENABLE_AUTO_POLICY_LOG") == 0) return;
  std::string name;
  KvRegRead::Text(thread.pEffKey, "Name", &name);
  if (name.size() > 255) name.resize(255);
  // Writes one line per loaded rule, and all of them carry the same policy name.
  for (unsigned i = 0; i < thread.ruleList->GetRuleNumber(); ++i) {
    AddInLogMessageText("Finish loading policy <%s>", 0, name.c_str());
  }
}

}  // namespace

// Does nothing unless the record is marked as pending. The mark is cleared whatever the outcome,
// so a failed load is not tried again until MarkConfigurationPending sets it anew.
WORD LoadPolicySetting(KvScanThreadContext& thread, KvThreadinfoArray* registry, KvThreadInfo& record,
                       KvPolicy* policy) {
  if (!record.configPending) return 0;
  KVLOG(1, "LoadPolicySetting:Update the policy setting!");
  WORD code;
  {
    // The block ends the marker's life, and with it the "Loading" document, before the pending
    // mark is cleared.
    KvPolicyLoadMarker marker;
    code = LoadPolicy(thread, policy);
    if (code == 0) LogLoadedPolicy(thread);
  }
  // Both copies are cleared: the caller goes on using its own record, while ScanThreadsConfigured
  // looks at the one in the registry.
  record.configPending = 0;
  if (registry != nullptr) registry->Modify(record.threadId, [](KvThreadInfo& info) { info.configPending = 0; });
  return code;
}

void ReleasePolicySetting(KvScanThreadContext& thread, KvPolicy* policy) {
  // These three point into the keys released below, so they are cleared first and never outlive
  // them.
  thread.pQbxKey = nullptr;
  thread.pAntiSpamKey = nullptr;
  thread.pZQVKey = nullptr;
  ReleaseKey(policy, &thread.pQbxPolicyKey);
  ReleaseKey(policy, &thread.pEffKey);
  ReleaseKey(policy, &thread.pLocalSetting);
}

DWORD GetThreadCounter(const KvThreadInfo& record, int index) {
  DWORD value = 0;
  // Valid indexes run from 0 to 13; others read as zero instead of reaching past the counters.
  if (index < 0 || index >= kRegistryCounters) return 0;
  // The counters are stored as plain bytes, so the value is copied out rather than read through a
  // cast pointer. Index 3 starts at byte 12.
  memcpy(&value, record.statistics + index * sizeof(DWORD), sizeof(DWORD));
  return value;
}

void UpdateThreadStatus(KvThreadinfoArray* registry, pthread_t thread, const DWORD* counters) {
  if (registry == nullptr || counters == nullptr) return;
  // Per-record counter -> registry counter; the last pair counts the record.
  static const int kFrom[] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 11, 13, 14};
  // The tables pair up by position: counter 4 is added to registry slot 3, and counter 14 to slot
  // 13. Counters 3, 7 and 12 are not carried over, and slot 11 is left as it was. A change to one
  // table needs the same change in the other.
  static const int kTo[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 12, 13};
  registry->Modify(thread, [counters](KvThreadInfo& info) {
    DWORD sums[kRegistryCounters];
    memcpy(sums, info.statistics, sizeof(sums));
    for (size_t i = 0; i < sizeof(kFrom) / sizeof(kFrom[0]); ++i) sums[kTo[i]] += counters[kFrom[i]];
    // Slot 6 has no source counter; it goes up by one per call and so counts the scanned records.
    sums[6] += 1;
    memcpy(info.statistics, sums, sizeof(sums));
  });
}

// Takes this task's lock off a held mail and, when nothing else holds it, the hold item too. Both
// changes reach the database through the single NSFNoteUpdate.
STATUS RemoveMailHoldFlag(const char* path, NOTEID noteId) {
  DBHANDLE db = NULLHANDLE;
  STATUS status = NSFDbOpen(path, &db);
  if (status != NOERROR) {
    KVLOG(1, "RemoveMailHoldFlag: can't open %s: %d", path, status);
    return status;
  }
  NOTEHANDLE note = NULLHANDLE;
  // The MIME parts are opened unconverted, because the same note is saved again below.
  status = NSFNoteOpenExt(db, noteId, OPEN_RAW_MIME, &note);
  if (status != NOERROR) {
    KVLOG(1, "RemoveMailHoldFlag: can't open note %x in %s: %d", noteId, path, status);
    NSFDbClose(db);
    return status;
  }
  int lock = RemoveAppLock(note);
  if (lock < 0) {
    KVLOG(0, "RemoveMailHoldFlag: can't read the application lock of %x in %s", noteId, path);
    // Without a readable lock the note is not saved, so the mail stays held and the caller gets an
    // error status.
    status = ERR_ITEM_NOT_FOUND;
  } else {
    // The router may take the mail only when no application lock is left
    // and no other mail service holds it; our lock entry goes either way,
    // in the same save.
    bool release =
        lock == 1 && !NSFItemIsPresent(note, KV_MAILWATCHER_ITEM_NAME, static_cast<WORD>(KV_MAILWATCHER_ITEM_NAME_LEN));
    if (release) NSFItemDelete(note, KV_MESSAGE_HOLD_NAME, static_cast<WORD>(KV_MESSAGE_HOLD_NAME_LEN));
    status = NSFNoteUpdate(note, 0);
    if (status != NOERROR) KVLOG(0, "RemoveMailHoldFlag: can't save %x in %s: %d", noteId, path, status);
  }
  NSFNoteClose(note);
  NSFDbClose(db);
  return status;
}

// The sense is reversed: exactly "Y" or "1" gives 0, and anything else gives 1, including a
// missing value. "Yes" therefore gives 1, unlike in KvRegRead::Switch, which looks at the first
// character only.
int SplitMailFlag(bool present, const std::string& value) {
  bool keepWhole = present && value.size() == 1 && (value[0] == 'Y' || value[0] == '1');
  return keepWhole ? 0 : 1;
}

int GetScanEventInfo(const char* message, ScanEventInfo* event, unsigned length) {
  memset(event, 0, sizeof(*event));
  // At least the last byte of the event stays zero, and a message shorter than the event leaves
  // its remaining fields at zero.
  size_t n = length < sizeof(*event) - 1 ? length : sizeof(*event) - 1;
  if (message != nullptr) memcpy(event, message, n);
  // The path comes from the queue and may fill its whole field, so it is ended here before it is
  // used as a string.
  event->dbPath[sizeof(event->dbPath) - 1] = '\0';
  return 1;
}

// ---- the thread ----

KvScanThread::KvScanThread(KvServerTaskContext* context) : m_context(context) {
  memset(&m_event, 0, sizeof(m_event));
  // The objects made here belong to this thread and are deleted in the destructor. The caches,
  // queues and held databases that Run puts into the context belong to others.
  m_thread.ruleList = new KvPolicyRuleList();
  m_thread.pSpamScanner = new KvSpamScanner();
  m_thread.pUrlScanner = new KvUrlScanner();
  m_thread.pQbxScanner = new KvQBXScanner();
  m_thread.pCustomizedScanner = new KvCustomizedScanner();
  m_thread.pPostZELKScanner = new KvPostZELKScanner();
  m_thread.pDumpScanner = new KvDumpMailScanner();
  m_thread.pStatistics = new KvScanThreadStatistics();
}

KvScanThread::~KvScanThread() {
  // Set only in Run, so it is still null when Run returned before choosing a queue.
  if (m_thread.pHeldDatabases) m_thread.pHeldDatabases->CloseAll();
  // What the thread scanned last is published before the task deletes its
  // statistics.
  delete m_thread.pStatistics;
  delete m_thread.ruleList;
  delete m_thread.pSpamScanner;
  delete m_thread.pUrlScanner;
  delete m_thread.pQbxScanner;
  delete m_thread.pCustomizedScanner;
  delete m_thread.pPostZELKScanner;
  delete m_thread.pDumpScanner;
}

void KvScanThread::DropPartTreesWhenIdle() {
  // Only database-event threads get these trees in Run, so mail threads leave here.
  if (!m_thread.documentPartTrees) return;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  // The zero time point means that no empty spell is being timed. The first empty poll starts the
  // clock, and Run sets it back to zero when a record arrives.
  if (m_emptySince == std::chrono::steady_clock::time_point()) {
    m_emptySince = now;
  } else if (now - m_emptySince >= kPartTreesIdleLimit &&
             (m_thread.documentPartTrees->Size() > 0 || m_context->GetDeliveredPartTrees()->Size() > 0)) {
    // The size test above keeps later idle polls from clearing empty trees and asking for another
    // trim each time.
    m_thread.documentPartTrees->Clear();
    m_context->GetDeliveredPartTrees()->Clear();
    // The trees went after the threads' last trim: the next idle point
    // gives their memory back.
    KvIdleMemoryTrim::Freed();
  }
}

void KvScanThread::ReleaseHeldRecord(const ScanEventInfo& event) {
  // Only mail is held in the router's box; a database event has no hold to remove.
  if (m_thread.dwThreadType == KV_SCAN_THREAD_MAIL) RemoveMailHoldFlag(event.dbPath, event.noteId);
}

// Returns 0 when the thread can go on to the next record; any other code ends the thread. The
// length must be below KV_SCAN_RECORD_ROOM, which Run checks, since the bytes are copied into
// buffers of that size.
WORD KvScanThread::ScanRecord(const char* message, WORD length, KvThreadInfo& record) {
  KvIniReadScope settings;
  KvThreadinfoArray* registry = m_context->GetThreadPool();
  KvPolicy* policy = m_context->GetScanPolicy();
  GetScanEventInfo(message, &m_event, length);
  KVLOG(1, "work_thread:Get an event from emfilter!(%s:%d)", m_event.dbPath, static_cast<int>(m_event.noteId));

  WORD code = LoadPolicySetting(m_thread, registry, record, policy);
  if (code == KV_THREAD_NO_MAIL_RULE) {
    // With no mail rule there is nothing to scan for, so the mail is let go instead of staying
    // held.
    ReleaseHeldRecord(m_event);
    return 0;
  }
  if (code == KV_THREAD_NO_DB_RULE) return 0;
  if (code != 0) {
    // The thread ends without having handled the record: hand it to the
    // next thread rather than leave the mail held with no record.
    MQPut(m_thread.hQueue, 1, message, length, 0);
    return code;
  }
  // The loads done in Run drop their code, so a rule list that came out inactive is caught here.
  if (!m_thread.ruleList->IsActive()) {
    ReleaseHeldRecord(m_event);  // a database event is just dropped
    return 0;
  }
  if (m_thread.dwThreadType == KV_SCAN_THREAD_MAIL) {
    // -1 means not decided yet; the first mail settles the value and later mails reuse it. A file
    // named "mail.box" gives 1, another mailbox name gives 2, and any other path asks
    // InitMailBoxsNumber.
    if (m_thread.nMailBoxKind == -1) {
      // The name points into the path: no copy that a long path could cut.
      const char* slash = strrchr(m_event.dbPath, '/');
      const char* baseName = slash ? slash + 1 : m_event.dbPath;
      if (IsMailBox(baseName)) {
        m_thread.nMailBoxKind = strcmp(baseName, "mail.box") == 0 ? 1 : 2;
      } else {
        m_thread.nMailBoxKind = KvActionHandle::InitMailBoxsNumber();
      }
    }
    // The claim covers the exact record bytes and lasts until this branch returns, so an equal
    // record taken by another thread meanwhile is dropped.
    KvMailInFlight inFlight(message, length);
    if (!inFlight.Claimed()) {
      KVLOG(1, "work_thread:mail %X of %s is being scanned by another thread; record dropped",
            static_cast<unsigned>(m_event.noteId), m_event.dbPath);
      return 0;
    }
    KvScanCrashRecord::InScan crashRecord(m_event.dbPath, static_cast<uint32_t>(m_event.noteId));
    // The same bytes are used to enter the record in the opened queue and to take it out, so the
    // entry exists just while the scan runs.
    char mark[KV_SCAN_RECORD_ROOM];
    memcpy(mark, message, length);
    m_context->PutMessage2OpenedQueue(mark, length);
    DWORD counters[KV_MAIL_RECORD_COUNTERS] = {0};
    KvLeftScanMarks::ScanBegins(m_event.dbPath, m_event.noteId);
    int answer = KvMailPolicyFlow::DoPostsift(m_context, &m_thread, &m_event, counters);
    if (m_thread.lastMailMarkLeft) KvLeftScanMarks::Left(m_event.dbPath, m_event.noteId);
    // Comes before the answer is checked, so that a failed scan takes its entry out as well.
    m_context->RemoveMessageOpenedQueue(mark, length);
    if (answer != 0) return static_cast<WORD>(answer);
    // A mail that was passed over must not raise the counters of scanned mail.
    if (m_thread.lastMailNotScanned) return 0;
    UpdateThreadStatus(registry, record.threadId, counters);
    return 0;
  }
  DWORD counters[KV_MAIL_RECORD_COUNTERS] = {0};  // room for either kind
  char raw[KV_SCAN_RECORD_ROOM];
  memcpy(raw, message, length);
  // DoScanDB gets the record as text without a length, so the copy is terminated here.
  raw[length < KV_SCAN_RECORD_ROOM ? length : KV_SCAN_RECORD_ROOM - 1] = '\0';
  KvRealDBScan::DoScanDB(m_context, m_thread, m_event, raw, counters);
  UpdateThreadStatus(registry, record.threadId, counters);
  return 0;
}

WORD KvScanThread::Run() {
  if (m_context == nullptr) return 0;
  KvThreadinfoArray* registry = m_context->GetThreadPool();
  KvPolicy* policy = m_context->GetScanPolicy();
  pthread_t self = pthread_self();
  KvThreadInfo record;
  // The thread has to be in the registry already, because its record decides which queue it
  // serves.
  if (registry->Get(self, record) != 0) {
    KVLOG(0, "The Thread ID doesn't exist in Thread Pool!");
    return 0;
  }
  // The kind sets the queue, the scan type and the URL scanner's task type together. Only a
  // database-event thread gets its own part trees, with the delivered ones as their source.
  if (record.threadType == KV_THREAD_MAIL_SCAN) {
    m_thread.hQueue = m_context->GetMailQueueHandle();
    m_thread.dwThreadType = KV_SCAN_THREAD_MAIL;
    m_thread.pHeldDatabases = m_context->GetHeldDatabases();
    m_thread.deliveredPartTrees = m_context->GetDeliveredPartTrees();
    m_thread.pUrlScanner->SetTaskType(KvActionHandle::kRealTimeMail);
  } else if (record.threadType == KV_THREAD_DB_EVENT_SCAN) {
    m_thread.hQueue = m_context->GetDBQueueHandle();
    m_thread.dwThreadType = KV_SCAN_THREAD_DB_EVENT;
    m_thread.pHeldDatabases = m_context->GetHeldDatabases();
    m_thread.documentPartTrees = std::make_shared<KvMimePartTrees>();
    m_thread.documentPartTrees->SetSource(m_context->GetDeliveredPartTrees());
    m_thread.pUrlScanner->SetTaskType(KvActionHandle::kRealTimeDatabase);
  } else {
    KVLOG(0, "Can't get the message queue!");
    return 0;
  }
  m_thread.pRACache = m_context->GetRACacheHandle();
  m_thread.pEUQCache = m_context->m_pEUQCache;

  registry->SetStatus(self, KV_THREAD_IDLE);
  LoadPolicySetting(m_thread, registry, record, policy);
  // No thread takes records until every scan thread has its configuration.
  while (!KvScanThreadPool::ScanThreadsConfigured(registry)) {
    // Leaves the wait when the thread is no longer registered or was asked to stop; the main loop
    // below then makes the same test and ends it.
    if (registry->Get(self, record) != 0 || record.state == 0) break;
    // Configuration may be marked pending again during the wait, and this thread must take it too
    // or the others would go on waiting for it.
    LoadPolicySetting(m_thread, registry, record, policy);
    AddInIdle();
  }

  // True exactly while this thread is counted by KvIdleMemoryTrim, so that Working and WentIdle
  // stay in pairs.
  bool busy = false;
  // A thread that ends while working is no longer counted as working.
  struct WorkingGuard {
    const bool& busy;
    ~WorkingGuard() {
      if (busy) KvIdleMemoryTrim::WentIdle();
    }
  } working{busy};
  for (;;) {
    // A fresh copy of the record is read in every round, which is how stop requests and new
    // configuration marks reach this thread.
    if (registry->Get(self, record) != 0) return KV_THREAD_NOT_REGISTERED;
    if (record.state == 0) {
      KVLOG(1, "Received Quit command");
      return 0;
    }
    LoadPolicySetting(m_thread, registry, record, policy);
    char message[KV_SCAN_RECORD_ROOM] = {0};
    WORD length = 0;
    // Asks without waiting, so an empty queue returns at once and the idle work below gets its
    // turn.
    STATUS status = MQGet(m_thread.hQueue, message, sizeof(message), 0, 0, &length);
    if (status == ERR_SA_MQ_MSG_TRUNCATED) continue;  // longer than any record: dropped
    if (status != NOERROR) {
      if (status == ERR_MQ_EMPTY) m_thread.pStatistics->PublishIfDue();
      // No record waits: databases whose events stopped are not held open.
      if (status == ERR_MQ_EMPTY && m_thread.pHeldDatabases) m_thread.pHeldDatabases->CloseExpired();
      // Nor are the last document's part trees, once no record came for a
      // while (the copies of a mail come in bursts).
      if (status == ERR_MQ_EMPTY) DropPartTreesWhenIdle();
      // Only the first empty poll after work changes the status; later ones find busy false.
      if (status == ERR_MQ_EMPTY && busy) {
        registry->SetStatus(self, KV_THREAD_IDLE);
        KvIdleMemoryTrim::WentIdle();
        busy = false;
      }
      // Must follow WentIdle, because no trim takes place while any thread is still counted as
      // working.
      KvIdleMemoryTrim::AtIdlePoint();
      AddInIdle();
      continue;
    }
    // A record that fills the buffer would leave no byte for the terminator written next.
    if (length >= KV_SCAN_RECORD_ROOM) continue;
    message[length] = '\0';
    // Status and working count change at the first record after an idle spell, not for each record
    // of a burst.
    if (!busy) {
      registry->SetStatus(self, KV_THREAD_WORKING);
      KvIdleMemoryTrim::Working();
      busy = true;
    }
    m_emptySince = std::chrono::steady_clock::time_point();
    WORD code = ScanRecord(message, length, record);
    // busy is still true here, and the guard above takes the thread out of the working count.
    if (code != 0) return code;
  }
}

void* work_thread(void* serverTaskContext) {
  KvServerTaskContext* context = static_cast<KvServerTaskContext*>(serverTaskContext);
  if (context == nullptr) return nullptr;
  // A thread that calls the Notes API needs this first, and NotesTermThread as its last Notes
  // call.
  NotesInitThread();
  WORD code;
  {
    // The block destroys the scanners and closes the held databases before NotesTermThread runs.
    KvScanThread thread(context);
    code = thread.Run();
    // The keys are returned while the thread context still exists; the destructor itself does not
    // release them.
    ReleasePolicySetting(thread.Context(), context->GetScanPolicy());
  }
  if (code != 0) {
    // CheckThreadPool looks for this status and passes the code to its showError procedure.
    context->GetThreadPool()->Modify(pthread_self(), [code](KvThreadInfo& info) {
      info.status = KV_THREAD_ERROR_END;
      info.error = code;
    });
  }
  NotesTermThread();
  return nullptr;
}
