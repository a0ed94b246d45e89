// DLPBoolExpression: boolean expression trees over leaves of a value type T
// and their rewriting into disjunctive normal form (an OR of AND-terms over
// leaves and negated leaves), with contradictory terms removed. T needs
// copying, a strict ordering and stream output; two leaves whose values are
// equivalent under that ordering count as the same variable.
//
// Every operation that takes a tree consumes it: it reuses its nodes where
// it can and releases the rest; "nothing" (null) is the only failure. The
// negation of a normal form is bounded: an expansion over 10000 terms is
// abandoned before any term is built.
#ifndef KVDLPPE_DLPBOOLEXPRESSION_H
#define KVDLPPE_DLPBOOLEXPRESSION_H

#include <cstdint>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kvdlppe {

// Normalizes a tree bottom up: getDNF calls getComplicatedDNF, which spreads AND over OR and hands
// a NOT over a compound operand to negateDNF, then drops the terms that hold a value both plain
// and negated. A node owns its children, so rewriting detaches a subtree before it deletes the old
// parent and clones a subtree that is needed twice. Callers must not touch a tree once they have
// passed it in; only the returned pointer is theirs. Literal is used only inside negateDNF, to
// build and compare the factors of a term.
template <typename T>
struct Literal {
  T value;
  bool negated = false;
  bool operator<(const Literal& o) const {
    if (negated != o.negated) return !negated;
    return value < o.value;
  }
  bool same(const Literal& o) const { return !(*this < o) && !(o < *this); }
};

template <typename T>
class DLPBoolExpression {
 public:
  enum { VARIABLE = 0, AND = 1, OR = 2, NOT = 3 };
  static const unsigned long MAX_TERMS = 10000;

  int32_t type;
  T value;
  DLPBoolExpression* left = nullptr;
  DLPBoolExpression* right = nullptr;

  explicit DLPBoolExpression(const T& v) : type(VARIABLE), value(v) {}
  // Inner nodes carry a default-constructed value, so T needs a default constructor too.
  DLPBoolExpression(int32_t kind, DLPBoolExpression* l, DLPBoolExpression* r)
      : type(kind), value(), left(l), right(r) {}
  // Deleting a node frees its whole subtree, so a child that is to be kept must be detached first.
  ~DLPBoolExpression() {
    delete left;
    delete right;
  }
  DLPBoolExpression(const DLPBoolExpression&) = delete;
  DLPBoolExpression& operator=(const DLPBoolExpression&) = delete;

  static DLPBoolExpression* leaf(const T& v) { return new DLPBoolExpression(v); }
  static DLPBoolExpression* makeAnd(DLPBoolExpression* l, DLPBoolExpression* r) {
    return new DLPBoolExpression(AND, l, r);
  }
  static DLPBoolExpression* makeOr(DLPBoolExpression* l, DLPBoolExpression* r) {
    return new DLPBoolExpression(OR, l, r);
  }
  // The operand of a NOT sits in right and left stays null; the rewriting, the variable scan and
  // print all rely on this.
  static DLPBoolExpression* makeNot(DLPBoolExpression* x) { return new DLPBoolExpression(NOT, nullptr, x); }

  static DLPBoolExpression* cloneTree(const DLPBoolExpression* node) {
    if (!node) return nullptr;
    DLPBoolExpression* l = cloneTree(node->left);
    DLPBoolExpression* r = cloneTree(node->right);
    DLPBoolExpression* copy = new DLPBoolExpression(node->type, l, r);
    copy->value = node->value;
    return copy;
  }

  // Releases the OR nodes of a normal form, leaving its terms alive.
  static void destroyDNFOrNodes(DLPBoolExpression* d) {
    if (!d || d->type != OR) return;
    DLPBoolExpression* l = d->left;
    DLPBoolExpression* r = d->right;
    // Without clearing the links, deleting the OR node would free the terms the caller still
    // holds.
    d->left = d->right = nullptr;
    delete d;
    destroyDNFOrNodes(l);
    destroyDNFOrNodes(r);
  }

  // Adds to the sets without clearing them. It expects each NOT to stand directly over a leaf, as
  // in a normal form, because it takes the operand's value without descending.
  void getTreeVariables(std::set<T>& positives, std::set<T>& negatives) const {
    if (type == VARIABLE) {
      positives.insert(value);
    } else if (type == NOT) {
      if (right) negatives.insert(right->value);
    } else {
      if (left) left->getTreeVariables(positives, negatives);
      if (right) right->getTreeVariables(positives, negatives);
    }
  }

