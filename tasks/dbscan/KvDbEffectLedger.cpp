// KvDbEffectLedger: effect keys of a database scan run (see the header).
#include "KvDbEffectLedger.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "KvCommonUtil.h"
#include "StringPool.h"
#include "notes/formula.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/osmem.h"

namespace {

struct Collect {
  DBHANDLE db;
  std::map<std::string, NOTEID>* keys;
};

STATUS CollectKey(void* parameter, SEARCH_MATCH* match, ITEM_TABLE*) {
  Collect* collect = static_cast<Collect*>(parameter);
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  NOTEHANDLE note = NULLHANDLE;
  if (NSFNoteOpen(collect->db, match->ID.NoteID, 0, &note) != NOERROR) return NOERROR;
  char key[1024] = {0};
  WORD length = NSFItemGetText(note, KvActionEffects::kItem, key, sizeof key - 1);
  if (length > 0) collect->keys->emplace(std::string(key, length), match->ID.NoteID);
  NSFNoteClose(note);
  return NOERROR;
}

// Adds the keys of the documents of a database whose run part is runPart.
size_t LoadFrom(const char* database, const std::string& runPart, std::map<std::string, NOTEID>* keys) {
  DBHANDLE db = NULLHANDLE;
  if (NSFDbOpen(database, &db) != NOERROR) {
    KVLOG0("Cannot open %s to look for what a stopped scan did", database);
    return 0;
  }
  std::string text = std::string(KvActionEffects::kRunItem) + " = " + KvCommonUtil::FormulaLiteral(runPart);
  FORMULAHANDLE formula = NULLHANDLE;
  WORD length = 0;
  STATUS error = NOERROR;
  size_t before = keys->size();
  if (NSFFormulaCompile(nullptr, 0, text.c_str(), static_cast<WORD>(text.size()), &formula, &length, &error, nullptr,
                        nullptr, nullptr, nullptr) == NOERROR) {
    Collect collect = {db, keys};
    NSFSearch(db, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectKey, &collect, nullptr);
    OSMemFree(formula);
  }
  NSFDbClose(db);
  return keys->size() - before;
}

}  // namespace

KvDbEffectLedger::KvDbEffectLedger(const std::string& runId, const std::string& database)
    : m_runPart(runId + "|" + database) {}

size_t KvDbEffectLedger::LoadStored() {
  std::lock_guard<std::mutex> guard(m_lock);
  size_t found = LoadFrom(ZRNVIRUSLOGDBNAME, m_runPart, &m_keys);
  found += LoadFrom(ZRNQUARATINEDBNAME, m_runPart, &m_keys);
  return found;
}

bool KvDbEffectLedger::Find(const std::string& key, NOTEID* noteId) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_keys.find(key);
  if (found == m_keys.end()) return false;
  if (noteId) *noteId = found->second;
  return true;
}

void KvDbEffectLedger::Recorded(const std::string& key, NOTEID noteId) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_keys[key] = noteId;
}

KvDbNoteEffects::KvDbNoteEffects(KvDbEffectLedger* ledger, NOTEHANDLE note) : m_ledger(ledger) {
  // The version scanned is the one opened: a filter may change the note
  // before its first effect.
  memset(&m_oid, 0, sizeof m_oid);
  NSFNoteGetInfo(note, _NOTE_OID, &m_oid);
}

std::string KvDbNoteEffects::NextKey(char kind) {
  // Most documents have no effect: their key text is never made.
  if (m_document.empty()) {
    char text[64];
    snprintf(text, sizeof text, "%08X%08X%08X%08X:%u", m_oid.File.Innards[1], m_oid.File.Innards[0],
             m_oid.Note.Innards[1], m_oid.Note.Innards[0], static_cast<unsigned>(m_oid.Sequence));
    m_document = text;
  }
  unsigned number = kind == kQuarantine ? ++m_quarantines : ++m_logs;
  return m_ledger->RunPart() + "|" + m_document + "|" + kind + std::to_string(number);
}
