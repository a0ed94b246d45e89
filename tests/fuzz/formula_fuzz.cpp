// Fuzz target: compiled formulas as stored bytes reach the stand-in (a
// formula hotspot or action in a mail body), decompiled and evaluated on a
// note, and the decompiled text compiled again.
//
// Input: byte 0 flags (bit 0: evaluate on the note, else on no note; bit 1:
// the formula part is formula text, compiled first, as configuration and
// warning texts reach the compiler),
// bytes 1-2 the length n of an item value (u16, little-endian: type word and
// value, stored on the note as item "S"), then n bytes of it, then the
// compiled formula. The formula is copied into a memory block of exactly
// its bytes, as an item value holds it.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_data_dir.h"
#include "notes/formula.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osmem.h"

namespace {

// A memory block holding bytes; freed with the object.
class Block {
 public:
  Block(const uint8_t* data, size_t size) {
    if (OSMemAlloc(0, static_cast<DWORD>(size), &handle_) != NOERROR) return;
    bytes_ = static_cast<char*>(OSLockObject(handle_));
    if (size) std::memcpy(bytes_, data, size);
  }
  ~Block() {
    if (handle_ == NULLHANDLE) return;
    OSUnlockObject(handle_);
    OSMemFree(handle_);
  }
  const char* bytes() const { return bytes_; }

 private:
  DHANDLE handle_ = NULLHANDLE;
  char* bytes_ = nullptr;
};

void Free(DHANDLE handle) {
  if (handle != NULLHANDLE) OSMemFree(handle);
}

// Decompiles and compiles the text again: what decompiling writes must not
// break the compiler.
void RoundTrip(const char* formula) {
  DHANDLE text = NULLHANDLE;
  WORD length = 0;
  if (NSFFormulaDecompile(formula, FALSE, &text, &length) != NOERROR) return;
  std::string source(static_cast<const char*>(OSLockObject(text)), length);
  OSUnlockObject(text);
  Free(text);
  FORMULAHANDLE again = NULLHANDLE;
  NSFFormulaCompile(nullptr, 0, source.data(), static_cast<WORD>(source.size()), &again, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr);
  Free(again);
}

void Evaluate(const char* formula, NOTEHANDLE note) {
  HCOMPUTE compute = NULLHANDLE;
  if (NSFComputeStart(0, formula, &compute) != NOERROR) return;
  DHANDLE result = NULLHANDLE;
  WORD length = 0;
  BOOL matches = FALSE, deleted = FALSE, modified = FALSE;
  NSFComputeEvaluate(compute, note, &result, &length, &matches, &deleted, &modified);
  Free(result);
  NSFComputeStop(compute);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  FuzzDataDir& dir = FuzzDataDir::Get();
  const uint8_t flags = data[0];
  const bool onNote = flags & 1;
  size_t itemLength = data[1] | (data[2] << 8);
  data += 3;
  size -= 3;
  if (itemLength > size) itemLength = size;
  NOTEHANDLE note = NULLHANDLE;
  if (onNote && NSFNoteCreate(dir.Database(), &note) == NOERROR && itemLength >= 2) {
    WORD type;
    std::memcpy(&type, data, 2);
    NSFItemAppend(note, 0, "S", 1, type, data + 2, static_cast<DWORD>(itemLength - 2));
  }
  const uint8_t* formulaBytes = data + itemLength;
  size_t formulaSize = size - itemLength;
  std::string compiled;
  if (flags & 2) {
    FORMULAHANDLE handle = NULLHANDLE;
    WORD length = 0;
    if (formulaSize >= MAXWORD ||
        NSFFormulaCompile(nullptr, 0, reinterpret_cast<const char*>(formulaBytes), static_cast<WORD>(formulaSize),
                          &handle, &length, nullptr, nullptr, nullptr, nullptr, nullptr) != NOERROR) {
      if (note != NULLHANDLE) NSFNoteClose(note);
      return 0;
    }
    compiled.assign(static_cast<const char*>(OSLockObject(handle)), length);
    OSUnlockObject(handle);
    Free(handle);
    formulaBytes = reinterpret_cast<const uint8_t*>(compiled.data());
    formulaSize = compiled.size();
  }
  Block formula(formulaBytes, formulaSize);
  if (formula.bytes()) {
    RoundTrip(formula.bytes());
    Evaluate(formula.bytes(), note);
  }
  if (note != NULLHANDLE) NSFNoteClose(note);
  return 0;
}
