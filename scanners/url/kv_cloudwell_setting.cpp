// kv_cloudwell_setting.cpp - the process-wide cloud-server settings: reload,
// status passes with the election of the server in use, console lines,
// notification mails, the status document and the status thread
// (CCloudwellSetting.h).
#include <curl/curl.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "CCloudwellSetting.h"
#include "KvActionHandle.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvRegKey.h"
#include "KvStatusInfo.h"
#include "notes/addin.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "../filters/kv_filter_settings.h"

// Keeps one process-wide record of the cloud servers and which of them is in use. A reload reads
// the configuration into a sorted list and then runs a status pass; the status thread repeats such
// passes. A pass checks copies of the records, writes the results back, elects the server in use
// and then sends the mails for servers that were lost or came back. Shared fields are guarded by
// m_dataLock, which is released around checks, mails and the status document, while m_updateLock
// keeps passes from overlapping. StaticInit must come before use of the instance, and
// StaticCleanup ends it.
CCloudwellSetting* CCloudwellSetting::ms_instance = nullptr;

namespace {

constexpr int kMsgServerPrefix = 82031;
constexpr int kMsgGlobalNetwork = 82032;
constexpr int kMsgNoServer = 82033;
constexpr int kMsgServers = 21412;
constexpr int kMsgServerLine = 21413;
constexpr int kMsgOn = 21414;
constexpr int kMsgOff = 21415;
constexpr int kMsgInUse = 21417;
constexpr int kMsgNotificationHead = 82034;
constexpr int kMsgNotificationCount = 82035;
// Serves both as the interval between timed passes and as the amount taken off a TTL in each pass,
// so the two must stay equal for a TTL to count in seconds.
constexpr int kPassSeconds = 30;
constexpr const char kGlobalHost[] = "wrs.quorvantix.net";
// Identity of the server in use until a pass first calls setInUsedServer.
constexpr const char kPlaceholder[] = "kv_initialize_server";

// A catalogue format with its arguments, at most 255 characters.
template <typename... Args>
std::string Line(int message, Args... args) {
  char text[256];
  snprintf(text, sizeof text, KvI18NMessage::GetMessage(message), args...);
  return text;
}

// Without arguments the catalogue text is returned as it stands: a percent sign in it is not
// interpreted and the 255-character limit does not apply.
std::string Line(int message) { return KvI18NMessage::GetMessage(message); }

const char* StatusText(int status) { return KvI18NMessage::GetMessage(status == CCloudwellServer::kOn ? kMsgOn : kMsgOff); }

}  // namespace

// Environment settings override the built-in host and port. A port outside 1 to 65535 falls back
// to 80: 8080 is kept, while 0 or 70000 gives 80.
CCloudwellServer CCloudwellSetting::GlobalNetworkRecord() {
  char host[256] = {0};
  if (!OSGetEnvironmentString("ZRNCloudGlobalHost", host, sizeof host) || !host[0])
    snprintf(host, sizeof host, "%s", kGlobalHost);
  long port = OSGetEnvironmentLong("ZRNCloudGlobalPort");
  return CCloudwellServer(host, port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 80, true, 1);
}

CCloudwellSetting::CCloudwellSetting()
    : m_global(GlobalNetworkRecord()),
      m_inUse(kPlaceholder, 5274, false, 0),
      m_serverPrefix(KvI18NMessage::GetMessage(kMsgServerPrefix)),
      m_globalText(KvI18NMessage::GetMessage(kMsgGlobalNetwork)),
      m_noServerText(KvI18NMessage::GetMessage(kMsgNoServer)) {}

CCloudwellSetting::~CCloudwellSetting() { stopStatusCheckingThread(); }

// Once an instance exists, a further call does nothing, and its thread argument is ignored.
// curl_global_init comes first, before the status thread can exist, because libcurl wants its
// global setup done while no other thread is using it.
void CCloudwellSetting::StaticInit(bool startStatusThread) {
  if (ms_instance != nullptr) return;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  ms_instance = new CCloudwellSetting();
  ms_instance->m_threadWanted = startStatusThread;
  if (startStatusThread) ms_instance->setupStatusCheckingThread();
}

void CCloudwellSetting::StaticCleanup() {
  if (ms_instance == nullptr) return;
  // The thread works on this object through its parameter, so it has to be joined before the
  // delete. The destructor's own stop then finds nothing to do.
  ms_instance->stopStatusCheckingThread();
  delete ms_instance;
  ms_instance = nullptr;
  curl_global_cleanup();
}

