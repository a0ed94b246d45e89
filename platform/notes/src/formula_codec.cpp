// formula_codec.cpp - the compiled byte form of a formula tree (see
// formula_internal.h) and its decompiled text. Decoding checks every length
// against the bytes that are really there and every call against its
// function's argument counts, so a damaged or hostile buffer gives a status,
// not a crash; each decoded node takes at least one input byte, so the tree
// never outgrows its input.
#include <cstdio>
#include <cstring>

#include "formula_internal.h"
#include "os_internal.h"

namespace notes_sa {
namespace {

// Turns a formula tree into flat bytes, reads such bytes back into a tree, and prints a tree as
// formula text. Encode writes a node's tag, then its own data, then its kids, and Decoder::Node
// reads in exactly that order, so a change to one needs the same change in the other.
// CompiledFormulaLength checks the header before DecodeFormula reads the body. Print does no
// checks of its own and relies on a tree whose nodes have the kids their tags call for.
constexpr WORD kMagic = 0x4653;
// Two words: the magic and the total length, which includes these four bytes.
constexpr size_t kHeaderSize = 4;

// Words are written in the machine's own byte order, as are the 8 bytes of a number, and the
// decoder copies them back the same way.
void PutWord(std::string* out, WORD word) { out->append(reinterpret_cast<const char*>(&word), 2); }

void Encode(const FormulaNode& node, std::string* out) {
  out->push_back(static_cast<char>(node.tag));
  switch (node.tag) {
    case kTagText:
    case kTagItem:
    case kTagKeyword:
      // Not checked here: NSFFormulaCompile refuses a compiled size above 0xFFFF, which also rules
      // out a text too long for this word.
      PutWord(out, static_cast<WORD>(node.text.size()));
      out->append(node.text);
      break;
    case kTagNumber:
      out->append(reinterpret_cast<const char*>(&node.number), 8);
      break;
    case kTagCall:
      // The code is the function's index in FormulaFunctions(), so reordering that table would
      // change the meaning of formulas already compiled.
      out->push_back(static_cast<char>(node.code));
      out->push_back(static_cast<char>(node.kids.size()));
      break;
    case kTagBinary:
      out->push_back(static_cast<char>(node.code));
      break;
    case kTagStatements:
      PutWord(out, static_cast<WORD>(node.kids.size()));
      break;
    // The remaining tags, such as kTagNot, have a fixed number of kids, so the tag alone is
    // enough.
    default:
      break;
  }
  for (const FormulaNode& kid : node.kids) Encode(kid, out);
}

class Decoder {
 public:
  Decoder(const unsigned char* bytes, size_t size) : bytes_(bytes), size_(size) {}

  // On false the node may be half filled; DecodeFormula then replaces the whole tree with an empty
  // one.
  bool Node(FormulaNode* node, int depth) {
    // The depth limit bounds the recursion, so deeply nested input cannot exhaust the stack.
    if (depth > kMaxFormulaDepth || !Has(1)) return false;
    node->tag = static_cast<FormulaTag>(bytes_[at_++]);
    size_t kids = 0;
    switch (node->tag) {
      case kTagText:
      case kTagItem:
      case kTagKeyword: {
        WORD length;
        if (!Word(&length) || !Has(length)) return false;
        node->text.assign(reinterpret_cast<const char*>(bytes_ + at_), length);
        at_ += length;
        break;
      }
      case kTagNumber:
        if (!Has(8)) return false;
        std::memcpy(&node->number, bytes_ + at_, 8);
        at_ += 8;
        break;
      case kTagCall: {
        if (!Has(2)) return false;
        node->code = bytes_[at_];
        kids = bytes_[at_ + 1];
        at_ += 2;
        // Must come before the table lookup below, which does no range check.
        if (node->code >= FormulaFunctions().size()) return false;
        const FormulaFunction& function = FormulaFunctions()[node->code];
        if (kids < static_cast<size_t>(function.min_args) || kids > static_cast<size_t>(function.max_args)) {
          return false;
        }
        break;
      }
      case kTagBinary:
        if (!Has(1)) return false;
        node->code = bytes_[at_++];
        // Relies on the operator codes being one unbroken range from kOpEqual to kOpOr; a new
        // operator has to fall inside it.
        if (node->code < kOpEqual || node->code > kOpOr) return false;
        kids = 2;
        break;
      case kTagStatements: {
        WORD count;
        if (depth != 0 || !Word(&count)) return false;  // only the root lists statements
        kids = count;
        break;
      }
      case kTagNot:
      case kTagSelect:
      case kTagParens:
        kids = 1;
        break;
      default:
        return false;
    }
    // Every kid takes at least its tag byte: a count the rest of the input
    // cannot hold is refused before anything is built for it.
    if (!Has(kids)) return false;
    node->kids.reserve(kids);
    for (size_t i = 0; i < kids; ++i) {
      node->kids.emplace_back();
      // The reference to the last kid stays valid during the call, because the recursion adds to
      // that kid's own list and not to this one.
      if (!Node(&node->kids.back(), depth + 1)) return false;
    }
    return true;
  }

