// kv_policy_load.cpp - KvPolicy::LoadConfig: opens the configuration
// database, picks the documents of this server section by section (by load
// mask), and fills the four root keys "local", "action", "hgagent" and
// "policy" with the rule keys and their subkeys. The engine-use flags and
// the replaced-attachment texts of the load are published when it ends, so
// scan threads never see them half computed.
#include <stdexcept>
#include <string.h>

#include <algorithm>
#include <memory>

#include "KvCommonUtil.h"
#include "KvConfigSchema.h"
#include "KvMemNAB.h"
#include "KvPolicy.h"
#include "KvText.h"
#include "KvWhitList.h"
#include "StringPool.h"
#include "kv_policy_internal.h"
#include "KvPolicyReadError.h"
#include "notes/console.h"
#include "notes/nls.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"

namespace {

// Closes an open note when it goes out of scope.
class NoteGuard {
 public:
  NoteGuard() = default;
  ~NoteGuard() {
    if (note_ != NULLHANDLE) NSFNoteClose(note_);
  }
  NoteGuard(const NoteGuard&) = delete;
  NoteGuard& operator=(const NoteGuard&) = delete;
  // A document a search found that cannot be opened is a read failure.
  bool Open(DBHANDLE db, NOTEID id, KvReadFailure* failure) { return KvPolicySearch::OpenNote(db, id, &note_, failure); }
  NOTEHANDLE get() const { return note_; }

 private:
  NOTEHANDLE note_ = NULLHANDLE;
};

// Accepts a null parent and then returns null, so a chain of nested keys can be built without a
// test at each level: if an upper key failed, the lower ones are simply not created.
KvRegKey* AddKey(KvRegKey* parent, const char* name) {
  KvRegKey* key = nullptr;
  if (parent == nullptr || parent->CreateKey(name, &key) != 0) return nullptr;
  return key;
}

// Returns the key, so callers can nest further keys below it. Null means that nothing was created
// or stored.
KvRegKey* AddFilledKey(KvRegKey* parent, const char* name, NOTEHANDLE note, const char* table, unsigned variant) {
  KvRegKey* key = AddKey(parent, name);
  if (key != nullptr) KvConfigSchema::Store(key, note, table, variant);
  return key;
}

// An absent item, an unreadable one and an empty one all give an empty string. Callers that must
// tell absent from empty test NSFItemIsPresent themselves, as LocalSettings does.
std::string ItemText(NOTEHANDLE note, const char* item) {
  if (!NSFItemIsPresent(note, item, static_cast<WORD>(strlen(item)))) return std::string();
  KvText text;
  std::string value;
  if (text.Initialize(note, item, 0) == 0) text.GetValue(&value);
  return value;
}

}  // namespace

// The steps of one load; a friend of KvPolicy.
class KvPolicyLoader {
 public:
  // Dereferences m_load, so LoadConfig must set it before the loader is constructed.
  KvPolicyLoader(KvPolicy* policy, KvRegKey* root) : policy_(policy), root_(root), state_(*policy->m_load) {}

  void Run();

 private:
  // Chooses the document of this server among keys: the first matching
  // non-default one, else the first default one; 0 when none.
  NOTEID ChooseByServer(const std::vector<NoteKey>& keys, bool logMatches);
  // The first document of a plain search, with its key created after the
  // search when the formula compiled.
  bool FirstFound(const std::string& formula, KvRegKey* parent, const char* keyName, KvRegKey** key, NoteKey* first);

  void LocalSettings();
  void CloudwellServers(KvRegKey* local);
  void ManualDBScan(KvRegKey* action);
  void PolicySection();
  void RuleSection(const char* form, const char* kindName, const char* policyDocId);
  void BuildRule(const char* kindName, KvRegKey* rule, NOTEHANDLE note, const char* docId);
  void VirusScan(KvRegKey* parent, NOTEHANDLE note, unsigned variant);
  void EngineFlags(KvRegKey* virusScan, unsigned variant);
  void ReplaceList(KvRegKey* key, const char* name, const std::vector<std::string>& entries);

  KvPolicy* policy_;
  KvRegKey* root_;
  // Refers to the state on LoadConfig's stack, so the loader must not outlive that call.
  KvPolicy::LoadState& state_;
  KvRegKey* local_ = nullptr;
  KvRegKey* action_ = nullptr;
  KvRegKey* hgagent_ = nullptr;
  KvRegKey* policyKey_ = nullptr;
};

