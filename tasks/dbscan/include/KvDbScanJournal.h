// KvDbScanJournal - what a zrndbs instance leaves in the world while it runs,
// kept where the next instance finds it if this one is killed.
//
// Two things outlive a killed scan: a database quota raised for the scan
// (the limit must go back), and the in-scan marks the workers put on
// KV_SCANNED_OID_QUEUE, which stop every scan task from taking those notes
// while the queue's owner (zrnreal) runs on. Each instance keeps a journal
// file "zrndbs-journal-<pid>.dbsjournal" in zrntemp (a name the clean-up of
// stale pid files, "zrndbs{...", never takes for one of its own):
//
//   header   "ZRNDBSJ1" and the process id
//   quota    one record: the database, its quota before the raise and the
//            raised limit, written before the raise and cleared after the
//            quota was put back
//   workers  one record per worker: the mark it holds on the queue, written
//            before the mark is put and cleared after it was taken off
//
// Every record carries a CRC-32, so a record cut by the kill reads as empty.
// The instance holds a write lock (fcntl) on its journal for its whole life;
// the file is made under a temporary name, locked and then renamed, so a
// journal that can be seen but not locked belongs to a process that is gone.
//
// At its start an instance recovers every such journal before it scans: it
// locks it (so two starting instances never both take one), puts a raised
// quota back when the database still has the raised limit (a limit changed
// since by an administrator is left alone), takes the dead workers' marks off
// the queue and deletes the journal.
#ifndef DBSCAN_KVDBSCANJOURNAL_H
#define DBSCAN_KVDBSCANJOURNAL_H

#include <stdint.h>

#include <sys/types.h>

#include <string>

#include "notes/global.h"
#include "notes/nsfdb.h"

class KvDbScanJournal {
 public:
  static constexpr int kMaxWorkers = 64;
  static constexpr size_t kMaxMark = 512;  // bytes of a mark record
  static constexpr size_t kMaxPath = 1024;

  // What Recover found and did.
  struct Recovery {
    int journals = 0;        // journals of ended instances taken over
    int quotasRestored = 0;  // raised limits put back
    int quotasLeft = 0;      // raised records whose limit had changed since
    int marksRemoved = 0;    // in-scan marks taken off the queue
  };

  KvDbScanJournal() = default;
  // Closes (and deletes) the journal of this instance.
  ~KvDbScanJournal();
  KvDbScanJournal(const KvDbScanJournal&) = delete;
  KvDbScanJournal& operator=(const KvDbScanJournal&) = delete;

  // Makes and locks this instance's journal in folder; 0 or an errno value.
  int Open(const std::string& folder);
  bool IsOpen() const { return m_fd >= 0; }
  const std::string& Path() const { return m_path; }

  // Before a quota raise: the database and its quota as read.
  bool RecordQuotaRaise(const char* database, const DBQUOTAINFO& before, DWORD raisedLimit);
  // After the quota was put back.
  bool ClearQuotaRaise();

  // Before worker `slot` puts its mark (the exact queued bytes).
  bool RecordMark(int slot, const void* mark, size_t length);
  // After the mark was taken off the queue.
  bool ClearMark(int slot);

  // Recovers the journals of ended instances in folder (never this one's).
  static Recovery Recover(const std::string& folder);

  // The in-scan record of a database: a file "zrndbs-inscan-<hash>.run" in
  // folder naming the database and the run that scans it, written before
  // the run feeds the database's first note and removed once nothing of it
  // is left. A record that is still there when a run takes the database up
  // belongs to a run that was stopped: the new run goes on as that run (its
  // id), so that what the stopped run made is recognised. Shared by every
  // instance, unlike the journal, so no instance has to hand it on.
  static bool WriteInScan(const std::string& folder, const std::string& database, const std::string& runId);
  // The run id of a database's in-scan record; false when there is none.
  static bool ReadInScan(const std::string& folder, const std::string& database, std::string* runId);
  static void ClearInScan(const std::string& folder, const std::string& database);
  // A new run id (random, 32 hexadecimal digits).
  static std::string NewRunId();

  // The journal file name of a process ("zrndbs-journal-<pid>.dbsjournal").
  static std::string FileName(int pid);

 private:
  bool WriteRecord(off_t offset, const void* payload, size_t length);
  void MapWorkerSlots();
  void StoreSlot(int slot, const void* payload, size_t length);

  int m_fd = -1;       // open and write-locked for the instance's life
  std::string m_path;  // zrntemp/zrndbs-journal-<pid>.dbsjournal
  unsigned char* m_slots = nullptr;  // the file mapped through the last worker record, or none
};

#endif  // DBSCAN_KVDBSCANJOURNAL_H
