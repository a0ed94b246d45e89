// kv_policy_search.cpp - the configuration searches: selection formulas, the
// note collector (main documents only, with DocID and NUMBER) and the
// DocID <-> UNID text form.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "KvCommonUtil.h"
#include "KvRegKey.h"
#include "StringPool.h"
#include "kv_policy_internal.h"
#include "notes/formula.h"
#include "notes/nls.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/osmem.h"

namespace {

// Builds Notes selection formulas, runs them over a database and returns the main documents they
// select as NoteKey entries. The builders produce the formula text; Run compiles it and hands
// NSFSearch this context, through which NoteCollector appends to the caller's vector. Failed reads
// go to an optional KvReadFailure together with the database path. FindReferring joins these parts
// and, during a load of the same database, answers from lists kept in m_load instead of searching
// again. The remaining functions turn DocID text into a UNID and move values between notes, the
// configuration tree and callers.
struct SearchContext {
  std::vector<NoteKey>* keys;
  DBHANDLE db;
};

// The path of an open database, for the failure's console line.
std::string PathOf(DBHANDLE db) {
  char path[MAXPATH] = {0};
  if (NSFDbPathGet(db, path, nullptr) != NOERROR) return std::string();
  return path;
}

STATUS NoteCollector(void* parameter, SEARCH_MATCH* match, ITEM_TABLE*) {
  // NSFSearch can also report notes that do not match the formula, so the flag is tested before a
  // note is opened.
  if ((match->SERetFlags & SE_FMATCH) == 0) return NOERROR;
  SearchContext* context = static_cast<SearchContext*>(parameter);
  NOTEHANDLE note = NULLHANDLE;
  STATUS status = NSFNoteOpen(context->db, match->ID.NoteID, 0, &note);
  if (status != NOERROR) {
    // A selected document that cannot be read: the search fails with it.
    KVLOG(3, "NSFNoteOpen returns %d, NoteID=%d", status, static_cast<int>(match->ID.NoteID));
    return status;
  }
  NOTEID parent = 0;
  NSFNoteGetInfo(note, _NOTE_PARENT_NOTEID, &parent);
  if (parent != 0) {  // response documents are never configuration
    NSFNoteClose(note);
    return NOERROR;
  }
  NoteKey key;
  key.noteId = match->ID.NoteID;
  char text[1024] = {0};
  // A DocID item with text wins; a missing or empty one leads to an ID made from the note's
  // originator ID.
  if (NSFItemIsPresent(note, PDB_DOCID_STR, static_cast<WORD>(strlen(PDB_DOCID_STR))) &&
      NSFItemGetText(note, PDB_DOCID_STR, text, sizeof(text)) > 0) {
    key.docId = text;
  } else {
    ORIGINATORID oid;
    memset(&oid, 0, sizeof(oid));
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char native[40];
    // Innards[1] goes before Innards[0] in both halves, the order ConvertDocIdToUNID reads back.
    // File.Innards[1] = 1 and File.Innards[0] = 2 give 0000000100000002 as the first 16 digits.
    snprintf(native, sizeof(native), "%08X%08X%08X%08X", static_cast<unsigned>(oid.File.Innards[1]),
             static_cast<unsigned>(oid.File.Innards[0]), static_cast<unsigned>(oid.Note.Innards[1]),
             static_cast<unsigned>(oid.Note.Innards[0]));
    char lmbcs[50] = {0};
    OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native, static_cast<WORD>(strlen(native)), lmbcs, sizeof(lmbcs) - 1);
    key.docId = lmbcs;
  }
  WORD type = 0;
  // When NUMBER is missing or not stored as a number, key.number keeps the value a new NoteKey
  // starts with.
  if (NSFItemInfo(note, "NUMBER", 6, nullptr, &type, nullptr, nullptr) == NOERROR && type == TYPE_NUMBER) {
    NUMBER number = 0;
    NSFItemGetNumber(note, "NUMBER", &number);
    key.number = static_cast<int32_t>(number);
  }
  context->keys->push_back(key);
  NSFNoteClose(note);
  return NOERROR;
}

// A DocID may go between the quotes of a formula only when it cannot end
// the literal or escape out of it.
bool SafeDocId(const char* docId) {
  if (docId == nullptr || *docId == '\0' || strlen(docId) > 128) return false;
  for (const char* p = docId; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return false;
  }
  return true;
}

}  // namespace

