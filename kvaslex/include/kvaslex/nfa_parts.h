// Building blocks owned by one NFA_Machine: the character-class table, the
// partition of byte values into equivalence classes, the symbol table of name
// definitions and class texts, and the start conditions.
#ifndef KVASLEX_NFA_PARTS_H
#define KVASLEX_NFA_PARTS_H

#include <string>
#include <unordered_map>
#include <vector>

// Byte classes; classes are numbered from 1 and their bytes are contiguous in
// one shared table, so only the newest class can receive bytes.
class CCLTable {
 public:
  int createCCL();  // new class number, or -1
  void addCharToCCL(int ccl, int byte);
  void setNegateCCL(int ccl);
  bool isNegatedCCL(int ccl) const;
  // Length of the class; points to its bytes (equivalence-class numbers
  // after updateCCLByEC).
  int getCCL(int ccl, const int** members) const;
  void sortCCL(int ccl);
  void updateCCLByEC(const class EquivClass* ec);
  int count() const { return (int)start_.size(); }

 private:
  std::vector<int> start_, length_;
  std::vector<char> negated_;
  std::vector<int> members_;  // bytes, or equivalence-class numbers after updateCCLByEC
};

// Partition of members 1..n (bytes 1..255, 256 for NUL) into equivalence
// classes: every single-byte symbol and every class splits the partition.
class EquivClass {
 public:
  explicit EquivClass(int members);
  void makeEChar(int member);
  void updateFromCCL(const int* members, int length);
  int buildECs();  // numbers classes by their lowest member; returns the count
  int classOf(int member) const { return ecNumber_[member]; }
  bool isRepresentative(int member) const { return representative_[member] == member; }
  int classCount() const { return classCount_; }

 private:
  int members_;
  std::vector<int> group_;  // partition id per member
  int nextGroup_ = 1;
  std::vector<int> ecNumber_, representative_;
  int classCount_ = 0;
};

// Name definitions ({D}, {WORD} ...) and the texts of classes already built.
class SymTable {
 public:
  void installNameDef(const std::string& name, const std::string& text);
  void installCCL(const std::string& text, int number);
  // Definitions shared by many tables (not copied), looked up after the
  // table's own; they must outlive the table.
  void useSharedNameDefs(const std::unordered_map<std::string, std::string>* shared) { shared_ = shared; }
  const std::string* lookupNameDef(const std::string& name) const;
  int lookupCCL(const std::string& text) const;  // 0 when absent
  // Forgets class texts whose class was never built (a pattern failed between
  // scanning the '[' and building its class); a later pattern must not reuse them.
  void dropCCLAbove(int lastBuilt);

 private:
  std::unordered_map<std::string, std::string> defs_;
  const std::unordered_map<std::string, std::string>* shared_ = nullptr;
  std::unordered_map<std::string, int> ccls_;
};

// Start conditions, indexed from 1.
class SCset {
 public:
  int addSC(int normalStart, int lineStart, int exclusive, int);
  int count() const { return (int)normal.size() - 1; }
  std::vector<int> normal{0}, lineStart{0}, exclusive{0}, eof{0};
};

#endif
