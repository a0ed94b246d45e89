// NFA construction (see nfa_machine.h). The fragment operations follow the
// Thompson construction of the flex scanner generator, including its reuse of
// a free final epsilon state, so the automata have the same shape.
#include "kvaslex/nfa_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "kvaslex/utf8_exp.h"

namespace {

struct NameDef {
  const char* name;
  const char* text;
};
const NameDef kBuiltinDefs[] = {
    {"D", "[0-9]"},        {"L", "[A-Za-z]"},     {"SP", "[(),;\\.\\\\<>@\\[\\]:]"},
    {"NUMBER", "[0-9]+"},  {"WORD", "[A-Za-z]+"}, {"CR", "\\r"},
    {"LF", "\\n"},         {"LWSP", "[ \\t]"},    {"CRLF", "(\\r\\n)"},
    {"WSP", "[ \\t\\f]+"}, {"ALLC", "."},
};

// The built-in definitions, made once: every machine (one per checked
// expression, too) looks them up without a copy of its own.
const std::unordered_map<std::string, std::string>& builtinNameDefs() {
  static const std::unordered_map<std::string, std::string> defs = [] {
    std::unordered_map<std::string, std::string> made;
    for (const auto& d : kBuiltinDefs) made.emplace(d.name, d.text);
    return made;
  }();
  return defs;
}

}  // namespace

NFA_Machine::NFA_Machine(int folding, int alternation) : folding_(folding), alternation_(alternation), ecs_(256) {
  // A checked expression needs a few dozen states; the first block holds them.
  states_.reserve(32);
  states_.emplace_back();
  rules_.reserve(8);
  rules_.emplace_back();
  try {
    addStartCondition(0);
    symbols_.useSharedNameDefs(&builtinNameDefs());
    scanner_.assignSymbolTable(&symbols_);
    scanner_.assignCCLTable(&ccls_);
    initParser(&scanner_, this, &ccls_, &ecs_, &scs_, &parser_);
    addPattern("{LF}", 1);
    addPattern("{CR}", 1);
    addPattern("{CRLF}", 1);
    ready_ = true;
  } catch (const std::bad_alloc&) {
    ready_ = false;
  }
}

NFA_Machine::~NFA_Machine() {}

