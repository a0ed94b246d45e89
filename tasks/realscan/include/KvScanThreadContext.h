// KvScanThreadContext - the private state of one mail or database-event scan
// thread: its policy copies, its rule list, its own scanner objects and the
// mail-scan switches taken from the policy. It lives on the scan thread's
// stack; nothing in it is shared with another thread, so a thread needs no
// lock while it scans.
#ifndef REALSCAN_KVSCANTHREADCONTEXT_H
#define REALSCAN_KVSCANTHREADCONTEXT_H

#include <memory>
#include <string>
#include <vector>

#include "notes/global.h"

class KvRegKey;
class KvPolicyRuleList;
class KvSpamScanner;
class KvUrlScanner;
class KvQBXScanner;
class KvCustomizedScanner;
class KvPostZELKScanner;
class KvDumpMailScanner;
class KvScanThreadStatistics;
class KvHeldDatabases;
class KvMimePartTrees;
struct KvRACache;
struct KvEUQCache;

// The thread kinds a scan thread context serves.
enum KvScanThreadKind : DWORD { KV_SCAN_THREAD_MAIL = 1, KV_SCAN_THREAD_DB_EVENT = 2 };

// Number of per-record counters a scan fills.
constexpr int KV_MAIL_RECORD_COUNTERS = 21;
constexpr int KV_DB_RECORD_COUNTERS = 15;

struct KvScanThreadContext {
  KvRegKey* pEffKey = nullptr;          // the thread's copy of the effective policy
  KvPolicyRuleList* ruleList = nullptr;  // the thread's rule list, owned by the scan thread
  KvRegKey* pLocalSetting = nullptr;    // the thread's copy of the local settings

  // The thread's own scanner objects (absent ones are null).
  KvSpamScanner* pSpamScanner = nullptr;
  KvUrlScanner* pUrlScanner = nullptr;
  KvQBXScanner* pQbxScanner = nullptr;
  KvCustomizedScanner* pCustomizedScanner = nullptr;
  KvPostZELKScanner* pPostZELKScanner = nullptr;
  KvDumpMailScanner* pDumpScanner = nullptr;
  // The thread's statistics tallies; null: each record is published alone.
  KvScanThreadStatistics* pStatistics = nullptr;

  MQHANDLE hQueue = 0;                        // the queue the thread reads
  DWORD dwThreadType = KV_SCAN_THREAD_MAIL;  // KvScanThreadKind
  KvRACache* pRACache = nullptr;              // the task's rule-applicability cache
  KvEUQCache* pEUQCache = nullptr;            // the task's end-user-quarantine cache
  // The task's database handles kept between database events; null: each
  // record opens and closes its database.
  KvHeldDatabases* pHeldDatabases = nullptr;
  // A database-event thread's parsed part trees, lent from one document to
  // the next: the copies of a mail delivered to many mail files hold the
  // same part bytes, parsed once. Null: each document parses its own.
  std::shared_ptr<KvMimePartTrees> documentPartTrees;
  // A mail thread's heir of each mail's part trees (documentPartTrees of
  // the database-event threads ask it). Null: they go with the mail.
  std::shared_ptr<KvMimePartTrees> deliveredPartTrees;

  int bSplitMail = 1;  // 1: the mail flow splits a mail by rule recipients
  int bSpamEnabled = 0;
  int bGrayMailAnyRule = 0;
  KvRegKey* pAntiSpamKey = nullptr;  // inside pEffKey
  int bZQVEnabled = 0;
  KvRegKey* pZQVKey = nullptr;  // inside pEffKey
  int bQbxEnabled = 0;
  TIMEDATE tdQbxExpireTime = {};
  KvRegKey* pQbxPolicyKey = nullptr;  // the thread's copy of the management-agent settings
  KvRegKey* pQbxKey = nullptr;        // inside pQbxPolicyKey

  std::vector<std::string> vecTrustedDominoServers;  // abbreviated names
  std::vector<std::string> vecTrustedSMTPServers;    // "*" + entry + "*" patterns

  // -1 until the first mail; 1 mail.box; 2 another mailbox; otherwise the
  // server's mailbox count (the first mail's path was not a mailbox name).
  int nMailBoxKind = -1;
  char strCharset[128] = {};  // local setting ZRCharset, empty when missing
  // Set by the flow when the last mail record scanned nothing (the mail is
  // gone, cannot be read, or no longer waits for the product): the record
  // is then not counted.
  bool lastMailNotScanned = false;
  // Set by the flow when the last mail's scan ended with its scan mark
  // still on the stored note (the save that takes it off failed).
  bool lastMailMarkLeft = false;
};

#endif  // REALSCAN_KVSCANTHREADCONTEXT_H
