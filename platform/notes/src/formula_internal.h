// formula_internal.h - the formula engine's tree, its compiled byte form,
// and evaluation against a note.
//
// Compiled form (little-endian): u16 magic 0x4653, u16 total length (header
// included), then the tree in prefix order. Each node is a tag byte:
//   1 text     u16 length, bytes        2 number  8-byte double
//   3 item     u16 length, name         4 call    u8 function, u8 argc, args
//   5 binary   u8 operator, left, right 6 not     operand
//   7 keyword  u16 length, text ("[[13]]", "[Ok]")
//   8 select   operand                  9 statements u16 count, statements
//  10 parens   operand (kept so that decompiling gives the grouping back)
#ifndef NOTES_SRC_FORMULA_INTERNAL_H
#define NOTES_SRC_FORMULA_INTERNAL_H

#include <cstddef>
#include <string>
#include <vector>

#include "notes/global.h"

namespace notes_sa {

enum FormulaTag : BYTE {
  kTagText = 1,
  kTagNumber = 2,
  kTagItem = 3,
  kTagCall = 4,
  kTagBinary = 5,
  kTagNot = 6,
  kTagKeyword = 7,
  kTagSelect = 8,
  kTagStatements = 9,
  kTagParens = 10
};

enum FormulaOperator : BYTE {
  kOpEqual = 1,
  kOpNotEqual,
  kOpLess,
  kOpGreater,
  kOpLessEqual,
  kOpGreaterEqual,
  kOpAnd,
  kOpOr
};

// How deep below the statement list a node may lie: the compiler refuses,
// and the decoder rejects, anything deeper, so every walk over a tree
// (encode, decode, print, evaluate, destroy) recurses at most this far.
constexpr int kMaxFormulaDepth = 256;

struct FormulaNode {
  FormulaTag tag = kTagText;
  std::string text;  // text, item name, keyword
  double number = 0;
  BYTE code = 0;   // operator or function index
  int height = 0;  // levels of nodes below this one (kept by the parser)
  std::vector<FormulaNode> kids;
};

// The functions the engine knows, by index.
struct FormulaFunction {
  const char* name;  // canonical name ("@Contains")
  int number;        // the "@@n@@" token number, 0 when it has none
  int min_args;
  int max_args;
  bool evaluable;  // false: compile and decompile only
};
const std::vector<FormulaFunction>& FormulaFunctions();

// Parses formula text; on failure the status and the byte offset of the fault.
STATUS ParseFormula(const std::string& text, FormulaNode* root, size_t* errorOffset);
std::string EncodeFormula(const FormulaNode& root);
// Decodes a compiled formula at bytes, of which available are readable: a
// header claiming more, a wrong argument count or a tree deeper than
// kMaxFormulaDepth is ERR_SA_BAD_VALUE_LAYOUT. Work and memory grow with
// the input's size only.
STATUS DecodeFormula(const void* bytes, size_t available, FormulaNode* root);
// The same for a bare pointer (the API's compiled-formula arguments): bounded
// by the memory block the pointer lies in, else by the header alone.
STATUS DecodeFormulaAt(const void* bytes, FormulaNode* root);
// Length of a compiled formula from its header; 0 when it is not one or
// claims more than the available bytes.
WORD CompiledFormulaLength(const void* bytes, size_t available);
std::string PrintFormula(const FormulaNode& root);

// The note a formula is evaluated on.
class FormulaNote {
 public:
  virtual ~FormulaNote() = default;
  // The value of the first item of the name (type word first); false if none.
  virtual bool ItemValue(const std::string& name, std::string* value) const = 0;
  virtual double DocLength() const = 0;
};

// Evaluates; *result is the value of the last statement (type word first:
// TYPE_TEXT_LIST, TYPE_NUMBER_RANGE or TYPE_TIME_RANGE) and *selected the
// selection answer. note may be null.
STATUS EvaluateFormula(const FormulaNode& root, const FormulaNote* note, std::string* result, bool* selected);

// The text entries a formula sees in a stored item value (type word first),
// as "=" compares them; false when it sees numbers or times instead.
bool FormulaTextsOf(const std::string& stored, std::vector<std::string>* texts);

}  // namespace notes_sa

#endif  // NOTES_SRC_FORMULA_INTERNAL_H