void CCloudwellSetting::setupStatusCheckingThread() {
  KVLOG(2, "[QRPX] SetupStatusCheckingThread(this=%p)", static_cast<void*>(this));
  m_quit = false;
  int rc = pthread_create(&m_thread, nullptr, QRPXThreadProc, this);
  if (rc != 0) {
    KVLOG(0, "[QRPX]create thread failed! errorno=%d", rc);
    // m_threadStarted stays false here, so a later stop does not join a thread that was never
    // created.
    return;
  }
  m_threadStarted = true;
}

void CCloudwellSetting::stopStatusCheckingThread() {
  if (!m_threadStarted) return;
  KVLOG(2, "[QRPX] StopStatusCheckingThread");
  m_quit = true;
  pthread_join(m_thread, nullptr);
  KVLOG(2, "[QRPX] Status checking thread stopped");
  m_threadStarted = false;
  m_quit = false;
}

void* CCloudwellSetting::QRPXThreadProc(void* parameter) {
  CCloudwellSetting* settings = static_cast<CCloudwellSetting*>(parameter);
  KVLOG(2, "[QRPX] thread proc ThreadParm = %p", parameter);
  // A thread that calls the Notes API has to be initialised first and terminated before it ends,
  // so both ways out of the loop lead to NotesTermThread.
  NotesInitThread();
  KVLOG(2, "[QRPX] Status checking thread start.");
  // A pass every 30 seconds of the Domino clock (the test time scale), a
  // look at the quit flag every second of it.
  TIMEDATE last;
  OSCurrentTIMEDATE(&last);
  while (!AddInIdle() && !settings->m_quit) {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    if (TimeDateDifference(&now, &last) >= kPassSeconds) {
      // The mark is taken before the pass runs, so the time the pass needs counts towards the next
      // interval. The first timed pass comes no sooner than 30 seconds after the thread starts.
      last = now;
      settings->UpdateServerStatus();
    }
    if (AddInIdleDelay(1000)) break;
  }
  KVLOG(2, "[QRPX] Status checking thread stop.");
  NotesTermThread();
  return nullptr;
}

void CCloudwellSetting::ReloadConfig(KvRegKey* filter, KvRegKey* local, KvRegKey* policy) {
  std::vector<CCloudwellServer> list;
  {
    // The write lock covers the reading of the configuration and ends with this block, because
    // updateLocalServerList and UpdateServerStatus below take m_dataLock themselves.
    kv_LOG_CWriterSentry data(m_dataLock);
    m_notificationSender.clear();
    if (policy != nullptr) m_notificationSender = KvFilterSettingReader(policy).TextOr("NotificationSender", "");
    m_notification.ReloadConfig(local);
    m_global.SetProxy(CProxy::GetServerSettingProxy(local));
    CProxy serverProxy = CProxy::GetQRPXProxy(local);
    KvFilterSettingReader reader(filter);
    std::string method = reader.TextOr("ZQVScanMethod", "");
    // Only a method that begins with 'S' selects the local servers; an empty or other value means
    // the global network.
    m_localServers = !method.empty() && method[0] == 'S';
    std::string external = reader.TextOr("AllowExternalQuery", "");
    m_externalQuery = !(external.empty() || external[0] == 'N');
    int queryMode = m_externalQuery ? 1 : 0;

    uint32_t count = 0, longest = 0;
    // The limit on the longest name leaves room for a terminator in the name buffer below; if it
    // is exceeded, no server is read and the list stays empty.
    if (local != nullptr && local->QuerySubkeyInfo(&count, &longest) == 0 && longest < 1024) {
      for (uint32_t i = 0; i < count; ++i) {
        char name[1024] = {0};
        uint32_t length = 0;
        if (local->EnumSubkey(i, name, sizeof name, &length) != 0) continue;
        KvRegKey* subkey = nullptr;
        uint16_t status = local->GetSubkey(name, &subkey);
        if (status != 0 || subkey == nullptr) {
          KVLOG(1, "Error (GetSubkey): %d", status);
          continue;
        }
        char identity[1024] = {0};
        int32_t port = 0, number = 0;
        // A subkey lacking one of these three values is left out, and the loop goes on with the
        // next.
        if (subkey->GetValue("ServerIdentity", identity, 1, sizeof identity, nullptr) != 0 ||
            subkey->GetValue("WebReputationPort", &port, 3, sizeof port, nullptr) != 0 ||
            subkey->GetValue("Number", &number, 3, sizeof number, nullptr) != 0)
          continue;
        CCloudwellServer server(identity, static_cast<uint16_t>(port & 0xFFFF), false, queryMode);
        server.SetPriority(static_cast<uint32_t>(number));
        server.SetProxy(serverProxy);
        // A new record starts as on with TTL 0, so it can be elected and is due for a check in the
        // next pass. updateLocalServerList replaces both values if the server was already known.
        server.SetStatus(CCloudwellServer::kOn);
        server.SetTTL(0);
        server.SetRetry(true);
        list.push_back(server);
      }
    }
  }
  // The lowest number comes first, and localPass elects the first server that is on, so this order
  // is the order of preference. Servers with equal numbers keep the order in which they were
  // enumerated.
  std::stable_sort(list.begin(), list.end(), [](const CCloudwellServer& a, const CCloudwellServer& b) {
    return a.GetPriority() < b.GetPriority();
  });
  updateLocalServerList(list);
  UpdateServerStatus();
}

