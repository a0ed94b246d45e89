// The scan run start by start, one automaton run from every start position
// to its longest match. It is the plain form of the one-pass scan and is kept
// as the reference the one-pass scan is checked against; it costs quadratic
// time on long lines and is not for production use.
#ifndef LB_EXPR_SCAN_SECTION_REFERENCE_H
#define LB_EXPR_SCAN_SECTION_REFERENCE_H

#include "lumbrin/expr/scan_section.h"

int lb_core_ScanSection_scanStartByStart(LbScanSection* section, const char* text, unsigned length, bool singleByte,
                                         unsigned separatorSetIndex, bool isHeader, int headerIndex);

#endif
