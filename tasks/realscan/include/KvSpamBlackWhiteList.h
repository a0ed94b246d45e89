// KvSpamBlackWhiteList - snapshot of the anti-spam block and approve lists of
// the applied policy (settingdocument/mailscan/AntiSpam), so that a change
// of either list forces a scan-engine reload.
#ifndef REALSCAN_KVSPAMBLACKWHITELIST_H
#define REALSCAN_KVSPAMBLACKWHITELIST_H

#include <string>
#include <vector>

#include "notes/global.h"

class KvRegKey;

class KvSpamBlackWhiteList {
 public:
  // Takes the snapshot; 0, or the lookup error of a missing key (the
  // snapshot then stays disabled).
  WORD InitList(KvRegKey* effectivePolicy);
  // Equal flags and, for each enabled list, the same entries in any order.
  bool IsSame(const KvSpamBlackWhiteList& other) const;
  // 1 when a fresh snapshot differs (this one is then renewed), else 0.
  int IsChanged(KvRegKey* effectivePolicy);
  void Reset();

  int enabled = 0;
  int blockCount = 0;
  int blockEnabled = 0;
  std::vector<std::string> blockList;
  int approveCount = 0;
  int approveEnabled = 0;
  std::vector<std::string> approveList;
};

#endif  // REALSCAN_KVSPAMBLACKWHITELIST_H
