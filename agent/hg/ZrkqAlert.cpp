// Outbreak-prevention alert commands: the alert's document (form QBX) of
// zrn/zrconf.nsf is written or deleted, and every reader of the
// configuration is told to reload.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "CommandProcessor.h"
#include "KvCommonUtil.h"
#include "KvConfigSignal.h"
#include "MessageItems.h"
#include "NotesDoc.h"
#include "ZrkqInfo.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/timedate.h"

namespace {

// Deletes the QBX documents of one alert. The alert id comes from the
// management server: it is compared here, never pasted into a formula.
struct AlertMatch {
  std::string alertId;
};

// Called for each QBX document. One that cannot be opened or carries another id returns NOERROR
// and is passed over; only a failed delete is reported. The note is closed before it is deleted by
// its id.
STATUS RemoveAlertDoc(ProcessDocContext* context, NOTEID noteId) {
  const AlertMatch* match = static_cast<const AlertMatch*>(context->caller);
  NOTEHANDLE note = NULLHANDLE;
  if (NSFNoteOpen(context->db, noteId, 0, &note) != NOERROR) return NOERROR;
  char id[1024] = {0};
  NSFItemGetText(note, "QbxAlertID", id, sizeof id - 1);
  NSFNoteClose(note);
  if (match->alertId != id) return NOERROR;
  return NSFNoteDelete(context->db, noteId, 0);
}

// The formula selects by form alone and the callback compares the id. The match lives on this
// stack frame and is needed only during the call.
void RemoveAlert(DBHANDLE db, const std::string& alertId) {
  AlertMatch match{alertId};
  processDocEx(&match, RemoveAlertDoc, db, "Form=\"QBX\"", nullptr, nullptr);
}

// The length is in bytes and includes the terminator: three characters with a four-byte wchar_t
// give 16. Semicolons separate the list entries.
void SetWideList(NOTEHANDLE note, const char* name, const std::wstring& text) {
  SetTextListItemValue(note, name, text.c_str(), (text.size() + 1) * sizeof(wchar_t), ';', ITEM_MODE_FROM_WIDE);
}

void SetWideText(NOTEHANDLE note, const char* name, const std::wstring& text) {
  SetTextItemValue(note, name, text.c_str(), (text.size() + 1) * sizeof(wchar_t), ITEM_MODE_FROM_WIDE);
}

// The length is passed as a WORD, so text must stay below 65536 bytes.
void SetNarrow(NOTEHANDLE note, const char* name, const std::string& text) {
  NSFItemSetText(note, name, text.data(), static_cast<WORD>(text.size()));
}

}  // namespace

// A UTC date-time text "YYYY-MM-DD HH:MM:SS" of the management server.
STATUS ConvertHGTimeToNotesTime(const wchar_t* text, TIMEDATE* out) {
  char narrow[81] = {0};
  // At most 80 bytes are written, which leaves the last byte of the zeroed buffer as terminator. A
  // character the locale cannot convert makes the text a bad argument.
  size_t n = wcstombs(narrow, text, 80);
  if (n == static_cast<size_t>(-1)) return ERR_SA_BAD_ARGUMENT;
  INTLFORMAT intl;
  OSGetIntlSettings(&intl, sizeof intl);
  // Overrides the host's own date order, separators and clock, so that the text is read the same
  // way under any regional setting.
  intl.Flags = DATE_YMD | DATE_4DIGIT_YEAR | CLOCK_24_HOUR;
  strcpy(intl.DateString, "-");
  strcpy(intl.TimeString, ":");
  // The text names no zone, so the conversion takes it as local time; the caller has to shift the
  // result back to UTC.
  TFMT format = {TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME};
  const char* cursor = narrow;
  return ConvertTextToTIMEDATE(&intl, &format, &cursor, static_cast<WORD>(strlen(narrow)), out);
}

