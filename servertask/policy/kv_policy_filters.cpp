// kv_policy_filters.cpp - the "Attachment", "ContentFilter" and "DLPFilter"
// keys of a rule, with the content-filter, expression and DLP-filter
// documents that refer to it, and the true-file-type groups of the sandbox.
#include <stdlib.h>
#include <string.h>

#include <set>

#include "KvCommonUtil.h"
#include "KvConfigSchema.h"
#include "KvPolicy.h"
#include "KvText.h"
#include "StringPool.h"
#include "kv_policy_internal.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

namespace {

// Owns one open note and closes it when the scope ends, so the continue statements in the loops
// below cannot leave a note open. Copying is deleted because two holders would close the same
// handle twice.
class NoteHolder {
 public:
  explicit NoteHolder(NOTEHANDLE note = NULLHANDLE) : note_(note) {}
  ~NoteHolder() {
    if (note_ != NULLHANDLE) NSFNoteClose(note_);
  }
  NoteHolder(const NoteHolder&) = delete;
  NoteHolder& operator=(const NoteHolder&) = delete;
  // Address for an open call to fill. A holder keeps a single handle, so the loops declare a fresh
  // one per document.
  NOTEHANDLE* out() { return &note_; }
  NOTEHANDLE get() const { return note_; }

 private:
  NOTEHANDLE note_;
};

// The true-file-type database: within a load the load's own handle (opened
// at the first use, closed when the load ends), else a handle of its own.
class TypesDb {
 public:
  explicit TypesDb(KvPolicy::LoadState* load) : load_(load) {}
  ~TypesDb() {
    if (own_ != NULLHANDLE) NSFDbClose(own_);
  }
  TypesDb(const TypesDb&) = delete;
  TypesDb& operator=(const TypesDb&) = delete;
  // Within a load the first call marks the attempt before opening; later calls, even from other
  // TypesDb objects, reuse the shared handle or the earlier failure without opening again. Without
  // a load each object opens its own handle, so Open is to be called once per object, or the
  // earlier handle is lost.
  bool Open() {
    char path[256];
    snprintf(path, sizeof(path), "%s", KV_FILE_TYPE_DB_Name);
    if (load_ == nullptr) return NSFDbOpen(path, &own_) == NOERROR;
    if (!load_->typesTried) {
      load_->typesTried = true;
      STATUS status = NSFDbOpen(path, &load_->types);
      if (status != NOERROR) {
        load_->types = NULLHANDLE;
        load_->failure.Note(path, status);  // the rules' file-type groups would be empty
      }
    }
    return load_->types != NULLHANDLE;
  }
  DBHANDLE get() const { return load_ != nullptr ? load_->types : own_; }
  KvReadFailure* failure() const { return load_ != nullptr ? &load_->failure : nullptr; }

