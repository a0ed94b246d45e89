// kv_status_info.cpp - finding, creating, writing and reading the
// program-status document of this server.
//
// The search walks every "ProgramStatus" document and keeps the newest one
// whose "OnServer" is this server (compared whole, ignoring case, so a
// server whose name merely begins with ours is not taken). An older one of
// the same server is a replication conflict: with the manage flag set it is
// deleted, one per run.
#include "KvStatusInfo.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "KvCommonUtil.h"
#include "StringPool.h"
#include "notes/console.h"
#include "notes/formula.h"
#include "notes/nls.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/osmem.h"
#include "notes/stats.h"
#include "notes/timedate.h"

// Keeps one document for this server in the log database, holding component versions, scan flags,
// a start time and the active policy. The methods are tied together by m_noteId: InitStatsInVlog
// finds or creates the document and stores its ID there, and the updating and reading methods go
// through OpenForUpdate, which runs that step itself while the ID is still 0. Handles opened for
// an operation are closed within it, so what lasts between calls is the ID and the server name,
// not an open note. Item changes stay in the open note until NSFNoteUpdate saves them.
const char KvStatusInfo::kProductVersion[] = "5.6.1.4751";

namespace {

const char* const kOnServer = lmbcs_IN_Status_OnServer;
const char* const kForm = lmbcs_IN_Status_FormName;
const char* const kRunningSince = lmbcs_IN_Status_StartUpTime;
const char* const kStatusTime = lmbcs_IN_Status_LastUpdateTime;
const char* const kPolicyUNID = lmbcs_IN_Status_ActivePolicyUNID;
const char* const kPolicyName = lmbcs_IN_Status_ActivePolicyName;
const char* const kPolicyLink = lmbcs_IN_Status_ActivePolicyLink;
const char kPolicyView[] = "AllPolicies";
const char kSmartServers[] = "zqvscanservices";
// Given by GetStatusInVlog as the product version when the stored version text has no dot, which
// includes a missing item.
const char kVersionWithoutBuild[] = "5.0.1280";

WORD Len(const char* text) { return static_cast<WORD>(strlen(text)); }

// The version items in the order of the record's version texts.
// ("apt_version" has no string-pool name.)
const char* const kVersionItems[] = {lmbcs_IN_Status_NOKSI_Ver,     "apt_version",
                                     lmbcs_IN_Status_NOKSI_PatVer,  lmbcs_IN_Status_SpyVer,
                                     lmbcs_IN_Status_ITBLACKVer,    lmbcs_IN_Status_ITWHITEVer,
                                     lmbcs_IN_Status_Spam_Ver,      lmbcs_IN_Status_UISpam_Ver,
                                     lmbcs_IN_Status_SpamEgine_Ver, lmbcs_IN_Status_DelvaEngine_Ver,
                                     lmbcs_IN_Status_LMBR_Ver};
// Must equal the number of entries in kVersionItems and of version texts in the record, since the
// loops index both with it.
constexpr int kVersionCount = 11;
// Positions in kVersionItems, counted from 0: 6 is lmbcs_IN_Status_Spam_Ver and 7 is
// lmbcs_IN_Status_UISpam_Ver. Inserting an entry before them means changing both.
constexpr int kSpamInternalIndex = 6;
constexpr int kSpamIndex = 7;

// Treats the record's version texts as one array of 64-byte rows starting at noksiVersion. This
// holds only while the eleven texts stand next to each other in the record, each 64 bytes long and
// in the order of kVersionItems; another member between them would shift every later version to
// the wrong item.
char (*VersionFields(Status_StatusInfo* record))[64] { return &record->noksiVersion; }
const char (*VersionFields(const Status_StatusInfo* record))[64] { return &record->noksiVersion; }

// What the search callback collects.
struct SearchContext {
  DBHANDLE db;
  const char* serverName;
  NOTEID newest;
  TIMEDATE newestModified;
  bool found;
  // Holds one ID only, the last older document met. With three documents modified at 10, 20 and
  // 15, in that order, it is first the one of 10 and finally the one of 15, so the one of 10
  // survives this search.
  NOTEID duplicate;
};

// Called by NSFSearch for each hit. It returns NOERROR even for a note that cannot be opened or
// belongs to another server, because an error status would end the search before the remaining
// documents are compared.
STATUS LNPUBLIC StatusNoteCallback(void* parameter, SEARCH_MATCH* match, ITEM_TABLE*) {
  KVLOG3("CB_STATUS_GetNoteID Enter");
  SearchContext* context = static_cast<SearchContext*>(parameter);
  if (match->SERetFlags & SE_FMATCH) {
    NOTEID id = match->ID.NoteID;
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(context->db, id, 0, &note) == NOERROR) {
      char onServer[257] = {0};
      NSFItemGetText(note, kOnServer, onServer, 257);
      if (strcasecmp(onServer, context->serverName) == 0) {
        KVLOG2("Found status log with ID: %08X", id);
        TIMEDATE modified = {{0, 0}};
        NSFNoteGetInfo(note, _NOTE_MODIFIED, &modified);
        if (!context->found) {
          context->found = true;
          context->newest = id;
          // On equal times the document met first stays the newest, as the test below is "not
          // later than".
          context->newestModified = modified;
        } else if (TimeDateCompare(&modified, &context->newestModified) <= 0) {
          context->duplicate = id;
        } else {
          context->duplicate = context->newest;
          context->newest = id;
          context->newestModified = modified;
        }
      } else {
        KVLOG3("ServerName is not match");
      }
      NSFNoteClose(note);
    }
  }
  KVLOG3("CB_STATUS_GetNoteID Leave");
  return NOERROR;
}

