// Expression evaluation over recorded matches (see exp_eval.h). The tree is
// walked without recursion: a frame stack says which child comes next and
// a value stack collects the two result bits of every finished node.
#include "lumbrin/expr/exp_eval.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "lumbrin/api/lb_globals.h"
#include "lumbrin/config/filter_types.h"
#include "lumbrin/config/scan_option.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/dispatch/msg_template.h"
#include "lumbrin/expr/eval_plan.h"
#include "lumbrin/expr/exp_tree.h"
#include "lumbrin/expr/regexpr_mgr.h"
#include "lumbrin/expr/scan_option.h"
#include "lumbrin/expr/scan_section.h"

namespace {

const unsigned kInitialStack = 64;

bool exceptMode(unsigned applyMode, unsigned detectOption) { return applyMode == 3 && detectOption == 0; }

struct Span {
  long start;
  long length;
};

// Event span of a record: keywords whose leading or trailing ".*" was
// dropped stand for the text from its start, or to its end.
Span spanOf(const MatchInfo* r, uint32_t flags) {
  if (flags & LB_PF_USER_REGEX) return Span{(long)r->offset, (long)r->length};
  Span s{(long)r->offset, (long)r->length};
  if (!(flags & LB_PF_LEFT_BOUNDARY)) {
    s.start = 0;
    s.length = (long)r->offset + r->length;
  }
  if (!(flags & LB_PF_RIGHT_BOUNDARY)) s.length = r->bufferLength - s.start;
  return s;
}

const char kExpressionTag[] = "<<<EXPSN>>>";

// The event of an expression (text "<<<EXPSN>>>" and the expression) with
// its placeholders and reason. The location and the expression's length
// come ready: a dense scan writes one per held expression.
void recordExpressionEvent(CClassifyInfo& info, int filterIndex, const CEventText& location, const char* expression,
                           int expressionLength, int offset, int length, const char* matched) {
  info.AddExpressionEvent(filterIndex, location, kExpressionTag, (int)sizeof kExpressionTag - 1, expression,
                          expressionLength, offset, length, matched);
  info.SetExpressionValues(expression, expressionLength, location);
  if (lb_msg_ExpressionReasonsQueued()) lb_msg_AddFormatedMessage2ReasonQueue(info, LB_TML_EXPR);
}

bool accepted(const MatchInfo* r, uint32_t flags) {
  if ((flags & LB_PF_LEFT_BOUNDARY) && !(r->boundary & 1)) return false;
  if ((flags & LB_PF_RIGHT_BOUNDARY) && !(r->boundary & 2)) return false;
  return true;
}

class Evaluator {
 public:
  Evaluator(LbScanSection* section, const LbExpTree* tree, unsigned parts, CClassifyInfo& info,
            const char* expressionText, int filterIndex, unsigned nearness, unsigned occurrence,
            const LbHeaderFields* headerFields, const tagLbSFilterOption* filterOption, unsigned applyMode,
            unsigned detectOption, const int32_t* nodeIds)
      : s_(section),
        tree_(tree),
        nodeIds_(nodeIds),
        parts_(parts),
        info_(info),
        expr_(expressionText ? expressionText : ""),
        filterIndex_(filterIndex),
        nearness_(nearness),
        occurrence_(occurrence),
        fields_(headerFields),
        option_(filterOption),
        applyMode_(applyMode),
        detectOption_(detectOption),
        advanced_(section->advancedEvents != 0) {}

  unsigned run();
  // The value of a tree whose root is a pattern leaf, from the plan's record.
  unsigned runLeaf(const LbLoneLeaf& leaf);

