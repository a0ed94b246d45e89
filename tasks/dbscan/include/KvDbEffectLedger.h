// KvDbEffectLedger - the detection logs and quarantine copies one database's
// scan run has made, so that a run that resumes the database after its
// process was killed makes none of them twice.
//
// Every such effect carries a key (KvActionEffects): the run id of the
// database's history, its canonical path, the document's UNID and OID
// sequence (the version of the document that was scanned) and the kind and
// number of the effect on that document. A run that resumes the database
// (its history lists unscanned notes) first loads the keys its run id
// already has in zrn/zrvlog.nsf and zrn/zrquar.nsf; a document whose scan
// was cut short is then scanned again and acted on again, but the effects
// it had already got are found and not made again. A fresh run has a run
// id no stored effect carries, so it loads nothing.
//
// One ledger per database at a time, shared by the workers (its own lock);
// one KvDbNoteEffects per document, on the worker that scans it.
#ifndef DBSCAN_KVDBEFFECTLEDGER_H
#define DBSCAN_KVDBEFFECTLEDGER_H

#include <map>
#include <mutex>
#include <string>

#include "KvActionEffects.h"
#include "notes/global.h"
#include "notes/nsfdb.h"

class KvDbEffectLedger {
 public:
  // runId: the history's run id; database: the canonical path.
  KvDbEffectLedger(const std::string& runId, const std::string& database);
  KvDbEffectLedger(const KvDbEffectLedger&) = delete;
  KvDbEffectLedger& operator=(const KvDbEffectLedger&) = delete;

  // Loads the keys of this run from the detection log and the quarantine
  // database; the number of keys found.
  size_t LoadStored();

  const std::string& RunPart() const { return m_runPart; }
  bool Find(const std::string& key, NOTEID* noteId);
  void Recorded(const std::string& key, NOTEID noteId);

 private:
  std::string m_runPart;  // run id and database: what every key starts with
  std::mutex m_lock;
  std::map<std::string, NOTEID> m_keys;  // guarded by m_lock
};

// The effect keys of one document of one ledger.
class KvDbNoteEffects : public KvActionEffects {
 public:
  // note: the open document (its UNID and sequence are read here).
  KvDbNoteEffects(KvDbEffectLedger* ledger, NOTEHANDLE note);

  std::string NextKey(char kind) override;
  std::string RunPart() const override { return m_ledger->RunPart(); }
  bool Find(const std::string& key, NOTEID* noteId) override { return m_ledger->Find(key, noteId); }
  void Recorded(const std::string& key, NOTEID noteId) override { m_ledger->Recorded(key, noteId); }

 private:
  KvDbEffectLedger* m_ledger;  // borrowed
  OID m_oid;                   // of the scanned version, read when the document was opened
  std::string m_document;      // its UNID and sequence, made at the first key
  unsigned m_logs = 0;
  unsigned m_quarantines = 0;
};

#endif  // DBSCAN_KVDBEFFECTLEDGER_H
