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
// the pattern id of every node of a tree of operators, so the evaluator
// does not look it up per leaf.
//
// Most trees are one keyword or phrase: their root is a pattern leaf and
// the evaluation reads that node alone. The plan keeps of each such tree a
// record of what that reading needs (LbLoneLeaf), so that a dense scan's
// evaluation reads one line per tree instead of the tree pointer, the
// tree's header and node and the plan's two arrays.
#ifndef LUMBRIN_EXPR_EVAL_PLAN_H
#define LUMBRIN_EXPR_EVAL_PLAN_H

#include <cstdint>
#include <unordered_map>
#include <vector>

struct LbScanOption;
struct LbScanSection;
struct LbExpTree;
struct LbExpTreeVec;

// What the evaluation of a tree whose root is a pattern leaf reads, taken
// from the finished tree when the plan is made (a finished tree is
// read-only: lb_core_ExpTree_new ends its parse before the vector packs it).
struct LbLoneLeaf {
  const LbExpTree* tree;  // null: the tree is not a lone leaf
  int32_t patternId;      // the root's, as lb_core_ScanOption_patternId gives it
  uint16_t kind;          // the root's LbExpKind
  uint16_t flags;         // the root's LbExpNodeFlag bits
};
static_assert(sizeof(LbLoneLeaf) == 16, "a quarter of a cache line per tree");

// One tree as the walk hands it out.
struct LbWalkedTree {
  uint32_t index = 0;
  const LbExpTree* tree = nullptr;   // the vector's tree; null for an empty entry
  const int32_t* nodeIds = nullptr;  // its nodes' pattern ids (null: the evaluator looks them up)
  const LbLoneLeaf* leaf = nullptr;  // non-null: evaluate from this record, the tree unread
};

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
  // gives it), null when tree k is not the tree the plan was made for or
  // is a lone leaf (its id is in its record).
  const int32_t* nodePatternIds(const LbExpTreeVec* trees, uint32_t k) const;
  // The pattern id tree k's evaluation reads first, as planned (no check
  // against the tree; for fetching its list early): its root's, the node
  // made last, or else its first node's (the first leaf of an operator
  // tree); -1 when neither has one or k is past the plan's trees.
  int32_t leadId(uint32_t k) const {
    if (k < count_ && leaves_[k].tree) return leaves_[k].patternId;
    if (k >= count_ || nodeStart_[k] == nodeStart_[k + 1]) return -1;
    const int32_t root = nodeIds_[nodeStart_[k + 1] - 1];
    return root >= 0 ? root : nodeIds_[nodeStart_[k]];
  }
  // The record of tree k when its root is a pattern leaf, else null.
  const LbLoneLeaf* loneLeaf(uint32_t k) const { return k < count_ && leaves_[k].tree ? &leaves_[k] : nullptr; }
  // Fetch the plan's entries of tree k early: its lone-leaf record, where
  // its ids lie, then (those entries there) the ids leadId reads.
  void fetchLeaf(uint32_t k) const {
    if (k < count_) __builtin_prefetch(&leaves_[k]);
  }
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
  // plan's before its ids are handed out. A lone leaf's record holds the
  // pointer of its tree, so that its evaluation reads neither the tree
  // nor the vector's entry.
  uint32_t count_ = 0;
  const LbExpTree* front_ = nullptr;
  const LbExpTree* back_ = nullptr;
  std::vector<int32_t> nodeIds_;       // of the trees of operators
  std::vector<uint32_t> nodeStart_;    // per tree, into nodeIds_ (empty for a lone leaf)
  std::vector<LbLoneLeaf> leaves_;     // per tree; tree null for trees of operators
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
  // The next tree to evaluate, with its nodes' pattern ids or its
  // lone-leaf record when the plan has them. False after the last.
  bool next(LbWalkedTree* tree);
  // Whether tree k is to be evaluated, for callers that visit every tree
  // in ascending order of k; its nodes' pattern ids or its lone-leaf
  // record as next() gives them.
  bool wants(uint32_t k, const int32_t** nodeIds, const LbLoneLeaf** leaf);

 private:
  const LbExpTreeVec* trees_;
  const LbTreeVecPlan* plan_ = nullptr;
  static constexpr uint32_t kHeaderAhead = 8, kNodesAhead = 4;  // trees ahead of the walk fetched early
  // What the evaluation of a tree ahead reads, fetched in steps as the
  // walk nears it, each step reading what the one before fetched: the
  // plan's entry of the tree, its pattern ids, the ids' slots, their
  // lists, the lists' records.
  static constexpr uint32_t kLeafAhead = 20, kPlanAhead = 16, kIdsAhead = 12, kSlotsAhead = 8, kListsAhead = 4,
                            kRecordsAhead = 2;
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
