// ZELKClient::UpdateUploadProgress - applies analysis reports to the
// parked mails that wait for them: the verdict goes into the mail's result
// lists and, for a risk, into the triggered-file records of that sample;
// a mail whose every sample has a verdict moves to stage "3" and the
// reprocess thread is woken.
//
// Each mail is changed under its note lock (ZELKMetaDB::NoteLock), so two
// report threads that apply two samples of one mail at once both keep
// their entry.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include "KvCommonUtil.h"
#include "KvZELKHelper.h"
#include "ZelkClient.h"
#include "ZelkMetaDB.h"
#include "ZelkQueues.h"
#include "ZelkSupport.h"

namespace {

const char kStage[] = "X_ZELK_STAGE";
const char kSha1List[] = "X_ZELK_SHA1_LIST";
const char kTriggered[] = "X_ZELK_TRIGGERED_RESULT";
const char kUntriggered[] = "X_ZELK_UNTRIGGERED_RESULT";
const char kErrorReprocess[] = "X_ZELK_ERROR_REPROCESS";

// The report's rating as a whole decimal number within int, blanks around
// it allowed. Anything else (empty, junk after the digits, out of range) is
// no verdict at all: read as 0 it would pass a sample the server may have
// rated a risk.
bool ParseRating(const std::string& text, int* rating) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long value = strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  if (*end != '\0') return false;
  *rating = static_cast<int>(value);
  return true;
}

// The most of a detection name a record keeps (the detection log keeps no
// more of it): a name of tens of kilobytes made the records of the sample
// too long to store, and the verdict then found no file to act on.
const size_t kMaxDetectionName = 255;

// Rewrites the triggered-file records of one sample with the verdict.
void RateRecords(CNotesDocument& note, const FILE_ANALYZE_REPORT& report, int rating) {
  std::string detection = report.VirusName;
  if (detection.size() > kMaxDetectionName) {
    KVLOG(0, "ZELKClient::UpdateUploadProgress: the detection name of SHA1=%s is %u bytes long; its first %u are kept",
          report.FileSHA1.c_str(), static_cast<unsigned>(detection.size()), static_cast<unsigned>(kMaxDetectionName));
    size_t cut = kMaxDetectionName;
    while (cut > 0 && (static_cast<unsigned char>(detection[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
    detection.resize(cut);
  }
  std::vector<std::string> entries;
  note.GetTextListValue(report.FileSHA1.c_str(), &entries);
  note.DeleteItem(report.FileSHA1.c_str());
  for (const std::string& entry : entries) {
    KvZELKHelper::TriggeredFileInfo record;
    KvZELKHelper::DeSerializeTriggeredFileInfo(entry.c_str(), &record);
    record.detectionName = detection;
    record.riskLevel = rating;
    KvZELKHelper helper;
    note.AppendUniqueText(report.FileSHA1.c_str(), helper.SerializeTriggeredFileInfo(record).Output());
  }
}

void ApplyToMail(const FILE_ANALYZE_REPORT& report, NOTEID id, ZELKMetaDB* registry) {
  KVLOG(3, "ZELKClient::UpdateUploadProgress SHA1=%s, noteid=%d", report.FileSHA1.c_str(), static_cast<int>(id));
  ZELKMetaDB::NoteLock lock(id);
  CNotesDatabase db(kZelkDbName);
  CNotesDocument note(db.Handle(), id);
  if (db.Handle() == NULLHANDLE || !note.IsOpen()) {
    // The mail went meanwhile (handled or removed): nobody waits here.
    registry->StopWaiting(report.FileSHA1, id);
    return;
  }
  std::string stage = note.GetItemStringValue(kStage);
  if (stage != "1" && stage != "2") {
    KVLOG(3, "ZELKClient::UpdateUploadProgress Stage=%s SHA1=%s, noteid=%d", stage.c_str(), report.FileSHA1.c_str(),
          static_cast<int>(id));
    return;
  }
  int rating = 0;
  if (!ParseRating(report.OverallROZRating, &rating)) {
    // A failed analysis: the sample counts as triggered and the mail goes
    // on as unanalysed, as after a failed upload; its records stay at risk 0.
    KVLOG(0, "ZELKClient::UpdateUploadProgress: the rating \"%.40s\" of SHA1=%s is no number in range; "
             "the sample is taken as not analysed",
          report.OverallROZRating.c_str(), report.FileSHA1.c_str());
    note.AppendUniqueText(kTriggered, report.FileSHA1);
    note.SetItemText(kErrorReprocess, "1");
  } else if (rating > 0) {
    note.AppendUniqueText(kTriggered, report.FileSHA1);
    RateRecords(note, report, rating);
  } else {
    note.AppendUniqueText(kUntriggered, report.FileSHA1);
  }
  registry->StopWaiting(report.FileSHA1, id);
  if (IsReadyForReprocess(note)) {
    note.SetItemText(kStage, "3");
    registry->Release(id);
    if (note.Save() != NOERROR) KVLOG(0, "ZELKClient::UpdateUploadProgress: saving note %d failed", static_cast<int>(id));
    if (MessageQueueManager* queues = MessageQueueManager::Instance()) queues->WakeupReprocessThread();
  }
  note.Close();
}

}  // namespace

bool IsReadyForReprocess(const CNotesDocument& document) {
  if (!document.IsOpen()) return true;
  return document.TextListEntries(kTriggered) + document.TextListEntries(kUntriggered) ==
         document.TextListEntries(kSha1List);
}

bool ZELKClient::UpdateUploadProgress(const std::vector<FILE_ANALYZE_REPORT>& reports) {
  ZELKMetaDB* registry = ZELKMetaDB::Instance();
  if (registry == nullptr) return true;
  for (const FILE_ANALYZE_REPORT& report : reports) {
    std::vector<NOTEID> waiting = registry->MailsWaitingFor(report.FileSHA1);
    if (waiting.empty()) {
      KVLOG(3, "ZELKClient::UpdateUploadProgress no parked mail waits for SHA1=%s", report.FileSHA1.c_str());
      continue;
    }
    for (NOTEID id : waiting) ApplyToMail(report, id, registry);
  }
  KVLOG(3, "ZELKClient::UpdateUploadProgress Leave");
  return true;
}
