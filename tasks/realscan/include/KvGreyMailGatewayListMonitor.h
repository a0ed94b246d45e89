// KvGreyMailGatewayListMonitor - snapshot of the graymail gateway address
// list (local setting GreyMailGatewayAddressList, enabled with graymail) so
// that a change of it forces a scan-engine reload.
#ifndef REALSCAN_KVGREYMAILGATEWAYLISTMONITOR_H
#define REALSCAN_KVGREYMAILGATEWAYLISTMONITOR_H

#include "KvListChangeMonitor.h"

class KvGreyMailGatewayListMonitor : public KvListChangeMonitor {
 public:
  // 1, or 0 when graymail is on and the gateway list is missing.
  int InitList(KvRegKey* effectivePolicy, KvRegKey* localSettings) override;
  int IsChanged(KvRegKey* effectivePolicy, KvRegKey* localSettings) override;
};

#endif  // REALSCAN_KVGREYMAILGATEWAYLISTMONITOR_H