// Takes over a new list without losing what is known about servers that remain. The lists are
// compared position by position, so a mere change of order also counts as a change. Records with a
// match keep their status and TTL; the others keep the values ReloadConfig gave them. The read
// lock ends with its block before the write lock is taken.
void CCloudwellSetting::updateLocalServerList(std::vector<CCloudwellServer>& list) {
  {
    kv_LOG_CReaderSentry data(m_dataLock);
    bool same = list.size() == m_servers.size();
    for (size_t i = 0; same && i < list.size(); ++i) same = list[i] == m_servers[i];
    if (same) return;
    for (CCloudwellServer& fresh : list) {
      for (const CCloudwellServer& current : m_servers) {
        if (current != fresh) continue;
        fresh.SetStatus(current.GetStatus());
        fresh.SetTTL(current.GetTTL());
        break;
      }
    }
  }
  kv_LOG_CWriterSentry data(m_dataLock);
  m_servers = list;
}

void CCloudwellSetting::SetDevlaEnable(bool enabled) {
  kv_LOG_CWriterSentry data(m_dataLock);
  m_delvaEnabled = enabled;
}

void CCloudwellSetting::SelectServer(CCloudwellServer& out) {
  kv_LOG_CReaderSentry data(m_dataLock);
  out = m_inUse;
}

void CCloudwellSetting::UpdateServerStatus() {
  // The reload and the status thread can both get here. The later one returns at once instead of
  // waiting, so a call does not guarantee a pass of its own.
  if (m_updateLock.TryWriting() != 0) {
    KVLOG(2, "[QRPX] <= Another update is in process.");
    return;
  }
  bool enabled, local;
  {
    kv_LOG_CReaderSentry data(m_dataLock);
    enabled = m_delvaEnabled;
    local = m_localServers;
  }
  std::vector<std::pair<std::string, STATUS_CHANGE>> changes;
  if (enabled) {
    if (local)
      localPass(&changes);
    else
      globalPass();
  }
  // Mails go out after the election, so their text names the newly chosen server. The list also
  // holds checked servers without a change, which are skipped here. The temporary record needs
  // just the identity, the one part the mail uses.
  for (const auto& change : changes) {
    if (change.second != kCameBack && change.second != kLost) continue;
    CCloudwellServer server(change.first, 0, false, 0);
    sendMailNotification(change.second == kCameBack, server);
  }
  m_updateLock.EndWriting();
}

// Checks the servers that are due on a copy, so m_dataLock is not held while the checker works. A
// server with TTL 60 goes to 30 and then to 0 in two passes and is checked in the third; until
// then its last status stands and still counts in the election.
void CCloudwellSetting::localPass(std::vector<std::pair<std::string, STATUS_CHANGE>>* changes) {
  std::vector<CCloudwellServer> copy;
  {
    kv_LOG_CReaderSentry data(m_dataLock);
    copy = m_servers;
  }
  for (CCloudwellServer& server : copy) {
    if (server.GetTTL() > 0) {
      server.SetTTL(server.GetTTL() - kPassSeconds);
      continue;
    }
    STATUS_CHANGE change = kNoChange;
    m_checker.Update(server, &change);
    changes->emplace_back(server.GetDisplayIdentity(), change);
  }
  // Remains empty when no server is on, and setInUsedServer then stores that empty record.
  CCloudwellServer elected = CCloudwellServer::EMPTY_SERVER;
  for (const CCloudwellServer& server : copy) {
    if (server.GetStatus() != CCloudwellServer::kOn) continue;
    elected = server;
    break;
  }
  if (elected == CCloudwellServer::EMPTY_SERVER)
    KVLOG(1, "[QRPX] Could not find primary server.");
  else
    KVLOG(1, "[QRPX] The primary server is = %s.", elected.GetDisplayIdentity().c_str());
  {
    kv_LOG_CWriterSentry data(m_dataLock);
    // A reload may have replaced the list meanwhile: only its records that
    // were checked here take the new statuses.
    for (CCloudwellServer& current : m_servers) {
      for (const CCloudwellServer& checked : copy) {
        if (checked != current) continue;
        current.SetStatus(checked.GetStatus());
        current.SetTTL(checked.GetTTL());
        current.SetRetry(checked.GetRetry());
        break;
      }
    }
  }
  setInUsedServer(elected);
}