// Replaces the stored document of the alert with one built from the message, tells the readers to
// reload and reports the outcome through SendTrackIDLog. The return value is 0 in every case.
int ZrkqCommander::OnStartBlockingNow(void* message) {
  if (message == nullptr) return 0;
  const uint32_t wanted[] = {1001, 11, 12, 1062, 1068, 1073, 1071, 1179, 1178, 1177, 1077, 1069, 1070,
                             1048, 1049, 1008, 1005, 1002, 0};
  ItemMap map;
  Pro_OPS_PopRequiredData(155, wanted, message, map);
  ItemReader items(map);
  // Tested before the database is opened, so a command without item 1179 leaves a stored alert as
  // it was.
  if (!items.Has(1179)) {
    KVLOG0("Unsupported QBX command format, please apply related hotfix of HG server");
    return 0;
  }
  std::string alertId = items.Narrow(1008, 256);
  DBHANDLE db = NULLHANDLE;
  // Becomes true only when the note update succeeds; both the reload signal and the reported
  // result depend on it.
  bool written = false;
  if (KvCommonUtil::KvDbOpen("zrn/zrconf.nsf", &db) == NOERROR) {
    // Removing first keeps a repeated command from leaving two documents with the same alert id.
    RemoveAlert(db, alertId);
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteCreate(db, &note) == NOERROR) {
      SetNarrow(note, "Form", "QBX");
      SetNarrow(note, "Active", items.Number(1068) == 1 ? "Y" : "N");
      TIMEDATE issue;
      // If the time cannot be read, both time items are left out and the rest of the document is
      // still saved.
      if (ConvertHGTimeToNotesTime(items.Wide(1048).c_str(), &issue) == NOERROR) {
        // Undoes the local reading of a UTC text. The third argument is minutes: with timeZone 300
        // and daylight set, the shift is -300 + 60 = -240, so 12:00 becomes 08:00.
        TimeDateAdjust(&issue, 0, -ProductInfo.timeZone, 0, 0, 0, 0);
        if (ProductInfo.daylight) TimeDateAdjust(&issue, 0, 60, 0, 0, 0, 0);
        NSFItemSetTime(note, "IssueTime", &issue);
        TIMEDATE expiry = issue;
        // The lifetime is in minutes and counts from the corrected issue time, so 90 in item 1049
        // expires an hour and a half after issue.
        TimeDateAdjust(&expiry, 0, static_cast<int>(static_cast<uint32_t>(items.Number(1049))), 0, 0, 0, 0);
        NSFItemSetTime(note, "QbxRuleExpiration", &expiry);
      }
      SetNarrow(note, "QbxAlertID", alertId);
      SetWideList(note, "AttachmentFilter_Filemask", items.Wide(1073));
      SetWideList(note, "AttachmentFilter_RealType", items.Wide(1071));
      SetWideList(note, "ContentFilter_Attachments", items.Wide(1179));
      SetWideList(note, "ContentFilter_Subject", items.Wide(1177));
      SetWideList(note, "ContentFilter_Body", items.Wide(1178));
      SetNarrow(note, "Action", std::to_string(static_cast<uint16_t>(items.Number(1062))));
      SetWideText(note, "DoBackup", items.Wide(1077).substr(0, 1));
      SetWideText(note, "FromDomain", items.Wide(1069));
      SetWideText(note, "ToDomain", items.Wide(1070));
      written = NSFNoteUpdate(note, 0) == NOERROR;
      NSFNoteClose(note);
    }
    NSFDbClose(db);
    // Sent after the database is closed, and only when there is a new document to read.
    if (written) SendConfigUpdate2Scan();
  }
  // An alert that could not be stored is reported as failed, not finished.
  SendTrackIDLog(items.Wide(1001).c_str(), items.Wide(12).c_str(), items.Wide(1005).c_str(),
                 static_cast<int16_t>(items.Number(11)), written ? L"Finish" : L"Failed",
                 written ? kCommandFinished : kCommandFailed);
  return 0;
}

// Deletes the alert's documents and signals a reload. The reported result depends on whether the
// database opened, so an alert with no stored document also counts as finished.
int ZrkqCommander::OnStopRedAlert(void* message) {
  KVLOG1("Process command: Stop Red Alert");
  if (message == nullptr) return 0;
  const uint32_t wanted[] = {1001, 12, 1002, 1008, 1048, 1133, 1134, 1005, 1138, 0};
  ItemMap map;
  Pro_PopAllData(wanted, map, message);
  ItemReader items(map);
  std::string alertId = items.Narrow(1008, 256);
  DBHANDLE db = NULLHANDLE;
  bool opened = KvCommonUtil::KvDbOpen("zrn/zrconf.nsf", &db) == NOERROR;
  if (opened) {
    RemoveAlert(db, alertId);
    NSFDbClose(db);
    SendConfigUpdate2Scan();
  }
  SendTrackIDLog(items.Wide(1001).c_str(), items.Wide(12).c_str(), items.Wide(1005).c_str(), 2113,
                 opened ? L"Finish" : L"Failed", opened ? kCommandFinished : kCommandFailed);
  return 0;
}