 private:
  KvPolicy::LoadState* load_;
  DBHANDLE own_ = NULLHANDLE;
};

// Real-time, scheduled and manual scans all pass false, so their filter keys take the scheduled
// scan's variant of the schema rows.
unsigned VariantOf(bool mailRule) { return mailRule ? KV_VARIANT_MAIL : KV_VARIANT_SCHDBSCAN; }

// Returns null when the key cannot be created, which is how callers notice a second document with
// a DocID already stored. The parent must not be null.
KvRegKey* NewKey(KvRegKey* parent, const char* name) {
  KvRegKey* key = nullptr;
  return parent->CreateKey(name, &key) == 0 ? key : nullptr;
}

// On failure entries is left as it was, so a caller that ignores the result goes on with its own,
// still empty vector.
bool ReadTextList(NOTEHANDLE note, const char* item, std::vector<std::string>* entries) {
  KvTextList list;
  if (list.Initialize(note, item, 0) != 0) return false;
  *entries = list.GetEntries();
  return true;
}

// Names of the true-file-type group values by list position.
const char* AttachmentGroupName(size_t position) {
  // Positions count from 0 and names from 1: position 0 gives GROUP1, position 8 gives GROUP9.
  // Positions without a case take the GROUP6 name.
  switch (position) {
    case 0:
      return PRK_FILTER_ATTACHMENT_ATTTYPEGROUP1_STR;
    case 1:
      return PRK_FILTER_ATTACHMENT_ATTTYPEGROUP2_STR;
    case 2:
      return PRK_FILTER_ATTACHMENT_ATTTYPEGROUP3_STR;
    case 3:
      return PRK_FILTER_ATTACHMENT_ATTTYPEGROUP4_STR;
    case 4:
      return PRK_FILTER_ATTACHMENT_ATTTYPEGROUP5_STR;
    case 8:
      return PRK_FILTER_ATTACHMENT_ATTTYPEGROUP9_STR;
    default:
      return PRK_FILTER_ATTACHMENT_ATTTYPEGROUP6_STR;
  }
}

// Numbers without a case, such as 0, 7 and 8, give null, and SetTrueFileTypeValue skips such a
// group.
const char* SandboxGroupName(long number) {
  switch (number) {
    case 1:
      return PRK_FILTER_ZELK_ATTTYPEGROUP1_STR;
    case 2:
      return PRK_FILTER_ZELK_ATTTYPEGROUP2_STR;
    case 3:
      return PRK_FILTER_ZELK_ATTTYPEGROUP3_STR;
    case 4:
      return PRK_FILTER_ZELK_ATTTYPEGROUP4_STR;
    case 5:
      return PRK_FILTER_ZELK_ATTTYPEGROUP5_STR;
    case 6:
      return PRK_FILTER_ZELK_ATTTYPEGROUP6_STR;
    case 9:
      return PRK_FILTER_ZELK_ATTTYPEGROUP9_STR;
    default:
      return nullptr;
  }
}

}  // namespace

// Fills the key in two stages: the schema rows from the rule note, then one file-type list per
// group entry, read from the group's document in the true-file-type database. The result is 0
// whatever happens; read errors reach the load through its failure record.
int KvPolicy::CreateAttachmentFilterKey(KvRegKey* ruleKey, NOTEHANDLE ruleNote, bool mailRule) {
  KVLOG(3, "Enter CreateAttachmentFilterKey");
  KvRegKey* key = NewKey(ruleKey, PRK_FILTER_ATTACHMENT_STR);
  std::vector<std::string> groups;
  TypesDb types(m_load);
  if (key != nullptr) {
    KvConfigSchema::Store(key, ruleNote, "Attachment", VariantOf(mailRule));
    if (ReadTextList(ruleNote, PDB_FILTER_ATTACHMENT_ATTTYPEGROUPNUMBER_STR, &groups) && types.Open()) {
      // The index, not the group number, picks the value name, and a skipped entry does not shift
      // the rest. With entries "2", "x", "4", group 2 is stored under the GROUP1 name, "x" leaves
      // GROUP2 unset, and group 4 goes under GROUP3.
      for (size_t i = 0; i < groups.size(); ++i) {
        std::string formula;
        std::vector<NoteKey> found;
        if (!KvPolicySearch::GroupNumber(groups[i].c_str(), &formula)) continue;
        if (!KvPolicySearch::Run(types.get(), formula, &found, types.failure()) || found.empty()) continue;
        NoteHolder group;
        if (!KvPolicySearch::OpenNote(types.get(), found.front().noteId, group.out(), types.failure())) continue;
        key->SetValue(AttachmentGroupName(i), KV_REG_TEXTLIST, group.get(), PDB_FILETYPELIST_STR);
      }
    }
  }
  KVLOG(3, "Leave CreateAttachmentFilterKey");
  return 0;
}

