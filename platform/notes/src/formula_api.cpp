// formula_api.cpp - NSFFormulaCompile / NSFFormulaDecompile and the
// NSFCompute* calls over the formula engine.
#include <cstring>

#include "formula_internal.h"
#include "notes/formula.h"
#include "notes/nsfitem.h"
#include "notes/osmem.h"
#include "nsfdb_internal.h"

namespace notes_sa {
namespace {

// A compute context owns a decoded copy of the formula.
struct Compute {
  // Filled by NSFComputeStart, so later evaluations do not read the caller's compiled buffer
  // again.
  FormulaNode root;
};

HandleTable<Compute>& Computes() {
  // Built on first use, which C++ makes thread-safe and which avoids depending on the order of
  // static initialisation between source files.
  static HandleTable<Compute> table;
  return table;
}

// An open note seen by the formula engine.
class OpenNoteView : public FormulaNote {
 public:
  // Shares ownership, so the note object lives at least as long as the view does.
  explicit OpenNoteView(const std::shared_ptr<OpenNote>& note) : note_(note) {}
  bool ItemValue(const std::string& name, std::string* value) const override {
    int index = note_->FindItem(name);
    // A negative index means the note has no such item; value is then left untouched.
    if (index < 0) return false;
    *value = note_->ValueOf(note_->items[static_cast<size_t>(index)]);
    return true;
  }
  double DocLength() const override { return static_cast<double>(note_->PackedSize()); }

 private:
  std::shared_ptr<OpenNote> note_;
};

// The new block belongs to the caller and holds the bytes without a terminating zero. The callers
// refuse anything above 0xFFFF bytes first, because they report the size in a WORD.
STATUS ToBlock(const std::string& bytes, DHANDLE* handle) {
  STATUS status = OSMemAlloc(0, static_cast<DWORD>(bytes.size()), handle);
  if (status != NOERROR) return status;
  std::memcpy(OSLockObject(*handle), bytes.data(), bytes.size());
  OSUnlockObject(*handle);
  return NOERROR;
}

}  // namespace
}  // namespace notes_sa

using namespace notes_sa;

STATUS NSFFormulaCompile(const char*, WORD, const char* FormulaText, WORD FormulaTextLength, FORMULAHANDLE* rethFormula,
                         WORD* retFormulaLength, STATUS* retCompileError, WORD* retCompileErrorLine,
                         WORD* retCompileErrorColumn, WORD* retCompileErrorOffset, WORD* retCompileErrorLength) {
  // Outputs are cleared before the arguments are checked, so a failing return leaves defined
  // values in those the caller passed.
  if (rethFormula) *rethFormula = NULLHANDLE;
  if (retFormulaLength) *retFormulaLength = 0;
  if (retCompileError) *retCompileError = NOERROR;
  if (retCompileErrorLine) *retCompileErrorLine = 0;
  if (retCompileErrorColumn) *retCompileErrorColumn = 0;
  if (retCompileErrorOffset) *retCompileErrorOffset = 0;
  if (retCompileErrorLength) *retCompileErrorLength = 0;
  if (!FormulaText || !rethFormula) return ERR_SA_BAD_ARGUMENT;
  std::string text =
      FormulaTextLength == MAXWORD ? std::string(FormulaText) : std::string(FormulaText, FormulaTextLength);
  FormulaNode root;
  size_t errorOffset = 0;
  STATUS status = ParseFormula(text, &root, &errorOffset);
  std::string compiled;
  if (status == NOERROR) {
    compiled = EncodeFormula(root);
    // The compiled header stores its total length in 16 bits, so a longer form could not be read
    // back. It is reported like a syntax error.
    if (compiled.size() > 0xFFFF) status = ERR_SA_FORMULA_SYNTAX;
  }
  if (status != NOERROR) {
    LogDbError("formula does not compile (status %u at offset %zu): %.200s", status, errorOffset, text.c_str());
    if (retCompileError) *retCompileError = status;
    if (retCompileErrorLine) *retCompileErrorLine = 1;
    if (retCompileErrorColumn) *retCompileErrorColumn = static_cast<WORD>(errorOffset + 1);
    if (retCompileErrorOffset) *retCompileErrorOffset = static_cast<WORD>(errorOffset);
    if (retCompileErrorLength) *retCompileErrorLength = 1;
    return status;
  }
  // A failed allocation is returned as the status only; retCompileError stays NOERROR because the
  // formula itself was good.
  status = ToBlock(compiled, rethFormula);
  if (status == NOERROR && retFormulaLength) *retFormulaLength = static_cast<WORD>(compiled.size());
  return status;
}

