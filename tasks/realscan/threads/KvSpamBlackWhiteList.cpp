// KvSpamBlackWhiteList - snapshot of the anti-spam block and approve lists.
#include "KvSpamBlackWhiteList.h"

#include "KvListChangeMonitor.h"
#include "KvRegKey.h"
#include "KvRegRead.h"
#include "StringPool.h"

// InitList begins with this, so each of its early returns leaves a disabled, empty snapshot.
void KvSpamBlackWhiteList::Reset() {
  enabled = 0;
  blockCount = 0;
  blockEnabled = 0;
  blockList.clear();
  approveCount = 0;
  approveEnabled = 0;
  approveList.clear();
}

// With anti-spam switched off it still returns 0, but the lists are not read. A nonzero result
// means the policy or its AntiSpam key was not available.
WORD KvSpamBlackWhiteList::InitList(KvRegKey* effectivePolicy) {
  Reset();
  if (effectivePolicy == nullptr) return KV_REG_ERR_NO_SUBKEY;
  KvRegKey* antiSpam = nullptr;
  std::string path = std::string(PRK_POLICY_SETTING_DOCUMENTS_STR) + "/" + PRK_MAILSCAN_STR + "/" +
                     PRK_FILTER_ANTISPAM_STR;
  WORD status = effectivePolicy->GetSubkey(path.c_str(), &antiSpam);
  if (status != 0) return status;
  if (!KvRegRead::Switch(antiSpam, "Enabled")) return 0;
  enabled = 1;
  if (KvRegRead::Switch(antiSpam, PRK_FILTER_ANTISPAM_BLOCKLISTENABLED_STR)) blockEnabled = 1;
  KvRegRead::TextList(antiSpam, PRK_FILTER_ANTISPAM_BLOCKLIST_STR, &blockList);
  blockCount = static_cast<int>(blockList.size());
  if (KvRegRead::Switch(antiSpam, PRK_FILTER_ANTISPAM_APPROVELISTENABLED_STR)) approveEnabled = 1;
  KvRegRead::TextList(antiSpam, PRK_FILTER_ANTISPAM_APPROVELIST_STR, &approveList);
  approveCount = static_cast<int>(approveList.size());
  return 0;
}

// Compares only what takes effect: two disabled snapshots are equal whatever they hold, and a list
// counts only while its switch is on.
bool KvSpamBlackWhiteList::IsSame(const KvSpamBlackWhiteList& other) const {
  if (enabled != other.enabled) return false;
  if (!enabled) return true;
  if (blockEnabled != other.blockEnabled || approveEnabled != other.approveEnabled) return false;
  if (blockEnabled && !KvSameTextLists(blockList, other.blockList)) return false;
  if (approveEnabled && !KvSameTextLists(approveList, other.approveList)) return false;
  return true;
}

// InitList's status is not needed here: a missing key gives a disabled snapshot, which counts as a
// change if anti-spam was on. The stored snapshot is replaced only when a change is reported, so
// the same change is reported once.
int KvSpamBlackWhiteList::IsChanged(KvRegKey* effectivePolicy) {
  KvSpamBlackWhiteList fresh;
  fresh.InitList(effectivePolicy);
  if (IsSame(fresh)) return 0;
  *this = fresh;
  return 1;
}