// The order of keys decides between equals, but a matching document wins over a default one
// wherever it stands. With default A, default B, matching C the result is C; without C it is A. A
// note that cannot be opened is passed over here, but its recorded failure makes the whole load
// fail later.
NOTEID KvPolicyLoader::ChooseByServer(const std::vector<NoteKey>& keys, bool logMatches) {
  NOTEID fallback = 0;
  for (const NoteKey& key : keys) {
    NoteGuard note;
    if (!note.Open(state_.db, key.noteId, &state_.failure)) continue;
    // A document without the server item is left out altogether, even when it is marked as
    // default.
    if (!NSFItemIsPresent(note.get(), PDB_LOCAL_SERVER_STR, static_cast<WORD>(strlen(PDB_LOCAL_SERVER_STR)))) {
      continue;
    }
    std::string servers = ItemText(note.get(), PDB_LOCAL_SERVER_STR);
    if (logMatches) KVLOG(3, "server %s group %s", state_.serverName, servers.c_str());
    std::string defaultRule = ItemText(note.get(), PDB_DEFAULTRULE_STR);
    if (!defaultRule.empty() && defaultRule[0] == '1') {
      if (fallback == 0) fallback = key.noteId;
      continue;
    }
    if (CheckGroupBelongsto(state_.serverName, servers.c_str(), state_.nab) != 0) {
      if (logMatches) KVLOG(3, "server %s group %s matched!", state_.serverName, servers.c_str());
      return key.noteId;
    }
  }
  return fallback;
}

// False covers two cases. If the search failed, no key is created; if it found nothing, the key is
// there but empty. The caller may use key and first only after true.
bool KvPolicyLoader::FirstFound(const std::string& formula, KvRegKey* parent, const char* keyName, KvRegKey** key,
                                NoteKey* first) {
  std::vector<NoteKey> keys;
  if (!KvPolicySearch::Run(state_.db, formula, &keys, &state_.failure)) return false;
  *key = AddKey(parent, keyName);
  if (keys.empty() || *key == nullptr) return false;
  *first = keys.front();
  return true;
}

// Swaps the entries inside the list the key already holds, so the value must have been stored
// first; if it is absent, nothing happens.
void KvPolicyLoader::ReplaceList(KvRegKey* key, const char* name, const std::vector<std::string>& entries) {
  KvTextList* list = nullptr;
  if (key->GetValue(name, &list, KV_REG_TEXTLIST, sizeof(list), nullptr) == 0 && list != nullptr) {
    list->ResetValue(entries);  // the tree is not published yet: no copy shares it
  }
}

// Creates the root keys, then fills them section by section. The sections share the load's state,
// so their order counts: what one leaves there, such as the ID of the ZELK setting note, is read
// by those after it.
void KvPolicyLoader::Run() {
  local_ = AddKey(root_, PRK_LOCAL_STR);
  action_ = AddKey(root_, PRK_ACTION_STR);
  hgagent_ = AddKey(root_, PRK_HGAGENT_STR);
  policyKey_ = AddKey(root_, PRK_POLICY_STR);
  uint32_t mask = policy_->m_loadMask;

  LocalSettings();

  std::vector<NoteKey> keys;
  if (KvPolicySearch::Run(state_.db, KvPolicySearch::Plain(PDB_HGSETTING_STR), &keys, &state_.failure)) {
    NOTEID id = ChooseByServer(keys, false);
    NoteGuard note;
    if (id != 0 && note.Open(state_.db, id, &state_.failure)) {
      AddFilledKey(hgagent_, PRK_HGSETTING_STR, note.get(), "HGSetting", KV_VARIANT_ALL);
    }
  }
  if (KvPolicySearch::Run(state_.db, KvPolicySearch::Plain(PDB_ZELKSETTING_STR), &keys, &state_.failure)) {
    // Must come before ManualDBScan and PolicySection, whose VirusScan passes this ID on to
    // SetZelkProberServerStatus. It is 0 when no document fits this server.
    state_.zelkNoteId = ChooseByServer(keys, false);
  }
  KvRegKey* key = nullptr;
  NoteKey first;
  // The mask is tested first, so without the bit neither the search runs nor the key is created.
  if ((mask & KV_LOAD_MANUAL_UPDATE) &&
      FirstFound(KvPolicySearch::Plain(PDB_MANUPDATE_STR), action_, PRK_MANUPDATE_STR, &key, &first)) {
    NoteGuard note;
    if (note.Open(state_.db, first.noteId, &state_.failure)) KvConfigSchema::Store(key, note.get(), "ManualUpdate", KV_VARIANT_ALL);
  }
  if (mask & KV_LOAD_MANUAL_DBSCAN) ManualDBScan(action_);
  if (FirstFound(KvPolicySearch::Plain(PDB_QBX_STR), hgagent_, PRK_QBX_STR, &key, &first)) {
    NoteGuard note;
    if (note.Open(state_.db, first.noteId, &state_.failure)) KvConfigSchema::Store(key, note.get(), "QBX", KV_VARIANT_ALL);
  }
  // Here the formula itself names the server, so the first hit is taken without ChooseByServer.
  if (FirstFound(KvPolicySearch::Tagged(PDB_HGUPDATE_STR, PDB_SERVERTAG, state_.serverName), hgagent_, PRK_HGUPDATE_STR,
                 &key, &first)) {
    NoteGuard note;
    if (note.Open(state_.db, first.noteId, &state_.failure)) KvConfigSchema::Store(key, note.get(), "HGUpdate", KV_VARIANT_ALL);
  }
  PolicySection();
}