bool KvPolicySearch::Run(DBHANDLE db, const std::string& formula, std::vector<NoteKey>* keys,
                         KvReadFailure* failure) {
  FORMULAHANDLE compiled = NULLHANDLE;
  STATUS error = 0;
  WORD length = 0;
  if (NSFFormulaCompile(nullptr, 0, formula.c_str(), static_cast<WORD>(formula.size()), &compiled, &length, &error,
                        nullptr, nullptr, nullptr, nullptr) != NOERROR) {
    return false;
  }
  keys->clear();
  SearchContext context{keys, db};
  STATUS status = NSFSearch(db, compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, NoteCollector, &context, nullptr);
  // NSFSearch has made its last callback by now, so the formula can go; freeing it before the
  // status test covers both outcomes.
  OSMemFree(compiled);
  if (status != NOERROR) {
    KVLOG(0, "The search %s failed with status %u", formula.c_str(), static_cast<unsigned>(status));
    // NoteCollector may have added keys before the failure. Dropping them keeps a partial result
    // from passing as a full one.
    keys->clear();
    if (failure != nullptr) failure->Note(PathOf(db).c_str(), status);
    return false;
  }
  return true;
}

// On true the caller owns the open note and must close it with NSFNoteClose; on false the handle
// is NULLHANDLE.
bool KvPolicySearch::OpenNote(DBHANDLE db, NOTEID id, NOTEHANDLE* note, KvReadFailure* failure) {
  STATUS status = NSFNoteOpen(db, id, 0, note);
  if (status == NOERROR) return true;
  *note = NULLHANDLE;
  if (failure != nullptr) failure->Note(PathOf(db).c_str(), status);
  return false;
}

// The form name "Rule" gives Form="Rule".
std::string KvPolicySearch::Plain(const char* form) {
  char formula[200];
  snprintf(formula, sizeof(formula), "%s%c%c%s%c", "Form", '=', '"', form, '"');
  return formula;
}

// Both conditions must hold: form "Rule", item "Host" and server "A" give Form="Rule" & Host="A".
std::string KvPolicySearch::Tagged(const char* form, const char* item, const char* server) {
  char formula[200];
  snprintf(formula, sizeof(formula), "%s%c%c%s%c%c%c%c%s%c%c%s%c", "Form", '=', '"', form, '"', ' ', '&', ' ', item,
           '=', '"', server, '"');
  return formula;
}

// Selects the documents of a form whose item contains docId. A refused docId leaves the formula
// string untouched.
bool KvPolicySearch::Referring(const char* form, const char* item, const char* docId, std::string* formula) {
  if (!SafeDocId(docId)) {
    KVLOG(3, "Refusing a DocID that is not an identifier in a selection of %s documents: %s", form, docId ? docId : "");
    return false;
  }
  char text[200];
  snprintf(text, sizeof(text), "%s%c%c%s%c%c%c%c%s%c%s%c%c%s%c%c", "Form", '=', '"', form, '"', ' ', '&', ' ', CONTAINS,
           '(', item, ';', '"', docId, '"', ')');
  *formula = text;
  return true;
}

bool KvPolicySearch::GroupNumber(const char* entry, std::string* formula) {
  char* end = nullptr;
  long number = strtol(entry, &end, 10);
  if (entry == nullptr || *entry == '\0' || end == nullptr || *end != '\0') {
    KVLOG(3, "Refusing a group number that is not an integer: %s", entry ? entry : "");
    return false;
  }
  char text[200];
  char digits[24];
  // The parsed number is printed, not the entry, so "007" enters the formula as 7. It stands
  // without quotes because it is compared as a number, not as text.
  snprintf(digits, sizeof(digits), "%ld", number);
  snprintf(text, sizeof(text), "%s%c%c%s%c%c%c%c%s%c%s", "Form", '=', '"', PDB_GROUP, '"', ' ', '&', ' ',
           PDB_GROUPNUMBER, '=', digits);
  *formula = text;
  return true;
}

