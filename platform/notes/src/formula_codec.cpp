// formula_codec.cpp - the compiled byte form of a formula tree (see
// formula_internal.h) and its decompiled text. Decoding checks every length
// against the header, so a damaged buffer gives a status, not a crash.
#include <cstdio>
#include <cstring>

#include "formula_internal.h"

namespace notes_sa {
namespace {

constexpr WORD kMagic = 0x4653;
constexpr size_t kHeaderSize = 4;
constexpr int kMaxDecodeDepth = 256;

void PutWord(std::string* out, WORD word) { out->append(reinterpret_cast<const char*>(&word), 2); }

void Encode(const FormulaNode& node, std::string* out) {
  out->push_back(static_cast<char>(node.tag));
  switch (node.tag) {
    case kTagText:
    case kTagItem:
    case kTagKeyword:
      PutWord(out, static_cast<WORD>(node.text.size()));
      out->append(node.text);
      break;
    case kTagNumber:
      out->append(reinterpret_cast<const char*>(&node.number), 8);
      break;
    case kTagCall:
      out->push_back(static_cast<char>(node.code));
      out->push_back(static_cast<char>(node.kids.size()));
      break;
    case kTagBinary:
      out->push_back(static_cast<char>(node.code));
      break;
    case kTagStatements:
      PutWord(out, static_cast<WORD>(node.kids.size()));
      break;
    default:
      break;
  }
  for (const FormulaNode& kid : node.kids) Encode(kid, out);
}

class Decoder {
 public:
  Decoder(const unsigned char* bytes, size_t size) : bytes_(bytes), size_(size) {}

  bool Node(FormulaNode* node, int depth) {
    if (depth > kMaxDecodeDepth || !Has(1)) return false;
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
      case kTagCall:
        if (!Has(2)) return false;
        node->code = bytes_[at_];
        kids = bytes_[at_ + 1];
        at_ += 2;
        if (node->code >= FormulaFunctions().size()) return false;
        break;
      case kTagBinary:
        if (!Has(1)) return false;
        node->code = bytes_[at_++];
        if (node->code < kOpEqual || node->code > kOpOr) return false;
        kids = 2;
        break;
      case kTagStatements: {
        WORD count;
        if (!Word(&count)) return false;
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
    node->kids.resize(kids);
    for (FormulaNode& kid : node->kids) {
      if (!Node(&kid, depth + 1)) return false;
    }
    return true;
  }

  bool AtEnd() const { return at_ == size_; }

 private:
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
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string NumberText(double number) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", number);
  return text;
}

const char* OperatorText(BYTE op) {
  switch (op) {
    case kOpEqual: return " = ";
    case kOpNotEqual: return " != ";
    case kOpLess: return " < ";
    case kOpGreater: return " > ";
    case kOpLessEqual: return " <= ";
    case kOpGreaterEqual: return " >= ";
    case kOpAnd: return " & ";
    default: return " | ";
  }
}

void Print(const FormulaNode& node, std::string* out) {
  switch (node.tag) {
    case kTagText: *out += Quote(node.text); break;
    case kTagNumber: *out += NumberText(node.number); break;
    case kTagItem:
    case kTagKeyword: *out += node.text; break;
    case kTagCall:
      *out += FormulaFunctions()[node.code].name;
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
      Print(node.kids[0], out);
      *out += OperatorText(node.code);
      Print(node.kids[1], out);
      break;
    case kTagNot: *out += "!"; Print(node.kids[0], out); break;
    case kTagSelect: *out += "SELECT "; Print(node.kids[0], out); break;
    case kTagParens: *out += "("; Print(node.kids[0], out); *out += ")"; break;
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
  PutWord(&out, 0);
  Encode(root, &out);
  WORD length = static_cast<WORD>(out.size());
  std::memcpy(&out[2], &length, 2);
  return out;
}

WORD CompiledFormulaLength(const void* bytes) {
  if (!bytes) return 0;
  WORD header[2];
  std::memcpy(header, bytes, sizeof header);
  return header[0] == kMagic && header[1] > kHeaderSize ? header[1] : 0;
}

STATUS DecodeFormula(const void* bytes, FormulaNode* root) {
  WORD length = CompiledFormulaLength(bytes);
  if (length == 0) return ERR_SA_BAD_VALUE_LAYOUT;
  Decoder decoder(static_cast<const unsigned char*>(bytes) + kHeaderSize, length - kHeaderSize);
  *root = FormulaNode();
  if (!decoder.Node(root, 0) || !decoder.AtEnd() || root->tag != kTagStatements) return ERR_SA_BAD_VALUE_LAYOUT;
  return NOERROR;
}

std::string PrintFormula(const FormulaNode& root) {
  std::string out;
  Print(root, &out);
  return out;
}

}  // namespace notes_sa
