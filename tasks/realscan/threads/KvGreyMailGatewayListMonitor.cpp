// KvGreyMailGatewayListMonitor - snapshot of the graymail gateway list.
#include "KvGreyMailGatewayListMonitor.h"

#include "KvCommonUtil.h"
#include "KvPolicy.h"
#include "KvRegRead.h"
#include "StringPool.h"

// Keeps a copy of the gateway addresses and tells whether the configuration has moved away from
// it. InitList empties the copy first, so with graymail off it stays empty and counts as success,
// while a missing list gives 0. IsChanged loads a second copy, compares, and reloads its own only
// on a difference.
int KvGreyMailGatewayListMonitor::InitList(KvRegKey* /*effectivePolicy*/, KvRegKey* localSettings) {
  Reset();
  m_enabled = KvPolicy::bGreyMailEnabled.load() ? 1 : 0;
  if (!m_enabled) return 1;
  if (!KvRegRead::TextList(localSettings, PRK_GREYMAIL_GATEWAY_ADDRESS_LIST_STR, &m_entries)) {
    KVLOG(0, "not find greymail gateway list by search key: %s", PRK_GREYMAIL_GATEWAY_ADDRESS_LIST_STR);
    return 0;
  }
  return 1;
}

int KvGreyMailGatewayListMonitor::IsChanged(KvRegKey* effectivePolicy, KvRegKey* localSettings) {
  KvGreyMailGatewayListMonitor fresh;
  fresh.InitList(effectivePolicy, localSettings);
  if (IsSame(fresh)) return 0;
  InitList(effectivePolicy, localSettings);
  return 1;
}
