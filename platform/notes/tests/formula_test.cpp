// Tests of the formula engine: every formula shape the system builds,
// compiled and evaluated on a note (or compiled only), the decompile round
// trip, and the faults that must be statuses.
#include <cstring>
#include <string>

#include "notes/formula.h"
#include "notes/osmem.h"
#include "nsf_test_fixture.h"

namespace {

class FormulaTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    db_ = CreateOpen("f.nsf");
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note_));
    NSFItemSetText(note_, "Form", "Policy", MAXWORD);
    NSFItemSetText(note_, "ServerTag", "Mail01/Acme", MAXWORD);
    // The list gets two entries so that the membership cases can ask for the second one, BBBB0002,
    // and not just the first.
    NSFItemCreateTextList(note_, "RefPolicy", "AAAA0001", MAXWORD);
    NSFItemAppendTextList(note_, "RefPolicy", "BBBB0002", MAXWORD, TRUE);
    NUMBER n = 7, one = 1;
    NSFItemSetNumber(note_, "Groupnumber", &n);
    NSFItemSetNumber(note_, "Has_SendtoHG", &one);
    NSFItemSetText(note_, "DefaultRule", "1", MAXWORD);
  }
  void TearDown() override {
    NSFNoteClose(note_);
    NSFDbClose(db_);
    DataDirTest::TearDown();
  }
  // Checks on each call that the returned status and the error output agree. The length is cast to
  // WORD, so the text must be shorter than 65536 bytes.
  STATUS Compile(const std::string& text, FORMULAHANDLE* formula) {
    WORD length = 0;
    STATUS error = NOERROR;
    STATUS status = NSFFormulaCompile(nullptr, 0, text.c_str(), static_cast<WORD>(text.size()), formula, &length,
                                      &error, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(status, error);
    return status;
  }
  // Evaluates on the note: -1 for an evaluation failure, else 0 or 1.
  int Select(FORMULAHANDLE formula) {
    HCOMPUTE compute;
    // The formula is locked only while the computation starts; the evaluation below runs after the
    // unlock but before the caller frees the handle.
    EXPECT_EQ(NOERROR, NSFComputeStart(0, OSLockObject(formula), &compute));
    OSUnlockObject(formula);
    BOOL matches = FALSE;
    STATUS status = NSFComputeEvaluate(compute, note_, nullptr, nullptr, &matches, nullptr, nullptr);
    NSFComputeStop(compute);
    // A failed evaluation gets its own value, because folding it into 0 would make a refused
    // formula look like one that simply did not match.
    return status != NOERROR ? -1 : matches ? 1 : 0;
  }
  // The text arrives in a memory block of its own. It is copied out by the returned length, not up
  // to a terminator, and freed here, so the caller has only the formula left to free.
  std::string Decompile(FORMULAHANDLE formula) {
    DHANDLE text;
    WORD length = 0;
    EXPECT_EQ(NOERROR, NSFFormulaDecompile(static_cast<char*>(OSLockObject(formula)), FALSE, &text, &length));
    OSUnlockObject(formula);
    std::string out(static_cast<char*>(OSLockObject(text)), length);
    OSMemFree(text);
    return out;
  }
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

TEST_F(FormulaTest, EveryShapeCompilesEvaluatesAndRoundTrips) {
  // The answers follow from the items in SetUp. In F8, for example, Form and ServerTag match, but
  // Has_SendtoHG is 1, so Has_SendtoHG<>1 is false and the whole chain gives 0.
  const struct {
    const char* text;
    int expected;  // 1 match, 0 no match, -1 compile only (evaluation refused)
  } cases[] = {
      {"Form=\"Policy\"", 1},  // F1
      {"Form=\"LocalSettings\"", 0},
      {"Form=\"Policy\" & ServerTag=\"Mail01/Acme\"", 1},       // F2
      {"Form=\"Policy\" & @@71@@(RefPolicy;\"BBBB0002\")", 1},  // F3
      {"Form=\"Policy\" & @@71@@(RefPolicy;\"CCCC\")", 0},
      {"Form=\"Policy\" & Groupnumber=7", 1},  // F4
      {"Form=\"Policy\" & Groupnumber=8", 0},
      {"Form=\"ZELK\" & @@71@@(X_ZELK_STAGE;\"2\")", 0},                                    // F5 (item missing)
      {"Form=\"QBX\" & QbxAlertID=\"a\\\"b\"", 0},                                          // F6 with an escaped quote
      {"Form='Policy' & ServerTag='Mail01/Acme'", 1},                                       // F7 single quotes
      {"Form='Policy' & ServerTag='Mail01/Acme' & Has_SendtoHG<>1 & Has_SendtoHG<>2 ", 0},  // F8
      {"Form='Policy' & Missing<>1 & Missing<>2 ", 1},  // a missing item is text, never equal to a number
      {"DefaultRule=\"1\"", 1},                         // F9
      {"Form=\"dictionary\" | Form=\"entity\" | Form=\"Policy\"", 1},  // F10
      {"Form=\"dictionary\" | Form=\"entity\"", 0},
      {"FORM=\"Policy\"", 1},                                 // F11
      {"SELECT @All", 1},                                     // F13
      {"@@176@@([[13]];\"Warning\";\"Code removed\");", -1},  // F14
      {"@Prompt([Ok]; \"t\"; \"m\")", -1},
      {"!(Form=\"Other\") & (Groupnumber>=7 | Groupnumber<0)", 1},
      {"@Contains(Form; \"oli\") & @True & !@False", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FORMULAHANDLE formula;
    ASSERT_EQ(NOERROR, Compile(c.text, &formula));
    // The cases marked -1 are evaluated too: they must compile, then fail here, and still pass the
    // round trip below.
    EXPECT_EQ(c.expected, Select(formula));
    // Decompiling gives text that compiles to the same bytes.
    std::string text = Decompile(formula);
    FORMULAHANDLE again;
    ASSERT_EQ(NOERROR, Compile(text, &again)) << text;
    WORD a = 0, b = 0;
    NSFFormulaGetSize(formula, &a);
    NSFFormulaGetSize(again, &b);
    // This has to stop the test on a mismatch, since the memcmp below reads the first formula's
    // size from both blocks.
    ASSERT_EQ(a, b);
    EXPECT_EQ(0, std::memcmp(OSLockObject(formula), OSLockObject(again), a)) << text;
    EXPECT_EQ(text, Decompile(again));
    OSMemFree(formula);
    OSMemFree(again);
  }
}

TEST_F(FormulaTest, DecompiledTextReadsAsTheSource) {
  FORMULAHANDLE formula;
  ASSERT_EQ(NOERROR, Compile("Form=\"ZELK\" & @@71@@(X_ZELK_STAGE;\"s\\\\1\")", &formula));
  EXPECT_EQ("Form = \"ZELK\" & @Contains(X_ZELK_STAGE; \"s\\\\1\")", Decompile(formula));
  OSMemFree(formula);
}

TEST_F(FormulaTest, DocLengthGivesOneNumberInRangeLayout) {
  FORMULAHANDLE formula;
  ASSERT_EQ(NOERROR, Compile("@DocLength", &formula));  // F12
  HCOMPUTE compute;
  ASSERT_EQ(NOERROR, NSFComputeStart(0, OSLockObject(formula), &compute));
  DHANDLE result;
  WORD length = 0;
  ASSERT_EQ(NOERROR, NSFComputeEvaluate(compute, note_, &result, &length, nullptr, nullptr, nullptr));
  // Three WORDs of header take 6 bytes and one double takes 8, which makes 14.
  ASSERT_EQ(14, length);
  const char* bytes = static_cast<const char*>(OSLockObject(result));
  WORD header[3];
  std::memcpy(header, bytes, 6);
  EXPECT_EQ(TYPE_NUMBER_RANGE, header[0]);
  EXPECT_EQ(1, header[1]);
  EXPECT_EQ(0, header[2]);
  double size;
  // The number starts at offset 6, which is not aligned for a double, so it is copied out instead
  // of read through a cast pointer.
  std::memcpy(&size, bytes + 6, 8);
  EXPECT_GT(size, 50.0);
  OSMemFree(result);
  // A bigger note is longer.
  NSFItemSetText(note_, "Extra", std::string(1000, 'x').c_str(), MAXWORD);
  // The same computation is evaluated again after the note has changed, so the length must be
  // worked out at each evaluation. The bound is "at least", as the new item may cost more than its
  // 1000 characters.
  ASSERT_EQ(NOERROR, NSFComputeEvaluate(compute, note_, &result, &length, nullptr, nullptr, nullptr));
  double bigger;
  std::memcpy(&bigger, static_cast<const char*>(OSLockObject(result)) + 6, 8);
  EXPECT_GE(bigger, size + 1000);
  OSMemFree(result);
  NSFComputeStop(compute);
  OSMemFree(formula);
}

// An offset of 0 in the table means that the offset is not checked. Otherwise it counts bytes from
// the start of the text: in the second case Form="X" takes 0 to 7 and the & sits at 9, so the
// unknown function starts at 11.
TEST_F(FormulaTest, FaultsAreStatusesWithTheirOffset) {
  const struct {
    const char* text;
    STATUS expected;
    WORD offset;
  } cases[] = {
      {"@Left(Form; 3)", ERR_SA_FORMULA_UNKNOWN_FUNCTION, 0},
      {"Form=\"X\" & @@99@@(A;\"b\")", ERR_SA_FORMULA_UNKNOWN_FUNCTION, 11},
      {"@@176@@([[13]];\"title\";\"say \"hi\"\");", ERR_SA_FORMULA_SYNTAX, 0},  // a quote in the message
      {"Form=\"unterminated", ERR_SA_FORMULA_SYNTAX, 0},
      {"Form=", ERR_SA_FORMULA_SYNTAX, 0},
      {"(Form=\"X\"", ERR_SA_FORMULA_SYNTAX, 0},
      {"", ERR_SA_FORMULA_SYNTAX, 0},
      {"Form + 1", ERR_SA_FORMULA_SYNTAX, 5},
      {"@Contains(Form)", ERR_SA_FORMULA_SYNTAX, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The outputs start with values that a correct failure cannot leave behind, so the checks
    // below prove that the call wrote them.
    FORMULAHANDLE formula = 0x99;
    STATUS error = 0;
    WORD offset = 0xFFFF;
    EXPECT_EQ(c.expected, NSFFormulaCompile(nullptr, 0, c.text, static_cast<WORD>(std::strlen(c.text)), &formula,
                                            nullptr, &error, nullptr, nullptr, &offset, nullptr));
    EXPECT_EQ(c.expected, error);
    EXPECT_EQ(NULLHANDLE, formula);
    if (c.offset) {
      EXPECT_EQ(c.offset, offset);
    }
  }
  // Deep nesting is refused, not a stack overflow.
  std::string deep(100000, '!');
  deep += "@True";
  FORMULAHANDLE formula;
  // The text is 100005 bytes long, more than a WORD can hold, so MAXWORD is passed to have it read
  // up to its terminator; the Compile helper would cut the length short.
  EXPECT_EQ(ERR_SA_FORMULA_SYNTAX, NSFFormulaCompile(nullptr, 0, deep.c_str(), MAXWORD, &formula, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr));
  // Bytes that are no compiled formula.
  DHANDLE text;
  EXPECT_EQ(ERR_SA_BAD_VALUE_LAYOUT, NSFFormulaDecompile("not a formula", FALSE, &text, nullptr));
  const char damaged[] = {0x53, 0x46, 12, 0, 9, 3, 0, 5, 1, 0x7F, 0, 0};  // a length past the end
  EXPECT_EQ(ERR_SA_BAD_VALUE_LAYOUT, NSFFormulaDecompile(damaged, FALSE, &text, nullptr));
  HCOMPUTE compute;
  EXPECT_EQ(ERR_SA_BAD_VALUE_LAYOUT, NSFComputeStart(0, damaged, &compute));
  // Evaluating text with "&" is an evaluation error, not a match.
  ASSERT_EQ(NOERROR, Compile("Form & 1", &formula));
  EXPECT_EQ(-1, Select(formula));
  OSMemFree(formula);
}

}  // namespace