  // Walks the OR nodes left to right and hands out every non-OR root below them. The pointers
  // still belong to the tree; an OR node must have both children.
  template <typename Out>
  Out getDNFTermRoots(Out out) const {
    if (type == OR) {
      out = left->getDNFTermRoots(out);
      return right->getDNFTermRoots(out);
    }
    *out++ = const_cast<DLPBoolExpression*>(this);
    return out;
  }

  // Adds only the parentheses that precedence needs: AND over OR(a, b) and NOT c prints as
  // (a|b)&!c.
  void print(std::ostream& out) const {
    switch (type) {
      case VARIABLE:
        out << value;
        break;
      case AND:
        printOperand(out, left, left && left->type == OR);
        out << "&";
        printOperand(out, right, right && right->type == OR);
        break;
      case OR:
        left->print(out);
        out << "|";
        right->print(out);
        break;
      case NOT:
        out << "!";
        printOperand(out, right, right && (right->type == AND || right->type == OR));
        break;
      default:
        break;
    }
  }
  std::string print() const {
    std::ostringstream text;
    print(text);
    return text.str();
  }

  // The normal form of e without contradictory terms, or nothing.
  static DLPBoolExpression* getDNF(DLPBoolExpression* e) {
    DLPBoolExpression* d = getComplicatedDNF(e);
    if (!d) return nullptr;
    std::vector<DLPBoolExpression*> terms;
    d->getDNFTermRoots(std::back_inserter(terms));
    std::vector<DLPBoolExpression*> kept;
    for (DLPBoolExpression* term : terms)
      if (!contradictory(term)) kept.push_back(term);
    // With no contradictory term the tree is returned as it stands, OR structure included.
    if (kept.size() == terms.size()) return d;
    // The OR nodes must go before the terms do, since deleting them afterwards would reach terms
    // already freed. If d is a single term, this does nothing and the loop below frees it.
    destroyDNFOrNodes(d);
    for (DLPBoolExpression* term : terms)
      if (contradictory(term)) delete term;
    // Stays null when every term was contradictory, so a&!a gives nothing while (a&!a)|b gives b.
    DLPBoolExpression* result = nullptr;
    for (DLPBoolExpression* term : kept) result = result ? makeOr(result, term) : term;
    return result;
  }

  // The normal form of e, contradictions kept, or nothing.
  static DLPBoolExpression* getComplicatedDNF(DLPBoolExpression* e) {
    if (!e) return nullptr;
    if (e->type == VARIABLE) return e;
    if ((e->type == AND || e->type == OR) && isLeaf(e->left) && isLeaf(e->right)) return e;
    if (e->type == NOT && isLeaf(e->right)) return e;
    if (e->type == NOT) {
      DLPBoolExpression* operand = getComplicatedDNF(detach(e->right));
      delete e;
      if (!operand) return nullptr;
      // Double negation: a NOT in normal form covers a leaf, so !!a comes back as plain a.
      if (operand->type == NOT) {
        DLPBoolExpression* inner = detach(operand->right);
        delete operand;
        return inner;
      }
      return negateDNF(operand);
    }
    if (e->type != AND && e->type != OR) {
      delete e;
      return nullptr;
    }
    DLPBoolExpression* l = getComplicatedDNF(detach(e->left));
    DLPBoolExpression* r = getComplicatedDNF(detach(e->right));
    // One operand without a normal form makes the whole expression fail, under OR as well as AND;
    // the surviving side is freed here.
    if (!l || !r) {
      delete l;
      delete r;
      delete e;
      return nullptr;
    }
    // Swapping operands keeps the meaning and leaves fewer shapes to handle below: a leaf goes
    // left, a NOT goes right of an AND or OR, and an AND goes left of an OR. Thus (a|b)&c becomes
    // c&(a|b).
    if ((!isLeaf(l) && isLeaf(r)) || (l->type == NOT && (r->type == AND || r->type == OR)) ||
        (l->type == OR && r->type == AND))
      std::swap(l, r);
    e->left = l;
    e->right = r;
    if (e->type == OR) return e;
    // AND of two normal forms.
    if (r->type != OR && !(l->type == OR)) return e;  // a conjunction
    DLPBoolExpression* rewritten = nullptr;
    // Both operands live on in the rewritten tree, so e must let go of them before it is deleted.
    e->left = e->right = nullptr;
    delete e;
    if (l->type != OR && r->type == OR) {  // leaf or AND, then OR(a, b)
      DLPBoolExpression* a = detach(r->left);
      DLPBoolExpression* b = detach(r->right);
      delete r;
      // a&(b|c) becomes (a&b)|(a&c). The second product gets a clone because a node with two
      // parents would be deleted twice.
      rewritten = makeOr(makeAnd(l, a), makeAnd(cloneTree(l), b));
    } else if (l->type == OR && r->type == NOT) {
      DLPBoolExpression* a = detach(l->left);
      DLPBoolExpression* b = detach(l->right);
      delete l;
      rewritten = makeOr(makeAnd(a, r), makeAnd(b, cloneTree(r)));
    } else {  // OR(a, b) AND OR(c, d)
      DLPBoolExpression* a = detach(l->left);
      DLPBoolExpression* b = detach(l->right);
      DLPBoolExpression* c = detach(r->left);
      DLPBoolExpression* d = detach(r->right);
      delete l;
      delete r;
      DLPBoolExpression* a2 = cloneTree(a);
      DLPBoolExpression* b2 = cloneTree(b);
      DLPBoolExpression* c2 = cloneTree(c);
      DLPBoolExpression* d2 = cloneTree(d);
      rewritten = makeOr(makeOr(makeAnd(a, c), makeAnd(a2, d)), makeOr(makeAnd(b, c2), makeAnd(b2, d2)));
    }
    // The parts may themselves be ORs, so the new ANDs can need distributing again; the recursion
    // stops once no AND has an OR below it.
    return getComplicatedDNF(rewritten);
  }

