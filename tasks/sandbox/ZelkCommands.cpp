// The sandbox task's commands but the upload (ZelkUpload.cpp): dispatch,
// the client calls, the server-state notification, the check-up, forced
// reprocessing, and the reprocess pass that hands finished mails to the
// verdict action handler.
#include "ZelkCommands.h"

#include <time.h>

#include <atomic>

#include "KvCommonUtil.h"
#include "ZelkActionHandler.h"
#include "ZelkClient.h"
#include "ZelkMetaDB.h"
#include "ZelkQueues.h"
#include "ZelkSettings.h"
#include "ZelkSupport.h"
#include "notes/nsfdb.h"
#include "notes/timedate.h"

namespace {

// Atomic because it is set and read through free functions without a lock. It starts as false in
// each process, and until it is set ZELKNotificationCommand ignores an up message.
std::atomic<bool> g_registered{false};

// Stage searches of several stages into one list, in the order given.
std::vector<NOTEID> SearchStages(std::initializer_list<const char*> stages) {
  // The searches run one after another and are no common snapshot: a mail that changes stage in
  // between can be listed twice or not at all. ForceMails therefore reads the stage again under
  // the lock.
  std::vector<NOTEID> ids;
  for (const char* stage : stages) SearchZELKDocuments(stage, GetDocIDProc, &ids);
  return ids;
}

// Forces each listed mail to the action handler as unanalysed, when
// keep(id, db) says so.
template <typename Keep>
int ForceMails(const std::vector<NOTEID>& ids, const char* caller, Keep keep) {
  // Returns how many mails were marked, counting those whose save failed. A mail that cannot be
  // opened is logged and skipped, and the rest go on.
  if (ids.empty()) return 0;
  CNotesDatabase db(kZelkDbName);
  if (db.Handle() == NULLHANDLE) {
    KVLOG(3, "%s: unable to open zelk database, %s.", caller, GetNotesError(db.OpenStatus()).c_str());
    return 0;
  }
  int forced = 0;
  for (NOTEID id : ids) {
    // Asked before the lock is taken and the note opened, so mails that are not due cost neither.
    if (!keep(db.Handle(), id)) continue;
    // Taken before the note is opened, so that reading the stage, changing it and saving happen as
    // one step for others using the same lock. The note is declared later and so is destroyed
    // before the lock is released.
    ZELKMetaDB::NoteLock lock(id);
    CNotesDocument note(db.Handle(), id);
    if (!note.IsOpen()) {
      KVLOG(3, "%s: unable to open document(%d): %s", caller, static_cast<int>(id),
            GetNotesError(note.OpenStatus()).c_str());
      continue;
    }
    // A report may have finished the mail meanwhile: it is no longer waiting.
    std::string stage = note.GetItemStringValue("X_ZELK_STAGE");
    // Stage 2 goes on, while 3 or an empty stage contains none of the three digits and is skipped.
    if (stage.find_first_of("012") == std::string::npos) continue;
    ZELKCommand::ForceReprocessDoc(note);
    if (note.Close() != NOERROR) KVLOG(0, "%s: saving document(%d) failed", caller, static_cast<int>(id));
    ++forced;
  }
  return forced;
}

}  // namespace

void SetZelkRegistered(bool registered) { g_registered.store(registered); }
bool IsZelkRegistered() { return g_registered.load(); }

// The message is one byte for the type with the argument right behind it, so an argument of one
// character makes two bytes.
std::string ZELKCommand::ToString() const {
  std::string message(1, static_cast<char>(m_type));
  return message + m_argument;
}

// Only sets items: the caller has to hold the note's lock and save the document. Stage 3 is what
// ZELKReprocessCommand searches for, and the second item marks a mail that got there without a
// full analysis.
void ZELKCommand::ForceReprocessDoc(CNotesDocument& document) {
  document.SetItemText("X_ZELK_STAGE", "3");
  document.SetItemText("X_ZELK_ERROR_REPROCESS", "1");
}

// The queue name decides where a command is delivered. Check-up and forced reprocessing go to the
// same queue as the reprocess pass, reports and uploads have their own, and the dummy command
// names none.
std::string ZELKReprocessCommand::GetQueueName() const { return kReprocessQueue; }
std::string ZELKDispatchCommand::GetQueueName() const { return kMiscQueue; }
std::string ZELKRegisterCommand::GetQueueName() const { return kMiscQueue; }
std::string ZELKUnRegisterCommand::GetQueueName() const { return kMiscQueue; }
std::string ZELKUploadCommand::GetQueueName() const { return kUploadQueue; }
std::string ZELKQueryAllReportCommand::GetQueueName() const { return kReportQueue; }
std::string ZELKQueryReportBySHA1Command::GetQueueName() const { return kReportQueue; }
std::string ZELKNotificationCommand::GetQueueName() const { return kMiscQueue; }
std::string ZELKTestConnectionCommand::GetQueueName() const { return kMiscQueue; }
std::string ZELKCheckupCommand::GetQueueName() const { return kReprocessQueue; }
std::string ZELKForceReprocessAllCommand::GetQueueName() const { return kReprocessQueue; }
std::string ZELKDummyCommand::GetQueueName() const { return std::string(); }

