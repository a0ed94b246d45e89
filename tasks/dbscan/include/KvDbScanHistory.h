// KvDbScanHistory - the scan history documents (form "DBHistory") of
// zrn/zrvlog.nsf: one per database and server, telling the next run when the
// database was last scanned, up to which update time its documents were
// taken into account, with which engine and pattern versions, how many
// documents were scanned, and which notes an interrupted scan left (the
// attached file "IDTables": the note ids as u32 in host byte order).
//
// Only the task's main thread reads and writes histories. The history of a
// database is found through a process-wide cache (database canonical path
// -> note id) filled at the first look-up from every "DBHistory" document
// of this server; a document this process creates is added to it too (a
// cache filled only from the database would not know a history made in
// this run, and every progress write during the scan would then make
// another history document instead of updating the one).
//
// A damaged "IDTables" (an object that cannot be extracted, a length that is
// not a whole number of ids, an id that cannot be a note id) cannot say
// which notes are left: the reader reports it and the caller scans the
// database in full, so no left note is lost.
//
// The log is opened as the detection writers open it (made again from its
// template when it is missing or cannot be opened); a history that cannot be
// read or written is said on the console naming the log.
//
// Besides the items of the format, a history carries "ZRN_RunId": the run
// whose unscanned notes it lists. A run that resumes those notes keeps that
// id, so that the detection logs and quarantine copies it may have made
// before it was stopped are recognised (KvActionEffects) and not made again.
#ifndef DBSCAN_KVDBSCANHISTORY_H
#define DBSCAN_KVDBSCANHISTORY_H

#include <stdint.h>

#include <map>
#include <string>

#include "notes/global.h"
#include "notes/nsfdb.h"
#include "notes/timedate.h"

// What a history says beyond the format's outputs.
struct KvDbHistoryInfo {
  bool found = false;           // this server has a history of the database
  bool idTableDamaged = false;  // its "IDTables" could not be read whole
  double allDocs = 0;           // "Alldocs" as stored (0 without a history)
  std::string runId;            // "ZRN_RunId" as stored ("" when none)
};

class KvDbScanHistory {
 public:
  // Item names of the format.
  static constexpr const char* kForm = "DBHistory";
  static constexpr const char* kIdTablesItem = "IDTables";
  static constexpr const char* kRunIdItem = "ZRN_RunId";
  // More ids than a database can hold mark a damaged table.
  static constexpr size_t kMaxIds = 16u * 1024u * 1024u;
  // The status when an ID file cannot be opened.
  static constexpr int kErrIdFile = -21027;

  // Reads the database's history into the caller's buffers (256 bytes each
  // for the versions) and inserts the stored unscanned ids into idTable (a
  // damaged table inserts nothing and is reported in info); the times stay
  // as they were when there is no history. The status of opening
  // zrn/zrvlog.nsf (0 when it opened, with or without a history).
  static STATUS Getlastscantime(TIMEDATE* lastScanned, char* engineVersion, char* patternVersion, const char* database,
                                DHANDLE idTable, TIMEDATE* latestUpdate, KvDbHistoryInfo* info = nullptr);
  // Creates or updates the database's history: "Alldocs" = allDocsBase +
  // scanned ("Alldocs" as stored when allDocsBase is negative),
  // "Actualdocs" = scanned, the versions, "LatestUpdateTime" = until,
  // "Lastscanned" = scanEnd, "ZRN_RunId" = runId, and "IDTables" with the
  // unscanned table's ids (no attachment when it is empty). When the ID file
  // cannot be written the document is not saved. The status of opening
  // zrn/zrvlog.nsf.
  static STATUS Setlastscantime(TIMEDATE* scanEnd, const char* database, DWORD scanned, const char* engineVersion,
                                const char* patternVersion, DHANDLE unscanned, TIMEDATE* until,
                                const std::string& runId = std::string(), double allDocsBase = -1);

  // 1 and the note id when the cache knows the database, else 0.
  static int GetLastScanStoreNoteID(DBHANDLE logDb, const char* database, NOTEID* noteId);
  // Fills the map from this server's histories; 1, or 0 when the selection
  // formula cannot be compiled. *searched (when given): the search's status
  // (a damaged log ends it early, the map then incomplete).
  static int LoadScanHistories(DBHANDLE logDb, std::map<std::string, NOTEID>* histories,
                               STATUS* searched = nullptr);
  // Detaches and deletes every "IDTables" item of the note; 0.
  static STATUS RemoveAttachment(NOTEHANDLE note);
  // The ids of a table as a file of u32; 0 or kErrIdFile.
  static int WriteIDTable2File(const char* path, DHANDLE idTable);
  // Inserts the ids of such a file into a table; 0, kErrIdFile when the file
  // cannot be opened, or 1 when it is damaged (nothing inserted then).
  static int GetIDTableFromFile(const char* path, DHANDLE idTable);

  // Forgets the cache (tests; a process otherwise loads it once).
  static void ResetCacheForTests();
};

#endif  // DBSCAN_KVDBSCANHISTORY_H
