// The console side of the context: one step of command handling for the
// main loop, and the status display.
#include <string.h>
#include <unistd.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "CCloudwellSetting.h"
#include "KvI18NMessage.h"
#include "KvRealtimeBuild.h"
#include "KvServerTaskContext.h"
#include "notes/addin.h"
#include "notes/nls.h"

namespace {

// Counter 6 (items scanned) of a registry record's statistics.
uint32_t ScannedCounter(const KvThreadInfo& record) {
  // The division rounds down, so the copy never reads past the statistics field, and memcpy reads
  // it as 32-bit words whatever its declared type is.
  uint32_t counters[sizeof record.statistics / sizeof(uint32_t)];
  memcpy(counters, record.statistics, sizeof counters);
  return counters[6];
}

struct ThreadCounts {
  int idle = 0;
  int busy = 0;
  uint32_t scanned = 0;
};

// Walks the registry by thread id, each step asking for the record after the last id; a record
// with id 0 ends the walk. A thread that is neither idle nor working is left out of both counts,
// but its scanned items are still added.
ThreadCounts CountThreads(KvThreadinfoArray* pool, unsigned type) {
  ThreadCounts counts;
  for (KvThreadInfo record = pool->GetFirst(); record.threadId != 0; record = pool->GetNext(record.threadId)) {
    if (record.threadType != type) continue;
    if (record.status == KV_THREAD_IDLE) ++counts.idle;
    if (record.status == KV_THREAD_WORKING) ++counts.busy;
    counts.scanned += ScannedCounter(record);
  }
  return counts;
}

}  // namespace

int KvServerTaskContext::DoConsoleAction() {
  TellCmd cmd = 0;
  uint16_t code = m_tellCommand.GetConsoleCmd(&cmd, this);
  // The error enum is negative while the code is unsigned 16-bit, so the cast is needed for a
  // match: -25527 becomes 40009. Having nothing to do is also non-zero and ends quietly with 0.
  if (code != 0) {
    if (code == static_cast<uint16_t>(KV_ERR_BAD_CONSOLE_CMD)) KvTellCommand::DisplayCmd();
    return 0;
  }
  if (cmd == 'B') return ReloadEngine();
  if (cmd == 'C') return KV_TASK_RESTART;
  return 0;
}

int KvServerTaskContext::DispStatus() {
  AddInLogMessageText(KvI18NMessage::GetMessage(21400), NOERROR, static_cast<int>(getpid()));
  char version[256];
  // The translation returns a length and adds no terminating zero; the size passed is one short of
  // the buffer so that the zero stored next always fits.
  WORD length = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, g_szZrnBuildVersion,
                            static_cast<WORD>(strlen(g_szZrnBuildVersion)), version, sizeof version - 1);
  version[length] = 0;
  AddInLogMessageText(KvI18NMessage::GetMessage(21401), NOERROR, version);
  char engine[1024];
  char pattern[1024];
  GetScanEngineVersions(engine, sizeof engine, pattern, sizeof pattern);
  AddInLogMessageText(KvI18NMessage::GetMessage(21402), NOERROR, engine, pattern);

  // Runs before both counts, so mail and database figures come from the registry as this check
  // leaves it.
  m_threadPool.CheckThread();
  ThreadCounts mail = CountThreads(&m_threadPool, KV_THREAD_MAIL_SCAN);
  AddInLogMessageText(KvI18NMessage::GetMessage(21406), NOERROR, mail.idle + mail.busy, mail.idle, mail.busy);
  // Adds the running threads' own counters to the kept total: 1200 kept, with threads at 30 and
  // 12, shows 1242.
  AddInLogMessageText(KvI18NMessage::GetMessage(21407), NOERROR, m_dwMailsTotal + mail.scanned);
  ThreadCounts db = CountThreads(&m_threadPool, KV_THREAD_DB_EVENT_SCAN);
  AddInLogMessageText(KvI18NMessage::GetMessage(21408), NOERROR, db.idle + db.busy, db.idle, db.busy);
  AddInLogMessageText(KvI18NMessage::GetMessage(21409), NOERROR, m_dwDBTotal + db.scanned);
  if (CCloudwellSetting* cloud = CCloudwellSetting::GetInstance()) {
    std::vector<std::string> lines;
    cloud->GetConsoleLogStatement(lines);
    // The line goes in as an argument, not as the format, so a percent sign in it is printed as it
    // stands.
    for (const std::string& line : lines) AddInLogMessageText("%s", NOERROR, line.c_str());
  }
  AddInLogMessageText("%s", NOERROR, "");
  return 0;
}

int KvServerTaskContext::DispSmartServerStatus(const std::vector<std::string>& words) {
  // "TESTSERVER <host> [<port>]": more words are a mistake.
  if (words.size() < 2 || words.size() > 3) {
    AddInLogMessageText("%s", NOERROR, KvI18NMessage::GetMessage(21416));
    return 0;
  }
  long port = 5274;
  if (words.size() == 3) {
    char* end = nullptr;
    port = strtol(words[2].c_str(), &end, 10);
    // Refuses a word without leading digits, trailing characters ("80x") and ports outside 1 to
    // 65535. A number too large for strtol comes back as LONG_MAX or LONG_MIN and fails the range
    // test too, so the later cast to unsigned short loses nothing.
    if (end == words[2].c_str() || *end != 0 || port < 1 || port > 65535) {
      AddInLogMessageText("%s", NOERROR, KvI18NMessage::GetMessage(21416));
      return 0;
    }
  }
  StatusChecker checker;
  bool on = checker.TestConnection(words[1], static_cast<unsigned short>(port));
  AddInLogMessageText(KvI18NMessage::GetMessage(21413), NOERROR, words[1].c_str(),
                      KvI18NMessage::GetMessage(on ? 21414 : 21415));
  // A failed connection also returns 0; the outcome appears only in the log.
  return 0;
}
