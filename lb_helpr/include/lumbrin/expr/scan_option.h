// LbScanOption: a scan option compiled once for its first mail: one 256-bit
// separator vector per distinct separator set and the keyword patterns of all
// its filters compiled into a case-insensitive automaton (all patterns) and a
// case-sensitive one (the patterns of case-sensitive trees). Read-only and
// shared by all scan threads afterwards.
#ifndef LUMBRIN_EXPR_SCAN_OPTION_H
#define LUMBRIN_EXPR_SCAN_OPTION_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kvaslex/lb_lexer_tables.h"
#include "lumbrin/config/lb_core_calls.h"

struct LbBitVector;
struct LbExpNode;

struct LbScanOption {
    tagLbSFilterOption** filters = nullptr;  // borrowed
    uint32_t filterCount = 0;
    std::vector<LbBitVector*> separatorVectors;  // owned
    uint32_t separatorSetCount = 0;
    // Pattern id of every pattern-carrying node; ids of the case-sensitive
    // automaton follow the highest case-insensitive id.
    std::map<const LbExpNode*, int> patternOfNode;
    int highestCaseInsensitiveId = 0;
    int patternCount = 0;
    _lb_lexer caseInsensitive{};
    _lb_lexer caseSensitive{};
    bool compiled = false;
    std::map<std::string, std::string> settingOverrides;
    std::map<std::string, std::string> optionOverrides;
};

unsigned lb_core_ScanOption_getFilterNumber(LbScanOption* option);

#endif