// Builds two levels: the filter documents whose reference item names the rule, and below each the
// expression documents that refer to that filter. Outside a load m_load is null, and a note that
// cannot be opened is skipped without being recorded.
int KvPolicy::CreateContentFilterKey(KvRegKey* ruleKey, NOTEHANDLE ruleNote, DBHANDLE db, const char* ruleDocId,
                                     bool mailRule) {
  KVLOG(3, "Enter CreateContentFilterKey");
  KvRegKey* key = NewKey(ruleKey, PRK_FILTER_CONTENT_STR);
  std::vector<NoteKey> filters;
  if (key != nullptr) {
    KvConfigSchema::Store(key, ruleNote, "ContentFilter", VariantOf(mailRule));
    if (FindReferring(db, PDB_CONTENT_STR, PDB_REFFILTER, ruleDocId, &filters)) {
      for (const NoteKey& filter : filters) {
        // Declared outside the block because the expressions need the key after the filter's note
        // is closed.
        KvRegKey* filterKey = nullptr;
        {
          NoteHolder note;
          if (!KvPolicySearch::OpenNote(db, filter.noteId, note.out(), m_load != nullptr ? &m_load->failure : nullptr)) continue;
          char name[100];
          snprintf(name, sizeof(name), "%s%s", PRK_CONTENT_DOCUMENTS_STR, filter.docId.c_str());
          filterKey = NewKey(key, name);
          if (filterKey == nullptr) continue;  // the first document of that DocID stays
          KvConfigSchema::Store(filterKey, note.get(), "ContentFilterDoc", KV_VARIANT_ALL);
        }
        std::vector<NoteKey> expressions;
        if (!FindReferring(db, PDB_EXPRESSION_STR, PDB_REFCONTENT, filter.docId.c_str(), &expressions)) {
          continue;
        }
        for (const NoteKey& expression : expressions) {
          NoteHolder note;
          if (!KvPolicySearch::OpenNote(db, expression.noteId, note.out(), m_load != nullptr ? &m_load->failure : nullptr)) continue;
          char name[100];
          snprintf(name, sizeof(name), "%s%s", PRK_EXPRESSION_DOCUMENTS_STR, expression.docId.c_str());
          KvRegKey* expressionKey = NewKey(filterKey, name);
          if (expressionKey != nullptr) {
            KvConfigSchema::Store(expressionKey, note.get(), "ExpressionDoc", KV_VARIANT_ALL);
          }
        }
      }
    }
  }
  KVLOG(3, "Leave CreateContentFilterKey");
  return 0;
}

