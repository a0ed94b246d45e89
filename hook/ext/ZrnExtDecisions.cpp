// The hook's decisions on one note (see ZrnExtDecisions.h).
//
// Trust: the list names servers (and users) whose own changes need no scan.
// A trusted name skips the scan, so the test compares whole entries; a name
// that is only a part of an entry, or an entry that is only a part of the
// name, is not trusted.
#include "ZrnExtDecisions.h"

#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "KvBoundedText.h"
#include "KvMailHold.h"
#include "StringPool.h"
#include "notes/dname.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"

namespace {

const size_t kTrustListRoom = 10240;
const size_t kSkipListRoom = 510;
const WORD kAppLockRoom = 4096;
const NOTEID kNewNoteMarker = 0x80000001;

// The last trust answer of a thread, with the list text and name it is for.
struct TrustAnswer {
  bool known = false;
  bool trusted = false;
  std::string list;
  std::string userName;
};

std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Canonical form of a hierarchical name ("Mail02/Acme" -> "CN=Mail02/O=Acme");
// a name that does not parse stays as written.
std::string CanonicalName(const std::string& name) {
  char out[MAXUSERNAME + 1];
  WORD length = 0;
  if (DNCanonicalize(0, nullptr, name.c_str(), out, sizeof out, &length) != NOERROR) return name;
  return std::string(out, length);
}

bool HasPrefixNoCase(const char* name, const char* prefix) { return strncasecmp(name, prefix, strlen(prefix)) == 0; }

bool IsProductInternalItem(const char* name) {
  return HasPrefixNoCase(name, "X_ZELK_") || HasPrefixNoCase(name, "$$DelayMail_") ||
         strcasecmp(name, KV_ZRN_SKIP_MAIL) == 0 ||
         strcasecmp(name, KV_ZRN_SKIP_MAIL_RESCAN) == 0;
}

STATUS CollectProductItems(WORD, WORD, char* name, WORD nameLength, void*, DWORD, void* context) {
  std::string itemName(name, nameLength);
  if (IsProductInternalItem(itemName.c_str())) static_cast<std::vector<std::string>*>(context)->push_back(itemName);
  return NOERROR;
}

void LogLockFailure(const char* reason, const char* lockText, size_t length) {
  LogEMEvent(nullptr, reason);
  LogEMEvent(nullptr, lockText);
  char line[128];
  kv_snprintf(line, sizeof line, "LENGTH = %d, KV_EM_APPLock_LEN=%d", static_cast<int>(length), KV_EM_APPLock_LEN);
  LogEMEvent(nullptr, line);
  LogEMEvent(nullptr, "ZRNExt: WILL RTN FALSE(NO) ++++++++++++++++++++");
}

}  // namespace

bool KvTrustedServerList::IsTrusted(const char* userName) {
  // Asked on every document event of the process (each copy the router
  // stores): the room is the thread's own, not 10 KB taken from the heap
  // each time. The read ends what it copies with a zero.
  thread_local char list[kTrustListRoom];
  list[0] = 0;
  if (!OSGetEnvironmentString(lmbcs_EM_TrustedServerName, list, static_cast<WORD>(kTrustListRoom - 1)))
    return false;
  if (userName == nullptr) return false;
  // The answer depends on the list's text and the name only; the router
  // asks the same pair for every copy it stores, so the thread keeps its
  // last answer instead of canonicalizing every entry again.
  thread_local TrustAnswer last;
  if (last.known && last.list == list && last.userName == userName) return last.trusted;
  last.known = false;
  last.list = list;
  last.userName = userName;
  last.trusted = IsTrustedIn(list, userName);
  last.known = true;
  return last.trusted;
}