  bool AtEnd() const { return at_ == size_; }

 private:
  // Written as a subtraction so that a large n cannot overflow. at_ moves only after a successful
  // check, so it never passes size_.
  bool Has(size_t n) const { return size_ - at_ >= n; }
  bool Word(WORD* word) {
    if (!Has(2)) return false;
    std::memcpy(word, bytes_ + at_, 2);
    at_ += 2;
    return true;
  }

  const unsigned char* bytes_;
  size_t size_;
  size_t at_ = 0;
};

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // The text a"b prints as "a\"b"; the backslash is escaped too, so it cannot be taken for the
    // start of an escape.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string NumberText(double number) {
  char text[64];
  // Fifteen digits print 0.1 as 0.1, where seventeen would show the rounding error of the binary
  // value.
  std::snprintf(text, sizeof text, "%.15g", number);
  return text;
}

const char* OperatorText(BYTE op) {
  switch (op) {
    case kOpEqual:
      return " = ";
    case kOpNotEqual:
      return " != ";
    case kOpLess:
      return " < ";
    case kOpGreater:
      return " > ";
    case kOpLessEqual:
      return " <= ";
    case kOpGreaterEqual:
      return " >= ";
    case kOpAnd:
      return " & ";
    // Stands for kOpOr; the decoder has already refused codes outside the operator range.
    default:
      return " | ";
  }
}

void Print(const FormulaNode& node, std::string* out) {
  switch (node.tag) {
    case kTagText:
      *out += Quote(node.text);
      break;
    case kTagNumber:
      *out += NumberText(node.number);
      break;
    case kTagItem:
    case kTagKeyword:
      *out += node.text;
      break;
    case kTagCall:
      *out += FormulaFunctions()[node.code].name;
      // A call without arguments prints as the bare name, with no empty parentheses.
      if (!node.kids.empty()) {
        *out += "(";
        for (size_t i = 0; i < node.kids.size(); ++i) {
          if (i) *out += "; ";
          Print(node.kids[i], out);
        }
        *out += ")";
      }
      break;
    case kTagBinary:
      // No parentheses are added for precedence. Grouping is part of the tree as kTagParens nodes,
      // so it prints where the formula had it.
      Print(node.kids[0], out);
      *out += OperatorText(node.code);
      Print(node.kids[1], out);
      break;
    case kTagNot:
      *out += "!";
      Print(node.kids[0], out);
      break;
    case kTagSelect:
      *out += "SELECT ";
      Print(node.kids[0], out);
      break;
    case kTagParens:
      *out += "(";
      Print(node.kids[0], out);
      *out += ")";
      break;
    case kTagStatements:
      for (size_t i = 0; i < node.kids.size(); ++i) {
        if (i) *out += "; ";
        Print(node.kids[i], out);
      }
      break;
  }
}

}  // namespace

std::string EncodeFormula(const FormulaNode& root) {
  std::string out;
  PutWord(&out, kMagic);
  // Holds the place of the length, which is known only after the body is written. A list of one
  // statement, the item "A", has a 7-byte body, so 11 is stored.
  PutWord(&out, 0);
  Encode(root, &out);
  WORD length = static_cast<WORD>(out.size());
  std::memcpy(&out[2], &length, 2);
  return out;
}

WORD CompiledFormulaLength(const void* bytes, size_t available) {
  if (!bytes || available < kHeaderSize) return 0;
  WORD header[2];
  std::memcpy(header, bytes, sizeof header);
  // A length equal to the header size is refused too, which guarantees DecodeFormula at least one
  // body byte to test. Bytes beyond the stated length are ignored.
  if (header[0] != kMagic || header[1] <= kHeaderSize || header[1] > available) return 0;
  return header[1];
}

STATUS DecodeFormula(const void* bytes, size_t available, FormulaNode* root) {
  *root = FormulaNode();
  WORD length = CompiledFormulaLength(bytes, available);
  if (length == 0) return ERR_SA_BAD_VALUE_LAYOUT;
  const unsigned char* body = static_cast<const unsigned char*>(bytes) + kHeaderSize;
  // The root must be the statement list: checked before decoding anything.
  if (body[0] != kTagStatements) return ERR_SA_BAD_VALUE_LAYOUT;
  Decoder decoder(body, length - kHeaderSize);
  // The tree must use up the body exactly; bytes left over after the last node make the formula
  // invalid.
  if (!decoder.Node(root, 0) || !decoder.AtEnd()) {
    *root = FormulaNode();
    return ERR_SA_BAD_VALUE_LAYOUT;
  }
  return NOERROR;
}

STATUS DecodeFormulaAt(const void* bytes, FormulaNode* root) {
  size_t available = 0;
  if (!BlockBytesFrom(bytes, &available)) {
    // Not the stand-in's memory: the caller vouches for the header, and the
    // header alone can be read no further than itself.
    available = bytes ? 0xFFFF : 0;
  }
  return DecodeFormula(bytes, available, root);
}

std::string PrintFormula(const FormulaNode& root) {
  std::string out;
  Print(root, &out);
  return out;
}

}  // namespace notes_sa
