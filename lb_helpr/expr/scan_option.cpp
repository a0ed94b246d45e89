// Scan option compilation (see scan_option.h). Patterns that are equal
// (ignoring ASCII case for the case-insensitive automaton, exactly for the
// case-sensitive one) share one rule and so one pattern id.
#include "lumbrin/expr/scan_option.h"

#include <cctype>
#include <new>

#include "kvaslex/dfa_machine.h"
#include "kvaslex/nfa_machine.h"
#include "lumbrin/config/filter_types.h"
#include "lumbrin/expr/exp_tree.h"
#include "lumbrin/expr/filter_data.h"

namespace {

struct Carrier {
    const LbExpTree* tree;
    const LbExpNode* node;
};

void collectVector(const LbExpTreeVec* v, std::vector<Carrier>* out) {
    if (!v) return;
    for (uint32_t i = 0; i < v->count; ++i) {
        const LbExpTree* t = v->trees ? v->trees[i] : nullptr;
        if (!t) continue;
        for (uint32_t n = 0; n < t->count; ++n)
            if (t->nodes[n].pattern) out->push_back({t, &t->nodes[n]});
    }
}

void collectFilter(const tagLbSFilterOption* f, std::vector<Carrier>* out, int depth) {
    if (!f || !f->pFilter) return;
    const LbExpTreeMgr* m = nullptr;
    switch (f->eType) {
    case LB_OPT_STANDARD: m = static_cast<const tagLbSStandardFilter*>(f->pFilter)->pExpTrees; break;
    case LB_OPT_ATTACHMENT: m = static_cast<const tagLbSAttachFilter*>(f->pFilter)->pExpTrees; break;
    case LB_OPT_CONTENT: m = static_cast<const tagLbSContentFilter*>(f->pFilter)->pExpTrees; break;
    case LB_OPT_SPAM: {
        if (depth > 0) return;  // imported rules hold no nested rule filters
        const tagLbSSpamFilter* s = static_cast<const tagLbSSpamFilter*>(f->pFilter);
        for (int i = 0; i < s->iSubFilterCount && s->ppSubFilters; ++i) collectFilter(s->ppSubFilters[i], out, 1);
        return;
    }
    default: return;
    }
    if (!m) return;
    collectVector(m->expressions, out);
    collectVector(m->subject, out);
    collectVector(m->body, out);
    collectVector(m->attachName, out);
}

std::string lowerAscii(const char* s) {
    std::string r(s);
    for (char& c : r) c = (char)tolower((unsigned char)c);
    return r;
}

// Builds one automaton; false when a pattern fails or a bound is hit.
bool compile(NFA_Machine& nfa, _lb_lexer* tables) {
    if (!nfa.finishPattern()) return false;
    DFA_Machine dfa(&nfa, nullptr, nullptr);
    return dfa.build() == 1 && dfa.makeDFATables(tables) == 1;
}

bool compileOption(LbScanOption* o) {
    std::vector<Carrier> carriers;
    for (uint32_t i = 0; i < o->filterCount; ++i) collectFilter(o->filters[i], &carriers, 0);
    NFA_Machine folded(1, 0);
    std::map<std::string, int> foldedRule;
    for (const Carrier& c : carriers) {
        std::string key = lowerAscii(c.node->pattern);
        auto it = foldedRule.find(key);
        if (it == foldedRule.end()) {
            int rule = folded.addPattern(c.node->pattern, 1);
            if (rule < 1) return false;
            it = foldedRule.emplace(key, rule).first;
            o->highestCaseInsensitiveId = rule;
        }
        o->patternOfNode[c.node] = it->second;
    }
    if (!compile(folded, &o->caseInsensitive)) return false;
    NFA_Machine exact(0, 0);
    std::map<std::string, int> exactRule;
    for (const Carrier& c : carriers) {
        if (!c.tree->caseSensitive) continue;
        auto it = exactRule.find(c.node->pattern);
        if (it == exactRule.end()) {
            int rule = exact.addPattern(c.node->pattern, 1);
            if (rule < 1) return false;
            it = exactRule.emplace(c.node->pattern, rule).first;
        }
        o->patternOfNode[c.node] = it->second + o->highestCaseInsensitiveId;
    }
    if (!compile(exact, &o->caseSensitive)) return false;
    o->patternCount = (int)(foldedRule.size() + exactRule.size());
    o->compiled = true;
    return true;
}

}  // namespace

LbScanOption* lb_core_ScanOption_new() { return new (std::nothrow) LbScanOption(); }

void lb_core_ScanOption_delete(LbScanOption* o) {
    if (!o) return;
    for (LbBitVector* v : o->separatorVectors) lb_BitVector_delete(v);
    lb_freeLexerTables(&o->caseInsensitive);
    lb_freeLexerTables(&o->caseSensitive);
    delete o;
}

unsigned lb_core_ScanOption_getFilterNumber(LbScanOption* o) { return o ? o->filterCount : 0; }

void lb_core_ScanOption_Init(tagLbSFilterOption** filters, int count, char** separators, unsigned separatorCount,
                             LbScanOption** option, char allowEmpty) {
    if (!option) return;
    if (!filters && !(count == 0 && allowEmpty)) return;
    bool ok = false;
    try {
        if (!*option) *option = lb_core_ScanOption_new();
        LbScanOption* o = *option;
        if (o) {
            o->filters = filters;
            o->filterCount = count > 0 ? (uint32_t)count : 0;
            o->separatorSetCount = separatorCount;
            ok = true;
            for (unsigned i = 0; i < separatorCount && ok; ++i) {
                LbBitVector* v = lb_BitVector_new(256);
                if (!v) {
                    ok = false;
                    break;
                }
                o->separatorVectors.push_back(v);
                lb_BitVector_set(v, 0, true);  // the zero byte ends every word
                for (const char* p = separators ? separators[i] : nullptr; p && *p; ++p)
                    if ((unsigned char)*p < 0x80) lb_BitVector_set(v, (unsigned char)*p, true);
            }
            ok = ok && compileOption(o);
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        lb_core_ScanOption_delete(*option);
        *option = nullptr;
    }
}
