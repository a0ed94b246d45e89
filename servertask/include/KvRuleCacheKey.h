// KvRuleCacheKey.h - what the rule-matching cache finds a rule's entry by,
// read once when the rule is loaded instead of at every mail: the settings
// hash of its sender and recipient lists and its name (the rule's key does
// not change until the next load). The slot its entry was last found in is
// tried first and always checked against both.
#ifndef SERVERTASK_KVRULECACHEKEY_H
#define SERVERTASK_KVRULECACHEKEY_H

#include <stdint.h>

#include <string>

class KvRegKey;

class KvRuleCacheKey {
 public:
  // Reads the hash and the name; false (and unusable) when the name cannot
  // be read, as a matching call that reads them itself then finds nothing.
  bool Read(KvRegKey* key);
  bool IsRead() const { return m_read; }
  // Read with the rest: the rule's entry, once built, would cover every
  // sender and every recipient with no exception (all senders and all
  // recipients switched on, every exception list absent or empty, its
  // settings readable), so that a matching call can answer "all" without
  // the cache or its lock.
  bool CoversEveryone() const { return m_everyone; }
  uint64_t Hash() const { return m_hash; }
  const std::string& Name() const { return m_name; }
  int32_t Slot() const { return m_slot; }
  // Kept by the matching of one scan thread, which owns the rule.
  void SetSlot(int32_t slot) { m_slot = slot; }

 private:
  bool m_read = false;
  bool m_everyone = false;
  uint64_t m_hash = 0;
  std::string m_name;
  int32_t m_slot = -1;
};

#endif  // SERVERTASK_KVRULECACHEKEY_H