bool KvTrustedServerList::IsTrustedIn(const char* listText, const char* userName) {
  if (listText == nullptr || userName == nullptr) return false;
  std::string name = Trimmed(userName);
  if (name.empty()) return false;
  name = CanonicalName(name);
  std::string list = listText;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(",;", start);
    if (end == std::string::npos) end = list.size();
    std::string entry = Trimmed(list.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    if (strcasecmp(CanonicalName(entry).c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

int NeedSkipTaskIn(const char* taskName, const char* skipListText) {
  if (taskName == nullptr || taskName[0] == 0 || skipListText == nullptr) return 0;
  // Every event of every task asks: the list, cut to its room, is framed by
  // commas with plain copies rather than a formatted print.
  const size_t length = strnlen(skipListText, kSkipListRoom - 1);
  char wrapped[kSkipListRoom + 2];
  wrapped[0] = ',';
  memcpy(wrapped + 1, skipListText, length);
  wrapped[length + 1] = ',';
  wrapped[length + 2] = 0;
  return strstr(wrapped, taskName) != nullptr ? 1 : 0;
}

bool IsProductLockFirst(NOTEHANDLE note) {
  if (!NSFItemIsPresent(note, KV_EM_APPLock, static_cast<WORD>(KV_EM_APPLock_LEN))) {
    LogEMEvent(nullptr, "ZRNExt: WILL RTN FALSE(NO_STR) ++++++++++++++++++++");
    char line[64];
    kv_snprintf(line, sizeof line, "Note Handle = %d", static_cast<int>(note));
    LogEMEvent(nullptr, line);
    LogEMEvent(nullptr, "ZRNExt: WILL RTN FALSE(NO) ++++++++++++++++++++");
    return false;
  }
  char lock[kAppLockRoom] = {0};
  WORD length = NSFItemGetText(note, KV_EM_APPLock, lock, kAppLockRoom);
  if (length >= kAppLockRoom) length = kAppLockRoom - 1;
  lock[length] = 0;
  const size_t valueLength = static_cast<size_t>(KV_EM_APPLock_Value_LEN);
  if (length < valueLength) {
    LogLockFailure("ZRNExt: WILL RTN FALSE(BAD_LEN) ++++++++++++++++++++", lock, length);
    return false;
  }
  if (lock[valueLength] != 0 && lock[valueLength] != ',') {
    LogLockFailure("ZRNExt: WILL RTN FALSE(BAD_STR) ++++++++++++++++++++", lock, length);
    return false;
  }
  if (strncmp(lock, KV_EM_APPLock_Value, valueLength) != 0) {
    LogEMEvent(nullptr, "ZRNExt: WILL RTN FALSE (COMP NO)++++++++++++++++++++");
    char first[32] = {0};
    memcpy(first, lock, valueLength);
    LogEMEvent(nullptr, first);
    LogEMEvent(nullptr, KV_EM_APPLock_Value);
    return false;
  }
  return true;
}

bool IsNewNote(NOTEID noteId) { return noteId == 0 || noteId == kNewNoteMarker; }

void HoldMailBeforeUpdate(EventInfo* event) {
  NOTEHANDLE note = event->noteHandle;
  bool hasLock = NSFItemIsPresent(note, KV_EM_APPLock, static_cast<WORD>(KV_EM_APPLock_LEN));
  if (!IsNewNote(event->noteId)) {
    if (hasLock) NSFItemSetText(note, KV_MESSAGE_HOLD_NAME, KV_MESSAGE_HOLD, MAXWORD);
    return;
  }
  NSFItemSetText(note, KV_MESSAGE_HOLD_NAME, KV_MESSAGE_HOLD, MAXWORD);
  if (!hasLock) {
    NSFItemSetText(note, KV_EM_APPLock, KV_EM_APPLock_Value, MAXWORD);
    return;
  }
  char lock[kAppLockRoom] = {0};
  WORD length = NSFItemGetText(note, KV_EM_APPLock, lock, kAppLockRoom - 1);
  lock[length < kAppLockRoom ? length : kAppLockRoom - 1] = 0;
  if (strstr(lock, KV_EM_APPLock_Value) != nullptr) return;
  kv_strncat(lock, ",", sizeof lock, static_cast<size_t>(-1));
  kv_strncat(lock, KV_EM_APPLock_Value, sizeof lock, static_cast<size_t>(-1));
  NSFItemSetText(note, KV_EM_APPLock, lock, MAXWORD);
}

int StripProductInternalItems(NOTEHANDLE note) {
  std::vector<std::string> names;
  NSFItemScan(note, CollectProductItems, &names);
  int removed = 0;
  for (const std::string& name : names) {
    // Every item of that name (an item may be stored more than once).
    while (NSFItemDelete(note, name.c_str(), static_cast<WORD>(name.size())) == NOERROR) ++removed;
  }
  return removed;
}

int StripForgedRouteServers(NOTEHANDLE note) {
  static const char kRouteServers[] = "RouteServers";
  int removed = 0;
  while (NSFItemDelete(note, kRouteServers, static_cast<WORD>(sizeof kRouteServers - 1)) == NOERROR) ++removed;
  return removed;
}

bool IsProductTaskName(const char* taskName) { return taskName != nullptr && strncmp(taskName, ",ZRN", 4) == 0; }

bool IsRoutingProcessName(const char* taskName) {
  return taskName != nullptr && (strcmp(taskName, ",ROUTER,") == 0 || strcmp(taskName, ",SERVER,") == 0);
}