 private:
  // The value of a tree of operators, false when it cannot be evaluated.
  bool walk(unsigned* value);
  // The tree's value once its header bit is settled, and its part events.
  unsigned finish(unsigned value);
  // -1 when the filter option has no selected-field table to consult.
  int selected(int headerIndex) const {
    if (!option_ || !option_->pHeaderFieldFlags) return -1;
    if (headerIndex >= option_->iHeaderFieldFlagCount) return 0;
    return option_->pHeaderFieldFlags[headerIndex] == 1 ? 1 : 0;
  }
  void lookThroughHeaderFields() {
    if (!noHeaderSeen_) return;  // already seen: the look cannot change anything
    if (!fields_ || !info_.m_pScanOption || !option_ || !option_->pHeaderFieldFlags) return;
    for (const auto& field : *fields_) {
      cString name(field.first);
      name.make_lower();  // exported field names are kept in lower case
      int idx = info_.m_pScanOption->GetHeaderFiledIndex(name.c_str());
      if (idx >= 0 && selected(idx) == 1) {
        noHeaderSeen_ = false;
        return;
      }
    }
  }
  // An event of a record; in the attachment filters' except mode none is
  // written and cleared stays as it is.
  void event(bool header, const MatchInfo* r, Span span, bool* cleared) {
    if (exceptMode(applyMode_, detectOption_)) return;
    writeEvent(header, span.start, span.length, r ? r->matched : nullptr);
    if (cleared) *cleared = false;
  }
  void writeEvent(bool header, long start, long length, const char* matched) {
    if (exprLength_ < 0) exprLength_ = (int)strlen(expr_);
    recordExpressionEvent(info_, filterIndex_, info_.ExpressionLocation(header), expr_, exprLength_, (int)start,
                          (int)length, matched);
  }
  // Pattern id of a node of the tree: from the plan's array when given.
  int patternId(int nodeIndex) const {
    return nodeIds_ ? nodeIds_[nodeIndex] : lb_core_ScanOption_patternId(s_->option, &tree_->nodes[nodeIndex]);
  }
  const LbMatchList* list(bool header, int id) const {
    if (id < 0 || (uint32_t)id >= s_->listCount) return nullptr;
    static const LbMatchList kNoRecords{};
    if (header && !s_->headerLists) return &kNoRecords;  // no header scanned yet
    if (header) return &s_->headerLists[id];
    const LbMatchList* content = lb_core_ScanSection_contentList(s_, (uint32_t)id);
    return content ? content : &kNoRecords;  // no report of id in this text
  }
  bool leafValue(const LbExpNode& node, unsigned* value) {
    return leafValue(patternId((int)(&node - tree_->nodes)), node.kind, node.flags, value);
  }
  bool leafValue(int id, int kind, uint32_t flags, unsigned* value);
  // Whether every content record of pattern id passes the boundaries the
  // node asks for: the recorder keeps a record of a case-insensitive id
  // only when it has the boundaries the id's flag word asks for.
  bool everyRecordAccepted(int id, uint32_t nodeFlags) const {
    const uint32_t need = nodeFlags & (LB_PF_LEFT_BOUNDARY | LB_PF_RIGHT_BOUNDARY);
    if (!need) return true;
    const LbLexer* folded = s_->option->caseInsensitive;
    if (!folded || id > folded->highestPatternId) return false;  // recorded through the exact automaton
    const uint32_t word = lb_core_ScanOption_flagWord(s_->option, id);
    return (word & kLbPatternCaseInsensitive) && (need & ~word) == 0;
  }
  bool nearValue(const LbExpNode& node, unsigned* value);

