// ZELKSettingManager - reading the sandbox settings (see the header).
#include "ZelkSettings.h"

#include <ctype.h>
#include <string.h>

#include "KvCommonUtil.h"
#include "KvMemNAB.h"
#include "KvSecretItem.h"
#include "ZelkQueues.h"
#include "notes/console.h"
#include "notes/formula.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/osmem.h"

// Keeps one snapshot of the sandbox settings and hands out copies of its fields. Each getter takes
// m_Lock and calls Current, which reads the configuration database again when there is no snapshot
// or the configuration queue shows a newer stamp. Refresh has GetZELKUISetting build a complete
// new record and swaps it in only on success, so a failed reading leaves the old values in use.
// During a reading, a formula search collects the documents of one form and GetAppropriateDocID
// picks the one for this server; proxy and notification values can come from documents of other
// forms.
ThreadLock ZELKSettingManager::m_Lock;
bool ZELKSettingManager::m_DebugMode = false;
std::unique_ptr<ZELKSetting> ZELKSettingManager::m_LatestSetting;
KvMemNAB* ZELKSettingManager::m_nabCache = nullptr;

namespace {

const char kConfigDb[] = "zrn/zrconf.nsf";

std::string ServerName() {
  // The buffer has room for the longest name and its ending zero, and is zeroed so that it reads
  // as an empty name if nothing is written to it.
  char name[MAXUSERNAME + 1] = {0};
  SECKFMGetUserName(name);
  return name;
}

}  // namespace

// Only the first letter of the first word counts: "Yes", " y" and "1" are on, while "No", "0",
// "true" and an empty text are off.
bool IsEnabled(const std::string& text) {
  std::string word = FirstWord(text);
  return !word.empty() && (word[0] == 'Y' || word[0] == 'y' || word[0] == '1');
}