// The same countdown and check as localPass for the single global record, but a change of status
// is not reported to the caller, so no mail follows. Status, TTL and retry flag are written back
// singly, which leaves a proxy set by a reload meanwhile in place.
void CCloudwellSetting::globalPass() {
  CCloudwellServer global;
  {
    kv_LOG_CReaderSentry data(m_dataLock);
    global = m_global;
  }
  if (global.GetTTL() > 0) {
    global.SetTTL(global.GetTTL() - kPassSeconds);
  } else {
    STATUS_CHANGE change = kNoChange;
    m_checker.Update(global, &change);
  }
  {
    kv_LOG_CWriterSentry data(m_dataLock);
    m_global.SetStatus(global.GetStatus());
    m_global.SetTTL(global.GetTTL());
    m_global.SetRetry(global.GetRetry());
  }
  setInUsedServer(global.GetStatus() == CCloudwellServer::kOn ? global : CCloudwellServer::EMPTY_SERVER);
}

// Stores the elected server and derives the status text from it. In global mode the text is fixed,
// whether or not the network could be reached. The status document is written only when the text
// differs from the last one, and after the lock is released.
void CCloudwellSetting::setInUsedServer(const CCloudwellServer& server) {
  std::string text;
  {
    kv_LOG_CWriterSentry data(m_dataLock);
    if (m_inUse != server || m_inUse.GetIdentity() != server.GetIdentity()) m_inUse = server;
    if (m_delvaEnabled && !m_localServers)
      text = m_globalText;
    else if (m_servers.empty())
      text = m_noServerText;
    else
      text = m_serverPrefix + m_inUse.GetDisplayIdentity();
    if (text == m_lastStatusText) return;
    m_lastStatusText = text;
  }
  KvStatusInfo status;
  status.UpdateSmartServerInVlog(text.c_str());
}

// Texts and recipients are copied under the lock, which ends before GetNotificationStatement takes
// it again. The subject is also logged when no mail is wanted; the cuts to 511 and 2047 bytes
// apply only to the mail case. An empty sender is passed as null.
void CCloudwellSetting::sendMailNotification(bool cameBack, const CCloudwellServer& server) {
  std::string subject, recipients, sender;
  std::vector<std::string> lines;
  bool notify;
  {
    kv_LOG_CReaderSentry data(m_dataLock);
    subject = m_notification.GetMessage(cameBack, server.GetDisplayIdentity(), m_inUse.GetDisplayIdentity());
    notify = m_notification.NeedToNtf(cameBack);
    recipients = m_notification.GetRcpt();
    sender = m_notificationSender;
  }
  GetNotificationStatement(lines);
  std::string body;
  for (const std::string& line : lines) body += "\n" + line;
  if (notify) {
    KvActionHandle handle;
    subject = subject.substr(0, 511);
    recipients = recipients.substr(0, 511);
    body = body.substr(0, 2047);
    handle.MailNotification(subject.c_str(), sender.empty() ? nullptr : sender.c_str(), recipients.c_str(),
                            body.c_str());
  }
  // The subject goes in as an argument, so percent signs in configured text are not read as format
  // directives.
  AddInLogMessageText("%s", NOERROR, subject.c_str());
}

// Gives no lines unless the feature is on with local servers. With three servers of which two are
// on, the first line gets the numbers 3, 2 and 1. Strings are passed as c_str() because Line hands
// its arguments to snprintf.
void CCloudwellSetting::GetConsoleLogStatement(std::vector<std::string>& lines) {
  lines.clear();
  kv_LOG_CReaderSentry data(m_dataLock);
  if (!m_delvaEnabled || !m_localServers) return;
  int on = 0;
  for (const CCloudwellServer& server : m_servers)
    if (server.GetStatus() == CCloudwellServer::kOn) ++on;
  int total = static_cast<int>(m_servers.size());
  lines.push_back(Line(kMsgServers, total, on, total - on));
  for (const CCloudwellServer& server : m_servers)
    lines.push_back(Line(kMsgServerLine, server.GetDisplayIdentity().c_str(), StatusText(server.GetStatus())));
  std::string inUse = m_servers.empty() ? m_noServerText : m_inUse.GetDisplayIdentity();
  lines.push_back(Line(kMsgInUse, inUse.c_str()));
}

