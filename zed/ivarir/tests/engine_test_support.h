// Helpers of the policy engine tests: a builder of policy collections (the
// rows the XML conversion would write), a temporary folder, a log capture
// and a scripted condition matcher.
#ifndef KVDLPPE_ENGINE_TEST_SUPPORT_H
#define KVDLPPE_ENGINE_TEST_SUPPORT_H

#include <cstdlib>
#include <stdlib.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kvdlppd/KVDLPPDCollection.h"
#include "kvdlppe/KVDLPPESearcherInterfaces.h"
#include "qfbasic/QFFileOperation.h"
#include "../../../dlp/foundation/runtime/tests/module_log_capture.h"

namespace enginetest {

// Keyword-condition codes of the builder's enumeration rows.
enum { KW_ANY = 1, KW_ALL = 2, KW_DISTANCE = 3, KW_THRESHOLD = 4 };
// Building-block kinds of the builder.
enum BlockKind { KEYWORDS, ENTITY, FINGERPRINT, FILE_ATTR };

// The kind decides which asset column of the building-block row receives assetId, so the same
// number may be used for a keyword list and an entity without clashing.
struct Block {
  int op;  // 0 NONE, 1 AND, 2 OR, 3 EXCEPT
  BlockKind kind;
  long long assetId;
  int hitNo = 1;
  int matchType = 1;  // fingerprint: 1 Low, 2 Medium, 3 High
};

// Becomes a child row in the same table as its parent template, so its id must differ from the ids
// of all templates, top-level ones included.
struct SubTemplate {
  long long id;
  std::string name;
  int op;  // operator attaching the sub-template to its template
  std::vector<Block> blocks;
};

// Each method appends rows to c and returns the builder, so calls can be chained. Nothing checks
// ids: a repeated id adds a second row, and a reference to an absent asset or template is stored
// as given.
class PolicyBuilder {
 public:
  kvdlppd::KVDLPPDCollection c;

  PolicyBuilder() {
    const char* conditions[] = {"Any", "All", "Distance", "Threshold"};
    // Id and code both start at 1 so that they agree with the KW_ constants: "Distance" at index 2
    // gets 3, which is KW_DISTANCE.
    for (int i = 0; i < 4; ++i) {
      kvdlppd::QF_KEYWORD_CONDITION_ENUM row;
      row.id = i + 1;
      row.code = i + 1;
      row.name = conditions[i];
      c.qf_keyword_condition_enum_cllctn.push_back(row);
    }
    const char* levels[] = {"Low", "Medium", "High"};
    for (int i = 0; i < 3; ++i) {
      kvdlppd::QF_SI_MATCH_TYPE_ENUM row;
      row.id = i + 1;
      row.code = i + 1;
      row.name = levels[i];
      c.qf_si_match_type_enum_cllctn.push_back(row);
    }
    // The single activity row; rule() refers to it by the number 1.
    kvdlppd::QF_SV_ACTIVITY_ENUM smtp;
    smtp.id = 1;
    smtp.code = 1;
    smtp.name = "SMTP";
    c.qf_sv_activity_enum_cllctn.push_back(smtp);
    const char* units[] = {"BYTE", "KB", "MB", "GB"};
    // Unlike the other enumerations, the code here starts at 0 while the id starts at 1: "KB" has
    // id 2 and code 1.
    for (int i = 0; i < 4; ++i) {
      kvdlppd::QF_FILE_META_SIZE_UNIT_ENUM row;
      row.id = i + 1;
      row.code = i;
      row.name = units[i];
      c.qf_file_meta_size_unit_enum_cllctn.push_back(row);
    }
  }

  PolicyBuilder& keywordList(long long id, const std::string& name, const std::vector<std::string>& words,
                             int keyCondition = KW_ANY, int restriction = 0, int score = 1) {
    kvdlppd::QF_SI_CONTENT_CAT cat;
    cat.id = id;
    cat.name = name;
    cat.key_condition = keyCondition;
    cat.restriction_value = restriction;
    c.qf_si_content_cat_cllctn.push_back(cat);
    for (size_t i = 0; i < words.size(); ++i) {
      kvdlppd::QF_SI_CONTENT_CAT_KEYWORD kw;
      // Keyword ids are derived from the list id: the third word of list 7 gets 7002. They stay
      // unique only up to 1000 words a list, as word index 1000 of list 7 would get 8000, the
      // first id of list 8.
      kw.id = id * 1000 + static_cast<long long>(i);
      kw.qf_si_content_cat_id = id;
      kw.name = words[i];
      kw.score = score;
      c.qf_si_content_cat_keyword_cllctn.push_back(kw);
    }
    return *this;
  }

