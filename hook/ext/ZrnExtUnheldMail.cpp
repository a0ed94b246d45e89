// KvUnheldMailLedger: the mails let through unheld, by UNID (see the header).
#include "ZrnExtUnheldMail.h"

#include <string.h>

#include <deque>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;               // the hook runs on every thread of the process
std::deque<std::string> g_unids;  // oldest first

bool UnidOf(NOTEHANDLE note, std::string* unid) {
  ORIGINATORID oid;
  memset(&oid, 0, sizeof oid);
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  static const UNID kNone = {};
  if (memcmp(&oid, &kNone, sizeof kNone) == 0) return false;
  unid->assign(reinterpret_cast<const char*>(&oid), sizeof(UNID));
  return true;
}

}  // namespace

void KvUnheldMailLedger::Expect(NOTEHANDLE note) {
  std::string unid;
  if (!UnidOf(note, &unid)) return;
  std::lock_guard<std::mutex> guard(g_mutex);
  if (g_unids.size() >= kMaxEntries) g_unids.pop_front();
  g_unids.push_back(unid);
}

bool KvUnheldMailLedger::TakeStored(NOTEHANDLE note) {
  std::string unid;
  if (!UnidOf(note, &unid)) return false;
  std::lock_guard<std::mutex> guard(g_mutex);
  for (auto it = g_unids.begin(); it != g_unids.end(); ++it) {
    if (*it == unid) {
      g_unids.erase(it);
      return true;
    }
  }
  return false;
}