// Stores the chosen document in three steps, since the gateway list in the middle of the table
// gets its entries from elsewhere. The Cloudwell servers come last because they are found through
// a DocID stored here. Without a document for this server, both parts are left out.
void KvPolicyLoader::LocalSettings() {
  std::vector<NoteKey> keys;
  if (!KvPolicySearch::Run(state_.db, KvPolicySearch::Plain(PDB_LOCAL_STR), &keys, &state_.failure)) return;
  NOTEID id = ChooseByServer(keys, false);
  if (id == 0) return;
  {
    NoteGuard note;
    if (note.Open(state_.db, id, &state_.failure)) {
      size_t next =
          KvConfigSchema::Store(local_, note.get(), "Local", KV_VARIANT_ALL, 0, PRK_LOCAL_QRPXPROXY_PASSWORD_STR);
      std::string prefix;
      // Presence is kept apart from the text: an item that is present but empty replaces the
      // published prefix with an empty one, while an absent item leaves the former prefix in
      // force. The file content below works the same way.
      if (NSFItemIsPresent(note.get(), PDB_REPLACED_NAME_PREFIX_STR,
                           static_cast<WORD>(strlen(PDB_REPLACED_NAME_PREFIX_STR)))) {
        state_.havePrefix = true;
        state_.prefix = ItemText(note.get(), PDB_REPLACED_NAME_PREFIX_STR);
      }
      if (NSFItemIsPresent(note.get(), PDB_REPLACED_FILE_CONTENT_STR,
                           static_cast<WORD>(strlen(PDB_REPLACED_FILE_CONTENT_STR)))) {
        std::string lmbcs = ItemText(note.get(), PDB_REPLACED_FILE_CONTENT_STR);
        char utf8[1024] = {0};
        // At most 1023 bytes are written into a zeroed buffer of 1024, so the text stays
        // terminated; longer content is cut.
        OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, lmbcs.data(), static_cast<WORD>(lmbcs.size()), utf8, 1023);
        state_.haveContent = true;
        state_.content = utf8;
      }
      // The graymail gateway list: its entries come from the lists database.
      const KvSchemaTable* table = KvConfigSchema::Find("Local");
      // Store returned the row after the proxy password, and this code takes that row to be the
      // gateway list. Moving or inserting rows there in the "Local" table would make the wrong
      // value be replaced.
      const KvValueSpec& gateway = table->specs[next];
      // The list is first stored from the note, because ReplaceList can only change an existing
      // one. If the lists database was not loaded, the note's own entries stay.
      uint16_t status = local_->SetValue(gateway.value, gateway.kind, note.get(), gateway.item);
      if (status != 0) {
        KVLOG(3, "Cannot set key %s, error code %d,  fd name: %s", gateway.value, status, gateway.item);
      } else if (state_.lists != nullptr) {
        ReplaceList(local_, gateway.value, state_.lists->GetGreyMailGatewayAddresses());
      }
      // Resumes one row further on; starting at next would store the gateway row again over the
      // replaced entries.
      KvConfigSchema::Store(local_, note.get(), "Local", KV_VARIANT_ALL, next + 1);
    }
  }
  CloudwellServers(local_);
}

