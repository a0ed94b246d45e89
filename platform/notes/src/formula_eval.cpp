// formula_eval.cpp - evaluation of a formula tree on a note.
//
// Values are lists of text, numbers or times (a single value is a list of
// one). A missing item is the empty text. Comparisons pair the entries of
// both lists (the shorter list repeats its last entry): "=" and the order
// operators hold when any pair does, "<>" when any pair differs. Text and
// numbers are never equal. "&" and "|" take numbers (non-zero is true).
#include <cstring>

#include "formula_internal.h"
#include "notes/nsfitem.h"
#include "notes/timedate.h"
#include "nsfitem_internal.h"

namespace notes_sa {
namespace {

// Turns a formula tree into one value and a selection answer by recursion over its nodes. Stored
// item bytes become a list of text, numbers or times, and operators and functions combine such
// lists through a result the caller passes in. The evaluator keeps the SELECT outcome as state
// across statements, so the selection can be asked for only after the whole tree has run. At the
// end the last value is written back as bytes with the type word first.
struct Value {
  enum Kind { kText, kNumber, kTime } kind = kText;
  std::vector<std::string> texts;
  std::vector<double> numbers;  // numbers, or times as microseconds
  // The kind decides which vector counts: times share the numbers vector, so both non-text kinds
  // are measured there.
  size_t size() const { return kind == kText ? texts.size() : numbers.size(); }
};

Value Number(double number) {
  Value value;
  value.kind = Value::kNumber;
  value.numbers.push_back(number);
  return value;
}

Value Text(const std::string& text) {
  Value value;
  value.texts.push_back(text);
  return value;
}

// Tries the readers in turn, and the first that accepts the stored bytes fixes the kind. Bytes
// that none accepts become one empty text, the same value a missing item gives.
Value ValueOfItem(const std::string& stored) {
  Value value;
  std::vector<double> numbers;
  std::vector<TIMEDATE> times;
  if (TextEntriesOf(stored, &value.texts)) return value;
  if (NumbersOf(stored, &numbers)) {
    value.kind = Value::kNumber;
    value.numbers = numbers;
    return value;
  }
  if (TimesOf(stored, &times)) {
    value.kind = Value::kTime;
    for (const TIMEDATE& time : times) value.numbers.push_back(static_cast<double>(UnixMicrosFromTimeDate(time)));
    return value;
  }
  std::string rfc822;
  if (Rfc822TextOf(stored, &rfc822)) return Text(rfc822);
  return Text(std::string());
}

// The return value says whether the value is a number list at all; the answer goes to *truth,
// which stays unset on false. Only the first entry counts, so {0, 5} is false, as is an empty
// list.
bool Truth(const Value& value, bool* truth) {
  if (value.kind != Value::kNumber) return false;
  *truth = !value.numbers.empty() && value.numbers[0] != 0;
  return true;
}

class Evaluator {
 public:
  explicit Evaluator(const FormulaNote* note) : note_(note) {}

  // Relies on each node having the kids its tag calls for, since they are indexed without a check.
  STATUS Eval(const FormulaNode& node, Value* out) {
    switch (node.tag) {
      case kTagText:
        *out = Text(node.text);
        return NOERROR;
      case kTagNumber:
        *out = Number(node.number);
        return NOERROR;
      // A null note behaves like a note without the item.
      case kTagItem: {
        std::string stored;
        *out = note_ && note_->ItemValue(node.text, &stored) ? ValueOfItem(stored) : Text(std::string());
        return NOERROR;
      }
      case kTagKeyword:
        *out = Text(node.text);
        return NOERROR;
      case kTagParens:
        return Eval(node.kids[0], out);
      case kTagSelect: {
        STATUS status = Eval(node.kids[0], out);
        bool truth = false;
        if (status == NOERROR && !Truth(*out, &truth)) return ERR_SA_BAD_VALUE_LAYOUT;
        // A later SELECT overwrites an earlier one, so the last one run decides.
        selected_ = truth;
        has_select_ = true;
        return status;
      }
      case kTagNot: {
        STATUS status = Eval(node.kids[0], out);
        bool truth;
        if (status != NOERROR) return status;
        if (!Truth(*out, &truth)) return ERR_SA_BAD_VALUE_LAYOUT;
        *out = Number(truth ? 0 : 1);
        return NOERROR;
      }
      case kTagBinary:
        return Binary(node, out);
      case kTagCall:
        return Call(node, out);
      case kTagStatements:
        // Every statement writes to the same out, which leaves the value of the last one; the
        // first failure ends the run.
        for (const FormulaNode& statement : node.kids) {
          STATUS status = Eval(statement, out);
          if (status != NOERROR) return status;
        }
        return NOERROR;
    }
    return ERR_SA_BAD_VALUE_LAYOUT;
  }

  // Without a SELECT the last statement's value decides, and a value that is not a number selects
  // nothing.
  bool selected(const Value& last) const {
    if (has_select_) return selected_;
    bool truth = false;
    return Truth(last, &truth) && truth;
  }