// The context is the TIMEDATE preset by ServerStartTime; a value of another type leaves that
// preset as it is.
STATUS LNPUBLIC ServerStartCallback(void* context, const char*, const char*, WORD valueType, void* value) {
  if (valueType == VT_TIMEDATE && value) memcpy(context, value, sizeof(TIMEDATE));
  return NOERROR;
}

// The server's start time, the minimum time when the statistic is missing.
TIMEDATE ServerStartTime() {
  TIMEDATE start;
  // With the minimum as fallback, no stored time counts as earlier than the server's start, so
  // SettleRunningSince then replaces only a missing time or one in the future.
  TimeConstant(TIMEDATE_MINIMUM, &start);
  StatTraverse(lmbcs_IN_Status_STAT_Server, lmbcs_IN_Status_STAT_STARTTIME, ServerStartCallback, &start);
  return start;
}

void SetOneChar(NOTEHANDLE note, const char* item, char mark) {
  char text[2] = {mark, 0};
  NSFItemSetText(note, item, text, 1);
}

void SetLmbcsText(NOTEHANDLE note, const char* item, const char* native) {
  char lmbcs[128] = {0};
  // The translated text is stored by the length OSTranslate returns, since the LMBCS form can be
  // longer or shorter than the native one.
  WORD length = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native, Len(native), lmbcs, sizeof(lmbcs));
  NSFItemSetText(note, item, lmbcs, length);
}

void CopyText(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text); }

}  // namespace

KvStatusInfo::KvStatusInfo()
    : m_noteId(0), m_serverName{0}, m_osMark(GetOSIf64Bit() ? 'A' : '6'), m_appMark('A'), m_manage(true) {}

// Success does not mean a document was found: with no match the result is still NOERROR and
// m_noteId stays 0, which tells InitStatsInVlog to create one. Once an ID is known, the search is
// skipped.
STATUS KvStatusInfo::GetStatusNoteID(DBHANDLE db) {
  if (m_noteId != 0) return NOERROR;
  FORMULAHANDLE formula = NULLHANDLE;
  STATUS compileError = NOERROR;
  WORD line = 0, column = 0, offset = 0, length = 0, formulaLength = 0;
  STATUS status = NSFFormulaCompile(nullptr, 0, lmbcs_IN_Status_Formula, Len(lmbcs_IN_Status_Formula), &formula,
                                    &formulaLength, &compileError, &line, &column, &offset, &length);
  if (status != NOERROR) {
    KVLOG0("Cannot compile the formula! error[%d]", status);
    return status;
  }
  m_serverName[0] = 0;
  // Filled before the search because the callback compares against it, and WriteIdentity later
  // stores the same name.
  SECKFMGetUserName(m_serverName);
  m_serverName[sizeof(m_serverName) - 1] = 0;
  KVLOG3("m_szServerName=[%s]", m_serverName);
  SearchContext context = {db, m_serverName, 0, {{0, 0}}, false, 0};
  status = NSFSearch(db, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, StatusNoteCallback, &context, nullptr);
  if (status != NOERROR) KVLOG0("NSFSearch return (%d): %s", status, KvCommonUtil::GetAPIError(status).c_str());
  if (context.found) {
    // Taken even if the search ended with an error after a hit; the caller still sees that error
    // in the returned status.
    m_noteId = context.newest;
    if (m_manage && context.duplicate != 0) {
      KVLOG0("Delete the conflict status log, NoteID: %X", context.duplicate);
      NSFNoteDelete(db, context.duplicate, 0);
    }
  } else {
    KVLOG0("Unable to get the status log for server: %s", m_serverName);
  }
  OSMemFree(formula);
  return status;
}