int ZELKDummyCommand::Execute() {
  KVLOG(3, "*** ZELKDummyCommand::Execute ***");
  return 0;
}

// The client keeps no state between calls, so a temporary one serves each command; 1 stands for
// success and 0 for failure.
int ZELKRegisterCommand::Execute() { return ZELKClient().Register() ? 1 : 0; }
int ZELKUnRegisterCommand::Execute() { return ZELKClient().UnRegister() ? 1 : 0; }
int ZELKQueryAllReportCommand::Execute() { return ZELKClient().GetAllReport() ? 1 : 0; }
int ZELKQueryReportBySHA1Command::Execute() { return ZELKClient().GetReportBySHA1(m_argument) ? 1 : 0; }
int ZELKTestConnectionCommand::Execute() { return ZELKClient().TestConnection() ? 1 : 0; }

// Search callback that lists a mail only if this call could claim it, so one already handed out by
// an earlier dispatch is not sent again while it is still at stage 0. It returns NOERROR for
// skipped entries too, because an error would end the search.
STATUS SearchInitStageDocProc(void* list, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (list == nullptr || match == nullptr || (match->SERetFlags & SE_FMATCH) == 0) return NOERROR;
  ZELKMetaDB* registry = ZELKMetaDB::Instance();
  if (registry != nullptr && registry->Claim(match->ID.NoteID))
    static_cast<std::vector<NOTEID>*>(list)->push_back(match->ID.NoteID);
  return NOERROR;
}

// Claims the waiting mails first and sends their ids afterwards. If three are claimed and the
// second cannot be queued, only that one is released and the other two stay claimed. The result is
// 0 only when there is no queue manager.
int ZELKDispatchCommand::Execute() {
  MessageQueueManager* queues = MessageQueueManager::Instance();
  if (queues == nullptr) {
    KVLOG(3, "ZELKDispatchCommand::Execute invalid MessageQueueManager instance");
    return 0;
  }
  std::vector<NOTEID> claimed;
  SearchZELKDocuments("0", SearchInitStageDocProc, &claimed);
  for (NOTEID id : claimed) {
    if (queues->WakeupUploadThread(id) != NOERROR) {
      // Not sent: the next dispatch must find it unclaimed.
      if (ZELKMetaDB* registry = ZELKMetaDB::Instance()) registry->Release(id);
    }
  }
  return 1;
}

// Puts mails caught between dispatch and verdict back to stage 0. Both halves are needed: the
// stage makes the dispatch search find the mail, and Forget lets SearchInitStageDocProc claim it
// again.
int RevertInprogressDocument() {
  std::vector<NOTEID> ids = SearchStages({"1", "2"});
  if (ids.empty()) return 1;
  CNotesDatabase db(kZelkDbName);
  if (db.Handle() == NULLHANDLE) {
    KVLOG(3, "RevertInprogressDocument: unable to open zelk database, %s.", GetNotesError(db.OpenStatus()).c_str());
    return 1;
  }
  ZELKMetaDB* registry = ZELKMetaDB::Instance();
  for (NOTEID id : ids) {
    ZELKMetaDB::NoteLock lock(id);
    CNotesDocument note(db.Handle(), id);
    if (!note.IsOpen()) {
      KVLOG(3, "RevertInprogressDocument: unable to open document(%d)", static_cast<int>(id));
      continue;
    }
    note.SetItemText("X_ZELK_STAGE", "0");
    note.Close();
    // Taken up again by the next dispatch.
    if (registry != nullptr) registry->Forget(id);
  }
  return 1;
}

// State D asks the setting for the unavailable notice; any other state asks the one for the
// available notice.
bool ZELKNotificationCommand::IsNeedSendNotification(const std::string& state) {
  return state == "D" ? ZELKSettingManager::GetEnableUnavailableNotification()
                      : ZELKSettingManager::GetEnableAvailableNotification();
}

