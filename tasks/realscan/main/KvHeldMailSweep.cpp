// KvHeldMailSweep: hands held mail whose event was lost to the scan (see
// KvHeldMailSweep.h).
#include "KvHeldMailSweep.h"

#include <stdint.h>
#include <string.h>
#include <strings.h>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvLeftScanMarks.h"
#include "KvMailHold.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/idtable.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/stats.h"
#include "notes/timedate.h"

namespace {

const size_t kNameRoom = 256;     // mailbox name bytes in a record, as the hand-over writes them
const WORD kAppLockRoom = 4096;   // the lock list bytes the hook reads

// Runs a clean-up (closing a handle) when the scope ends.
template <typename CleanUp>
class OnScopeExit {
 public:
  explicit OnScopeExit(CleanUp cleanUp) : m_cleanUp(cleanUp) {}
  ~OnScopeExit() { m_cleanUp(); }
  OnScopeExit(const OnScopeExit&) = delete;
  OnScopeExit& operator=(const OnScopeExit&) = delete;

 private:
  CleanUp m_cleanUp;
};

template <typename CleanUp>
OnScopeExit<CleanUp> Closing(CleanUp cleanUp) {
  return OnScopeExit<CleanUp>(cleanUp);
}

extern "C" STATUS CollectNoteId(void* ids, DWORD noteId) {
  if ((noteId & 0x80000000u) == 0) static_cast<std::vector<NOTEID>*>(ids)->push_back(noteId);
  return NOERROR;
}

std::string TextOf(NOTEHANDLE note, const char* item, WORD room) {
  std::string text(room, '\0');
  WORD length = NSFItemGetText(note, item, &text[0], room);
  text.resize(length < room ? length : room - 1);
  return text.c_str();
}

// The mail waits for the product and for nothing else: held, not dead, the
// product's lock its first lock (as the hook requires before it forwards).
bool WaitsForTheProduct(NOTEHANDLE note) {
  if (!IsHeldForProduct(note)) return false;
  std::string state = TextOf(note, KV_MESSAGE_HOLD_NAME, 64);
  if (strcasecmp(state.c_str(), "DEAD") == 0) return false;
  std::string locks = TextOf(note, KV_EM_APPLock, kAppLockRoom);
  return locks.compare(0, locks.find(','), KV_EM_APPLock_Value) == 0;
}

// A scan of the mail was running when a task ended: the next start's
// hand-over counts that end, so the sweep leaves the mail to it.
bool InScanWhenATaskEnded(NOTEHANDLE note) {
  if (!NSFItemIsPresent(note, KV_ZRN_SKIP_MAIL, static_cast<WORD>(KV_ZRN_SKIP_MAIL_LEN))) return false;
  return TextOf(note, KV_ZRN_SKIP_MAIL, 64) != KV_ZRN_SKIP_MAIL_HANDED_OVER;
}

// The ScanEventInfo of a mailbox note: u32 note id, the name, a zero.
std::string RecordOf(NOTEID id, const std::string& mailBox) {
  uint32_t noteId = id;
  std::string record(reinterpret_cast<const char*>(&noteId), sizeof noteId);
  record += mailBox.substr(0, kNameRoom);
  record.push_back('\0');
  return record;
}

}  // namespace

std::vector<std::string> KvHeldMailSweep::ServerMailBoxes(unsigned count) {
  std::vector<std::string> names;
  if (count <= 1) {
    names.push_back("mail.box");
    return names;
  }
  for (unsigned i = 1; i <= count; ++i) names.push_back("mail" + std::to_string(i) + ".box");
  return names;
}

int KvHeldMailSweep::Run(const std::vector<std::string>& mailBoxes) {
  if (m_mailQueue == NULLHANDLE) return 0;
  m_onItsWay.Read(m_eventQueueName.c_str(), m_mailQueue, m_scannedQueue);
  Unattended found;
  NotWaiting notWaiting;
  int handed = 0;
  for (const std::string& mailBox : mailBoxes) {
    int put = SweepMailBox(mailBox, &found, &notWaiting);
    if (put > 0) {
      AddInLogMessageText("ZRN: %d held mails of %s had no scan on its way; handed to the scan", NOERROR, put,
                          mailBox.c_str());
    }
    handed += put;
  }
  m_unattended.swap(found);
  m_notWaiting.swap(notWaiting);
  const NUMBER one = 1;
  StatUpdate("ZRN", KV_HELD_MAIL_SWEEPS_STAT, ST_ADDITIVE, VT_NUMBER, &one);
  if (handed > 0) {
    const NUMBER count = handed;
    StatUpdate("ZRN", KV_HELD_MAIL_HANDED_OVER_STAT, ST_ADDITIVE, VT_NUMBER, &count);
  }
  return handed;
}

int KvHeldMailSweep::SweepMailBox(const std::string& mailBox, Unattended* found, NotWaiting* notWaiting) {
  DBHANDLE db = NULLHANDLE;
  if (NSFDbOpen(mailBox.c_str(), &db) != NOERROR) return 0;
  auto dbGuard = Closing([db] { NSFDbClose(db); });
  TIMEDATE since;
  TimeConstant(TIMEDATE_MINIMUM, &since);
  TIMEDATE until;
  DHANDLE table = NULLHANDLE;
  if (NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, since, &until, &table) != NOERROR) return 0;
  auto tableGuard = Closing([table] { IDDestroyTable(table); });
  std::vector<NOTEID> ids;
  if (IDEnumerate(table, &CollectNoteId, &ids) != NOERROR) return 0;
  KvLeftScanMarks::KeepOnly(mailBox.c_str(), ids);

  int put = 0;
  for (NOTEID id : ids) {
    if (m_onItsWay.Contains(id, mailBox)) continue;
    ORIGINATORID oid;
    TIMEDATE modified;
    if (NSFDbGetNoteInfo(db, id, &oid, &modified, nullptr) != NOERROR) continue;
    std::string record = RecordOf(id, mailBox);
    auto seen = m_notWaiting.find(record);
    if (seen != m_notWaiting.end() && memcmp(&seen->second, &oid, sizeof oid) == 0) {
      (*notWaiting)[record] = oid;  // not stored since: it still does not wait
      continue;
    }
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpenExt(db, id, 0, &note) != NOERROR) continue;
    auto noteGuard = Closing([note] { NSFNoteClose(note); });
    if (!WaitsForTheProduct(note)) {
      NSFNoteGetInfo(note, _NOTE_OID, &oid);  // the store this look read (one may have come since)
      (*notWaiting)[record] = oid;
      continue;
    }
    // A mark that a scan of this process left behind (its save failed) is
    // no task's end: that mail goes to the scan again.
    if (InScanWhenATaskEnded(note) && !KvLeftScanMarks::IsLeft(mailBox.c_str(), id)) continue;
    auto last = m_unattended.find(record);
    if (last == m_unattended.end() || TimeDateCompare(&last->second, &modified) != 0) {
      (*found)[record] = modified;  // the next sweep decides
      continue;
    }
    if (MQPut(m_mailQueue, 1, record.data(), static_cast<WORD>(record.size()), 0) != NOERROR) {
      (*found)[record] = modified;
      continue;
    }
    KVLOG(1, "HeldMailSweep: mail %X of %s handed to the scan", static_cast<unsigned>(id), mailBox.c_str());
    ++put;
  }
  return put;
}
