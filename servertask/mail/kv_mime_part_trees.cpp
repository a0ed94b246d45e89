// kv_mime_part_trees.cpp - parsed part trees lent by the bytes they were
// parsed from.
#include "KvMimePartTrees.h"

#include <utility>

#include "kvmsg/kvmsg.h"

KvMimePartTrees::~KvMimePartTrees() { Clear(); }

KvMsgMessage* KvMimePartTrees::Take(const std::string& bytes) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto kept = m_trees.find(bytes);
  if (kept == m_trees.end()) return nullptr;
  KvMsgMessage* message = kept->second;
  m_cost -= CostOf(kept->first);
  m_trees.erase(kept);
  return message;
}

void KvMimePartTrees::GiveBack(std::string bytes, KvMsgMessage* message) {
  if (message == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    const size_t cost = CostOf(bytes);
    if (m_cost + cost <= kBudget) {
      m_cost += cost;
      m_trees.emplace(std::move(bytes), message);
      return;
    }
  }
  KvMsg_DeleteMailMessage(message);
}

size_t KvMimePartTrees::Size() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_trees.size();
}

void KvMimePartTrees::Clear() {
  std::unordered_multimap<std::string, KvMsgMessage*> trees;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    trees.swap(m_trees);
    m_cost = 0;
  }
  for (auto& kept : trees) KvMsg_DeleteMailMessage(kept.second);
}