STATUS NSFFormulaDecompile(const char* FormulaBuffer, BOOL, DHANDLE* rethFormulaText, WORD* retFormulaTextLength) {
  if (!FormulaBuffer || !rethFormulaText) return ERR_SA_BAD_ARGUMENT;
  *rethFormulaText = NULLHANDLE;
  FormulaNode root;
  // No length is passed in, so the extent of the formula comes from its own header.
  STATUS status = DecodeFormulaAt(FormulaBuffer, &root);
  if (status != NOERROR) {
    LogDbError("NSFFormulaDecompile: not a compiled formula");
    return status;
  }
  std::string text = PrintFormula(root);
  if (text.size() > 0xFFFF) return ERR_SA_BUFFER_TOO_SMALL;
  status = ToBlock(text, rethFormulaText);
  if (status == NOERROR && retFormulaTextLength) *retFormulaTextLength = static_cast<WORD>(text.size());
  return status;
}

STATUS NSFFormulaGetSize(FORMULAHANDLE hFormula, WORD* retFormulaLength) {
  const void* bytes = OSLockObject(hFormula);
  if (!bytes) return ERR_SA_INVALID_HANDLE;
  WORD length = CompiledFormulaLength(bytes, OSMemGetSize(hFormula));
  // Unlocked before the length is judged, so the error return releases the block too.
  OSUnlockObject(hFormula);
  if (length == 0) return ERR_SA_BAD_VALUE_LAYOUT;
  if (retFormulaLength) *retFormulaLength = length;
  return NOERROR;
}

STATUS NSFComputeStart(WORD, const void* lpCompiledFormula, HCOMPUTE* rethCompute) {
  if (!lpCompiledFormula || !rethCompute) return ERR_SA_BAD_ARGUMENT;
  *rethCompute = NULLHANDLE;
  // Added to the table only after decoding succeeds, so a bad formula leaves no handle that would
  // need NSFComputeStop.
  auto compute = std::make_shared<Compute>();
  STATUS status = DecodeFormulaAt(lpCompiledFormula, &compute->root);
  if (status != NOERROR) {
    LogDbError("NSFComputeStart: not a compiled formula");
    return status;
  }
  *rethCompute = Computes().Add(std::move(compute));
  return NOERROR;
}

STATUS NSFComputeEvaluate(HCOMPUTE hCompute, NOTEHANDLE hNote, DHANDLE* rethResult, WORD* retResultLength,
                          BOOL* retNoteMatchesFormula, BOOL* retNoteShouldBeDeleted, BOOL* retNoteModified) {
  if (rethResult) *rethResult = NULLHANDLE;
  if (retResultLength) *retResultLength = 0;
  if (retNoteShouldBeDeleted) *retNoteShouldBeDeleted = FALSE;
  if (retNoteModified) *retNoteModified = FALSE;
  if (retNoteMatchesFormula) *retNoteMatchesFormula = FALSE;
  auto compute = Computes().Get(hCompute);
  if (!compute) return ERR_SA_INVALID_HANDLE;
  std::shared_ptr<OpenNote> note;
  // NULLHANDLE is allowed and evaluates the formula without a note. Any other handle must be open,
  // so a stale one gives an error instead of a result computed without items.
  if (hNote != NULLHANDLE) {
    note = OpenNotes().Get(hNote);
    if (!note) return ERR_SA_INVALID_HANDLE;
  }
  std::string result;
  bool selected = false;
  STATUS status;
  if (note) {
    // Held for the whole evaluation, so a thread that takes the same mutex cannot change the note
    // between two item reads.
    std::lock_guard<std::recursive_mutex> guard(note->mutex);
    OpenNoteView view(note);
    status = EvaluateFormula(compute->root, &view, &result, &selected);
  } else {
    status = EvaluateFormula(compute->root, nullptr, &result, &selected);
  }
  if (status != NOERROR) {
    LogDbError("formula evaluation failed: status %u", status);
    return status;
  }
  // Set before the result is copied out, so the match answer is there even if the value is too
  // long or its block cannot be allocated.
  if (retNoteMatchesFormula) *retNoteMatchesFormula = selected ? TRUE : FALSE;
  if (rethResult) {
    // The size limit applies only when the caller asks for the value; a caller that wants just the
    // match can pass a null rethResult.
    if (result.size() > 0xFFFF) return ERR_SA_BUFFER_TOO_SMALL;
    status = ToBlock(result, rethResult);
    if (status != NOERROR) return status;
    if (retResultLength) *retResultLength = static_cast<WORD>(result.size());
  }
  return NOERROR;
}

// The context is taken out of the table, so the handle must not be used for further evaluations.
STATUS NSFComputeStop(HCOMPUTE hCompute) { return Computes().Remove(hCompute) ? NOERROR : ERR_SA_INVALID_HANDLE; }