// Follows the DocID that LocalSettings stored under the local key to the server documents
// referring to it, and gives each a key named by prefix and DocID. Without that DocID there is
// nothing to search for.
void KvPolicyLoader::CloudwellServers(KvRegKey* local) {
  char ssDocId[255] = {0};
  if (local->GetValue(PRK_LOCAL_SSDOC_ID_STR, ssDocId, KV_REG_TEXT, sizeof(ssDocId), nullptr) != 0) {
    KVLOG(0, "[QRPX] Unable to get SSDOCID in LocalSetting document");
    return;
  }
  std::string formula;
  std::vector<NoteKey> keys;
  if (!KvPolicySearch::Referring(PDB_CLOUDWELL_STR, PDB_REFER_SSDOCID_STR, ssDocId, &formula)) return;
  if (!KvPolicySearch::Run(state_.db, formula, &keys, &state_.failure)) return;
  for (const NoteKey& doc : keys) {
    NoteGuard note;
    if (!note.Open(state_.db, doc.noteId, &state_.failure)) continue;
    char name[100];
    snprintf(name, sizeof(name), "%s%s", PRK_CLOUDWELL_STR, doc.docId.c_str());
    AddFilledKey(local, name, note.get(), "CloudwellServer", KV_VARIANT_ALL);
  }
}

// Builds the manual scan from the first document found, with much the same subkeys as a scheduled
// rule, but directly under the action key and outside any policy.
void KvPolicyLoader::ManualDBScan(KvRegKey* action) {
  KvRegKey* dbscan = nullptr;
  NoteKey first;
  if (!FirstFound(KvPolicySearch::Plain(PDB_MANDBSCAN_STR), action, PRK_MANDBSCAN_STR, &dbscan, &first)) return;
  NoteGuard note;
  if (!note.Open(state_.db, first.noteId, &state_.failure)) return;
  const unsigned d = KV_VARIANT_MANUAL_DBSCAN;
  KvConfigSchema::Store(dbscan, note.get(), "ManualDBScan", d);
  AddFilledKey(dbscan, PRK_DBSCAN_DATABASE_STR, note.get(), "DatabaseIncExc", d);
  VirusScan(dbscan, note.get(), d);
  AddFilledKey(dbscan, PRK_FILTER_SCRIPTSCAN_STR, note.get(), "ScriptScan", d);
  AddFilledKey(dbscan, PRK_FILTER_UNSCANFILE_STR, note.get(), "UnscanFile", d);
  // The filter documents are looked up by this ID. When the stored value is empty or too long to
  // read, the DocID from the search takes its place.
  std::string docId = KvReadText(dbscan, PRK_DOCID_STR);
  if (docId.empty()) docId = first.docId;
  policy_->CreateAttachmentFilterKey(dbscan, note.get(), false);
  policy_->CreateContentFilterKey(dbscan, note.get(), state_.db, docId.c_str(), false);
  policy_->CreateDLPFilterKey(dbscan, note.get(), state_.db, docId.c_str(), false);
  policy_->CreateZQVKey(dbscan, note.get(), state_.lists);
  // Manual, scheduled and mail rules are entered in this list; real-time and update rules are not.
  policy_->m_settingKeys.push_back(dbscan);
  AddFilledKey(dbscan, PRK_NOTIFY_STR, note.get(), "NotifyOwner", d);
}

