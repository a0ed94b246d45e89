// KvServerTaskContext: construction, the restart-block hand-over, queues,
// start-up and release of the task's shared resources.
#include "KvServerTaskContext.h"

#include <string.h>

long KvServerTaskContext::m_lDefaultThreadNum = 5;

KvServerTaskContext::KvServerTaskContext()
    : m_hConfigQueue(0), m_hMailQueue(0), m_hDBQueue(0), m_hEUQQueue(0), m_hAdjustUNIDQueue(0),
      m_hScannedOIDQueue(0), m_hMailSlot(0), m_hGatewayQueue(0), m_dwMailsTotal(0), m_dwDBTotal(0),
      m_iRestartFlag(0), m_llLastConfigTime(0), m_iMailThreadNum(0), m_iDBThreadNum(0), m_iEUQThreadNum(0),
      m_iUNIDThreadNum(0), m_iGatewayThreadNum(0), m_pLocalSettings(nullptr), m_pEffectivePolicy(nullptr),
      m_pRACache(nullptr), m_pEUQCache(nullptr), m_dwTaskKind(KV_TASK_KIND_MANUAL_DB), m_pSpamList(nullptr),
      m_pGreyMailMonitor(nullptr), m_dwAntiSpamStarted(0), m_dwUrlStarted(0) {
  m_szMailScanTempDir[0] = 0;
  m_szRealtimeDBScanTempDir[0] = 0;
  m_szManualDBScanTempDir[0] = 0;
  m_szScheduleDBScanTempDir[0] = 0;
}

KvServerTaskContext::~KvServerTaskContext() {}

void KvServerTaskContext::GetAllMessageQueue(const uint32_t*) {}
void KvServerTaskContext::SetAllMessageQueue(uint32_t*) const {}
uint16_t KvServerTaskContext::InitServerTask(char*) { return 0; }
int KvServerTaskContext::InitMessageQueue(unsigned, const char*) { return 0; }
void KvServerTaskContext::DeleteAllMessageOpenedQueue() {}
void KvServerTaskContext::ReleaseMessageQueue() {}
int KvServerTaskContext::InitCommMessage() { return 0; }
void KvServerTaskContext::ReleaseCommMessage() {}
int KvServerTaskContext::InitScanner(KvRegKey*) { return 0; }
void KvServerTaskContext::ReleaseScanner() {}
int KvServerTaskContext::ReleaseServerTask() { return 0; }
int KvServerTaskContext::PutMessage2OpenedQueue(char*, uint16_t) { return 0; }
int KvServerTaskContext::RemoveMessageOpenedQueue(char*, unsigned) { return 0; }
int KvServerTaskContext::UpdateStatusInVlog() { return 0; }
void KvServerTaskContext::RACacheUpdate() {}
int KvServerTaskContext::DoConsoleAction() { return 0; }
int KvServerTaskContext::DispStatus() { return 0; }

extern "C" void DoNotification(KvActionHandle*) {}
extern "C" int DispErrorOnConsole(unsigned) { return 0; }