// Changes the open note only; InitStatsInVlog saves it afterwards.
void KvStatusInfo::SettleRunningSince(NOTEHANDLE note) {
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  TIMEDATE since;
  if (!NSFItemGetTime(note, kRunningSince, &since)) {
    NSFItemSetTime(note, kRunningSince, &now);
    return;
  }
  // Before the server's start: the server was restarted since. After now:
  // a clock or replication error. Either way this start is the start.
  TIMEDATE serverStart = ServerStartTime();
  // With a server start at 08:00 and a stored 08:05, a restart of this program at 09:00 keeps
  // 08:05; a stored 07:30 becomes 09:00.
  if (TimeDateCompare(&since, &serverStart) < 0 || TimeDateCompare(&since, &now) > 0)
    NSFItemSetTime(note, kRunningSince, &now);
}

// The server name written here is what StatusNoteCallback matches, so a newly created document is
// found by the next search. MAXWORD as length makes the API measure the terminated string itself.
void KvStatusInfo::WriteIdentity(NOTEHANDLE note) {
  NSFItemSetText(note, kOnServer, m_serverName, MAXWORD);
  NSFItemSetText(note, kForm, lmbcs_IN_Status_FormValue, MAXWORD);
  SetOneChar(note, lmbcs_IN_Status_OSType, m_osMark);
  SetOneChar(note, lmbcs_IN_Status_APPType, m_appMark);
  // "5.6.1.4751" is split at its last dot into "5.6.1" and "4751", stored as two items that
  // GetStatusInVlog joins again. The pointer is used unchecked, so the constant must contain a
  // dot.
  const char* lastDot = strrchr(kProductVersion, '.');
  std::string version(kProductVersion, lastDot - kProductVersion);
  SetLmbcsText(note, lmbcs_IN_Status_Build_Ver, lastDot + 1);
  SetLmbcsText(note, lmbcs_IN_Status_ZRN_Ver, version.c_str());
}

void KvStatusInfo::InitStatsInVlog() {
  DBHANDLE db = NULLHANDLE;
  if (NSFDbOpen(lmbcsZRNDbLog, &db) != NOERROR) {
    KVLOG0("Cannot open the database(%s)!", lmbcsZRNDbLog);
    return;
  }
  if (GetStatusNoteID(db) != NOERROR) {
    NSFDbClose(db);
    return;
  }
  NOTEHANDLE note = NULLHANDLE;
  bool created = false;
  STATUS status = NOERROR;
  if (m_noteId != 0) {
    status = NSFNoteOpen(db, m_noteId, 0, &note);
    if (status != NOERROR) {
      KVLOG0("Can't open the note! [%d]", status);
      NSFDbClose(db);
      return;
    }
  } else {
    status = NSFNoteCreate(db, &note);
    if (status != NOERROR) {
      KVLOG0("Can't create a note for status log! erorr[%d]", status);
      NSFDbClose(db);
      return;
    }
    created = true;
    KVLOG3("Created new status log document");
  }
  if (m_manage) SettleRunningSince(note);
  // Without the manage flag an existing document is left unchanged, but a new one must still be
  // saved.
  if (m_manage || created) {
    WriteIdentity(note);
    status = NSFNoteUpdate(note, 0);
    if (status != NOERROR) KVLOG0("Can't save the status log! [%d]", status);
  }
  // Read after the update, because a new note gets its ID when it is first saved. If that save
  // failed, the ID stays 0 and the next OpenForUpdate tries again.
  NSFNoteGetInfo(note, _NOTE_ID, &m_noteId);
  if (m_noteId == 0) KVLOG0("get note id failed!");
  NSFNoteClose(note);
  NSFDbClose(db);
}