// For "  8443 tcp" start stops at 2 and end at 6, which gives "8443". A text that is empty or all
// blanks brings both to its size, and substr then gives an empty string. The casts are needed
// because isspace is undefined for negative char values.
std::string FirstWord(const std::string& text) {
  size_t start = 0;
  while (start < text.size() && isspace(static_cast<unsigned char>(text[start]))) ++start;
  size_t end = start;
  while (end < text.size() && !isspace(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(start, end - start);
}

// Must be called with m_Lock held, and the pointer may be used only until the lock is released,
// since a later Refresh frees the record behind it. The queue manager's lock can be taken inside
// this one, so code that holds that lock must not call a getter.
const ZELKSetting* ZELKSettingManager::Current(const char* getterName) {
  MessageQueueManager* queues = MessageQueueManager::Instance();
  bool changed = queues != nullptr && queues->HasConfigUpdateEvent(true);
  // While no snapshot exists, every getter call tries the database again; once there is one, only
  // a newer stamp causes another reading.
  if (!m_LatestSetting || changed) Refresh();
  if (!m_LatestSetting) {
    KVLOG(3, "Unable to get config item (%s),m_LatestSetting is NULL", getterName);
    return nullptr;
  }
  return m_LatestSetting.get();
}

// The field is copied into the return value before the guard is released, so the caller's value
// outlives a later swap of the snapshot. The last macro argument is what a getter gives when no
// settings could be read at all.
#define ZELK_GETTER(Type, Name, field, empty)            \
  Type ZELKSettingManager::Name() {                      \
    ThreadLock::Guard guard(m_Lock);                     \
    const ZELKSetting* setting = Current(#Name);         \
    return setting != nullptr ? setting->field : empty;  \
  }
ZELK_GETTER(bool, GetEnableZELKServer, enableZELKServer, false)
ZELK_GETTER(std::string, GetZELKServer, zelkServer, std::string())
ZELK_GETTER(std::string, GetZELKPort, zelkPort, std::string())
ZELK_GETTER(bool, GetUseHTTPS, useHTTPS, false)
ZELK_GETTER(std::string, GetAPIKey, apiKey, std::string())
ZELK_GETTER(std::string, GetCAFile, caFile, std::string())
ZELK_GETTER(std::string, GetNotifyRecipients, notifyRecipients, std::string())
ZELK_GETTER(std::string, GetNotificationSender, notificationSender, std::string())
ZELK_GETTER(bool, GetEnableUnavailableNotification, enableUnavailableNotification, false)
ZELK_GETTER(std::string, GetUnavailableNotificationSubject, unavailableNotificationSubject, std::string())
ZELK_GETTER(bool, GetEnableAvailableNotification, enableAvailableNotification, false)
ZELK_GETTER(std::string, GetAvailableNotificationSubject, availableNotificationSubject, std::string())
ZELK_GETTER(bool, GetEnableProxy, enableProxy, false)
ZELK_GETTER(std::string, GetProxyProtocal, proxyProtocol, std::string())
ZELK_GETTER(std::string, GetProxyAddress, proxyAddress, std::string())
ZELK_GETTER(std::string, GetProxyPort, proxyPort, std::string())
ZELK_GETTER(std::string, GetProxyUser, proxyUser, std::string())
ZELK_GETTER(std::string, GetProxyPassword, proxyPassword, std::string())
ZELK_GETTER(std::string, GetMAXWAITTIME, maxWaitTime, std::string())
ZELK_GETTER(std::string, GetACTIONONUNANALYZED, actionOnUnanalyzed, std::string())
#undef ZELK_GETTER

bool ZELKSettingManager::Refresh() {
  std::unique_ptr<ZELKSetting> fresh = GetZELKUISetting();
  if (!fresh) {
    KVLOG(3, " ZELKSettingManager::Refresh() Leave , return (false)");
    return false;
  }
  if (m_LatestSetting)
    KVLOG(3, "ZELKSettingManager::Refresh release old setting(0x%lX)",
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m_LatestSetting.get())));
  // The move destroys the previous record, which is why its address is logged before this line.
  m_LatestSetting = std::move(fresh);
  return true;
}

// Makes the cache on first use and keeps it for later calls; a null result is not remembered, so
// the next call tries again. GetAppropriateDocID comes here during a Refresh, when the same thread
// already holds m_Lock through a getter, so ThreadLock has to let its owner enter again.
KvMemNAB* ZELKSettingManager::GetNABChace() {
  ThreadLock::Guard guard(m_Lock);
  if (m_nabCache == nullptr) m_nabCache = KvMemNABCreate(2, 0);
  return m_nabCache;
}

std::string GetProxyProtocolName(const std::string& code) {
  static const char* const kNames[] = {"http", "sock4", "sock5", "https"};
  // The digit is the index into kNames, so "2" gives "sock5". The size test comes first, which
  // keeps an empty code from being indexed and sends "10" to the empty result.
  if (code.size() == 1 && code[0] >= '0' && code[0] <= '3') return kNames[code[0] - '0'];
  KVLOG(3, "GetProxyProtocolName invalid parameter(%s)", code.c_str());
  return std::string();
}

void GetSettingDocIDs(DBHANDLE db, const char* formula, std::vector<NOTEID>* ids) {
  FORMULAHANDLE compiled = NULLHANDLE;
  WORD length = 0;
  STATUS compileError = NOERROR;
  WORD line = 0, column = 0, offset = 0, errorLength = 0;
  // When the formula does not compile, ids stays as the caller passed it; the callers here pass an
  // empty list, which GetAppropriateDocID answers with 0.
  if (NSFFormulaCompile(nullptr, 0, formula, static_cast<WORD>(strlen(formula)), &compiled, &length, &compileError,
                        &line, &column, &offset, &errorLength) != NOERROR) {
    KVLOG(3, "GetSettingDoc NSFFormulaCompile failed");
    return;
  }
  // The null time limit makes the search cover documents of any age, and ids travels through it as
  // the parameter of GetDocIDProc.
  NSFSearch(db, compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, GetDocIDProc, ids, nullptr);
  // The compiled formula is a memory handle that belongs to this function and would leak without
  // this call.
  OSMemFree(compiled);
}

// Picks the document whose Server item covers this server, by name or group, and falls back on one
// marked DefaultRule; 0 means neither was found. With documents 10 and 14 both marked default and
// 18 naming the server, the result is 18; without 18 it is 14, because a later default replaces an
// earlier one.
NOTEID GetAppropriateDocID(DBHANDLE db, const std::vector<NOTEID>& ids) {
  std::string server = ServerName();
  NOTEID found = 0;
  for (NOTEID id : ids) {
    CNotesDocument note(db, id);
    if (!note.IsOpen()) continue;
    std::string servers = note.GetItemStringValue("Server");
    if (CheckGroupBelongsto(server.c_str(), servers.c_str(), ZELKSettingManager::GetNABChace()) == 1) {
      KVLOG(3, "GetAppropriateDocID find match document id(%d) for %s", static_cast<int>(id), server.c_str());
      found = id;
      KVLOG(3, "GetAppropriateDocID Leave, return id=(%d)", static_cast<int>(found));
      // A match for the server ends the search at once, so it wins over a default found before it
      // and over further matches behind it.
      return found;
    }
    if (IsEnabled(note.GetItemStringValue("DefaultRule"))) {
      KVLOG(3, "GetAppropriateDocID find default document id(%d) for %s", static_cast<int>(id), server.c_str());
      found = id;
    }
  }
  KVLOG(3, "GetAppropriateDocID Leave, return id=(%d)", static_cast<int>(found));
  return found;
}

namespace {

// A secret of a settings document in clear (the first word of it). A
// clear text the administrator typed in is sealed and written back at once
// (KvSecretItem), so that the database never keeps it readable; a sealed
// one that does not open gives an empty text (the task then does not
// register, and says why in its log).
std::string SecretItem(CNotesDocument* note, const char* item) {
  std::string clear;
  if (!KvSecretItem::Read(note->Handle(), item, &clear)) return FirstWord(note->GetItemStringValue(item));
  return FirstWord(clear);
}

}  // namespace

// Fills proxy from the LocalSettings document for this server. When there is none, or it does not
// open, proxy keeps what the caller put in, so the caller has to pass a fresh one. The protocol
// stays a code here and is turned into a name by GetZELKUISetting.
void GetLocalSetting(DBHANDLE db, ZELK_PROXY_SETTING* proxy) {
  std::vector<NOTEID> ids;
  GetSettingDocIDs(db, "Form=\"LocalSettings\"", &ids);
  NOTEID id = GetAppropriateDocID(db, ids);
  if (id == 0) {
    KVLOG(3, "GetLocalSetting: there is no available local setting document available");
    return;
  }
  CNotesDocument note(db, id);
  if (!note.IsOpen()) return;
  proxy->address = note.GetItemStringValue("ProxyAddress");
  proxy->port = note.GetItemStringValue("ProxyPort");
  proxy->user = note.GetItemStringValue("ProxyUserName");
  proxy->password = SecretItem(&note, "ProxyPassword");
  proxy->protocolCode = note.GetItemStringValue("Protocol");
}

void GetZELKNotificationRecp(DBHANDLE db, std::string* sender, std::string* recipients) {
  // Both results are emptied first, so a server without a Policy document gets empty texts and not
  // leftovers.
  sender->clear();
  recipients->clear();
  std::vector<NOTEID> ids;
  GetSettingDocIDs(db, "Form=\"Policy\"", &ids);
  NOTEID id = GetAppropriateDocID(db, ids);
  if (id == 0) return;
  CNotesDocument note(db, id);
  if (!note.IsOpen()) return;
  // A text list comes back as NSFItemGetText renders it; the mailer takes
  // comma-separated names.
  std::vector<std::string> list;
  note.GetTextListValue("SendTo", &list);
  for (const std::string& entry : list) {
    // Empty entries are skipped before the comma is added, so "a", "" and "b" give "a,b" without a
    // doubled comma.
    if (entry.empty()) continue;
    if (!recipients->empty()) *recipients += ",";
    *recipients += entry;
  }
  *sender = note.GetItemStringValue("ReturnUserAdress");
}

// Builds a whole settings record from the document for this server. Null comes back when the
// database or the document cannot be opened or no document fits, and Refresh then keeps the
// snapshot it has.
std::unique_ptr<ZELKSetting> GetZELKUISetting() {
  CNotesDatabase db(kConfigDb);
  if (db.Handle() == NULLHANDLE) {
    KVLOG(3, "GetZELKUISetting Leave,unable to open database(%s): %s", kConfigDb,
          GetNotesError(db.OpenStatus()).c_str());
    return nullptr;
  }
  std::vector<NOTEID> ids;
  GetSettingDocIDs(db.Handle(), "Form=\"ZELKsetting\"", &ids);
  NOTEID id = GetAppropriateDocID(db.Handle(), ids);
  if (id == 0) {
    KVLOG(3, "GetZELKUISetting Leave : there is no available local setting document available");
    return nullptr;
  }
  CNotesDocument note(db.Handle(), id);
  if (!note.IsOpen()) {
    KVLOG(3, "GetZELKUISetting Leave,unable to open document: %s", GetNotesError(note.OpenStatus()).c_str());
    return nullptr;
  }
  std::unique_ptr<ZELKSetting> record(new ZELKSetting);
  record->zelkServer = FirstWord(note.GetItemStringValue("ZELKServer"));
  record->zelkPort = FirstWord(note.GetItemStringValue("ZELKPort"));
  // HTTPS is fixed here and not read from the document, so GetUseHTTPS gives false only while
  // there is no snapshot.
  record->useHTTPS = true;
  record->apiKey = SecretItem(&note, "APIKey");
  record->caFile = FirstWord(note.GetItemStringValue("ZELKCAFile"));
  record->unavailableNotificationSubject = note.GetItemStringValue("UnContent");
  record->availableNotificationSubject = note.GetItemStringValue("Content");
  record->enableProxy = IsEnabled(note.GetItemStringValue("UseProxy"));
  record->maxWaitTime = note.GetItemStringValue("MaxWaittime");
  record->actionOnUnanalyzed = note.GetItemStringValue("ActionOnUnanalyzed");
  if (record->enableProxy) {
    // Only the exact text "0" sends the reading to the LocalSettings document; any other value, an
    // empty one included, takes the proxy fields of this document.
    if (note.GetItemStringValue("Useotherproxy") != "0") {
      record->proxyProtocol = GetProxyProtocolName(note.GetItemStringValue("Protocol"));
      record->proxyAddress = FirstWord(note.GetItemStringValue("ProxyAddress"));
      record->proxyPort = FirstWord(note.GetItemStringValue("ProxyPort"));
      record->proxyUser = FirstWord(note.GetItemStringValue("ProxyUserName"));
      record->proxyPassword = SecretItem(&note, "ProxyPassword");
    } else {
      KVLOG(3, "GetZELKUISetting use proxy setting from local setting");
      ZELK_PROXY_SETTING proxy;
      GetLocalSetting(db.Handle(), &proxy);
      record->proxyAddress = proxy.address;
      record->proxyPort = proxy.port;
      record->proxyUser = proxy.user;
      record->proxyPassword = proxy.password;
      record->proxyProtocol = GetProxyProtocolName(proxy.protocolCode);
    }
  }
  GetZELKNotificationRecp(db.Handle(), &record->notificationSender, &record->notifyRecipients);
  // Without a sender in the Policy document, notifications go out under the server's own name.
  if (record->notificationSender.empty()) record->notificationSender = ServerName();
  record->enableZELKServer = IsEnabled(note.GetItemStringValue("ZELKEnable"));
  record->enableUnavailableNotification = IsEnabled(note.GetItemStringValue("Unavailable"));
  record->enableAvailableNotification = IsEnabled(note.GetItemStringValue("Available"));
  DumpZELKSetting(*record);
  KVLOG(3, "GetZELKUISetting new setting(0x%lX)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(record.get())));
  KVLOG(3, "GetZELKUISetting Leave");
  return record;
}

// Logs a record just after it is built and before Refresh puts it in use. A new field has to be
// added here by hand, and a secret one only as the fixed mask, never as its value.
void DumpZELKSetting(const ZELKSetting& record) {
  // The API key and the proxy password never reach the log.
  KVLOG(3, "ZELKSetting: APIKey=%s", "******");
  KVLOG(3, "ZELKSetting: ZELK Server=%s", record.zelkServer.c_str());
  KVLOG(3, "ZELKSetting: ZELK Port=%s", record.zelkPort.c_str());
  KVLOG(3, "ZELKSetting: Proxy Enabled=%d", record.enableProxy ? 1 : 0);
  KVLOG(3, "ZELKSetting: Proxy Address=%s", record.proxyAddress.c_str());
  KVLOG(3, "ZELKSetting: Proxy Port=%s", record.proxyPort.c_str());
  KVLOG(3, "ZELKSetting: Proxy User=%s", record.proxyUser.c_str());
  KVLOG(3, "ZELKSetting: Proxy Password=%s", "******");
  KVLOG(3, "ZELKSetting: Proxy Protocol=%s", record.proxyProtocol.c_str());
  KVLOG(3, "ZELKSetting: Notification sender=%s", record.notificationSender.c_str());
  KVLOG(3, "ZELKSetting: Notification recipient=%s", record.notifyRecipients.c_str());
  KVLOG(3, "ZELKSetting: Maximum waiting time=%s", record.maxWaitTime.c_str());
  KVLOG(3, "ZELKSetting: ActionOnUnanalyzed=%s", record.actionOnUnanalyzed.c_str());
  KVLOG(3, "ZELKSetting: CA file=%s", record.caFile.c_str());
}
