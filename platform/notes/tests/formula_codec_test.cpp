// Tests of the compiled-formula codec against hostile bytes: a formula is
// read only as far as the bytes that hold it, calls keep their functions'
// argument counts, decoding costs memory in proportion to the input, and
// the compiler refuses the trees the evaluator would refuse.
//
// This program replaces the global operator new so that a test can cap what
// one call may allocate (the cap throws std::bad_alloc instead of letting a
// decoder take gigabytes).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "formula_internal.h"
#include "notes/formula.h"
#include "notes/nsfitem.h"
#include "notes/osmem.h"

namespace {

// Bytes allocated since the cap was set; the cap is 0 when none is set.
thread_local size_t allocated = 0;
thread_local size_t cap = 0;

// Caps the allocations of this thread for the guard's scope.
class AllocationCap {
 public:
  explicit AllocationCap(size_t bytes) {
    allocated = 0;
    cap = bytes;
  }
  ~AllocationCap() { cap = 0; }
};

}  // namespace

void* operator new(size_t size) {
  if (cap != 0) {
    allocated += size;
    if (allocated > cap) throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Not inlined: where the compiler sees this free() beside the new above it
// takes the pair for a mismatch (it does not know the new is this one).
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

std::string Hex(const char* hex) {
  std::string out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

// Bytes in a memory block of the stand-in (where item values live), freed
// with the object.
class Block {
 public:
  explicit Block(const std::string& bytes, size_t size = 0) {
    size = size ? size : bytes.size();
    EXPECT_EQ(NOERROR, OSMemAlloc(0, static_cast<DWORD>(size), &handle_));
    bytes_ = static_cast<char*>(OSLockObject(handle_));
    std::memcpy(bytes_, bytes.data(), bytes.size() < size ? bytes.size() : size);
  }
  ~Block() {
    OSUnlockObject(handle_);
    OSMemFree(handle_);
  }
  char* bytes() { return bytes_; }
  DHANDLE handle() const { return handle_; }

 private:
  DHANDLE handle_ = NULLHANDLE;
  char* bytes_ = nullptr;
};

std::string Compiled(const std::string& text, STATUS* status = nullptr) {
  FORMULAHANDLE formula = NULLHANDLE;
  WORD length = 0;
  STATUS result = NSFFormulaCompile(nullptr, 0, text.c_str(), MAXWORD, &formula, &length, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
  if (status) *status = result;
  if (result != NOERROR) return std::string();
  std::string out(static_cast<const char*>(OSLockObject(formula)), length);
  OSUnlockObject(formula);
  OSMemFree(formula);
  return out;
}

std::string Chain(size_t operands) {
  std::string text = "1";
  for (size_t i = 1; i < operands; ++i) text += "&1";
  return text;
}

TEST(FormulaCodecTest, AFormulaIsReadOnlyAsFarAsItsBlock) {
  std::string formula = Compiled("\"" + std::string(40, 'x') + "\"");
  ASSERT_EQ(50u, formula.size());
  DHANDLE text = NULLHANDLE;
  HCOMPUTE compute = NULLHANDLE;
  {
    // Whole, at the end of its block: decodes.
    Block block(std::string(60, '\0') + formula);
    EXPECT_EQ(NOERROR, NSFFormulaDecompile(block.bytes() + 60, FALSE, &text, nullptr));
    OSMemFree(text);
  }
  {
    // The header claims ten bytes more than the block holds from there.
    Block block(std::string(60, '\0') + formula, 100);
    EXPECT_EQ(ERR_SA_BAD_VALUE_LAYOUT, NSFFormulaDecompile(block.bytes() + 60, FALSE, &text, nullptr));
    EXPECT_EQ(ERR_SA_BAD_VALUE_LAYOUT, NSFComputeStart(0, block.bytes() + 60, &compute));
    EXPECT_EQ(ERR_SA_BAD_VALUE_LAYOUT, NSFFormulaDecompile(block.bytes() + 98, FALSE, &text, nullptr));  // 2 bytes
  }
  {
    // A handle whose block is shorter than its formula has no size.
    Block block(formula, 20);
    WORD length = 0;
    EXPECT_EQ(ERR_SA_BAD_VALUE_LAYOUT, NSFFormulaGetSize(block.handle(), &length));
  }
  // The rich-text bodies that made the script scan read past its buffer:
  // the formula starts 12 bytes in and the body ends 13 or 1 bytes later.
  for (const char* body : {"a9ff1900000010000000181853460009010403020304000000", "a9ff0d00030000000000010053"}) {
    SCOPED_TRACE(body);
    Block block(Hex(body));
    EXPECT_EQ(ERR_SA_BAD_VALUE_LAYOUT, NSFFormulaDecompile(block.bytes() + 12, FALSE, &text, nullptr));
  }
}

TEST(FormulaCodecTest, CallsKeepTheirArgumentCounts) {
  const struct {
    const char* hex;
    STATUS expected;
  } cases[] = {
      {"53460a00090100040300", ERR_SA_BAD_VALUE_LAYOUT},          // @Contains()
      {"53460e0009010004030101010061", ERR_SA_BAD_VALUE_LAYOUT},  // @Contains("a")
      {"534612000901000403020101006101010062", NOERROR},          // @Contains("a"; "b")
      {"53460e0009010004000101010061", ERR_SA_BAD_VALUE_LAYOUT},  // @All("a")
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    Block block(Hex(c.hex));
    HCOMPUTE compute = NULLHANDLE;
    ASSERT_EQ(c.expected, NSFComputeStart(0, block.bytes(), &compute));
    if (compute == NULLHANDLE) continue;
    BOOL matches = TRUE;
    EXPECT_EQ(NOERROR, NSFComputeEvaluate(compute, NULLHANDLE, nullptr, nullptr, &matches, nullptr, nullptr));
    EXPECT_FALSE(matches);
    NSFComputeStop(compute);
  }
}

TEST(FormulaCodecTest, DecodingCostsMemoryInProportionToTheInput) {
  // Statement counts of 65535 at every level, nested as deep as allowed:
  // 775 bytes that once asked for 1.3 GB.
  std::string nested;
  for (int level = 0; level < 257; ++level) nested += Hex("09ffff");
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"nested statement lists", nested},
      {"one list claiming 65535 statements", Hex("09ffff") + std::string(700, '\x01')},
      {"calls nested as deep as allowed",
       [] {
         std::string calls;
         for (int level = 0; level < 256; ++level) calls += Hex("040302");
         return Hex("090100") + calls;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = Hex("5346") + std::string(2, '\0') + c.body;
    WORD length = static_cast<WORD>(bytes.size());
    std::memcpy(&bytes[2], &length, 2);
    notes_sa::FormulaNode root;
    AllocationCap guard(256 * bytes.size() + 65536);
    EXPECT_EQ(ERR_SA_BAD_VALUE_LAYOUT, notes_sa::DecodeFormula(bytes.data(), bytes.size(), &root));
  }
}

TEST(FormulaCodecTest, CompilerRefusesTreesTheEvaluatorWouldRefuse) {
  STATUS status = NOERROR;
  std::string longest = Compiled(Chain(256), &status);
  ASSERT_EQ(NOERROR, status);
  Block block(longest);
  HCOMPUTE compute = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFComputeStart(0, block.bytes(), &compute));
  BOOL matches = FALSE;
  EXPECT_EQ(NOERROR, NSFComputeEvaluate(compute, NULLHANDLE, nullptr, nullptr, &matches, nullptr, nullptr));
  EXPECT_TRUE(matches);
  NSFComputeStop(compute);

  for (size_t operands : {257, 400000}) {
    SCOPED_TRACE(operands);
    Compiled(Chain(operands), &status);
    EXPECT_EQ(ERR_SA_FORMULA_SYNTAX, status);
  }
  // Every level counts, whatever builds it.
  Compiled(std::string(60, '!') + "(" + Chain(200) + ")", &status);
  EXPECT_EQ(ERR_SA_FORMULA_SYNTAX, status);
}

}  // namespace
