// kv_mime_part_trees.cpp - parsed part trees lent by the bytes they were
// parsed from.
#include "KvMimePartTrees.h"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "kvmsg/kvmsg.h"

namespace {

const uint64_t kOddFactor = 0x9E3779B97F4A7C15ull;
const uint64_t kOtherFactor = 0xC2B2AE3D27D4EB4Full;

uint64_t Load64(const unsigned char* p) {
  uint64_t word;
  memcpy(&word, p, sizeof word);
  return word;
}

uint64_t Step(uint64_t lane, uint64_t word) {
  lane ^= word;
  return ((lane << 31) | (lane >> 33)) * kOddFactor;
}

// Every bit of the result depends on every bit of value.
uint64_t Avalanche(uint64_t value) {
  value ^= value >> 33;
  value *= 0xFF51AFD7ED558CCDull;
  value ^= value >> 33;
  value *= 0xC4CEB9FE1A85EC53ull;
  return value ^ (value >> 33);
}

}  // namespace

// Four lanes, each taking every fourth word of the bytes, so that their
// multiplications overlap; the length starts them, the last words and bytes
// go into the first, and the lanes are mixed into one.
size_t KvMimePartTrees::HashOf(const std::string& bytes) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t left = bytes.size();
  uint64_t lanes[4] = {left * kOtherFactor, left + kOddFactor, ~left, left ^ kOtherFactor};
  for (; left >= 32; p += 32, left -= 32) {
    for (int i = 0; i < 4; ++i) lanes[i] = Step(lanes[i], Load64(p + 8 * i));
  }
  for (; left >= 8; p += 8, left -= 8) lanes[0] = Step(lanes[0], Load64(p));
  if (left > 0) {
    uint64_t tail = 0;
    memcpy(&tail, p, left);
    lanes[1] = Step(lanes[1], tail);
  }
  uint64_t hash = Avalanche(lanes[0]);
  for (int i = 1; i < 4; ++i) hash = (hash ^ Avalanche(lanes[i])) * kOtherFactor;
  return static_cast<size_t>(Avalanche(hash));
}

KvMimePartTrees::~KvMimePartTrees() { Clear(); }

KvMsgMessage* KvMimePartTrees::Take(const std::string& bytes, size_t hash) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto range = m_trees.equal_range(hash);
    for (auto kept = range.first; kept != range.second; ++kept) {
      if (kept->second.bytes != bytes) continue;
      KvMsgMessage* message = kept->second.message;
      m_cost -= CostOf(kept->second.bytes);
      m_trees.erase(kept);
      return message;
    }
  }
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
  heir->NextDocument();
  for (auto& kept : trees) heir->GiveBack(std::move(kept.second.bytes), kept.first, kept.second.message);
  heir->DropOldest(heirCost);
}

void KvMimePartTrees::GiveBack(std::string bytes, size_t hash, KvMsgMessage* message) {
  if (message == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(m_lock);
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