  PolicyBuilder& entity(long long id, const std::string& name, const std::string& pattern, int validator = 0) {
    kvdlppd::QF_SI_ENTITY row;
    row.id = id;
    row.name = name;
    row.pattern = pattern;
    row.entity_type = 0;
    row.validator = validator;
    c.qf_si_entity_cllctn.push_back(row);
    return *this;
  }

  // Writes a definition and one extension row that share the id. The patterns go into other_ext as
  // a single string, unsplit.
  PolicyBuilder& fileAttr(long long id, const std::string& name, const std::string& patterns, bool except = false) {
    kvdlppd::QF_FILE_META_DEF def;
    def.id = id;
    def.name = name;
    c.qf_file_meta_def_cllctn.push_back(def);
    kvdlppd::QF_FILE_META_EXT ext;
    ext.id = id;
    ext.file_meta_id = id;
    ext.other_ext = patterns;
    ext.except_flag = except;
    c.qf_file_meta_ext_cllctn.push_back(ext);
    return *this;
  }

  // Adds only the size row, linked by defId; the definition itself comes from fileAttr() with the
  // same id. The row reuses defId as its own id, so call this once per definition.
  PolicyBuilder& fileSize(long long defId, int minSize, int minUnit, int maxSize, int maxUnit) {
    kvdlppd::QF_FILE_META_SIZE size;
    size.id = defId;
    size.file_meta_id = defId;
    size.min_size = minSize;
    size.min_unit = minUnit;
    size.max_size = maxSize;
    size.max_unit = maxUnit;
    c.qf_file_meta_size_cllctn.push_back(size);
    return *this;
  }

  // Builds two levels: a top row with parent -1, then one child row per sub-template pointing to
  // topId. Building blocks hang on the children, never on the top row, so an empty subs leaves a
  // template without conditions.
  PolicyBuilder& templ(long long topId, const std::string& name, const std::vector<SubTemplate>& subs) {
    kvdlppd::QF_SI_COND_TEMPLATE top;
    top.id = topId;
    top.name = name;
    top.op_type = 0;
    top.parent_qf_si_template_id = -1;
    c.qf_si_cond_template_cllctn.push_back(top);
    for (const SubTemplate& sub : subs) {
      kvdlppd::QF_SI_COND_TEMPLATE child;
      child.id = sub.id;
      child.name = sub.name;
      child.op_type = sub.op;
      child.parent_qf_si_template_id = topId;
      c.qf_si_cond_template_cllctn.push_back(child);
      for (const Block& b : sub.blocks) {
        kvdlppd::QF_SI_COND_TEMPLATE_BUILDING_BLOCK row;
        // The counter runs on across templ() calls, so block ids stay unique in the whole
        // collection.
        row.id = ++blockId;
        row.qf_si_template_id = sub.id;
        row.op_type = b.op;
        row.hit_no = b.hitNo;
        row.si_match_type = b.matchType;
        // One of the four asset columns gets the id and the others get 0: an ENTITY block with
        // assetId 42 gives entity 42 and 0 for keyword, fingerprint and meta data. Asset ids must
        // therefore be non-zero to be told from an unused column.
        row.qf_si_keyword_id = b.kind == KEYWORDS ? b.assetId : 0;
        row.qf_si_entity_id = b.kind == ENTITY ? b.assetId : 0;
        row.qf_si_fingerprint_id = b.kind == FINGERPRINT ? b.assetId : 0;
        row.qf_si_meta_data_id = b.kind == FILE_ATTR ? b.assetId : 0;
        c.qf_si_cond_template_building_block_cllctn.push_back(row);
      }
    }
    return *this;
  }