  LbScanSection* s_;
  const LbExpTree* tree_;
  const int32_t* nodeIds_;
  unsigned parts_;
  CClassifyInfo& info_;
  const char* expr_;
  int filterIndex_;
  unsigned nearness_, occurrence_;
  const LbHeaderFields* fields_;
  const tagLbSFilterOption* option_;
  unsigned applyMode_, detectOption_;
  bool advanced_;
  bool noHeaderSeen_ = true, noHeaderEvent_ = true, noContentEvent_ = true, eventsAllowed_ = true;
  int exprLength_ = -1;  // strlen(expr_), taken at the first event
};

bool Evaluator::leafValue(int id, int kind, uint32_t f, unsigned* value) {
  *value = 0;
  if (id < 0 || (uint32_t)id >= s_->listCount) return true;
  const bool occur = kind == EXP_OCCUR;
  if (parts_ & kLbEvalHeader) {
    const LbMatchList* l = list(true, id);
    if (!l->first) {
      lookThroughHeaderFields();
    } else {
      unsigned count = 0;
      const MatchInfo* last = nullptr;
      for (const MatchInfo* r = l->first; r; r = r->next) {
        if (r->headerIndex >= 0) {
          int sel = selected(r->headerIndex);
          if (sel < 0) return false;
          if (sel == 0) continue;
        }
        noHeaderSeen_ = false;
        if (!accepted(r, f)) continue;
        ++count;
        last = r;
        if (advanced_) event(true, r, spanOf(r, f), &noHeaderEvent_);
      }
      bool bit = count > 0 && (!occur || count >= occurrence_);
      if (bit) *value |= 1;
      if (!advanced_ && bit && eventsAllowed_) event(true, last, spanOf(last, f), &noHeaderEvent_);
    }
  }
  if (parts_ & kLbEvalContent) {
    const LbMatchList* l = list(false, id);
    unsigned count = 0;
    const MatchInfo* last = nullptr;
    if (!advanced_ && l->count > 1 && l->last && everyRecordAccepted(id, f)) {
      // Only the oldest record writes an event: the list's own count and
      // end, without a walk (a list of one record is read as it is).
      count = l->count;
      last = l->last;
    } else {
      for (const MatchInfo* r = l->first; r; r = r->next) {
        if (!accepted(r, f)) continue;
        ++count;
        last = r;
        if (advanced_ && eventsAllowed_) event(false, r, spanOf(r, f), &noContentEvent_);
      }
    }
    bool bit = count > 0 && (!occur || count >= occurrence_);
    if (bit) *value |= 2;
    if (!advanced_ && bit && eventsAllowed_) event(false, last, spanOf(last, f), &noContentEvent_);
  }
  return true;
}

bool Evaluator::nearValue(const LbExpNode& node, unsigned* value) {
  *value = 0;
  if (node.left < 0 || node.right < 0) return false;
  const LbExpNode& a = tree_->nodes[node.left];
  const LbExpNode& b = tree_->nodes[node.right];
  int p1 = patternId(node.left);
  int p2 = patternId(node.right);
  if (p1 < 0 || p2 < 0 || (uint32_t)p1 >= s_->listCount || (uint32_t)p2 >= s_->listCount) return true;
  const long limit = (long)nearness_;
  if (parts_ & kLbEvalHeader) {
    const LbMatchList* l1 = list(true, p1);
    const LbMatchList* l2 = list(true, p2);
    if (!l1->first) lookThroughHeaderFields();
    long best = -1;
    const MatchInfo *k1 = nullptr, *k2 = nullptr;
    for (const MatchInfo* r1 = l1->first; r1; r1 = r1->next) {
      if (r1->headerIndex >= 0) {
        int sel = selected(r1->headerIndex);
        if (sel < 0) return false;
        if (sel == 0) continue;
      }
      noHeaderSeen_ = false;
      for (const MatchInfo* r2 = l2->first; r2; r2 = r2->next) {
        if (r2->headerIndex != r1->headerIndex) continue;
        long w1 = (a.flags & LB_PF_LEFT_BOUNDARY) ? (long)r1->wordIndex : 0;
        long w2 = (b.flags & LB_PF_LEFT_BOUNDARY) ? (long)r2->wordIndex : 0;
        long d = w2 > w1 ? w2 - w1 : w1 - w2;
        if (d <= limit && d >= best) {
          best = d;
          k1 = r1;
          k2 = r2;
        }
      }
    }
    if (best >= 1) {
      *value |= 1;
      Span s1 = spanOf(k1, a.flags), s2 = spanOf(k2, b.flags);
      bool firstIsLeft = k1->wordIndex < k2->wordIndex;
      Span lo = firstIsLeft ? s1 : s2, hi = firstIsLeft ? s2 : s1;
      const long end = hi.start + hi.length;
      writeEvent(true, lo.start, end > lo.start ? end - lo.start : 0, (firstIsLeft ? k1 : k2)->matched);
      noHeaderEvent_ = false;
    }
  }
  if (parts_ & kLbEvalContent) {
    long best = -1;
    const MatchInfo *k1 = nullptr, *k2 = nullptr;
    for (const MatchInfo* r1 = list(false, p1)->first; r1; r1 = r1->next) {
      for (const MatchInfo* r2 = list(false, p2)->first; r2; r2 = r2->next) {
        long w1 = (long)r1->wordIndex, w2 = (long)r2->wordIndex;
        long d = w2 > w1 ? w2 - w1 : w1 - w2;
        if (d <= limit && d >= best) {
          best = d;
          k1 = r1;
          k2 = r2;
        }
      }
    }
    if (best >= 1) {
      *value |= 2;
      bool firstIsLeft = k1->wordIndex < k2->wordIndex;
      const MatchInfo* lo = firstIsLeft ? k1 : k2;
      const MatchInfo* hi = firstIsLeft ? k2 : k1;
      const long start = (long)lo->offset, end = (long)hi->offset + hi->length;
      writeEvent(false, start, end > start ? end - start : 0, lo->matched);
      noContentEvent_ = false;
    }
  }
  return true;
}

// A stack that keeps its first N items in place: the evaluation runs once
// per expression, and most trees are shallow, so the common case allocates
// nothing. Deeper trees go on in a heap part.
template <typename T, unsigned N>
class SmallStack {
 public:
  // False when the heap part cannot grow.
  bool push(const T& v) {
    if (size_ < N) {
      inline_[size_++] = v;
      return true;
    }
    try {
      spill_.push_back(v);
    } catch (const std::bad_alloc&) {
      return false;
    }
    ++size_;
    return true;
  }
  bool pop(T* v) {
    if (size_ == 0) return false;
    *v = back();
    if (--size_ >= N) spill_.pop_back();
    return true;
  }
  void drop() {
    if (size_ && --size_ >= N) spill_.pop_back();
  }
  T& back() { return size_ > N ? spill_.back() : inline_[size_ - 1]; }
  bool empty() const { return size_ == 0; }
  unsigned size() const { return size_; }