// Makes room for one more state: the state records gain capacity by
// doubling, so a state costs no allocation of its own.
bool NFA_Machine::growStates() {
  if (lastState_ + 1 > stateLimit_) return false;
  size_t n = (size_t)lastState_ + 2;
  if (n <= states_.capacity()) return true;
  try {
    states_.reserve(std::max(n, std::max<size_t>(32, states_.capacity() * 2)));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int NFA_Machine::makeState(int symbol) {
  if (outOfSpace_ || !growStates()) {
    outOfSpace_ = true;
    return 0;
  }
  int s = ++lastState_;
  NfaState state;
  state.symbol = symbol;
  state.low = state.final = state.high = s;
  state.type = (unsigned char)currentStateType_;
  states_.push_back(state);
  if (symbol >= 0 && symbol != EPSILON) ecs_.makeEChar(symbol == 0 ? 256 : symbol);
  return s;
}

void NFA_Machine::makeAction(int from, int to) {
  if (from <= 0 || to <= 0) return;
  if (states_[from].out1 == 0)
    states_[from].out1 = to;
  else if (states_[from].symbol == EPSILON && states_[from].out2 == 0)
    states_[from].out2 = to;
}

int NFA_Machine::linkMachine(int a, int b) {
  if (a == 0) return b;
  if (b == 0) return a;
  makeAction(states_[a].final, b);
  states_[a].final = states_[b].final;
  if (states_[b].low < states_[a].low) states_[a].low = states_[b].low;
  if (states_[b].high > states_[a].high) states_[a].high = states_[b].high;
  return a;
}

int NFA_Machine::makeBranch(int a, int b) {
  if (a == 0) return b;
  if (b == 0) return a;
  int e = makeState(EPSILON);
  makeAction(e, a);
  makeAction(e, b);
  return e;
}

int NFA_Machine::makeOr(int a, int b) {
  if (a == 0) return b;
  if (b == 0) return a;
  auto superFree = [this](int s) { return states_[s].symbol == EPSILON && states_[s].out1 == 0; };
  int e = makeState(EPSILON);
  if (e == 0) return a;
  int m = linkMachine(e, a);
  makeAction(m, b);
  int end;
  if (superFree(states_[m].final) && states_[states_[m].final].accept == 0) {
    end = states_[m].final;
    makeAction(states_[b].final, end);
  } else if (superFree(states_[b].final) && states_[states_[b].final].accept == 0) {
    end = states_[b].final;
    makeAction(states_[m].final, end);
  } else {
    int e2 = makeState(EPSILON);
    m = linkMachine(m, e2);
    end = states_[m].final;
    makeAction(states_[b].final, end);
  }
  states_[m].final = end;
  if (states_[b].high > states_[m].high) states_[m].high = states_[b].high;
  if (states_[b].low < states_[m].low) states_[m].low = states_[b].low;
  return m;
}

int NFA_Machine::makeOpt(int m) {
  if (m == 0) return 0;
  if (!(states_[states_[m].final].symbol == EPSILON && states_[states_[m].final].out1 == 0)) m = linkMachine(m, makeState(EPSILON));
  m = linkMachine(makeState(EPSILON), m);
  makeAction(m, states_[m].final);
  return m;
}

int NFA_Machine::makePosClosure(int m) {
  if (m == 0) return 0;
  if (states_[states_[m].final].symbol == EPSILON && states_[states_[m].final].out1 == 0) {
    makeAction(states_[m].final, m);
    return m;
  }
  int e = makeState(EPSILON);
  makeAction(e, m);
  return linkMachine(m, e);
}

int NFA_Machine::makeClosure(int m) { return makeOpt(makePosClosure(m)); }

int NFA_Machine::cloneMachine(int m) {
  if (m == 0 || states_[m].high < states_[m].low) return 0;
  int first = states_[m].low, last = states_[m].high;
  int offset = 0, made = 0;
  for (int i = first; i <= last; ++i) {
    int s = makeState(states_[i].symbol);
    if (s == 0) return 0;
    offset = s - i;
    ++made;
    states_[s].accept = states_[i].accept;
  }
  // Transitions point inside the fragment, so they shift by the same offset.
  for (int i = first; i <= last; ++i) {
    int s = i + offset;
    if (states_[i].out1) states_[s].out1 = states_[i].out1 + offset;
    if (states_[i].symbol == EPSILON && states_[i].out2) states_[s].out2 = states_[i].out2 + offset;
  }
  if (!made) return 0;
  int copy = m + offset;
  states_[copy].low = states_[m].low + offset;
  states_[copy].final = states_[m].final + offset;
  states_[copy].high = states_[m].high + offset;
  return copy;
}

int NFA_Machine::copySingletonMach(int m, int n) {
  int copy = makeState(EPSILON);
  for (int i = 1; i <= n && !outOfSpace_; ++i) copy = linkMachine(copy, cloneMachine(m));
  return copy;
}

int NFA_Machine::makeRep(int m, int lo, int hi) {
  int base = copySingletonMach(m, lo - 1);
  int tail;
  if (hi == -1) {
    tail = makeClosure(cloneMachine(m));
  } else {
    tail = makeState(EPSILON);
    for (int i = lo; i < hi && !outOfSpace_; ++i) tail = makeOpt(linkMachine(cloneMachine(m), tail));
  }
  return linkMachine(m, linkMachine(base, tail));
}

void NFA_Machine::addAccept(int m, int rule) {
  if (m == 0) return;
  if (states_[states_[m].final].symbol == EPSILON) {
    states_[states_[m].final].accept = rule;
  } else {
    int s = makeState(EPSILON);
    if (s == 0) return;
    states_[s].accept = rule;
    linkMachine(m, s);
  }
}

void NFA_Machine::finishRule(int m, int rule, int, int variable, int head, int trail) {
  addAccept(m, rule);
  if (rule < 1 || rule > ruleCount_) return;
  if (variable) {
    rules_[(size_t)rule].type = 1;
    variableTrailingRules_ = true;
  } else {
    rules_[(size_t)rule].type = 0;
    rules_[(size_t)rule].headLength = head;
    rules_[(size_t)rule].trailLength = trail;
  }
}

void NFA_Machine::newRule() {
  ++ruleCount_;
  rules_.emplace_back();
}

void NFA_Machine::markBeginAsNormal(int m) {
  std::vector<int> todo{m};
  while (!todo.empty()) {
    int s = todo.back();
    todo.pop_back();
    if (s <= 0 || states_[s].type != kStateTypeTrailing) continue;
    states_[s].type = kStateTypeNormal;
    if (states_[s].symbol == EPSILON) {
      if (states_[s].out1) todo.push_back(states_[s].out1);
      if (states_[s].out2) todo.push_back(states_[s].out2);
    }
  }
}

int NFA_Machine::addStartCondition(int exclusive) {
  int normal = makeState(EPSILON);
  int lineStart = makeState(EPSILON);
  return scs_.addSC(normal, lineStart, exclusive, 0);
}

int NFA_Machine::patternFromText(const std::string& text, int caseFlag) {
  outOfSpace_ = false;
  scanner_.setInputString(text.c_str(), caseFlag);
  KV_AS_yyparse(nullptr, &parser_);
  if (outOfSpace_) scanner_.LexerError("out of state space");
  if (scanner_.errorCount() != 0) {
    ++failed_;
    if (firstError_.empty()) firstError_ = scanner_.lastError();
    // Class texts scanned for a class that was never built must not be
    // looked up by later patterns.
    symbols_.dropCCLAbove(ccls_.count());
    return 0;
  }
  return ruleCount_;
}

int NFA_Machine::addPattern(const char* pattern, int caseFlag) {
  if (!pattern || !*pattern) return 0;
  try {
    size_t length = strlen(pattern);
    std::vector<char> buffer(8 * length + 2, 0);
    processUtf8Exp(pattern, (int)length, buffer.data(), (unsigned)buffer.size(), 0);
    std::string text(buffer.data());
    text.push_back('\n');
    return patternFromText(text, caseFlag);
  } catch (const std::bad_alloc&) {
    ++failed_;
    return 0;
  }
}

int NFA_Machine::finishPattern() {
  try {
    addPattern("{ALLC}", 1);
    currentStateType_ = kStateTypeNormal;
    newRule();
    int ccl = ccls_.createCCL();
    ccls_.setNegateCCL(ccl);
    outOfSpace_ = false;
    int s = makeState(-ccl);
    defaultRule_ = ruleCount_;
    finishRule(s, defaultRule_, 0, 0, 0, 0);
    for (int sc = 1; sc <= scs_.count(); ++sc) scs_.normal[sc] = makeBranch(scs_.normal[sc], s);
    if (outOfSpace_) ++failed_;
    ecs_.buildECs();
    ccls_.updateCCLByEC(&ecs_);
  } catch (const std::bad_alloc&) {
    ++failed_;
  }
  cutStatesToSize();
  return failed_ == 0 && ready_ ? 1 : 0;
}

// The doubling can leave up to half the state records unused for the whole
// subset construction: they are cut to size, keeping room for the
// line-start branches the DFA builder adds. Without memory for the copy the
// records stay as they are.
void NFA_Machine::cutStatesToSize() {
  try {
    std::vector<NfaState> cut;
    cut.reserve(states_.size() + (size_t)scs_.count() + 1);
    cut.assign(states_.begin(), states_.end());
    states_.swap(cut);
  } catch (const std::bad_alloc&) {
  }
}

void NFA_Machine::dumpMachine() const {
  fprintf(stderr, "<<=== NFA Machine dump ===>\n");
  for (int s = 1; s <= lastState_; ++s) {
    fprintf(stderr, "NFA state # %4d\t", s);
    fprintf(stderr, "%3d:  %4d, %4d", states_[s].symbol, states_[s].out1, states_[s].out2);
    if (states_[s].accept) fprintf(stderr, "  [%d]", states_[s].accept);
    fprintf(stderr, "\n");
  }
  fprintf(stderr, "<<=== Finish NFA Machine dump ===>\n\n");
}
