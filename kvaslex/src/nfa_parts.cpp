// Character-class table, equivalence classes, symbol table and start
// conditions of one NFA_Machine (see nfa_parts.h).
#include "kvaslex/nfa_parts.h"

#include <algorithm>
#include <map>

// Stores the pieces from which the parser builds an automaton: byte sets, a partition of the
// bytes, names and start conditions. Byte sets share one member array, addressed by 1-based class
// numbers, and 0 stands for none. While patterns are parsed, the byte sets split the partition
// through updateFromCCL(); buildECs() then numbers the parts and updateCCLByEC() replaces bytes by
// those numbers, so nothing may add bytes to a class afterwards.
int CCLTable::createCCL() {
  start_.push_back((int)members_.size());
  length_.push_back(0);
  negated_.push_back(0);
  return (int)start_.size();
}

void CCLTable::addCharToCCL(int ccl, int byte) {
  // Only the newest class can grow: the bytes of classes are contiguous.
  if (ccl != count() || ccl < 1) return;
  int first = start_[ccl - 1];
  for (int i = 0; i < length_[ccl - 1]; ++i)
    if (members_[first + i] == byte) return;
  members_.push_back(byte);
  ++length_[ccl - 1];
}

void CCLTable::setNegateCCL(int ccl) {
  if (ccl >= 1 && ccl <= count()) negated_[ccl - 1] = 1;
}

bool CCLTable::isNegatedCCL(int ccl) const { return ccl >= 1 && ccl <= count() && negated_[ccl - 1]; }

// The pointer goes straight into the shared member array, so it holds only until a class grows or
// updateCCLByEC() swaps the array.
int CCLTable::getCCL(int ccl, const int** members) const {
  if (ccl < 1 || ccl > count()) {
    *members = nullptr;
    return 0;
  }
  *members = members_.data() + start_[ccl - 1];
  return length_[ccl - 1];
}

void CCLTable::sortCCL(int ccl) {
  if (ccl < 1 || ccl > count()) return;
  auto first = members_.begin() + start_[ccl - 1];
  std::sort(first, first + length_[ccl - 1]);
}

// Rewrites every class as the sorted set of the equivalence classes of its
// bytes (the NUL byte is member 256).
void CCLTable::updateCCLByEC(const EquivClass* ec) {
  std::vector<int> rebuilt;
  rebuilt.reserve(members_.size());
  for (int c = 0; c < count(); ++c) {
    std::vector<int> classes;
    for (int i = 0; i < length_[c]; ++i) {
      int b = members_[start_[c] + i];
      classes.push_back(ec->classOf(b == 0 ? 256 : b));
    }
    // Bytes of one equivalence class collapse here: a set of three bytes with class numbers 3, 2,
    // 3 becomes 2, 3 and its length drops to 2.
    std::sort(classes.begin(), classes.end());
    classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
    start_[c] = (int)rebuilt.size();
    length_[c] = (int)classes.size();
    rebuilt.insert(rebuilt.end(), classes.begin(), classes.end());
  }
  members_.swap(rebuilt);
}

EquivClass::EquivClass(int members)
    : members_(members), group_(members + 1, 1), ecNumber_(members + 1, 0), representative_(members + 1, 0) {
  group_[0] = 0;
  ecNumber_[0] = 1;
  nextGroup_ = 2;
}

void EquivClass::makeEChar(int member) {
  if (member >= 1 && member <= members_) group_[member] = nextGroup_++;
}

// Splits every class that the member list cuts: the members in the list leave
// their old class together (one new class per old class).
void EquivClass::updateFromCCL(const int* members, int length) {
  std::map<int, int> moved;
  for (int i = 0; i < length; ++i) {
    // With members 1..4 in group 1, the list {1, 2} moves both to group 2; a later {2, 3} moves 2
    // to group 3 and 3 to group 4. The list must hold no duplicates, since a repeated member would
    // be moved again, away from its companions.
    int m = members[i] == 0 ? 256 : members[i];
    if (m < 1 || m > members_) continue;
    int old = group_[m];
    auto it = moved.find(old);
    if (it == moved.end()) it = moved.emplace(old, nextGroup_++).first;
    group_[m] = it->second;
  }
}

int EquivClass::buildECs() {
  std::map<int, int> numberOfGroup;
  std::map<int, int> firstOfGroup;
  classCount_ = 0;
  for (int m = 1; m <= members_; ++m) {
    auto it = numberOfGroup.find(group_[m]);
    if (it == numberOfGroup.end()) {
      // Group ids have gaps after splitting; numbers are handed out densely from 1, in the order
      // of each group's lowest member, which is also its representative.
      it = numberOfGroup.emplace(group_[m], ++classCount_).first;
      firstOfGroup[group_[m]] = m;
    }
    ecNumber_[m] = it->second;
    representative_[m] = firstOfGroup[group_[m]];
  }
  return classCount_;
}

// emplace() keeps the first definition when a name is installed twice.
void SymTable::installNameDef(const std::string& name, const std::string& text) { defs_.emplace(name, text); }
void SymTable::installCCL(const std::string& text, int number) { ccls_.emplace(text, number); }

const std::string* SymTable::lookupNameDef(const std::string& name) const {
  auto it = defs_.find(name);
  // A definition of this table hides a shared one of the same name.
  if (it != defs_.end()) return &it->second;
  if (!shared_) return nullptr;
  auto shared = shared_->find(name);
  return shared == shared_->end() ? nullptr : &shared->second;
}

int SymTable::lookupCCL(const std::string& text) const {
  auto it = ccls_.find(text);
  return it == ccls_.end() ? 0 : it->second;
}

// The scanner installs a class text before the parser builds the class, so a failed pattern can
// leave entries whose class was never made.
void SymTable::dropCCLAbove(int lastBuilt) {
  for (auto it = ccls_.begin(); it != ccls_.end();) {
    if (it->second > lastBuilt)
      it = ccls_.erase(it);
    else
      ++it;
  }
}

// The four vectors are indexed by the same condition number and must grow together.
int SCset::addSC(int normalStart, int lineStartState, int exclusiveFlag, int) {
  normal.push_back(normalStart);
  lineStart.push_back(lineStartState);
  exclusive.push_back(exclusiveFlag);
  eof.push_back(0);
  return count();
}