// On true the caller owns both handles and must close the note, then the database. On false
// neither is left open.
bool KvStatusInfo::OpenForUpdate(DBHANDLE* db, NOTEHANDLE* note) {
  if (m_noteId == 0) InitStatsInVlog();
  if (m_noteId == 0) {
    KVLOG0("The Status object has't be init. And it failed when re-init it again.");
    return false;
  }
  if (NSFDbOpen(lmbcsZRNDbLog, db) != NOERROR) {
    KVLOG0("Cannot open the database(%s)!", lmbcsZRNDbLog);
    return false;
  }
  STATUS status = NSFNoteOpen(*db, m_noteId, 0, note);
  if (status != NOERROR) {
    KVLOG0("Can't open the note! [%d]", status);
    NSFDbClose(*db);
    return false;
  }
  return true;
}

// An empty version text in the record leaves the stored one untouched, while the flags, times,
// stamp and policy are written on each call.
void KvStatusInfo::UpdateStatusInVlog(const Status_StatusInfo* record, int64_t configStamp) {
  if (!record) return;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  if (!OpenForUpdate(&db, &note)) return;
  const char(*versions)[64] = VersionFields(record);
  for (int i = 0; i < kVersionCount; ++i) {
    if (i == kSpamInternalIndex || i == kSpamIndex) continue;
    if (versions[i][0])
      NSFItemSetText(note, kVersionItems[i], versions[i], static_cast<WORD>(strnlen(versions[i], 64)));
  }
  // The two anti-spam versions belong together: both or neither.
  if (versions[kSpamInternalIndex][0]) {
    // Slot 6 decides for both: if it is empty, slot 7 is not written even when it has text.
    NSFItemSetText(note, kVersionItems[kSpamInternalIndex], versions[kSpamInternalIndex],
                   static_cast<WORD>(strnlen(versions[kSpamInternalIndex], 64)));
    NSFItemSetText(note, kVersionItems[kSpamIndex], versions[kSpamIndex],
                   static_cast<WORD>(strnlen(versions[kSpamIndex], 64)));
  }
  SetOneChar(note, lmbcs_IN_Status_MailEnable, record->mailScanEnabled);
  SetOneChar(note, lmbcs_IN_Status_RepScanEnable, record->dbScanEnabled);
  SetOneChar(note, "zqvscanenabled", record->urlReputationEnabled);
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  NSFItemSetTime(note, kStatusTime, &now);
  // Notes numbers are doubles, so the stamp is exact only up to 2 to the power of 53.
  NUMBER stamp = static_cast<NUMBER>(configStamp);
  NSFItemSetNumber(note, kConfigStampItem, &stamp);
  NSFItemSetText(note, kPolicyUNID, record->activePolicyUNID,
                 static_cast<WORD>(strnlen(record->activePolicyUNID, sizeof(record->activePolicyUNID))));
  NSFItemSetText(note, kPolicyName, record->activePolicyName,
                 static_cast<WORD>(strnlen(record->activePolicyName, sizeof(record->activePolicyName))));
  // A note can hold several items of one name, so the former link is removed before the new one is
  // made.
  NSFItemDelete(note, kPolicyLink, Len(kPolicyLink));
  char unid[sizeof(record->activePolicyUNID)];
  CopyText(unid, sizeof(unid), record->activePolicyUNID);
  CreateLink2ActivePolicy(KV_CONFIG_DB_NAME, kPolicyView, kPolicyLink, note, unid);
  STATUS status = NSFNoteUpdate(note, 0);
  if (status != NOERROR) KVLOG0("Can't save the status log! [%d]", status);
  NSFNoteClose(note);
  NSFDbClose(db);
}

