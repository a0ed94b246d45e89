// kv_note.cpp - identity, items, signature, size, save, delete and split of
// one open note.
//
// The document size comes from the formula "@DocLength", whose result is a
// number range with one entry; whatever goes wrong there, the size counts as
// 1024 bytes so that callers comparing sizes against limits always get a
// usable figure.
#include "KvNote.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "KvCommonUtil.h"
#include "StringPool.h"
#include "notes/formula.h"
#include "notes/osenv.h"
#include "notes/osmem.h"

namespace {

constexpr DWORD kUnknownDocSize = 1024;
const char* const kDocLengthFormula = KV_DOCLEN_FORMULA_NAME;
const char* const kOriginalUnidItem = ZRKQ_OriginalUNID;

WORD NameLength(const char* name) { return name ? static_cast<WORD>(strlen(name)) : 0; }

// Reads the single number of a "@DocLength" result block; false when the
// result is not a one-entry number range.
bool ReadDocLength(DHANDLE result, WORD resultLength, double* size) {
  const DWORD needed = sizeof(WORD) + sizeof(RANGE) + sizeof(double);
  if (result == NULLHANDLE || resultLength < needed) return false;
  const char* value = static_cast<const char*>(OSLockObject(result));
  if (!value) return false;
  WORD type = 0;
  RANGE range = {0, 0};
  memcpy(&type, value, sizeof(type));
  memcpy(&range, value + sizeof(WORD), sizeof(range));
  bool ok = type == TYPE_NUMBER_RANGE && range.ListEntries == 1;
  if (ok) memcpy(size, value + sizeof(WORD) + sizeof(RANGE), sizeof(double));
  OSUnlockObject(result);
  return ok;
}

}  // namespace

KvNote::KvNote()
    : m_db(NULLHANDLE), m_noteId(0), m_note(NULLHANDLE), m_opened(0), m_split(0), m_unid{{{0, 0}}, {{0, 0}}}, m_oid{} {}

void KvNote::Initialize(NOTEHANDLE note) {
  m_note = note;
  m_opened = 1;
  NSFNoteGetInfo(note, _NOTE_DB, &m_db);
  NSFNoteGetInfo(note, _NOTE_ID, &m_noteId);
  NSFNoteGetInfo(note, _NOTE_OID, &m_oid);
  m_unid.File = m_oid.File;
  m_unid.Note = m_oid.Note;
}

STATUS KvNote::Save(DWORD updateFlags) {
  STATUS status = NSFNoteCheck(m_note);
  if (status != NOERROR) return status;
  return NSFNoteUpdateExtended(m_note, updateFlags);
}

STATUS KvNote::Close() {
  if (NSFNoteClose(m_note) != NOERROR) return KV_ERR_NOTE_CLOSE;
  m_opened = 0;
  return NOERROR;
}

int KvNote::HasItem(const char* name) const {
  return NSFItemInfo(m_note, name, NameLength(name), nullptr, nullptr, nullptr, nullptr) == NOERROR ? 1 : 0;
}

STATUS KvNote::GetItem(const char* name, KvItem* item) {
  if (!item || item->Initialize(m_note, name, 0) != NOERROR) return KV_ERR_GET_ITEM;
  return NOERROR;
}

STATUS KvNote::GetItems(const char* name, KvItems* items) {
  if (!items || items->Initialize(m_note, name, 0) != NOERROR) return KV_ERR_GET_ITEMS;
  return NOERROR;
}

