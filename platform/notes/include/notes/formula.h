// formula.h - the formula engine of the stand-in: compile, decompile, compute.
//
// The engine knows exactly these shapes: string and number literals (double
// or single quotes; \" and \\ escape inside), item names, the operators
// = <> != < > <= >= & | ! and parentheses, SELECT, the keyword list
// [[n]] / [Ok], and the functions @All, @True, @False, @Contains (also
// written @@71@@), @DocLength, @Prompt (also @@176@@, compile only).
// Anything else is a compile error with a status, never a silent "true".
// A compiled formula is a memory block of the stand-in's own byte form.
#ifndef NOTES_FORMULA_H
#define NOTES_FORMULA_H

#include "notes/global.h"
#include "notes/nsfdb.h"

typedef DHANDLE FORMULAHANDLE;
typedef DHANDLE HCOMPUTE;

NOTES_BEGIN_C

// Compiles FormulaText (FormulaTextLength bytes; MAXWORD = up to the zero).
// On failure *retCompileError holds the status too (ERR_SA_FORMULA_SYNTAX or
// ERR_SA_FORMULA_UNKNOWN_FUNCTION) and the offset of the fault. The compiled
// formula is freed with OSMemFree. Out pointers after rethFormula may be null.
NOTES_API STATUS NSFFormulaCompile(const char* FormulaName, WORD FormulaNameLength, const char* FormulaText,
                                   WORD FormulaTextLength, FORMULAHANDLE* rethFormula, WORD* retFormulaLength,
                                   STATUS* retCompileError, WORD* retCompileErrorLine, WORD* retCompileErrorColumn,
                                   WORD* retCompileErrorOffset, WORD* retCompileErrorLength);
// Source text of a compiled formula (pointer to its bytes, e.g. inside a
// hotspot); the text block is freed with OSMemFree.
NOTES_API STATUS NSFFormulaDecompile(const char* FormulaBuffer, BOOL fSelectionFormula, DHANDLE* rethFormulaText,
                                     WORD* retFormulaTextLength);
NOTES_API STATUS NSFFormulaGetSize(FORMULAHANDLE hFormula, WORD* retFormulaLength);

NOTES_API STATUS NSFComputeStart(WORD Flags, const void* lpCompiledFormula, HCOMPUTE* rethCompute);
// Evaluates on a note (null for none). The result is a value block starting
// with its type word: numbers as TYPE_NUMBER_RANGE with one list entry, text
// as TYPE_TEXT_LIST. retNoteMatchesFormula is the selection answer.
NOTES_API STATUS NSFComputeEvaluate(HCOMPUTE hCompute, NOTEHANDLE hNote, DHANDLE* rethResult, WORD* retResultLength,
                                    BOOL* retNoteMatchesFormula, BOOL* retNoteShouldBeDeleted, BOOL* retNoteModified);
NOTES_API STATUS NSFComputeStop(HCOMPUTE hCompute);

NOTES_END_C

#endif  // NOTES_FORMULA_H
