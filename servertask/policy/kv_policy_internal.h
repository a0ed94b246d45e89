// kv_policy_internal.h - what the configuration loader's files share: the
// document search with its note collector, the selection formulas, the
// state of one load and small readers of values just stored.
#ifndef SERVERTASK_POLICY_KV_POLICY_INTERNAL_H
#define SERVERTASK_POLICY_KV_POLICY_INTERNAL_H

#include <map>
#include <string>
#include <vector>

#include "KvPolicy.h"
#include "notes/global.h"

class KvWhitList;

// The first failure to read one of the databases a load reads (a search
// or a note that the database cannot give back): the load then fails as a
// whole, since a policy with documents missing would scan with rules gone.
struct KvReadFailure {
  STATUS status = NOERROR;
  std::string database;
  void Note(const char* path, STATUS error) {
    if (status != NOERROR || error == NOERROR) return;
    status = error;
    database = path != nullptr ? path : "";
  }
  bool Failed() const { return status != NOERROR; }
};

struct KvPolicy::LoadState {
  DBHANDLE db = NULLHANDLE;
  KvMemNAB* nab = nullptr;
  KvWhitList* lists = nullptr;
  char serverName[256] = {0};
  NOTEID zelkNoteId = 0;
  DBHANDLE types = NULLHANDLE;  // zrn/zrftypes.nsf, opened at its first use
  bool typesTried = false;
  // Engine-use flags of this load, published when it ends.
  unsigned char mailPLOM = 0, mailNOKSI = 0, rtPLOM = 0, rtNOKSI = 0, manualPLOM = 0, manualNOKSI = 0, schPLOM = 0,
                schNOKSI = 0, greyMail = 0;
  // Documents of a form with their reference item's entries, collected once
  // per load (key: form and item).
  struct Referrer {
    NoteKey key;
    std::vector<std::string> references;
  };
  std::map<std::string, std::vector<Referrer>> referrers;
  bool havePrefix = false, haveContent = false;
  std::string prefix, content;
  KvReadFailure failure;
};

class KvPolicySearch {
 public:
  // Compiles the formula and collects the main documents it selects, in
  // search order. False when the formula does not compile (the caller then
  // skips what depends on it) or when the database cannot be read (the
  // search or a selected note fails): that status goes into failure, under
  // the database's path.
  static bool Run(DBHANDLE db, const std::string& formula, std::vector<NoteKey>* keys,
                  KvReadFailure* failure = nullptr);
  // Opens a note a search found; a failure goes into failure.
  static bool OpenNote(DBHANDLE db, NOTEID id, NOTEHANDLE* note, KvReadFailure* failure);
  // Form="X"
  static std::string Plain(const char* form);
  // Form="X" & ServerTag="server"
  static std::string Tagged(const char* form, const char* item, const char* server);
  // Form="X" & @@71@@(item;"docId"); false (and a log line) when the DocID
  // could change what the formula means.
  static bool Referring(const char* form, const char* item, const char* docId, std::string* formula);
  // Form="Group" & Groupnumber=n; false (and a log line) unless the entry is
  // an integer.
  static bool GroupNumber(const char* entry, std::string* formula);
};

// A text value of a key (empty when absent or longer than size - 1).
std::string KvReadText(const KvRegKey* key, const char* name, uint32_t size = 1024);
bool KvStartsYes(const std::string& text);  // first character 'Y' or '1'

#endif  // SERVERTASK_POLICY_KV_POLICY_INTERNAL_H