namespace {

// "@DocLength" compiled once for the process: every rule of every mail asks
// for the size, and the compiled form never changes. Once kept, the bytes are
// only read, so threads share them without a lock; a compile that failed is
// tried again at the next call.
class DocLengthFormula {
 public:
  static DocLengthFormula& Get() {
    static DocLengthFormula formula;
    return formula;
  }
  // The compiled formula, or null when it does not compile.
  const void* Compiled() {
    if (m_ready.load(std::memory_order_acquire)) return m_compiled.data();
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_ready.load(std::memory_order_relaxed) && Compile()) m_ready.store(true, std::memory_order_release);
    return m_ready.load(std::memory_order_relaxed) ? m_compiled.data() : nullptr;
  }
  // A started computation of the formula for one evaluation, or null when
  // it cannot be had; given back after the evaluation. The computation
  // holds nothing of the notes it evaluated (each evaluation reads its note
  // afresh), so one serves every note in turn and starting one per note
  // (decoding the formula again) is saved; one thread holds it at a time.
  HCOMPUTE Lend() {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (!m_idle.empty()) {
        HCOMPUTE kept = m_idle.back();
        m_idle.pop_back();
        return kept;
      }
    }
    const void* compiled = Compiled();
    HCOMPUTE fresh = NULLHANDLE;
    if (compiled == nullptr || NSFComputeStart(0, compiled, &fresh) != NOERROR) return NULLHANDLE;
    return fresh;
  }
  void GiveBack(HCOMPUTE compute) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_idle.push_back(compute);
  }

 private:
  bool Compile() {
    FORMULAHANDLE formula = NULLHANDLE;
    WORD formulaLength = 0;
    STATUS compileError = NOERROR;
    WORD line = 0, column = 0, offset = 0, length = 0;
    STATUS status = NSFFormulaCompile(nullptr, 0, kDocLengthFormula, NameLength(kDocLengthFormula), &formula,
                                      &formulaLength, &compileError, &line, &column, &offset, &length);
    if (status == NOERROR && formula == NULLHANDLE)
      KvCommonUtil::LogDebugMessage(0, "KvNote::GetSize() Invalid formula handle, Error: %d", compileError);
    if (status == NOERROR && formula != NULLHANDLE) {
      const char* compiled = static_cast<const char*>(OSLockObject(formula));
      if (compiled) m_compiled.assign(compiled, compiled + formulaLength);
      OSUnlockObject(formula);
    }
    if (formula != NULLHANDLE) OSMemFree(formula);
    return !m_compiled.empty();
  }

  std::mutex m_mutex;
  std::atomic<bool> m_ready{false};
  std::vector<char> m_compiled;
  std::vector<HCOMPUTE> m_idle;  // started computations no thread holds
};

}  // namespace

DWORD KvNote::GetSize() const {
  DocLengthFormula& formula = DocLengthFormula::Get();
  HCOMPUTE compute = formula.Lend();
  if (compute == NULLHANDLE) return kUnknownDocSize;
  DWORD size = kUnknownDocSize;
  DHANDLE result = NULLHANDLE;
  WORD resultLength = 0;
  BOOL shouldDelete = FALSE, modified = FALSE;
  if (NSFComputeEvaluate(compute, m_note, &result, &resultLength, nullptr, &shouldDelete, &modified) == NOERROR) {
    double value = 0;
    if (ReadDocLength(result, resultLength, &value) && value >= 0 && value < 4294967296.0)
      size = static_cast<DWORD>(value);
  }
  if (result != NULLHANDLE) OSMemFree(result);
  formula.GiveBack(compute);
  return size;
}

STATUS KvNote::Destroy() {
  if (NSFNoteDelete(m_db, m_noteId, 0) != NOERROR) return KV_ERR_NOTE_DESTROY;
  // Without ZRNSoftDelete the deletion is made final, so that a removed mail
  // cannot be restored from the trash.
  if (OSGetEnvironmentLong("ZRNSoftDelete") == 0) NSFNoteHardDelete(m_db, m_noteId, 0);
  return NOERROR;
}

STATUS KvNote::Split(KvNote* target) {
  if (!target) return KV_ERR_NOTE_SPLIT;
  NOTEHANDLE copy = NULLHANDLE;
  if (NSFNoteCopy(m_note, &copy) != NOERROR) return KV_ERR_NOTE_SPLIT;
  // Every copy of a chain points at the first mail, so a recall can find all.
  if (OSGetEnvironmentLong("ZRN_SPLITMAIL_RECALL_ENABLED") == 1 &&
      NSFItemInfo(copy, kOriginalUnidItem, NameLength(kOriginalUnidItem), nullptr, nullptr, nullptr, nullptr) !=
          NOERROR) {
    char text[40];
    snprintf(text, sizeof(text), "%08X%08X%08X%08X", m_unid.File.Innards[1], m_unid.File.Innards[0],
             m_unid.Note.Innards[1], m_unid.Note.Innards[0]);
    NSFItemSetText(copy, kOriginalUnidItem, text, MAXWORD);
  }
  ORIGINATORID oid;
  if (NSFDbGenerateOID(m_db, &oid) != NOERROR) {
    NSFNoteClose(copy);
    return KV_ERR_NOTE_SPLIT;
  }
  NSFNoteSetInfo(copy, _NOTE_OID, &oid);
  NSFNoteSetInfo(copy, _NOTE_ID, nullptr);
  target->Initialize(copy);
  target->SetSplitFlag(1);
  return NOERROR;
}
