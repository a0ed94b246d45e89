// KvListChangeMonitor - the common part of the configuration list snapshots.
#include "KvListChangeMonitor.h"

// Compares two configuration list snapshots without regard to the order of their entries, so {"x",
// "y"} matches {"y", "x"}. Snapshots are compared by their enabled flag first and by their entries
// only when both are enabled.
bool KvSameTextLists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (const std::string& entry : a) {
    bool found = false;
    for (const std::string& other : b) {
      if (other == entry) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

void KvListChangeMonitor::Reset() {
  m_entries.clear();
  m_enabled = 0;
}

bool KvListChangeMonitor::IsSame(const KvListChangeMonitor& other) const {
  if (m_enabled != other.m_enabled) return false;
  // Two disabled snapshots count as the same, whatever entries they still hold.
  if (!m_enabled) return true;
  return KvSameTextLists(m_entries, other.m_entries);
}