  // The normal form of NOT d, or nothing (size limit, or no clause left).
  static DLPBoolExpression* negateDNF(DLPBoolExpression* d) {
    if (!d) return nullptr;
    std::vector<DLPBoolExpression*> terms;
    d->getDNFTermRoots(std::back_inserter(terms));
    std::vector<std::vector<Literal<T>>> clauses;
    unsigned long product = 1;
    for (DLPBoolExpression* term : terms) {
      std::set<T> positives, negatives;
      term->getTreeVariables(positives, negatives);
      if (overlaps(positives, negatives)) continue;  // false term: its negation is true
      std::vector<Literal<T>> clause;
      for (const T& v : positives) clause.push_back(Literal<T>{v, true});
      for (const T& v : negatives) clause.push_back(Literal<T>{v, false});
      unsigned long h = clause.size();
      // Dividing tests product * h > MAX_TERMS without overflow: 5000 with h = 2 passes at exactly
      // 10000, while 3334 with h = 3 fails since 3333 < 3334. The zero test must come first to
      // protect the division.
      if (h == 0 || MAX_TERMS / h < product) {
        delete d;
        return nullptr;
      }
      product *= h;
      clauses.push_back(clause);
    }
    delete d;
    // Every term was false, so the negation is always true, which this tree has no node for.
    if (clauses.empty()) return nullptr;
    std::vector<size_t> counter(clauses.size(), 0);
    DLPBoolExpression* result = nullptr;
    for (;;) {
      std::vector<Literal<T>> chosen;
      DLPBoolExpression* term = nullptr;
      for (size_t i = 0; i < clauses.size(); ++i) {
        const Literal<T>& lit = clauses[i][counter[i]];
        bool repeated = false;
        for (const Literal<T>& c : chosen) repeated = repeated || c.same(lit);
        // Skips a literal already in the term, so !(a|a) gives !a. Opposite literals are both
        // kept; getDNF removes such terms later.
        if (repeated) continue;
        chosen.push_back(lit);
        DLPBoolExpression* factor = lit.negated ? makeNot(leaf(lit.value)) : leaf(lit.value);
        term = term ? makeAnd(term, factor) : factor;
      }
      result = result ? makeOr(result, term) : term;
      // Advances the counters like an odometer, the last clause fastest. When the first one wraps,
      // all combinations have been used.
      size_t i = clauses.size();
      while (i > 0) {
        --i;
        if (++counter[i] < clauses[i].size()) break;
        counter[i] = 0;
        if (i == 0) return result;
      }
    }
  }

 private:
  static bool isLeaf(const DLPBoolExpression* n) { return n && n->type == VARIABLE; }
  // Takes the child by reference so that the parent's own link is cleared and deleting the parent
  // spares the subtree.
  static DLPBoolExpression* detach(DLPBoolExpression*& child) {
    DLPBoolExpression* c = child;
    child = nullptr;
    return c;
  }
  static bool overlaps(const std::set<T>& p, const std::set<T>& n) {
    for (const T& v : p)
      if (n.find(v) != n.end()) return true;
    return false;
  }
  static bool contradictory(const DLPBoolExpression* term) {
    std::set<T> p, n;
    term->getTreeVariables(p, n);
    return overlaps(p, n);
  }
  static void printOperand(std::ostream& out, const DLPBoolExpression* n, bool parens) {
    if (!n) return;
    if (parens) out << "(";
    n->print(out);
    if (parens) out << ")";
  }
};

}  // namespace kvdlppe

#endif  // KVDLPPE_DLPBOOLEXPRESSION_H