// Stores the rows one by one instead of through Store, because the manual scan needs another order
// and the engine flags have to be computed partway. The sandbox steps at the end apply to every
// variant but real-time.
void KvPolicyLoader::VirusScan(KvRegKey* parent, NOTEHANDLE note, unsigned variant) {
  KvRegKey* key = AddKey(parent, PRK_FILTER_VIRUSSCAN_STR);
  if (key == nullptr) return;
  const KvSchemaTable* table = KvConfigSchema::Find("VirusScan");
  std::vector<const KvValueSpec*> rows;
  for (size_t i = 0; i < table->count; ++i) {
    if (table->specs[i].variants & variant) rows.push_back(&table->specs[i]);
  }
  if (variant == KV_VARIANT_MANUAL_DBSCAN) {  // the manual scan stores QuillnetEnabled before OleScanEnabled
    auto ole = std::find_if(rows.begin(), rows.end(), [](const KvValueSpec* s) {
      return strcmp(s->value, PRK_FILTER_VIRUSSCAN_OLESCANENABLED_STR) == 0;
    });
    auto quillnet = std::find_if(rows.begin(), rows.end(), [](const KvValueSpec* s) {
      return strcmp(s->value, PRK_FILTER_VIRUSSCAN_QUILLNETENABLE_STR) == 0;
    });
    // Exchanges the two positions and leaves the rows between them alone: Ole, X, Quillnet becomes
    // Quillnet, X, Ole. If either row is missing, the table order stands.
    if (ole != rows.end() && quillnet != rows.end()) std::iter_swap(ole, quillnet);
  }
  // The flags are computed right after the last switch they read is stored.
  const char* flagsAfter = variant == KV_VARIANT_RTDBSCAN    ? PRK_FILTER_VIRUSSCAN_ENABLED_STR
                           : variant == KV_VARIANT_SCHDBSCAN ? PRK_FILTER_ZELK_ZELKENABLE_AGGRESSIVE_MODE_STR
                                                             : PRK_FILTER_ZELK_ZELKSCAN_LEVEL_STR;
  for (const KvValueSpec* spec : rows) {
    key->SetValue(spec->value, spec->kind, note, spec->item);
    // EngineFlags reads its switches back from the key, so calling it before this row is stored
    // would make it see them as empty.
    if (strcmp(spec->value, flagsAfter) == 0) EngineFlags(key, variant);
  }
  if (variant != KV_VARIANT_RTDBSCAN) {
    // The result is not needed here: a database that cannot be opened is already in the load's
    // failure record, which LoadConfig checks at the end.
    policy_->SetTrueFileTypeValue(key, note);
    KvPolicy::SetZelkProberServerStatus(key, state_.db, state_.zelkNoteId);
  }
}

// Marks which engine a rule of this kind uses. A rule with virus scan off changes nothing, and
// flags set by earlier rules stay: an enabled mail rule in aggressive mode followed by one without
// it leaves both mailPLOM and mailNOKSI at 1.
void KvPolicyLoader::EngineFlags(KvRegKey* virusScan, unsigned variant) {
  if (!KvStartsYes(KvReadText(virusScan, PRK_FILTER_VIRUSSCAN_ENABLED_STR))) return;
  // Real-time scanning does not look at the aggressive-mode switch; an enabled rule selects NOKSI.
  if (variant == KV_VARIANT_RTDBSCAN) {
    state_.rtPLOM = 0;
    state_.rtNOKSI = 1;
    return;
  }
  // Only '1' counts here, unlike the enabled switch, which also takes 'Y'. An absent value reads
  // as an empty string, whose element 0 is the terminator, so it means off.
  bool plom = KvReadText(virusScan, PRK_FILTER_ZELK_ZELKENABLE_AGGRESSIVE_MODE_STR)[0] == '1';
  unsigned char& flag = variant == KV_VARIANT_MANUAL_DBSCAN ? (plom ? state_.manualPLOM : state_.manualNOKSI)
                        : variant == KV_VARIANT_SCHDBSCAN   ? (plom ? state_.schPLOM : state_.schNOKSI)
                                                            : (plom ? state_.mailPLOM : state_.mailNOKSI);
  flag = 1;
}

