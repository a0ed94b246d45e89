// kv_mime_part_trees.cpp - parsed part trees lent by the bytes they were
// parsed from.
#include "KvMimePartTrees.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "kvmsg/kvmsg.h"

// Keeps parsed mail trees for reuse. Take removes a tree whose bytes match and makes the caller
// its owner, and GiveBack returns it or deletes it when the budget is full. A mutex guards the
// trees, their summed cost and the document counter that DropOldest uses as age. Trees are
// deleted, and the heir or the source called, only after this object's own lock is released.
KvMimePartTrees::~KvMimePartTrees() { Clear(); }

KvMsgMessage* KvMimePartTrees::Take(const std::string& bytes, size_t hash) {
  {
    // The hash only narrows the search; the whole bytes decide, so colliding hashes cannot lend a
    // wrong tree.
    std::lock_guard<std::mutex> guard(m_lock);
    auto range = m_trees.equal_range(hash);
    for (auto kept = range.first; kept != range.second; ++kept) {
      if (kept->second.bytes != bytes) continue;
      KvMsgMessage* message = kept->second.message;
      // The cost is worked out from the stored bytes, so it must be subtracted before the erase
      // frees them.
      m_cost -= CostOf(kept->second.bytes);
      m_trees.erase(kept);
      return message;
    }
  }
  // Sources can be chained, so the chain must not lead back here.
  return m_source ? m_source->Take(bytes, hash) : nullptr;
}

void KvMimePartTrees::SetSource(std::shared_ptr<KvMimePartTrees> source) { m_source = std::move(source); }

void KvMimePartTrees::HandOver(KvMimePartTrees* heir, size_t heirCost) {
  if (heir == nullptr || heir == this) return;
  decltype(m_trees) trees;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    trees.swap(m_trees);
    m_cost = 0;
  }
  if (trees.empty()) return;
  // A new document number makes the inherited trees the newest in the heir, so its older ones are
  // dropped first.
  heir->NextDocument();
  for (auto& kept : trees) heir->GiveBack(std::move(kept.second.bytes), kept.first, kept.second.message);
  heir->DropOldest(heirCost);
}

void KvMimePartTrees::GiveBack(std::string bytes, size_t hash, KvMsgMessage* message) {
  if (message == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Taken before the bytes are moved into the entry.
    const size_t cost = CostOf(bytes);
    if (m_cost + cost <= kBudget) {
      m_cost += cost;
      m_trees.emplace(hash, Kept{std::move(bytes), message, m_document});
      return;
    }
  }
  KvMsg_DeleteMailMessage(message);
}

size_t KvMimePartTrees::Size() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_trees.size();
}

// False once NextDocument has run, even after Clear, which leaves the counter alone.
bool KvMimePartTrees::Unused() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_trees.empty() && m_cost == 0 && m_document == 0 && !m_source;
}

void KvMimePartTrees::Clear() {
  decltype(m_trees) trees;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    trees.swap(m_trees);
    m_cost = 0;
  }
  for (auto& kept : trees) KvMsg_DeleteMailMessage(kept.second.message);
}

void KvMimePartTrees::NextDocument() {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_document;
}

void KvMimePartTrees::DropOldest(size_t cost) {
  std::vector<KvMsgMessage*> dropped;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_cost <= cost) return;
    // Down to three quarters of the cost asked for, so that the sort runs
    // once per many documents rather than once for each.
    using Entry = decltype(m_trees)::iterator;
    std::vector<Entry> entries;
    entries.reserve(m_trees.size());
    for (auto it = m_trees.begin(); it != m_trees.end(); ++it) entries.push_back(it);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a->second.document < b->second.document; });
    // With a cost of 1000 the target is 750: trees of 400, 400 and 300 from documents 1 to 3 sum
    // to 1100, and dropping the first leaves 700.
    const size_t target = cost / 4 * 3;
    for (const Entry& oldest : entries) {
      if (m_cost <= target) break;
      m_cost -= CostOf(oldest->second.bytes);
      dropped.push_back(oldest->second.message);
      m_trees.erase(oldest);
    }
  }
  for (KvMsgMessage* message : dropped) KvMsg_DeleteMailMessage(message);
}