 private:
  T inline_[N];
  std::vector<T> spill_;
  unsigned size_ = 0;
};

unsigned Evaluator::run() {
  if (!tree_ || tree_->root < 0 || (uint32_t)tree_->root >= tree_->count) return 0;
  unsigned value = 0;
  // Most expressions are one keyword or phrase: its value is the tree's.
  const LbExpNode& root = tree_->nodes[tree_->root];
  if (lb_core_ExpKind_isPatternLeaf(root.kind)) {
    try {  // as in walk(): an event that cannot be written values the tree 0
      if (!leafValue(root, &value)) return 0;
    } catch (const std::bad_alloc&) {
      return 0;
    }
  } else if (!walk(&value)) {
    return 0;
  }
  return finish(value);
}

unsigned Evaluator::runLeaf(const LbLoneLeaf& leaf) {
  unsigned value = 0;
  try {  // as in run()
    if (!leafValue(leaf.patternId, leaf.kind, leaf.flags, &value)) return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return finish(value);
}

bool Evaluator::walk(unsigned* result) {
  SmallStack<unsigned, kInitialStack> values;
  struct Frame {
    int node;
    int stage;  // 0 entering, 1 left done, 2 right done
  };
  SmallStack<Frame, kInitialStack> frames;
  try {
    if (!frames.push(Frame{tree_->root, 0})) return false;
    while (!frames.empty()) {
      Frame& fr = frames.back();
      if (fr.node < 0 || (uint32_t)fr.node >= tree_->count) return false;
      const LbExpNode& node = tree_->nodes[fr.node];
      unsigned v = 0, l = 0;
      switch (node.kind) {
        case EXP_WORD:
        case EXP_STARS:
        case EXP_ADJACENT:
        case EXP_WILD:
        case EXP_OCCUR:  // the kinds lb_core_ExpKind_isPatternLeaf names
          if (!leafValue(node, &v) || !values.push(v)) return false;
          frames.drop();
          break;
        case EXP_REG:
          if (node.left < 0 || !leafValue(tree_->nodes[node.left], &v) || !values.push(v)) return false;
          frames.drop();
          break;
        case EXP_NEAR:
          if (!nearValue(node, &v) || !values.push(v)) return false;
          frames.drop();
          break;
        case EXP_NOT:
          if (fr.stage == 0) {
            fr.stage = 1;
            if (!frames.push(Frame{node.left, 0})) return false;
          } else {
            if (!values.pop(&v) || !values.push(~v & 3u)) return false;
            frames.drop();
          }
          break;
        case EXP_AND:
        case EXP_OR: {
          const bool isAnd = node.kind == EXP_AND;
          if (fr.stage == 0) {
            if (isAnd) eventsAllowed_ = true;
            fr.stage = 1;
            if (!frames.push(Frame{node.left, 0})) return false;
          } else if (fr.stage == 1) {
            if (isAnd) eventsAllowed_ = false;
            if (!values.pop(&l)) return false;
            if ((isAnd && l == 0) || (!isAnd && l == 3)) {
              if (!values.push(l)) return false;
              frames.drop();
            } else {
              if (!values.push(l)) return false;
              fr.stage = 2;
              if (!frames.push(Frame{node.right, 0})) return false;
            }
          } else {
            if (!values.pop(&v) || !values.pop(&l)) return false;
            if (!values.push(isAnd ? (l & v) : (l | v))) return false;
            frames.drop();
          }
          break;
        }
        default:
          return false;
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return values.size() == 1 && values.pop(result);
}

unsigned Evaluator::finish(unsigned result) {
  if (noHeaderSeen_) result &= ~1u;
  if (!exceptMode(applyMode_, detectOption_)) {
    if ((parts_ & kLbEvalHeader) && (result & 1) && noHeaderEvent_) writeEvent(true, 0, 0, nullptr);
    if ((parts_ & kLbEvalContent) && (result & 2) && noContentEvent_) writeEvent(false, 0, 0, nullptr);
  }
  return result;
}

}  // namespace

bool _EvalStack_push(EvalStack* stack, unsigned value) {
  if (!stack) return false;
  if (stack->top == stack->capacity) {
    unsigned grown = stack->capacity ? stack->capacity * 2 : kInitialStack;
    void* p = realloc(stack->items, grown * sizeof(unsigned));
    if (!p) return false;
    stack->items = static_cast<unsigned*>(p);
    stack->capacity = grown;
  }
  stack->items[stack->top++] = value;
  return true;
}

void _addExpressionEventDetail(CClassifyInfo& info, int filterIndex, const char* expressionText, const cString& name,
                               const cString& fullText, int offset, int length, bool& suppressed, const char* matched,
                               unsigned applyMode, unsigned detectOption) {
  if (exceptMode(applyMode, detectOption)) {
    suppressed = true;
    return;
  }
  info.AddExpressionEvent(filterIndex, CEventText(name.c_str(), name.length()), fullText.c_str(), fullText.length(),
                          nullptr, 0, offset, length, matched);
  info.SetMsgTmlValue(LB_TML_EXPR, expressionText);
  info.SetMsgTmlValue(LB_TML_ENTITY, name);
  lb_msg_AddFormatedMessage2ReasonQueue(info, LB_TML_EXPR);
}

unsigned _evalExpTree(LbScanSection* section, const LbExpTree* tree, unsigned parts, CClassifyInfo& info,
                      const char* expressionText, int filterIndex, unsigned nearness, unsigned occurrence,
                      const LbHeaderFields* headerFields, const tagLbSFilterOption* filterOption, unsigned applyMode,
                      unsigned detectOption, const int32_t* nodePatternIds, const LbLoneLeaf* leaf) {
  if (!section || !section->option || !tree) return 0;
  Evaluator e(section, tree, parts, info, expressionText, filterIndex, nearness, occurrence, headerFields, filterOption,
              applyMode, detectOption, nodePatternIds);
  return leaf && leaf->tree == tree ? e.runLeaf(*leaf) : e.run();
}