// Chooses one policy for this server, fills the policy key and the settings of each scan kind from
// its note, then adds the rules that refer to it. The inner block closes the policy note before
// the rule documents are read.
void KvPolicyLoader::PolicySection() {
  std::vector<NoteKey> keys;
  if (!KvPolicySearch::Run(state_.db, KvPolicySearch::Plain(PDB_POLICY_STR), &keys, &state_.failure)) return;
  // ChooseByServer takes the first match, so sorting makes the choice follow the key order and not
  // the order in which the search returned the documents.
  std::sort(keys.begin(), keys.end());
  NOTEID id = ChooseByServer(keys, true);
  if (id == 0) return;
  std::string policyDocId;
  {
    NoteGuard note;
    if (!note.Open(state_.db, id, &state_.failure)) return;
    // ChooseByServer gives back a note ID, but rules refer to their policy by DocID, so the
    // matching key is looked up again.
    for (const NoteKey& key : keys) {
      if (key.noteId == id) policyDocId = key.docId;
    }
    const char* policyTable = "Policy";
    // Stops after the policy name so that it can be logged before the rest of the table is stored
    // from next on.
    size_t next = KvConfigSchema::Store(policyKey_, note.get(), policyTable, KV_VARIANT_ALL, 0, PRK_POLICY_NAME_STR);
    char name[127] = {0};
    if (policyKey_->GetValue(PRK_POLICY_NAME_STR, name, KV_REG_TEXT, sizeof(name), nullptr) == 0) {
      KVLOG(3, "Use policy: %s", name);
    }
    KvConfigSchema::Store(policyKey_, note.get(), policyTable, KV_VARIANT_ALL, next);
    KvRegKey* settings = AddKey(policyKey_, PRK_POLICY_SETTING_DOCUMENTS_STR);
    AddFilledKey(settings, PRK_RTDBSCAN_STR, note.get(), "SettingDoc_rtdbscan", KV_VARIANT_ALL);
    AddFilledKey(settings, PRK_SCHDBSCAN_STR, note.get(), "SettingDoc_schdbscan", KV_VARIANT_ALL);
    AddFilledKey(settings, PRK_SCHUPDATE_STR, note.get(), "SettingDoc_schupdate", KV_VARIANT_ALL);
    KvRegKey* mailscan = AddFilledKey(settings, PRK_MAILSCAN_STR, note.get(), "SettingDoc_mailscan", KV_VARIANT_ALL);
    char euq[127] = {0};
    if (mailscan != nullptr &&
        mailscan->GetValue(PRK_MAILSCAN_EUQENABLE_STR, euq, KV_REG_TEXT, sizeof(euq), nullptr) == 0) {
      int enabled = euq[0] == '1' ? 1 : 0;
      // notes.ini is written (and synced) only when the value changes.
      char current[16] = {0};
      // A missing entry counts as a change and is written too. The comparison is with the text "1"
      // or "0", the form in which the integer is stored.
      if (!OSGetEnvironmentString("ZRKQ_EUQ_ENABLED", current, sizeof(current)) ||
          strcmp(current, enabled ? "1" : "0") != 0) {
        OSSetEnvironmentInt("ZRKQ_EUQ_ENABLED", enabled);
      }
    }
    policy_->CreateZQVKey(mailscan, note.get(), state_.lists);
    KvRegKey* antiSpam = AddFilledKey(mailscan, PRK_FILTER_ANTISPAM_STR, note.get(), "AntiSpam", KV_VARIANT_ALL);
    if (antiSpam != nullptr && state_.lists != nullptr) {
      // The list is replaced only when its switch is on; otherwise the entries stored from the
      // policy note remain. The block list below follows the same rule.
      if (KvStartsYes(KvReadText(antiSpam, PRK_FILTER_ANTISPAM_APPROVELISTENABLED_STR))) {
        ReplaceList(antiSpam, PRK_FILTER_ANTISPAM_APPROVELIST_STR, state_.lists->GetAntiSpamApprovedSenders());
      }
      if (KvStartsYes(KvReadText(antiSpam, PRK_FILTER_ANTISPAM_BLOCKLISTENABLED_STR))) {
        ReplaceList(antiSpam, PRK_FILTER_ANTISPAM_BLOCKLIST_STR, state_.lists->GetAntiSpamBlockedSenders());
      }
    }
  }
  uint32_t mask = policy_->m_loadMask;
  // The rule sections run after the settings keys exist, since RuleSection looks up its kind's key
  // and does not create it. The real-time bit also governs the mail rules.
  if (mask & KV_LOAD_REALTIME) RuleSection(PDB_RTDBSCAN_STR, PRK_RTDBSCAN_STR, policyDocId.c_str());
  if (mask & KV_LOAD_SCHEDULED_DBSCAN) RuleSection(PDB_SCHDBSCAN_STR, PRK_SCHDBSCAN_STR, policyDocId.c_str());
  if (mask & KV_LOAD_SCHEDULED_UPDATE) RuleSection(PDB_SCHUPDATE_STR, PRK_SCHUPDATE_STR, policyDocId.c_str());
  if (mask & KV_LOAD_REALTIME) RuleSection(PDB_MAILSCAN_STR, PRK_MAILSCAN_STR, policyDocId.c_str());
}