// A null or empty list keeps the servers stored earlier; the note is saved in either case.
void KvStatusInfo::UpdateSmartServerInVlog(const char* servers) {
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  if (!OpenForUpdate(&db, &note)) return;
  if (servers && *servers) NSFItemSetText(note, kSmartServers, servers, MAXWORD);
  STATUS status = NSFNoteUpdate(note, 0);
  if (status != NOERROR) KVLOG0("Can't save the status log! [%d]", status);
  NSFNoteClose(note);
  NSFDbClose(db);
}

// Reading also goes through OpenForUpdate and may therefore create the document. If that fails,
// the record is left as the caller passed it; on success the scan flags are still not filled.
void KvStatusInfo::GetStatusInVlog(Status_StatusInfo* out) {
  if (!out) return;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  if (!OpenForUpdate(&db, &note)) return;
  char(*versions)[64] = VersionFields(out);
  for (int i = 0; i < kVersionCount; ++i) NSFItemGetText(note, kVersionItems[i], versions[i], 64);
  NSFItemGetText(note, kPolicyUNID, out->activePolicyUNID, sizeof(out->activePolicyUNID));
  NSFItemGetText(note, kPolicyName, out->activePolicyName, sizeof(out->activePolicyName));
  char version[64] = {0}, build[64] = {0};
  NSFItemGetText(note, lmbcs_IN_Status_ZRN_Ver, version, sizeof(version));
  NSFItemGetText(note, lmbcs_IN_Status_Build_Ver, build, sizeof(build));
  char* firstDot = strchr(version, '.');
  if (!firstDot) {
    CopyText(out->productVersion, sizeof(out->productVersion), kVersionWithoutBuild);
  } else {
    // "5.6.1" and "4751" give "5.6.4751": the version cut after its second number.
    char* secondDot = strchr(firstDot + 1, '.');
    // A version with a single dot is not cut: "5.6" and "4751" also give "5.6.4751".
    if (secondDot) *secondDot = 0;
    snprintf(out->productVersion, sizeof(out->productVersion), "%s.%s", version, build);
  }
  NSFNoteClose(note);
  NSFDbClose(db);
}

// Checks m_noteId itself instead of calling OpenForUpdate, which would create a document just to
// clear it.
void KvStatusInfo::RemoveStatusInVlog() {
  if (m_noteId == 0) return;
  DBHANDLE db = NULLHANDLE;
  if (NSFDbOpen(lmbcsZRNDbLog, &db) != NOERROR) {
    KVLOG0("Cannot open the database(%s)!", lmbcsZRNDbLog);
    return;
  }
  NOTEHANDLE note = NULLHANDLE;
  STATUS status = NSFNoteOpen(db, m_noteId, 0, &note);
  if (status != NOERROR) {
    KVLOG0("Can't open the note! [%d]", status);
    NSFDbClose(db);
    return;
  }
  // The document, its identity and its versions remain. With the start time gone, the next managed
  // InitStatsInVlog sets a new one.
  for (const char* item : {kRunningSince, kPolicyUNID, kPolicyName, kPolicyLink}) NSFItemDelete(note, item, Len(item));
  status = NSFNoteUpdate(note, 0);
  if (status != NOERROR) KVLOG0("Can't save the status log! [%d]", status);
  NSFNoteClose(note);
  NSFDbClose(db);
}

// The last two digits, the three before them and the rest become the parts: 905607 gives
// "9.056.07". The zero padding lets RemoveDotFromVersion get the same number back; "9.56.7" would
// give 9567.
void KvStatusInfo::FormatVersionToDotStr(unsigned version, char* out, size_t size) {
  if (!out || size == 0) return;
  snprintf(out, size, "%d.%03d.%02d", static_cast<int>(version / 100000), static_cast<int>(version / 100 % 1000),
           static_cast<int>(version % 100));
}

// Changes the caller's buffer: "9.056.07" becomes "905607" and is returned as 905607. Working in
// place is possible because the write position never passes the read position. Null or text
// without leading digits gives 0.
unsigned long KvStatusInfo::RemoveDotFromVersion(char* text) {
  if (!text) return 0;
  char* write = text;
  for (const char* read = text; *read; ++read)
    if (*read != '.') *write++ = *read;
  *write = 0;
  return strtoul(text, nullptr, 10);
}