// Creates filter keys as the content filter does, then below each a key per active entry, filled
// from the document the entry points to. The names of that document's templates are joined on the
// entry's key.
int KvPolicy::CreateDLPFilterKey(KvRegKey* ruleKey, NOTEHANDLE ruleNote, DBHANDLE db, const char* ruleDocId,
                                 bool mailRule) {
  KVLOG(3, "Enter CreateDLPFilterKey");
  KvRegKey* key = NewKey(ruleKey, PRK_FILTER_DLP_STR);
  std::vector<NoteKey> filters;
  if (key != nullptr) {
    KvConfigSchema::Store(key, ruleNote, "DLPFilter", VariantOf(mailRule));
    if (FindReferring(db, PDB_DLP_FILTER_FORM_STR, PDB_REFFILTER, ruleDocId, &filters)) {
      for (const NoteKey& filter : filters) {
        NoteHolder note;
        if (!KvPolicySearch::OpenNote(db, filter.noteId, note.out(), m_load != nullptr ? &m_load->failure : nullptr)) continue;
        char name[100];
        snprintf(name, sizeof(name), "%s%s", PRK_CONTENT_DOCUMENTS_STR, filter.docId.c_str());
        KvRegKey* filterKey = NewKey(key, name);
        if (filterKey == nullptr) continue;
        KvConfigSchema::Store(filterKey, note.get(), "DLPFilterDoc", KV_VARIANT_ALL);
        std::vector<std::string> active;
        ReadTextList(note.get(), PDB_DLP_FLD_SELECTED_ACTIVE_DLPID_STR, &active);
        for (const std::string& entry : active) {
          UNID unid;
          // The first character of an entry is not part of the DocID, so conversion starts at the
          // second, while the whole entry names the key. An empty entry is handled apart, since
          // stepping past its terminator would read outside the string.
          const char* docId = entry.empty() ? "" : entry.c_str() + 1;
          if (!ConvertDocIdToUNID(docId, &unid)) {
            KVLOG(3, "Failed to convert DocId %s", docId);
            continue;
          }
          NoteHolder activeNote;
          if (NSFNoteOpenByUNID(db, &unid, 0, activeNote.out()) != NOERROR) continue;
          snprintf(name, sizeof(name), "%s", entry.c_str());
          KvRegKey* activeKey = NewKey(filterKey, name);
          if (activeKey == nullptr) continue;  // a repeated entry: the first key stays
          // The switch is stored first and read back, since its value decides which variant of the
          // remaining rows applies. Store returns the row after it, where the second call resumes.
          size_t next = KvConfigSchema::Store(activeKey, activeNote.get(), "ActiveDLPFilter", KV_VARIANT_ALL, 0,
                                              PRK_DLP_FLD_DB_RULE_STR);
          bool databaseRule = KvStartsYes(KvReadText(activeKey, PRK_DLP_FLD_DB_RULE_STR));
          KvConfigSchema::Store(activeKey, activeNote.get(), "ActiveDLPFilter",
                                databaseRule ? KV_VARIANT_DATABASE : KV_VARIANT_MAIL, next);
          KvTextList* templates = nullptr;
          if (activeKey->GetValue(PRK_DLP_SELECTED_TEMPLATES_STR, &templates, KV_REG_TEXTLIST, sizeof(templates),
                                  nullptr) != 0 ||
              templates == nullptr) {
            continue;
          }
          for (WORD i = 0; i < templates->GetCount(); ++i) {
            const std::string& templateDocId = (*templates)[i];
            // A Notes document ID in text form has 32 hexadecimal digits, so an entry of another
            // length cannot name a template document.
            if (templateDocId.size() != 32) {
              KVLOG(3, "Get an invalid DocID: %s, skip it", templateDocId.c_str());
              continue;
            }
            std::string templateName;
            if (InspectTemplateWithDocumentDocID(db, templateDocId.c_str(), templateName)) {
              // The comma goes in front of every name but the first: "A" then "B" gives "A,B". A
              // template that fails adds neither name nor comma.
              if (!activeKey->m_strDLPTemplateNames.empty()) activeKey->m_strDLPTemplateNames += ",";
              activeKey->m_strDLPTemplateNames += templateName;
              m_selectedTemplates.insert(templateName);
            } else {
              KVLOG(3, "Fail to InspectTemplateWithDocumentDocID %s", templateDocId.c_str());
            }
          }
        }
      }
    }
  }
  KVLOG(3, "Leave CreateDLPFilterKey");
  return 0;
}

// Walks the group documents once and stores the lists of those the rule names. Returns -1 when the
// database cannot be opened, else 0; VirusScan ignores the result, because within a load the
// failure record carries the error.
int KvPolicy::SetTrueFileTypeValue(KvRegKey* virusScanKey, NOTEHANDLE ruleNote) {
  std::vector<std::string> entries;
  ReadTextList(ruleNote, PDB_GROUPINCLUDEZELK_STR, &entries);
  TypesDb types(m_load);
  if (!types.Open()) return -1;
  std::set<long> wanted;
  // strtol reads the leading number, so "3" and "3 x" both give 3. Text without a number gives 0,
  // which has no sandbox group name and so selects nothing.
  for (const std::string& entry : entries) wanted.insert(strtol(entry.substr(0, 1023).c_str(), nullptr, 10));
  std::vector<NoteKey> groups;
  if (!KvPolicySearch::Run(types.get(), KvPolicySearch::Plain(PDB_GROUP), &groups, types.failure())) return 0;
  for (const NoteKey& group : groups) {
    NoteHolder note;
    if (!KvPolicySearch::OpenNote(types.get(), group.noteId, note.out(), types.failure())) continue;
    long number = NSFItemGetLong(note.get(), PDB_GROUPNUMBER, 0);
    const char* name = SandboxGroupName(number);
    if (name == nullptr || wanted.count(number) == 0) continue;
    virusScanKey->SetValue(name, KV_REG_TEXTLIST, note.get(), PDB_FILETYPELIST_STR);
  }
  return 0;
}