bool KvPolicy::FindReferring(DBHANDLE db, const char* form, const char* item, const char* docId,
                             std::vector<NoteKey>* keys) {
  std::string formula;
  // The cached path below does not use the formula, but it relies on this check: a null or empty
  // docId is refused before reference.find sees it.
  if (!KvPolicySearch::Referring(form, item, docId, &formula)) return false;
  KvReadFailure* failure = m_load != nullptr ? &m_load->failure : nullptr;
  // Outside a load, or for another database than the one being loaded, the search runs directly
  // and nothing is cached.
  if (m_load == nullptr || m_load->db != db) return KvPolicySearch::Run(db, formula, keys, failure);
  // The line break keeps pairs apart: "AB" with "C" and "A" with "BC" would otherwise share the
  // key "ABC".
  std::string cacheKey = std::string(form) + '\n' + item;
  auto found = m_load->referrers.find(cacheKey);
  if (found == m_load->referrers.end()) {
    std::vector<NoteKey> all;
    // The first request for a form and item searches for the form alone and reads the item's
    // entries from each note it can open. Later requests, whatever their docId, just compare
    // strings.
    if (!KvPolicySearch::Run(db, KvPolicySearch::Plain(form), &all, failure)) return false;
    std::vector<LoadState::Referrer> referrers;
    for (const NoteKey& key : all) {
      NOTEHANDLE note = NULLHANDLE;
      if (!KvPolicySearch::OpenNote(db, key.noteId, &note, failure)) continue;
      LoadState::Referrer referrer{key, {}};
      WORD count = NSFItemGetTextListEntries(note, item);
      char entry[1024];
      for (WORD i = 0; i < count; ++i) {
        WORD length = NSFItemGetTextListEntry(note, item, i, entry, sizeof(entry) - 1);
        referrer.references.emplace_back(entry, length);
      }
      NSFNoteClose(note);
      referrers.push_back(std::move(referrer));
    }
    // The list is stored after the loop is done, so a search that failed above leaves no cache
    // entry and the next call searches again.
    found = m_load->referrers.emplace(cacheKey, std::move(referrers)).first;
  }
  keys->clear();
  for (const LoadState::Referrer& referrer : found->second) {
    for (const std::string& reference : referrer.references) {
      if (reference.find(docId) != std::string::npos) {  // @Contains: a substring of any entry
        keys->push_back(referrer.key);
        // One matching entry is enough; without the break a document that names docId twice would
        // be returned twice.
        break;
      }
    }
  }
  return true;
}

int KvPolicy::ConvertDocIdToUNID(const char* docId, UNID* unid) {
  if (docId == nullptr || unid == nullptr) return 0;
  if (strlen(docId) != 32) {
    KVLOG(3, "%s is a illegal DocId", docId);
    return 0;
  }
  DWORD words[4];
  for (int i = 0; i < 4; ++i) {
    char group[9];
    memcpy(group, docId + 8 * i, 8);
    group[8] = '\0';
    char* end = nullptr;
    words[i] = static_cast<DWORD>(strtoul(group, &end, 16));
    if (end != group + 8) return 0;  // not hexadecimal: no such document
  }
  // The UNID is written once all four groups have parsed, so a refused DocID leaves it as it was.
  // The first eight digits belong in File.Innards[1], mirroring the text NoteCollector builds.
  unid->File.Innards[1] = words[0];
  unid->File.Innards[0] = words[1];
  unid->Note.Innards[1] = words[2];
  unid->Note.Innards[0] = words[3];
  return 1;
}

int KvPolicy::SetZelkProberServerStatus(KvRegKey* key, DBHANDLE db, NOTEID id) {
  if (key == nullptr || db == NULLHANDLE || id == 0) return 0;
  NOTEHANDLE note = NULLHANDLE;
  if (NSFNoteOpen(db, id, 0, &note) != NOERROR) return 0;
  // The value is read from the note, which must stay open until SetValue returns.
  key->SetValue(PRK_FILTER_ZELK_ZELK_PROBER_SERVER_ENABLED_STR, KV_REG_TEXT, note,
                PDB_FILTER_ZELK_ZELK_PROBER_SERVER_ENABLED_STR);
  NSFNoteClose(note);
  return 0;
}

// Size must include the terminator. A text that does not fit comes back empty, not cut short, as
// do a missing value and one that is not text.
std::string KvReadText(const KvRegKey* key, const char* name, uint32_t size) {
  std::vector<char> buffer(size, '\0');
  if (key == nullptr || key->GetValue(name, buffer.data(), KV_REG_TEXT, size, nullptr) != 0) return std::string();
  return std::string(buffer.data());
}

// Just the first byte counts: "Yes" and "10" pass, while an empty text and a lower-case "y" do
// not.
bool KvStartsYes(const std::string& text) { return !text.empty() && (text[0] == 'Y' || text[0] == '1'); }
