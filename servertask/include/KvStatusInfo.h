// KvStatusInfo.h - the program-status document of this server in the
// detection-log database zrn/zrvlog.nsf.
//
// The document (form "ProgramStatus") tells the administration front end
// which build runs here and since when, the engine and pattern versions in
// use, the scan switches and the active policy with a document link to it.
// Because the database may replicate between servers the document names its
// server ("OnServer"), and a second document of the same server (a
// replication conflict) is deleted. Every failure is written to the debug
// log at level 0 and ends the operation; nothing is reported to the caller.
// One thread of a task uses an object at a time.
#ifndef SERVERTASK_KVSTATUSINFO_H
#define SERVERTASK_KVSTATUSINFO_H

#include <stddef.h>
#include <stdint.h>

#include "notes/global.h"
#include "notes/nsfdb.h"

// The record exchanged with the callers of KvStatusInfo.
struct Status_StatusInfo {
  char noksiVersion[64];          // virus-scan engine
  char aptVersion[64];            // advanced-threat engine
  char patternVersion[64];        // virus pattern
  char spywareVersion[64];        // spyware pattern
  char blackListVersion[64];      // black-list pattern
  char whiteListVersion[64];      // white-list pattern
  char spamVersionInternal[64];   // internal anti-spam version
  char spamVersion[64];           // anti-spam version
  char spamEngineVersion[64];     // anti-spam engine
  char urlEngineVersion[64];      // URL-filtering engine
  char contentEngineVersion[64];  // content-filter engine
  char productVersion[128];
  char activePolicyUNID[128];
  char activePolicyName[256];
  char mailScanEnabled;  // one character each
  char dbScanEnabled;
  char urlReputationEnabled;
};

class KvStatusInfo {
 public:
  // The product version of this build; split at its last '.' into the
  // document's "ZRNVer" and "buildnumber".
  static const char kProductVersion[];

  KvStatusInfo();

  // Finds or creates the document and writes the start items.
  void InitStatsInVlog();
  // Finds this server's document (deleting an older duplicate when the
  // manage flag is set); the status of the search.
  STATUS GetStatusNoteID(DBHANDLE db);
  // Versions, switches, status time and the active policy with its link.
  // configStamp goes to kConfigStampItem: the stamp of the configuration
  // change the scan task has taken (every scan thread has it; 0 for none
  // since it started), so that a reader can tell which change the status
  // time announces.
  void UpdateStatusInVlog(const Status_StatusInfo* record, int64_t configStamp = 0);
  static constexpr const char* kConfigStampItem = "ConfigChangeTaken";
  // The reputation servers in use ("zqvscanservices"); empty leaves it.
  void UpdateSmartServerInVlog(const char* servers);
  // Reads the document back into the record.
  void GetStatusInVlog(Status_StatusInfo* out);
  // Removes the run-time items at the end of the real-time task.
  void RemoveStatusInVlog();

  // "%d.%03d.%02d" of version / 100000, version / 100 % 1000, version % 100.
  static void FormatVersionToDotStr(unsigned version, char* out, size_t size);
  // Removes every '.' in place; the rest read as a decimal number.
  static unsigned long RemoveDotFromVersion(char* text);
  // Writes a document link to the document unidText of the database at
  // path, through the named view, into item of note; 0 written, 1 not.
  static int CreateLink2ActivePolicy(const char* path, const char* view, const char* item, NOTEHANDLE note,
                                     const char* unidText);

  NOTEID GetNoteID() const { return m_noteId; }
  const char* GetServerName() const { return m_serverName; }
  // The update task clears the flag before it only reads the document.
  void SetManageFlag(bool manage) { m_manage = manage; }

 private:
  // Opens the log database and the known note (initialising first when no
  // note is known); false after logging why.
  bool OpenForUpdate(DBHANDLE* db, NOTEHANDLE* note);
  void WriteIdentity(NOTEHANDLE note);
  void SettleRunningSince(NOTEHANDLE note);

  NOTEID m_noteId;         // 0 until found or created
  char m_serverName[257];  // the server's own name
  char m_osMark;           // 'A' on a 64-bit system, else '6'
  char m_appMark;          // 'A'
  bool m_manage;           // identity, start time and duplicates handled
};

#endif  // SERVERTASK_KVSTATUSINFO_H