int ZELKNotificationCommand::Execute() {
  char recorded = ZELKHiddenKey::GetLastZELKServerStatus();
  // Only a change of state is acted on, judged by the first character, so repeated answers of the
  // same kind send no further mail.
  if (m_argument.empty() || m_argument[0] == recorded) return 0;
  // An answer before this server is registered does not make the sandbox
  // usable: the scanning tasks would park mail nobody uploads.
  if (m_argument == "U" && !IsZelkRegistered()) return 0;
  // Recorded whether or not a notification is wanted, since the setting checked below governs the
  // mail alone.
  ZELKHiddenKey::SetZELKServerStatus(m_argument.c_str());
  KVLOG(1, "ZELKNotificationCommand: the analysis server is now %s", m_argument == "D" ? "down" : "up");
  if (IsNeedSendNotification(m_argument)) {
    std::string subject = m_argument == "D" ? ZELKSettingManager::GetUnavailableNotificationSubject()
                                            : ZELKSettingManager::GetAvailableNotificationSubject();
    std::string server = ZELKSettingManager::GetZELKServer();
    // The entry with a null name ends the list.
    ZELKActionHandler::TOKEN_ENTRY tokens[] = {{"%SERVER%", server}, {nullptr, std::string()}};
    ZELKActionHandler::SendNotificationByMail(subject, ZELKSettingManager::GetNotificationSender(),
                                              ZELKSettingManager::GetNotifyRecipients(), "", tokens, nullptr);
  }
  return 0;
}

// Forces mails that have waited too long, measured from the last change of the note, so each save
// starts the wait anew.
int ZELKCheckupCommand::Execute() {
  std::vector<NOTEID> ids = SearchStages({"2", "1", "0"});
  if (ids.empty()) return 1;
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  // The setting is in minutes and TimeDateDifference gives seconds. A setting of 30 makes 1800: an
  // age of 1799 keeps waiting, 1800 is forced. Text that is no number gives 0, and then no waiting
  // time is granted.
  long limit = strtol(ZELKSettingManager::GetMAXWAITTIME().c_str(), nullptr, 10) * 60;
  ForceMails(ids, "ZELKCheckupCommand::Execute", [&](DBHANDLE db, NOTEID id) {
    TIMEDATE modified;
    if (NSFDbGetNoteInfo(db, id, nullptr, &modified, nullptr) != NOERROR) {
      KVLOG(3, "ZELKCheckupCommand::Execute NSFDbGetNoteInfo(%d) failed", static_cast<int>(id));
      return false;
    }
    long age = TimeDateDifference(&now, &modified);
    if (age < limit) {
      KVLOG(3, "ZELKCheckupCommand::Execute document(%d) timediff %ld", static_cast<int>(id), age);
      return false;
    }
    return true;
  });
  return 1;
}

// Like the check-up but without an age limit. The reprocess thread is woken only if at least one
// mail was marked.
int ZELKForceReprocessAllCommand::Execute() {
  std::vector<NOTEID> ids = SearchStages({"2", "1", "0"});
  KVLOG(3, "ZELKForceReprocessAllCommand::Execute %zu documents", ids.size());
  if (ForceMails(ids, "ZELKForceReprocessAllCommand::Execute", [](DBHANDLE, NOTEID) { return true; }) > 0) {
    if (MessageQueueManager* queues = MessageQueueManager::Instance()) queues->WakeupReprocessThread();
  }
  return 1;
}

int ZELKReprocessCommand::Execute() {
  KVLOG(3, "ZELKReprocessCommand::Execute Enter");
  std::vector<NOTEID> ready = SearchStages({"3"});
  // Both lists are made before any mail is handled. A mail that DoAction leaves waiting for its
  // return is thus not retried in this same pass but in a later one.
  std::vector<NOTEID> returning = SearchStages({ZELKActionHandler::kReturnPendingStage});
  if (!ready.empty() || !returning.empty()) {
    CNotesDatabase db(kZelkDbName);
    if (db.Handle() == NULLHANDLE) {
      KVLOG(3, "ZELKReprocessCommand::Execute unable to open zelk database, %s.",
            GetNotesError(db.OpenStatus()).c_str());
    } else {
      ZELKMetaDB* registry = ZELKMetaDB::Instance();
      for (NOTEID id : ready) {
        // Declared before the handler, so the lock is still held while the handler is destroyed.
        ZELKMetaDB::NoteLock lock(id);
        ZELKActionHandler handler(db.Handle(), id);
        handler.DoAction();
        // Counts each mail handed to the handler, whatever came of it.
        if (registry != nullptr) registry->CountProcessed();
      }
      for (NOTEID id : returning) {
        ZELKMetaDB::NoteLock lock(id);
        ZELKActionHandler::RetryCopyBack(db.Handle(), id);
      }
    }
  }
  KVLOG(3, "ZELKReprocessCommand::Execute Leave");
  return 1;
}

namespace {

// Uses gmtime_r, which fills the caller's struct and so can run in several threads at once. A
// format has to yield fewer than 32 characters, because strftime leaves the array undefined when
// the text does not fit; the two formats below need 15 and 17.
std::string UtcNow(const char* format) {
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  char text[32];
  strftime(text, sizeof text, format, &utc);
  return text;
}

}  // namespace

// Year first and fixed width, so these texts sort in order of time.
std::string GetCurrentDateTime() { return UtcNow("%Y%m%d-%H%M%S"); }

// Month first, and no separators within the time of day; unlike the form above it does not sort by
// time across years.
std::string GetCurrentDateTime2() { return UtcNow("%m/%d/%Y %H%M%S"); }