// Finds the documents of one form that refer to the policy and builds a rule key for each under
// the settings key of that kind. If that key is missing, the section is left out.
void KvPolicyLoader::RuleSection(const char* form, const char* kindName, const char* policyDocId) {
  std::string formula;
  std::vector<NoteKey> keys;
  if (!KvPolicySearch::Referring(form, PDB_REFPOLICY, policyDocId, &formula)) return;
  if (!KvPolicySearch::Run(state_.db, formula, &keys, &state_.failure)) return;
  KvRegKey* kindKey = nullptr;
  std::string path = std::string(PRK_POLICY_SETTING_DOCUMENTS_STR) + "/" + kindName;
  if (policyKey_->GetSubkey(path.c_str(), &kindKey) != 0) return;
  for (const NoteKey& doc : keys) {
    NoteGuard note;
    if (!note.Open(state_.db, doc.noteId, &state_.failure)) continue;
    char name[100];
    snprintf(name, sizeof(name), "%s%s", PRK_MAILSCAN_DOCUMENTS_STR, doc.docId.c_str());
    KvRegKey* rule = AddKey(kindKey, name);
    if (rule == nullptr) {  // a second document with the same DocID: the first one stays
      KVLOG(3, "Skipping a second %s document with DocID %s", form, doc.docId.c_str());
      continue;
    }
    BuildRule(kindName, rule, note.get(), doc.docId.c_str());
  }
}

// Fills one rule key; the kind decides which subkeys it gets. Common rows come first, then those
// of the kind. Real-time rules get no content or DLP filter, update rules get no subkeys at all,
// and the last branch serves mail.
void KvPolicyLoader::BuildRule(const char* kindName, KvRegKey* rule, NOTEHANDLE note, const char* docId) {
  bool mail = strcmp(kindName, PRK_MAILSCAN_STR) == 0;
  // Split after the enabled switch so that a mail rule's stop switch is stored right behind it,
  // before the other common rows.
  size_t next = KvConfigSchema::Store(rule, note, "RuleCommon", KV_VARIANT_ALL, 0, PRK_RULE_ENABLED_STR);
  if (mail) rule->SetValue(PRK_RULE_STOP_STR, KV_REG_TEXT, note, PDB_RULE_STOP_STR);
  KvConfigSchema::Store(rule, note, "RuleCommon", KV_VARIANT_ALL, next);
  if (strcmp(kindName, PRK_RTDBSCAN_STR) == 0) {
    const unsigned r = KV_VARIANT_RTDBSCAN;
    AddFilledKey(rule, PRK_DBSCAN_DATABASE_STR, note, "DatabaseRT", r);
    VirusScan(rule, note, r);
    AddFilledKey(rule, PRK_FILTER_SCRIPTSCAN_STR, note, "ScriptScan", r);
    AddFilledKey(rule, PRK_FILTER_UNSCANFILE_STR, note, "UnscanFile", r);
    policy_->CreateAttachmentFilterKey(rule, note, false);
    AddFilledKey(rule, PRK_NOTIFY_STR, note, "NotifyOwner", r);
    AddFilledKey(rule, PRK_TIMESCOPE_STR, note, "TimeScope", r);
  } else if (strcmp(kindName, PRK_SCHDBSCAN_STR) == 0) {
    const unsigned s = KV_VARIANT_SCHDBSCAN;
    KvConfigSchema::Store(rule, note, "SchDBScanRule", s);
    AddFilledKey(rule, PRK_DBSCAN_DATABASE_STR, note, "DatabaseIncExc", s);
    VirusScan(rule, note, s);
    AddFilledKey(rule, PRK_FILTER_SCRIPTSCAN_STR, note, "ScriptScan", s);
    AddFilledKey(rule, PRK_FILTER_UNSCANFILE_STR, note, "UnscanFile", s);
    policy_->CreateAttachmentFilterKey(rule, note, false);
    policy_->CreateContentFilterKey(rule, note, state_.db, docId, false);
    policy_->CreateDLPFilterKey(rule, note, state_.db, docId, false);
    policy_->CreateZQVKey(rule, note, state_.lists);
    policy_->m_settingKeys.push_back(rule);
    AddFilledKey(rule, PRK_NOTIFY_STR, note, "NotifyOwner", s);
  } else if (strcmp(kindName, PRK_SCHUPDATE_STR) == 0) {
    KvConfigSchema::Store(rule, note, "SchUpdateRule", KV_VARIANT_ALL);
  } else {
    const unsigned m = KV_VARIANT_MAIL;
    KvConfigSchema::Store(rule, note, "MailRule", m);
    VirusScan(rule, note, m);
    AddFilledKey(rule, PRK_FILTER_UNSCANFILE_STR, note, "UnscanFile", m);
    AddFilledKey(rule, PRK_FILTER_SCRIPTSCAN_STR, note, "ScriptScan", m);
    AddFilledKey(rule, PRK_FILTER_MESSAGE_STR, note, "Message", m);
    policy_->CreateAttachmentFilterKey(rule, note, true);
    policy_->CreateContentFilterKey(rule, note, state_.db, docId, true);
    policy_->CreateDLPFilterKey(rule, note, state_.db, docId, true);
    policy_->m_settingKeys.push_back(rule);
    AddFilledKey(rule, PRK_NOTIFY_STR, note, "NotifyMail", m);
    AddFilledKey(rule, PRK_MAILSCAN_REDIRECT_STR, note, "Redirect", m);
    AddFilledKey(rule, PRK_MAILSCAN_DISCLAIMER_STR, note, "Disclaimer", m);
    AddFilledKey(rule, PRK_TIMESCOPE_STR, note, "TimeScope", m);
    KvRegKey* grey = AddFilledKey(rule, PRK_FILTER_GREYMAIL_STR, note, "GreyMail", m);
    // One mail rule with graymail switched on is enough; later rules do not reset the flag.
    if (grey != nullptr && KvStartsYes(KvReadText(grey, PRK_FILTER_GREYMAIL_ENABLE_STR))) state_.greyMail = 1;
  }
}