// The mail form of the console lines, with a heading and blank lines around the server list. The
// last line names m_inUse even when the list is empty.
void CCloudwellSetting::GetNotificationStatement(std::vector<std::string>& lines) {
  lines.clear();
  kv_LOG_CReaderSentry data(m_dataLock);
  if (!m_delvaEnabled || !m_localServers) return;
  int on = 0;
  for (const CCloudwellServer& server : m_servers)
    if (server.GetStatus() == CCloudwellServer::kOn) ++on;
  int total = static_cast<int>(m_servers.size());
  lines.push_back(Line(kMsgNotificationHead));
  lines.push_back(Line(kMsgNotificationCount, total, on, total - on));
  lines.push_back("");
  for (const CCloudwellServer& server : m_servers)
    lines.push_back(Line(kMsgServerLine, server.GetDisplayIdentity().c_str(), StatusText(server.GetStatus())));
  lines.push_back("");
  lines.push_back(Line(kMsgInUse, m_inUse.GetDisplayIdentity().c_str()));
}

// Goes by the current statuses in the list and not by m_inUse, so the result does not depend on
// the last election. If no server is on, the caller gets the empty record.
void CCloudwellSetting::GetInUseCWSForDBScan(CCloudwellServer& out) {
  kv_LOG_CReaderSentry data(m_dataLock);
  for (const CCloudwellServer& server : m_servers) {
    if (server.GetStatus() != CCloudwellServer::kOn) continue;
    KVLOG(1, "[QRPX] The primary server for Database scan is = %s.", server.GetDisplayIdentity().c_str());
    out = server;
    return;
  }
  KVLOG(1, "[QRPX] Could not find CWS for Database scan.");
  out = CCloudwellServer::EMPTY_SERVER;
}

// Here the scan document decides, not the process-wide switches. It gives an empty text when the
// document is null or the feature is off in it, and the global network text for a method beginning
// with 'N'. Any other method, even an empty one, gives the prefix and the first local server that
// is on, or the text for a missing identity if there is none.
std::string CCloudwellSetting::GetCloudwellSatusOfManualScheduleCallback(const KvRegKey* scanDocument) {
  if (scanDocument == nullptr) return "";
  KvFilterSettingReader reader(const_cast<KvRegKey*>(scanDocument));
  std::string enabled = reader.TextOr("DelvaEnable", "");
  if (enabled.empty() || (enabled[0] != 'Y' && enabled[0] != '1')) return "";
  std::string method = reader.TextOr("ZQVScanMethod", "");
  if (!method.empty() && method[0] == 'N') return KvI18NMessage::GetMessage(kMsgGlobalNetwork);
  CCloudwellSetting* settings = GetInstance();
  if (settings == nullptr) return KvI18NMessage::GetMessage(kMsgNoServer);
  CCloudwellServer server;
  settings->GetInUseCWSForDBScan(server);
  return KvI18NMessage::GetMessage(kMsgServerPrefix) + server.GetDisplayIdentity();
}

// Returns a copy, so the caller can go through it after the lock is released while a reload
// replaces the list.
std::vector<CCloudwellServer> CCloudwellSetting::GetServerList() {
  kv_LOG_CReaderSentry data(m_dataLock);
  return m_servers;
}

CCloudwellServer CCloudwellSetting::GetInUseServer() {
  kv_LOG_CReaderSentry data(m_dataLock);
  return m_inUse;
}

CCloudwellServer CCloudwellSetting::GetGlobalServer() {
  kv_LOG_CReaderSentry data(m_dataLock);
  return m_global;
}

bool CCloudwellSetting::IsDelvaEnabled() {
  kv_LOG_CReaderSentry data(m_dataLock);
  return m_delvaEnabled;
}

bool CCloudwellSetting::IsLocalServers() {
  kv_LOG_CReaderSentry data(m_dataLock);
  return m_localServers;
}

std::string CCloudwellSetting::GetStatusText() {
  kv_LOG_CReaderSentry data(m_dataLock);
  return m_lastStatusText;
}