  // Links the rule to its templates through one condition row each, in the given order, and to the
  // SMTP activity. The templates are the top ids passed to templ().
  PolicyBuilder& rule(long long id, const std::string& name, int order, const std::vector<long long>& templates,
                      bool anyTarget = true) {
    kvdlppd::QF_SP_POLICY_HIS row;
    row.id = id;
    row.name = name;
    row.order_no = order;
    row.any_target = anyTarget;
    c.qf_sp_policy_his_cllctn.push_back(row);
    for (long long t : templates) {
      kvdlppd::QF_SP_CONDITION_HIS cond;
      cond.id = ++conditionId;
      cond.qf_sp_id = id;
      cond.qf_si_template_id = t;
      c.qf_sp_condition_his_cllctn.push_back(cond);
    }
    kvdlppd::QF_SP_ACTIVITY_HIS activity;
    activity.id = id;
    activity.qf_sp_id = id;
    activity.sv_activity = 1;
    c.qf_sp_activity_his_cllctn.push_back(activity);
    return *this;
  }

 private:
  long long blockId = 0;
  long long conditionId = 0;
};

// A unique folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    const char* base = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kvdlppe-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy;
    // afterwards the buffer holds the real folder name.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // A test without its folder would write beside the root: stop it here.
    if (mkdtemp(buffer.data()) == nullptr) {
      std::perror(("mkdtemp " + pattern).c_str());
      std::abort();
    }
    dir = buffer.data();
  }
  ~TempDir() {
    if (!dir.empty()) qfbasic::QFFileOperation::remove(dir);
  }
  // Only joins the names; no file is created.
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // A policy store file: SQLite with an empty name-value table.
  std::string newStore(const std::string& name) const {
    std::string file = path(name);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK)
      sqlite3_exec(db, "CREATE TABLE tab_nv_map(name BLOB, value BLOB);", nullptr, nullptr, nullptr);
    // Also runs after a failed open, because SQLite usually hands out a handle even then; closing
    // a null handle does nothing.
    sqlite3_close(db);
    return file;
  }

 private:
  std::string dir;
};

using LogCapture = qfbasictest::ModuleLogCapture;

// A condition matcher answering from tables set by the test.
class ScriptedSEKSearcher : public kvdlppe::KVDLPPESEKSearcher {
 public:
  // One table serves all three keyword methods. An id the test did not set yields a
  // default-constructed result, and the call still returns true.
  std::map<long long, kvdlppe::_KVDLPPESEKMatchAllDistKeywordResult> keywords;
  std::map<long long, size_t> entityCounts;
  kvdlppe::_KVDLPPESignatureSearchResult signatures;
  // Makes every match method return false before it touches its outputs; validate() still returns
  // true.
  bool fail = false;

  bool validate() const override { return true; }
  bool matchAnyKeyword(kvdlppe::_KVDLPPESEKMatchAnyKeywordResult& r, long long id) override {
    if (fail) return false;
    r = keywords[id];
    return true;
  }
  bool matchAllKeyword(kvdlppe::_KVDLPPESEKMatchAllKeywordResult& r, long long id) override {
    if (fail) return false;
    r = keywords[id];
    return true;
  }
  // The distance argument is ignored: the scripted result is returned whatever distance the caller
  // asks for.
  bool matchAllDistKeyword(kvdlppe::_KVDLPPESEKMatchAllDistKeywordResult& r, size_t, long long id) override {
    if (fail) return false;
    r = keywords[id];
    return true;
  }
  // Only the count is scripted. Any non-zero count reports the same single position, 10 mapped to
  // 4, so a count of 3 still adds one entry; with zero, first and positions are left as the caller
  // passed them.
  bool matchEntity(size_t& count, long long id, size_t& first, std::map<size_t, size_t>& positions) override {
    if (fail) return false;
    count = entityCounts[id];
    if (count) {
      first = 10;
      positions[10] = 4;
    }
    return true;
  }
  // Gives the same signatures for any value of the integer argument.
  bool matchSignature(kvdlppe::_KVDLPPESignatureSearchResult& r, int) override {
    if (fail) return false;
    r = signatures;
    return true;
  }
};

}  // namespace enginetest

#endif  // KVDLPPE_ENGINE_TEST_SUPPORT_H
