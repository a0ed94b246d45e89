// KvListChangeMonitor - base of the configuration list snapshots: an enabled
// flag and a list of texts taken from the applied policy, compared with a
// fresh snapshot after a configuration change to tell whether the scan
// engines must be reloaded although they themselves did not change.
#ifndef REALSCAN_KVLISTCHANGEMONITOR_H
#define REALSCAN_KVLISTCHANGEMONITOR_H

#include <string>
#include <vector>

class KvRegKey;

class KvListChangeMonitor {
 public:
  KvListChangeMonitor() = default;
  virtual ~KvListChangeMonitor() = default;

  // Takes the snapshot from the keys.
  virtual int InitList(KvRegKey* effectivePolicy, KvRegKey* localSettings) = 0;
  // 1 when a fresh snapshot differs (this snapshot is then renewed), else 0.
  virtual int IsChanged(KvRegKey* effectivePolicy, KvRegKey* localSettings) = 0;

  // Frees the entries; count 0, disabled.
  void Reset();
  // Same enabled flag and, when enabled, the same entries in any order.
  bool IsSame(const KvListChangeMonitor& other) const;

  int Enabled() const { return m_enabled; }
  int Count() const { return static_cast<int>(m_entries.size()); }
  const std::vector<std::string>& Entries() const { return m_entries; }

 protected:
  int m_enabled = 0;
  std::vector<std::string> m_entries;
};

// True when both lists hold the same texts, order aside (equal counts and
// every entry of a found in b).
bool KvSameTextLists(const std::vector<std::string>& a, const std::vector<std::string>& b);

#endif  // REALSCAN_KVLISTCHANGEMONITOR_H
