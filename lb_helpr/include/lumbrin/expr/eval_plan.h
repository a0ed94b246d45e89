// Evaluation plans: which expression trees a part's evaluation must walk.
//
// A tree reads the match lists of the pattern ids of its nodes. When none
// of those lists holds a record and the tree has no ".NOT.", every keyword,
// ".NEAR." and ".OCCUR." node is false, so is every ".AND." and ".OR." over
// them, and the walk writes no event, reason or value: the tree is skipped.
// The scan section notes the ids whose lists took a record since its last
// reset (scan_section.h); the plan of a vector of trees maps those ids to
// the trees that read them, so the work of an evaluation follows the
// records of the text, not the number of expressions. The plan also keeps
// every node's pattern id, so the evaluator does not look it up per leaf.
#ifndef LUMBRIN_EXPR_EVAL_PLAN_H
#define LUMBRIN_EXPR_EVAL_PLAN_H

#include <cstdint>
#include <unordered_map>
#include <vector>

struct LbScanOption;
struct LbScanSection;
struct LbExpTree;
struct LbExpTreeVec;

// The section's list of trees to evaluate and the bits it is read from,
// kept from part to part.
struct LbEvalScratch {
  std::vector<uint32_t> trees;
  std::vector<uint64_t> treeBits;
};

class LbTreeVecPlan {
 public:
  // Made once the option's pattern ids are given. False when out of memory.
  bool build(const LbScanOption* option, const LbExpTreeVec* trees);
  // Whether the vector still holds the trees the plan was made for (a
  // vector composed anew is planned anew with its option).
  bool madeFor(const LbExpTreeVec* trees) const;
  // Pattern id of every node of tree k (as lb_core_ScanOption_patternId
  // gives it), null when tree k is not the tree the plan was made for.
  const int32_t* nodePatternIds(const LbExpTreeVec* trees, uint32_t k) const;
  // The pattern id tree k's evaluation reads first, as planned (no check
  // against the tree; for fetching its list early): its root's, the node
  // made last, or else its first node's (the first leaf of an operator
  // tree); -1 when neither has one or k is past the plan's trees.
  int32_t leadId(uint32_t k) const {
    if (k >= count_ || nodeStart_[k] == nodeStart_[k + 1]) return -1;
    const int32_t root = nodeIds_[nodeStart_[k + 1] - 1];
    return root >= 0 ? root : nodeIds_[nodeStart_[k]];
  }
  // Fetch the plan's entries of tree k early: where its ids lie, then
  // (those entries there) the ids leadId reads.
  void fetchNodeStart(uint32_t k) const {
    if (k < count_) __builtin_prefetch(&nodeStart_[k]);
  }
  void fetchNodeIds(uint32_t k) const {
    if (k >= count_ || nodeStart_[k] == nodeStart_[k + 1]) return;
    __builtin_prefetch(nodeIds_.data() + nodeStart_[k]);
    __builtin_prefetch(nodeIds_.data() + nodeStart_[k + 1] - 1);
  }
  // The ascending indexes of the trees that can hold or write anything
  // after the section's scans, into scratch->trees. False when out of
  // memory: then every tree is to be walked.
  bool treesToEvaluate(const LbScanSection* section, LbEvalScratch* scratch) const;

 private:
  // The vector is read-only once planned: its count and end trees tell a
  // vector composed anew, and a tree's node count is checked against the
  // plan's before its ids are handed out (no copy of the tree pointers).
  uint32_t count_ = 0;
  const LbExpTree* front_ = nullptr;
  const LbExpTree* back_ = nullptr;
  std::vector<int32_t> nodeIds_;
  std::vector<uint32_t> nodeStart_;    // per tree, into nodeIds_
  std::vector<uint32_t> alwaysTrees_;  // trees with ".NOT.": walked on every part
  std::vector<uint32_t> idStart_;      // per pattern id, into idTrees_
  std::vector<uint32_t> idTrees_;      // the trees reading each id, ascending
};

class LbEvalPlans {
 public:
  bool add(const LbScanOption* option, const LbExpTreeVec* trees);
  const LbTreeVecPlan* find(const LbExpTreeVec* trees) const;

 private:
  std::unordered_map<const LbExpTreeVec*, LbTreeVecPlan> byVector_;
};

// The trees of one vector that a part's evaluation walks, in order; with
// no plan for the vector (or no section), every tree.
class LbTreeWalk {
 public:
  LbTreeWalk(LbScanSection* section, const LbExpTreeVec* trees);
  // The next tree to evaluate and its nodes' pattern ids (null: the
  // evaluator looks them up). False after the last.
  bool next(uint32_t* index, const int32_t** nodeIds);
  // Whether tree k is to be evaluated, for callers that visit every tree
  // in ascending order of k.
  bool wants(uint32_t k, const int32_t** nodeIds);

 private:
  const LbExpTreeVec* trees_;
  const LbTreeVecPlan* plan_ = nullptr;
  static constexpr uint32_t kHeaderAhead = 8, kNodesAhead = 4;  // trees ahead of the walk fetched early
  // What the evaluation of a tree ahead reads, fetched in steps as the
  // walk nears it, each step reading what the one before fetched: the
  // plan's entry of the tree, its pattern ids, the ids' slots, their
  // lists, the lists' records.
  static constexpr uint32_t kPlanAhead = 16, kIdsAhead = 12, kSlotsAhead = 8, kListsAhead = 4, kRecordsAhead = 2;
  void fetchLists(uint32_t k, int step) const;
  // Only a walk over many trees fetches ahead: the few trees of a short
  // text find their lines in cache, and the fetching would only cost.
  static constexpr uint32_t kFetchFromTrees = 256;
  bool fetchAhead_ = false;
  const LbScanSection* section_ = nullptr;
  const std::vector<uint32_t>* selected_ = nullptr;  // null: every tree
  uint32_t cursor_ = 0;
};

#endif