// Gathers everything in a local state and in the tree under root, and publishes flags and texts
// only if no read failed. On a read failure it returns KV_REG_ERR_READ_ITEM, the published values
// stay as they were, and the caller must not use the partly filled tree.
uint16_t KvPolicy::LoadConfig(KvRegKey* root, KvMemNAB* nab) {
  KVLOG(3, "Enter LoadConfig");
  LoadState state;
  std::unique_ptr<KvWhitList> lists;
  try {
    // If the constructor throws, lists stays null and the load goes on; the steps that replace
    // list entries test for this. Read errors it meets can go into the same failure record as
    // those of the other databases.
    lists.reset(new KvWhitList(&state.failure));
  } catch (const std::exception& error) {
    KVLOG(3, "Loading database zrlists.nsf failed: %s", error.what());
  }
  state.nab = nab;
  state.lists = lists.get();
  STATUS opened = NSFDbOpen(m_dbPath, &state.db);
  if (opened != NOERROR) {
    KVLOG(3, "Cannot open the configuration database %s", m_dbPath);
    state.db = NULLHANDLE;
    state.failure.Note(m_dbPath, opened);
  } else {
    // ChooseByServer and the tagged search compare against this name, so it must be set before
    // Run.
    SECKFMGetUserName(state.serverName);
    // Set just for the duration of Run: through it the filter methods share the types database and
    // the failure record. It is cleared afterwards because state ends with this call.
    m_load = &state;
    KvPolicyLoader(this, root).Run();
    m_load = nullptr;
  }
  lists.reset();  // what the lists database gave is in the tree now
  // The shared handle is closed here and not by TypesDb, whose objects close only a handle of
  // their own.
  if (state.types != NULLHANDLE) NSFDbClose(state.types);
  if (state.db != NULLHANDLE) NSFDbClose(state.db);
  // Checked once at the end, since steps that cannot read a document go on and leave just the
  // record behind.
  if (state.failure.Failed()) {
    // Rules, filters or lists would be missing: no scan may run on this
    // tree as if it were the policy.
    KvPolicyReadError::Report(state.failure.database.c_str(), state.failure.status);
    return KV_REG_ERR_READ_ITEM;
  }
  // Only a load of the real-time scan's whole policy says the policy reads
  // again (the monitor's own small loads read less).
  if (m_loadMask & KV_LOAD_REALTIME) KvPolicyReadError::Clear();

  // Publish what this load computed besides the tree.
  MailScanPLOMEnabled = state.mailPLOM;
  MailScanNOKSIEnabled = state.mailNOKSI;
  RealTimeDBScanPLOMEnabled = state.rtPLOM;
  RealTimeDBScanNOKSIEnabled = state.rtNOKSI;
  ManualDBScanPLOMEnabled = state.manualPLOM;
  ManualDBScanNOKSIEnabled = state.manualNOKSI;
  ScheduleDBScanPLOMEnabled = state.schPLOM;
  ScheduleDBScanNOKSIEnabled = state.schNOKSI;
  bGreyMailEnabled = state.greyMail;
  {
    // Both texts change under one lock, so a reader holding it cannot see the prefix of one load
    // with the content of another.
    std::lock_guard<std::mutex> guard(s_textLock);
    if (state.havePrefix) s_replacedFileNamePrefix = state.prefix;
    if (state.haveContent) s_replacedFileContent = state.content;
  }
  KVLOG(3, "Leave LoadConfig");
  return 0;
}
