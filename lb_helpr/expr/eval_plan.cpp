// Evaluation plans (see eval_plan.h): per vector of trees, every node's
// pattern id and the trees reading each id, and the walk over the trees a
// part's records can make hold.
#include "lumbrin/expr/eval_plan.h"

#include <algorithm>
#include <new>

#include "lumbrin/expr/exp_tree.h"
#include "lumbrin/expr/filter_data.h"
#include "lumbrin/expr/scan_option.h"
#include "lumbrin/expr/scan_section.h"

namespace {

// Whether the evaluation of tree t reads its root alone, a pattern leaf
// whose flags fit a lone-leaf record.
bool isLoneLeaf(const LbExpTree* t) {
  if (!t || t->root < 0 || (uint32_t)t->root >= t->count) return false;
  const LbExpNode& root = t->nodes[t->root];
  return lb_core_ExpKind_isPatternLeaf(root.kind) && root.flags <= 0xFFFFu;
}

}  // namespace

bool LbTreeVecPlan::build(const LbScanOption* option, const LbExpTreeVec* vec) {
  try {
    const uint32_t count = vec && vec->trees ? vec->count : 0;
    count_ = count;
    front_ = count ? vec->trees[0] : nullptr;
    back_ = count ? vec->trees[count - 1] : nullptr;
    // Sized exactly: the plans of a large filter are held for its life. A
    // lone leaf's id is in its record, not among the nodes' ids.
    size_t nodes = 0;
    for (uint32_t k = 0; k < count; ++k)
      if (vec->trees[k] && !isLoneLeaf(vec->trees[k])) nodes += vec->trees[k]->count;
    nodeIds_.reserve(nodes);
    nodeStart_.assign(count + 1, 0);
    leaves_.assign(count, LbLoneLeaf{});
    std::vector<std::pair<int32_t, uint32_t>> reads;  // (id, tree)
    std::vector<int32_t> ids;
    for (uint32_t k = 0; k < count; ++k) {
      const LbExpTree* t = vec->trees[k];
      nodeStart_[k] = (uint32_t)nodeIds_.size();
      if (!t) continue;
      bool hasNot = false;
      const bool lone = isLoneLeaf(t);
      ids.clear();
      for (uint32_t n = 0; n < t->count; ++n) {
        const int32_t id = lb_core_ScanOption_patternId(option, &t->nodes[n]);
        if (!lone) nodeIds_.push_back(id);
        ids.push_back(id);
        if (t->nodes[n].kind == EXP_NOT) hasNot = true;
      }
      if (lone) {
        const LbExpNode& root = t->nodes[t->root];
        leaves_[k] = LbLoneLeaf{t, ids[(uint32_t)t->root], (uint16_t)root.kind, (uint16_t)root.flags};
      }
      if (hasNot) {
        alwaysTrees_.push_back(k);
        continue;
      }
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      for (int32_t id : ids)
        if (id >= 0) reads.emplace_back(id, k);
    }
    nodeStart_[count] = (uint32_t)nodeIds_.size();
    alwaysTrees_.shrink_to_fit();
    std::sort(reads.begin(), reads.end());
    const int32_t highest = reads.empty() ? -1 : reads.back().first;
    idStart_.assign((size_t)(highest + 2), 0);
    for (const auto& r : reads) ++idStart_[(size_t)r.first + 1];
    for (size_t i = 1; i < idStart_.size(); ++i) idStart_[i] += idStart_[i - 1];
    idTrees_.reserve(reads.size());
    for (const auto& r : reads) idTrees_.push_back(r.second);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

const int32_t* LbTreeVecPlan::nodePatternIds(const LbExpTreeVec* vec, uint32_t k) const {
  if (k >= count_ || !vec->trees || !vec->trees[k]) return nullptr;
  if (nodeStart_[k + 1] - nodeStart_[k] != vec->trees[k]->count) return nullptr;
  return nodeIds_.data() + nodeStart_[k];
}

bool LbTreeVecPlan::madeFor(const LbExpTreeVec* vec) const {
  return vec->trees && vec->count == count_ &&
         (count_ == 0 || (front_ == vec->trees[0] && back_ == vec->trees[count_ - 1]));
}

bool LbTreeVecPlan::treesToEvaluate(const LbScanSection* s, LbEvalScratch* scratch) const {
  // One bit per tree, read out in ascending order: no sort, and the cost
  // follows the records and the tree count over 64.
  std::vector<uint64_t>& bits = scratch->treeBits;
  std::vector<uint32_t>& out = scratch->trees;
  if (s->touchedAll) return false;  // the touched ids were not all noted
  try {
    bits.assign(((size_t)count_ + 63) / 64, 0);
    for (uint32_t k : alwaysTrees_) bits[k / 64] |= uint64_t(1) << (k % 64);
    // A large filter's id table is cold after the scan: each touched id's
    // entry is fetched a few ids ahead.
    const uint32_t kIdsAhead = 8;
    for (uint32_t i = 0; i < s->touchedCount; ++i) {
      if (i + kIdsAhead < s->touchedCount) {
        const uint32_t soon = s->touchedIds[i + kIdsAhead];
        if ((size_t)soon + 1 < idStart_.size()) __builtin_prefetch(&idStart_[soon]);
      }
      const uint32_t id = s->touchedIds[i];
      if ((size_t)id + 1 >= idStart_.size()) continue;
      for (uint32_t j = idStart_[id]; j < idStart_[id + 1]; ++j) {
        const uint32_t k = idTrees_[j];
        bits[k / 64] |= uint64_t(1) << (k % 64);
      }
    }
    out.clear();
    for (size_t w = 0; w < bits.size(); ++w)
      for (uint64_t word = bits[w]; word; word &= word - 1)
        out.push_back((uint32_t)(w * 64 + (unsigned)__builtin_ctzll(word)));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool LbEvalPlans::add(const LbScanOption* option, const LbExpTreeVec* trees) {
  if (!trees) return true;
  try {
    return byVector_[trees].build(option, trees);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

const LbTreeVecPlan* LbEvalPlans::find(const LbExpTreeVec* trees) const {
  auto it = byVector_.find(trees);
  return it == byVector_.end() ? nullptr : &it->second;
}

LbTreeWalk::LbTreeWalk(LbScanSection* s, const LbExpTreeVec* trees) : trees_(trees), section_(s) {
  if (!s || !s->option || !s->option->evalPlans || !trees) return;
  plan_ = s->option->evalPlans->find(trees);
  if (!plan_) return;
  if (!plan_->madeFor(trees)) {
    plan_ = nullptr;
    return;
  }
  if (!s->evalScratch) s->evalScratch = new (std::nothrow) LbEvalScratch();
  if (s->evalScratch && plan_->treesToEvaluate(s, s->evalScratch)) selected_ = &s->evalScratch->trees;
  fetchAhead_ = selected_ && selected_->size() >= kFetchFromTrees;
}

// The lists and records are as cold as the trees after the scan, and each
// is found through the one before: step 0 fetches the slot of the tree's
// lead id, step 1 (the slot there by then) its list, step 2 the list's
// newest and oldest records, which the evaluation reads first. Inline: out
// of line the compiler takes a function that only reads and fetches for
// one without effect and drops its calls.
__attribute__((always_inline)) inline void LbTreeWalk::fetchLists(uint32_t k, int step) const {
  const int32_t id = plan_->leadId(k);
  const LbScanSection* s = section_;
  if (id < 0 || (uint32_t)id >= s->listCount) return;
  if (step == 0) {
    __builtin_prefetch(&s->contentSlot[id]);
    return;
  }
  const LbMatchList* list = lb_core_ScanSection_contentList(s, (uint32_t)id);
  if (!list) return;
  if (step == 1) {
    __builtin_prefetch(list);
  } else if (list->first) {
    __builtin_prefetch(list->first);
    if (list->last != list->first) __builtin_prefetch(list->last);
  }
}

bool LbTreeWalk::next(LbWalkedTree* out) {
  if (!trees_ || !trees_->trees) return false;
  const size_t count = selected_ ? selected_->size() : trees_->count;
  if (cursor_ >= count) return false;
  const uint32_t* picked = selected_ ? selected_->data() : nullptr;
  auto indexAt = [&](size_t i) { return picked ? picked[i] : (uint32_t)i; };
  // The trees lie scattered over the heap and are cold after the scan:
  // their headers and then their nodes are fetched a few trees ahead of
  // the evaluation. A lone leaf is evaluated from its record: its tree is
  // not read.
  if (cursor_ + kHeaderAhead < count) {
    const uint32_t soon = indexAt(cursor_ + kHeaderAhead);
    if (!plan_ || !plan_->loneLeaf(soon)) __builtin_prefetch(trees_->trees[soon]);
  }
  if (cursor_ + kNodesAhead < count) {
    const uint32_t soon = indexAt(cursor_ + kNodesAhead);
    if (!plan_ || !plan_->loneLeaf(soon)) {
      const LbExpTree* t = trees_->trees[soon];
      if (t) __builtin_prefetch(t->nodes);
    }
  }
  if (fetchAhead_) {
    if (cursor_ + kLeafAhead < count) plan_->fetchLeaf(picked[cursor_ + kLeafAhead]);
    if (cursor_ + kPlanAhead < count) {
      const uint32_t soon = picked[cursor_ + kPlanAhead];
      if (!plan_->loneLeaf(soon)) plan_->fetchNodeStart(soon);
    }
    if (cursor_ + kIdsAhead < count) {
      const uint32_t soon = picked[cursor_ + kIdsAhead];
      if (!plan_->loneLeaf(soon)) plan_->fetchNodeIds(soon);
    }
    if (cursor_ + kSlotsAhead < count) fetchLists(picked[cursor_ + kSlotsAhead], 0);
    if (cursor_ + kListsAhead < count) fetchLists(picked[cursor_ + kListsAhead], 1);
    if (cursor_ + kRecordsAhead < count) fetchLists(picked[cursor_ + kRecordsAhead], 2);
  }
  const uint32_t k = indexAt(cursor_);
  ++cursor_;
  out->index = k;
  out->leaf = plan_ ? plan_->loneLeaf(k) : nullptr;
  if (out->leaf) {
    out->tree = out->leaf->tree;
    out->nodeIds = nullptr;
  } else {
    out->tree = trees_->trees[k];
    out->nodeIds = plan_ ? plan_->nodePatternIds(trees_, k) : nullptr;
  }
  return true;
}

bool LbTreeWalk::wants(uint32_t k, const int32_t** nodeIds, const LbLoneLeaf** leaf) {
  *leaf = plan_ ? plan_->loneLeaf(k) : nullptr;
  *nodeIds = plan_ && !*leaf ? plan_->nodePatternIds(trees_, k) : nullptr;
  if (!selected_) return true;
  while (cursor_ < selected_->size() && (*selected_)[cursor_] < k) ++cursor_;
  return cursor_ < selected_->size() && (*selected_)[cursor_] == k;
}
