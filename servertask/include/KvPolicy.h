// KvPolicy.h - the policy object: owns the live configuration tree of a
// task, rebuilds it with the loader on Refresh and hands out private deep
// copies of its four top-level keys.
//
// Threads: Refresh and everything it calls run on one thread (the task's
// main thread). The query operations and ReleaseKey may run on any thread at
// any time; m_lock is taken as reader for a lookup and copy, as writer only
// for the swap of the root. The engine-use flags and replaced-attachment
// texts are computed privately during a load and published when it ends.
#ifndef SERVERTASK_KVPOLICY_H
#define SERVERTASK_KVPOLICY_H

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "KvRWLock.h"
#include "KvRegKey.h"
#include "notes/global.h"
#include "notes/nsfdb.h"

struct KvMemNAB;
class KvWhitList;

// One document found by a configuration search.
struct NoteKey {
  NOTEID noteId = 0;
  std::string docId;
  std::string second;  // copied along, never filled by the collector
  int32_t number = 65535;
  bool operator<(const NoteKey& other) const {
    if (number != other.number) return number < other.number;
    return noteId < other.noteId;
  }
};

// Load-mask bits.
constexpr uint32_t KV_LOAD_MANUAL_DBSCAN = 0x01;
constexpr uint32_t KV_LOAD_SCHEDULED_DBSCAN = 0x02;
constexpr uint32_t KV_LOAD_REALTIME = 0x04;
constexpr uint32_t KV_LOAD_SCHEDULED_UPDATE = 0x08;
constexpr uint32_t KV_LOAD_MANUAL_UPDATE = 0x10;

class KvPolicy {
 public:
  KvPolicy();
  ~KvPolicy();
  KvPolicy(const KvPolicy&) = delete;
  KvPolicy& operator=(const KvPolicy&) = delete;

  uint16_t Refresh(KvMemNAB* nab);
  uint16_t QueryLocalSetting(KvRegKey** key) { return Query(PRK_Local(), key); }
  uint16_t QueryActionSetting(KvRegKey** key) { return Query(PRK_Action(), key); }
  uint16_t QueryHGSetting(KvRegKey** key) { return Query(PRK_HGAgent(), key); }
  uint16_t QueryEffectivePolicy(KvRegKey** key) { return Query(PRK_Policy(), key); }
  uint16_t ReleaseKey(KvRegKey* key);
  std::vector<KvRegKey*>& GetLumbrinSettingKey() { return m_settingKeys; }
  int IsDLPConfigUpdated();
  int ResetDLPConfigUpdated();
  void DumpDLPXMLPolicy(const char* filePath);

  // Configuration loading (one load into an empty root).
  uint16_t LoadConfig(KvRegKey* root, KvMemNAB* nab);
  static int ConvertDocIdToUNID(const char* docId, UNID* unid);
  static int SetZelkProberServerStatus(KvRegKey* key, DBHANDLE db, NOTEID id);

  // Filter-key builders and the ZQV key.
  int CreateAttachmentFilterKey(KvRegKey* ruleKey, NOTEHANDLE ruleNote, bool mailRule);
  int CreateContentFilterKey(KvRegKey* ruleKey, NOTEHANDLE ruleNote, DBHANDLE db, const char* ruleDocId, bool mailRule);
  int CreateDLPFilterKey(KvRegKey* ruleKey, NOTEHANDLE ruleNote, DBHANDLE db, const char* ruleDocId, bool mailRule);
  int SetTrueFileTypeValue(KvRegKey* virusScanKey, NOTEHANDLE ruleNote);
  int CreateZQVKey(KvRegKey* key, NOTEHANDLE note, KvWhitList* lists);
  bool InspectTemplateWithDocumentDocID(DBHANDLE db, const char* templateDocId, std::string& templateName);
  // The documents of the form whose reference item contains docId, in
  // search order (what Form="form" & @Contains(item;"docId") selects). Within
  // a load the documents of a form are collected once and filtered here.
  bool FindReferring(DBHANDLE db, const char* form, const char* item, const char* docId, std::vector<NoteKey>* keys);

  // Copy of the live mask; set before Refresh.
  uint32_t m_loadMask = 0x1F;
  char m_dbPath[256];
  unsigned char m_dlpChanged = 0;
  std::set<std::string> m_inspectedTemplates;
  std::set<std::string> m_selectedTemplates;

  // Engine-use flags, published at the end of every successful load.
  static std::atomic<unsigned char> MailScanPLOMEnabled, MailScanNOKSIEnabled, RealTimeDBScanPLOMEnabled,
      RealTimeDBScanNOKSIEnabled, ManualDBScanPLOMEnabled, ManualDBScanNOKSIEnabled, ScheduleDBScanPLOMEnabled,
      ScheduleDBScanNOKSIEnabled, bGreyMailEnabled;
  // The replaced-attachment texts; read them through these copies.
  static std::string GetReplacedFileNamePrefix();
  static std::string GetReplacedFileContent();

  // What one load computes besides the tree (kv_policy_internal.h).
  struct LoadState;

 private:
  static const char* PRK_Local();
  static const char* PRK_Action();
  static const char* PRK_HGAgent();
  static const char* PRK_Policy();
  uint16_t Query(const char* name, KvRegKey** key);

  KvRegKey* m_root = nullptr;  // the live tree, owned
  kv_LOG_CRWLock m_lock;
  std::vector<KvRegKey*> m_settingKeys;
  LoadState* m_load = nullptr;  // valid during LoadConfig only

  static std::mutex s_textLock;
  static std::string s_replacedFileNamePrefix;
  static std::string s_replacedFileContent;

  friend class KvPolicyLoader;
};

#endif  // SERVERTASK_KVPOLICY_H