 private:
  // Both sides are always evaluated, even for "&" and "|", so an error on the right is reported
  // although the left already settles the answer.
  STATUS Binary(const FormulaNode& node, Value* out) {
    Value left, right;
    STATUS status = Eval(node.kids[0], &left);
    if (status == NOERROR) status = Eval(node.kids[1], &right);
    if (status != NOERROR) return status;
    if (node.code == kOpAnd || node.code == kOpOr) {
      bool a, b;
      if (!Truth(left, &a) || !Truth(right, &b)) return ERR_SA_BAD_VALUE_LAYOUT;
      *out = Number(node.code == kOpAnd ? (a && b) : (a || b));
      return NOERROR;
    }
    *out = Number(Compare(left, right, static_cast<FormulaOperator>(node.code)) ? 1 : 0);
    return NOERROR;
  }

  static bool Compare(const Value& left, const Value& right, FormulaOperator op) {
    // Values of different kinds satisfy "<>" alone: "5" = 5 and "5" < 6 both give 0.
    if (left.kind != right.kind) return op == kOpNotEqual;
    size_t pairs = left.size() > right.size() ? left.size() : right.size();
    // An empty list has no last entry to repeat; returning here keeps size() - 1 below from
    // wrapping around.
    if (left.size() == 0 || right.size() == 0) return op == kOpNotEqual;
    // With {1, 5} against {3} the pairs are 1-3 and 5-3, so "<" holds by the first and ">" by the
    // second.
    for (size_t i = 0; i < pairs; ++i) {
      size_t l = i < left.size() ? i : left.size() - 1;
      size_t r = i < right.size() ? i : right.size() - 1;
      int order;
      if (left.kind == Value::kText) {
        int c = left.texts[l].compare(right.texts[r]);
        order = c < 0 ? -1 : c > 0 ? 1 : 0;
      } else {
        order = left.numbers[l] < right.numbers[r] ? -1 : left.numbers[l] > right.numbers[r] ? 1 : 0;
      }
      bool holds = false;
      switch (op) {
        case kOpEqual:
          holds = order == 0;
          break;
        case kOpNotEqual:
          holds = order != 0;
          break;
        case kOpLess:
          holds = order < 0;
          break;
        case kOpGreater:
          holds = order > 0;
          break;
        case kOpLessEqual:
          holds = order <= 0;
          break;
        case kOpGreaterEqual:
          holds = order >= 0;
          break;
        default:
          break;
      }
      if (holds) return true;
    }
    return false;
  }

  // The code must be a valid index into the function table. Functions are told apart by name, so
  // one newly marked evaluable also needs a branch here, or it ends in ERR_SA_NOT_SUPPORTED.
  STATUS Call(const FormulaNode& node, Value* out) {
    const FormulaFunction& function = FormulaFunctions()[node.code];
    if (!function.evaluable) return ERR_SA_NOT_SUPPORTED;
    std::string name = function.name;
    if (name == "@All" || name == "@True") {
      *out = Number(1);
    } else if (name == "@False") {
      *out = Number(0);
    } else if (name == "@DocLength") {
      *out = Number(note_ ? note_->DocLength() : 0);
    } else if (name == "@Contains") {
      Value haystack, needles;
      STATUS status = Eval(node.kids[0], &haystack);
      if (status == NOERROR) status = Eval(node.kids[1], &needles);
      if (status != NOERROR) return status;
      if (haystack.kind != Value::kText || needles.kind != Value::kText) return ERR_SA_BAD_VALUE_LAYOUT;
      bool found = false;
      // One needle inside one haystack entry is enough. The search is case-sensitive, and an empty
      // needle is found in any entry.
      for (size_t i = 0; i < haystack.texts.size() && !found; ++i) {
        for (size_t j = 0; j < needles.texts.size() && !found; ++j) {
          found = haystack.texts[i].find(needles.texts[j]) != std::string::npos;
        }
      }
      *out = Number(found ? 1 : 0);
    } else {
      return ERR_SA_NOT_SUPPORTED;
    }
    return NOERROR;
  }

  const FormulaNote* note_;
  // Tells a SELECT that answered false from a formula that had none.
  bool has_select_ = false;
  bool selected_ = false;
};

std::string ResultBytes(const Value& value) {
  if (value.kind == Value::kText) return MakeTextListValue(value.texts);
  if (value.kind == Value::kNumber) return MakeNumberRangeValue(value.numbers);
  std::string out;
  // Times are laid out by hand: type word, entry count and a zero word, then one TIMEDATE per
  // entry.
  WORD header[3] = {TYPE_TIME_RANGE, static_cast<WORD>(value.numbers.size()), 0};
  out.append(reinterpret_cast<const char*>(header), sizeof header);
  for (double micros : value.numbers) {
    TIMEDATE time = TimeDateFromUnixMicros(static_cast<int64_t>(micros));
    out.append(reinterpret_cast<const char*>(&time), sizeof time);
  }
  return out;
}

}  // namespace

// A fresh evaluator per call keeps one formula's SELECT from leaking into the next. On failure
// neither output is written, and either may be null.
STATUS EvaluateFormula(const FormulaNode& root, const FormulaNote* note, std::string* result, bool* selected) {
  Evaluator evaluator(note);
  Value last;
  STATUS status = evaluator.Eval(root, &last);
  if (status != NOERROR) return status;
  if (result) *result = ResultBytes(last);
  if (selected) *selected = evaluator.selected(last);
  return NOERROR;
}

// Shares the item conversion with evaluation so both see the same entries; texts is left untouched
// when the result is false.
bool FormulaTextsOf(const std::string& stored, std::vector<std::string>* texts) {
  Value value = ValueOfItem(stored);
  if (value.kind != Value::kText) return false;
  *texts = std::move(value.texts);
  return true;
}

}  // namespace notes_sa
