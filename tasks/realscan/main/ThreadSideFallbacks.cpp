// Weak fallbacks of the context's thread-pool, configuration-change and
// delayed-mail operations: the task links and starts without scan threads
// until the threads/ side defines them (its strong definitions win).
#include "KvServerTaskContext.h"

#define KV_FALLBACK __attribute__((weak))

KV_FALLBACK void KvServerTaskContext::CreateThreadPool() {}
KV_FALLBACK void KvServerTaskContext::AdjustThreadPool(int, int*, unsigned) {}
KV_FALLBACK int KvServerTaskContext::CheckThreadPool() { return 0; }
KV_FALLBACK void KvServerTaskContext::TerminateAllThreads() {}
KV_FALLBACK void KvServerTaskContext::GetLatestScanNum() {}
KV_FALLBACK int KvServerTaskContext::ReloadEngine() { return 0; }
KV_FALLBACK int KvServerTaskContext::CheckConfigurationUpdate() { return 0; }
KV_FALLBACK int KvServerTaskContext::DoUpdateConfig() {
  if (m_policy.Refresh(nullptr) != 0) return KV_ERR_BAD_CONFIG;
  if (m_pLocalSettings == nullptr && m_policy.QueryLocalSetting(&m_pLocalSettings) != 0) return KV_ERR_BAD_CONFIG;
  if (m_pEffectivePolicy == nullptr) m_policy.QueryEffectivePolicy(&m_pEffectivePolicy);
  return 0;
}
KV_FALLBACK void KvServerTaskContext::UpdateEnvironment(KvRegKey*) {}
KV_FALLBACK void KvServerTaskContext::UpdateTrustServer() {}
KV_FALLBACK void KvServerTaskContext::CreateTempFolder(KvRegKey*) {}
KV_FALLBACK void KvServerTaskContext::InitListSnapshots() {}
KV_FALLBACK void KvServerTaskContext::ReleaseListSnapshots() {}
KV_FALLBACK int KvServerTaskContext::ProcessDelayMail() { return 0; }
