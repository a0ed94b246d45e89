// Parser of one regular-expression pattern.
//
// A recursive-descent parser over the tokens of ReLex that accepts the same
// language as the LALR(1) rule grammar of the flex rule reader cut down to
// one rule:
//   input   := ['^'] rule END
//   rule    := re ['$'] | re '/' re
//   re      := series ('|' series)*
//   series  := singleton+
//   singleton := atom ('*' | '+' | '?' | '{' n [',' [m]] '}')*
//   atom    := '.' | '[' ['^'] class-body ']' | PREVCCL | '"' CHAR* '"' | '(' re ')' | CHAR
// Each production calls the NFA_Machine construction primitives the grammar
// actions name. The nesting depth is bounded so that deep parentheses fail
// with "parser stack overflow" as a 200-entry parser stack would, and no
// input can exhaust the call stack.
#include <cctype>

#include "kvaslex/nfa_machine.h"
#include "kvaslex/regex_tokens.h"

namespace {

// Three parser-stack entries per parenthesis level, 200 entries in all.
const int kMaxNesting = 66;
// The largest count of a counted repetition: each count is a copy of the
// repeated part, and an optional copy makes every later automaton state
// carry all the copies after it (compile work grows with the square).
const int kMaxRepeat = 1000;

// Each production starts with its first token already in tok_ and returns with the first token it
// did not use there. The result is the number of a machine, or 0 after a failure. Once failed_ is
// set, the callers unwind without building further, so a new production must test it after each
// nested call. Some bad input is only reported and parsing goes on, with failed_ left clear.
class PatternParser {
 public:
  explicit PatternParser(_tagParserState* ps) : ps_(ps), m_(ps->machine) {}
  int run();

 private:
  void next() { tok_ = KV_AS_yylex(&val_, ps_); }
  void report(const char* message) { ps_->scanner->LexerError(message); }
  // Only the first syntax error is reported, as the callers may reach this again while they
  // unwind.
  void syntaxError() {
    if (!failed_) report("syntax error");
    failed_ = true;
  }
  bool startsSingleton() const {
    return tok_ == '.' || tok_ == '[' || tok_ == RT_PREVCCL || tok_ == '"' || tok_ == '(' || tok_ == RT_CHAR;
  }
  int parseRule();
  int parseRe();
  int parseSeries();
  int parseSingleton();
  int parseAtom();
  int parseRepeat(int s);
  int parseClassBody();
  int charMachine(int c);
  void addClassChar(int ccl, int c);
  void addClassRange(int ccl, int lo, int hi);
  void addClassExpression(int ccl, int token);

  _tagParserState* ps_;
  NFA_Machine* m_;
  int tok_ = 0;
  int val_ = 0;
  bool failed_ = false;
  bool overflow_ = false;
};

// Returns 2 for nesting that is too deep and 0 otherwise, even after a syntax error; the caller
// learns of that one only through the scanner's LexerError().
int PatternParser::run() {
  // rule-start
  ps_->trailingContext = ps_->variableTrailing = ps_->variableLength = false;
  ps_->headLength = ps_->trailLength = ps_->ruleLength = 0;
  // The depth lives in the shared state and is not lowered when a pattern fails inside
  // parentheses, so it must start again from zero here.
  ps_->depth = 0;
  m_->setCurrentStateType(NFA_Machine::kStateTypeNormal);
  m_->newRule();
  int rule = m_->ruleCount();
  next();
  bool anchored = false;
  if (tok_ == '^') {
    anchored = true;
    next();
  }
  int mach = failed_ ? 0 : parseRule();
  if (!failed_ && tok_ != RT_END) syntaxError();
  if (failed_) {
    // This comes second, after the specific message; ReLex keeps the first one as its last error
    // text.
    report("unrecognized rule");
    return overflow_ ? 2 : 0;
  }
  m_->finishRule(mach, rule, ps_->scanner->lineno(), ps_->variableTrailing, ps_->headLength, ps_->trailLength);
  SCset& scs = *ps_->scs;
  for (int sc = 1; sc <= scs.count(); ++sc) {
    // Exclusive start conditions do not receive the pattern. Conditions are numbered from 1.
    if (scs.exclusive[sc]) continue;
    // An anchored pattern joins only the line-start machine of a condition, an unanchored one only
    // the normal machine.
    if (anchored)
      scs.lineStart[sc] = m_->makeBranch(scs.lineStart[sc], mach);
    else
      scs.normal[sc] = m_->makeBranch(scs.normal[sc], mach);
  }
  if (anchored) ps_->lineStartAnchorUsed = true;
  return 0;
}

int PatternParser::parseRule() {
  int re = parseRe();
  if (failed_) return 0;
  if (tok_ == '/') {
    if (ps_->trailingContext)
      report("trailing context used twice");
    else
      ps_->trailingContext = true;
    // A head of variable length leaves headLength at the 0 set by run(). For "ab/c+" it becomes 2,
    // for "a+/c+" it stays 0. The flag is cleared so that from here on it describes the trailing
    // part alone.
    if (ps_->variableLength)
      ps_->variableLength = false;
    else
      ps_->headLength = ps_->ruleLength;
    ps_->ruleLength = 0;
    // Must precede next() and parseRe(), so that the states made for the trailing part get the
    // trailing type.
    m_->setCurrentStateType(NFA_Machine::kStateTypeTrailing);
    int head = re;
    next();
    int trail = parseRe();
    if (failed_) return 0;
    if (tok_ == '$') {
      report("trailing context used twice");
      next();
      return head;
    }
    if (trail && m_->symbol(m_->highOf(trail)) != NFA_Machine::EPSILON)
      trail = m_->linkMachine(trail, m_->makeState(NFA_Machine::EPSILON));
    m_->markBeginAsNormal(trail);
    m_->setCurrentStateType(NFA_Machine::kStateTypeNormal);
    // Both parts vary in length here, as in "a+/b+", so no count can tell where the head ends. The
    // head gets an accepting state of its own instead.
    if (ps_->variableLength && ps_->headLength == 0) {
      m_->addAccept(head, m_->ruleCount());
      ps_->variableTrailing = true;
    }
    return m_->linkMachine(head, trail);
  }
  if (tok_ == '$') {
    // The '$' stands for one byte of trailing context, hence the trail length of 1 and no head
    // length.
    ps_->headLength = 0;
    ps_->trailLength = 1;
    ps_->variableLength = false;
    m_->setCurrentStateType(NFA_Machine::kStateTypeTrailing);
    if (ps_->trailingContext) {
      report("trailing context used twice");
      m_->makeState(NFA_Machine::EPSILON);
    }
    ps_->trailingContext = true;
    next();
  }
  return re;
}

int PatternParser::parseRe() {
  int s = parseSeries();
  while (!failed_ && tok_ == '|') {
    next();
    int alt = parseSeries();
    if (failed_) return 0;
    // Any alternation counts as variable in length, even "a|b", whose branches are equally long.
    ps_->variableLength = true;
    s = m_->makeOr(s, alt);
  }
  return s;
}

int PatternParser::parseSeries() {
  // A series needs at least one part, so the empty pattern, "()", "a|" and "a/" all end here as
  // syntax errors.
  if (!startsSingleton()) {
    syntaxError();
    return 0;
  }
  int s = parseSingleton();
  while (!failed_ && startsSingleton()) s = m_->linkMachine(s, parseSingleton());
  return s;
}

int PatternParser::parseSingleton() {
  int s = parseAtom();
  // Postfix operators apply from left to right, each to the machine built so far: "a+?" makes an
  // optional positive closure.
  for (;;) {
    if (failed_) return 0;
    if (tok_ == '*') {
      ps_->variableLength = true;
      s = m_->makeClosure(s);
      next();
    } else if (tok_ == '+') {
      ps_->variableLength = true;
      s = m_->makePosClosure(s);
      next();
    } else if (tok_ == '?') {
      ps_->variableLength = true;
      s = m_->makeOpt(s);
      next();
    } else if (tok_ == RT_BEGIN_REPEAT) {
      s = parseRepeat(s);
    } else {
      return s;
    }
  }
}

// Entered with the opening token still in tok_. Counts that make no sense are reported and the
// part is kept once; a count over the limit fails the pattern before any copy is made.
int PatternParser::parseRepeat(int s) {
  next();
  if (tok_ != RT_NUM) {
    syntaxError();
    return 0;
  }
  // val_ must be saved before next() overwrites it.
  int n = val_;
  next();
  // Set for every form, so even "a{3}" is treated as variable in length.
  ps_->variableLength = true;
  if (n > kMaxRepeat) {
    report("iteration value too large (at most 1000)");
    failed_ = true;
    return 0;
  }
  if (tok_ == RT_END_REPEAT) {
    next();
    if (n < 1) {
      report("iteration value must be positive");
      return s;
    }
    // The original is the first of the n parts: "a{3}" links it with a machine of 2 copies.
    return m_->linkMachine(s, m_->copySingletonMach(s, n - 1));
  }
  if (tok_ != ',') {
    syntaxError();
    return 0;
  }
  next();
  if (tok_ == RT_END_REPEAT) {
    next();
    if (n < 0) {
      report("iteration value must be zero or positive");
      return s;
    }
    // An upper bound of -1 means there is none. With no required copy, "a{0,}" is the same as
    // "a*".
    return n == 0 ? m_->makeClosure(s) : m_->makeRep(s, n, -1);
  }
  if (tok_ != RT_NUM) {
    syntaxError();
    return 0;
  }
  int hi = val_;
  next();
  if (tok_ != RT_END_REPEAT) {
    syntaxError();
    return 0;
  }
  if (hi > kMaxRepeat) {
    report("iteration value too large (at most 1000)");
    failed_ = true;
    return 0;
  }
  next();
  if (n == 0) {
    // makeRep() is given a lower bound of 1 and the whole is made optional, so "a{0,4}" is built
    // as an optional "a{1,4}".
    if (hi > 0) return m_->makeOpt(m_->makeRep(s, 1, hi));
    report("bad iteration values");
    return s;
  }
  if (hi >= n) return m_->makeRep(s, n, hi);
  report("bad iteration values");
  return s;
}

// With alternation, the scanner's case flag decides for each pattern: 'A' becomes a choice between
// states 65 and 97 when it is set and stays exact when it is not. Folding without alternation uses
// the lower-case state alone. The choice is still one byte long, so variableLength is not touched.
int PatternParser::charMachine(int c) {
  if (ps_->alternation && ps_->scanner->caseFlag() && c < 128 && isalpha(c)) {
    int other = isupper(c) ? tolower(c) : toupper(c);
    return m_->makeOr(m_->makeState(c), m_->makeState(other));
  }
  if (ps_->folding && !ps_->alternation) c = clower(c);
  return m_->makeState(c);
}

int PatternParser::parseAtom() {
  switch (tok_) {
    case '.': {
      if (!ps_->anyCCLMade) {
        // Must happen before next(): when the following token opens a class, the scanner records
        // its number as count() + 1, which would be the number of this class if it were created
        // later. The class is "not a line feed" and is shared by each later '.' until initParser()
        // clears the state.
        int ccl = ps_->ccls->createCCL();
        ps_->ccls->addCharToCCL(ccl, '\n');
        ps_->ccls->setNegateCCL(ccl);
        int lf = '\n';
        ps_->ecs->updateFromCCL(&lf, 1);
        ps_->anyCCL = ccl;
        ps_->anyCCLMade = true;
      }
      ++ps_->ruleLength;
      next();
      // A negative symbol names a character class, a positive one a byte.
      return m_->makeState(-ps_->anyCCL);
    }
    case '[': {
      next();
      bool negate = false;
      if (tok_ == '^') {
        negate = true;
        next();
      }
      int ccl = parseClassBody();
      if (failed_) return 0;
      if (tok_ != ']') {
        syntaxError();
        return 0;
      }
      if (negate) ps_->ccls->setNegateCCL(ccl);
      // getCCL() returns a pointer into the table, so sorting comes first and the list is used
      // before another class can be created.
      ps_->ccls->sortCCL(ccl);
      const int* members = nullptr;
      int length = ps_->ccls->getCCL(ccl, &members);
      // Negation does not matter here: a set and its complement cut the bytes at the same places.
      ps_->ecs->updateFromCCL(members, length);
      ++ps_->ruleLength;
      next();
      return m_->makeState(-ccl);
    }
    case RT_PREVCCL: {
      ++ps_->ruleLength;
      // The number comes from an identical class text seen earlier. Its negation and its split of
      // the equivalence classes were done when it was built.
      int ccl = val_;
      next();
      return m_->makeState(-ccl);
    }
    case '"': {
      next();
      // Starting from an empty machine makes "\"\"" valid and gives the loop something to link to.
      int s = m_->makeState(NFA_Machine::EPSILON);
      while (tok_ == RT_CHAR) {
        s = m_->linkMachine(s, charMachine(val_));
        next();
      }
      if (tok_ != '"') {
        syntaxError();
        return 0;
      }
      next();
      return s;
    }
    case '(': {
      // The 66th open parenthesis is accepted, the 67th fails. The overflow flag makes run()
      // return 2.
      if (++ps_->depth > kMaxNesting) {
        report("parser stack overflow");
        overflow_ = failed_ = true;
        return 0;
      }
      next();
      int s = parseRe();
      if (failed_) return 0;
      if (tok_ != ')') {
        syntaxError();
        return 0;
      }
      --ps_->depth;
      next();
      return s;
    }
    case RT_CHAR: {
      ++ps_->ruleLength;
      int c = val_;
      next();
      return charMachine(c);
    }
    default:
      syntaxError();
      return 0;
  }
}

// Adding both cases cannot create duplicates, as addCharToCCL() ignores a byte it already holds;
// "[aA]" has two members either way.
void PatternParser::addClassChar(int ccl, int c) {
  if (ps_->alternation && ps_->scanner->caseFlag() && c < 128 && isalpha(c)) {
    ps_->ccls->addCharToCCL(ccl, tolower(c));
    ps_->ccls->addCharToCCL(ccl, toupper(c));
    return;
  }
  if (ps_->folding && !ps_->alternation) c = clower(c);
  ps_->ccls->addCharToCCL(ccl, c);
}

void PatternParser::addClassRange(int ccl, int lo, int hi) {
  // Unlike a single character, a range gets both cases under plain folding too: "[A-C]" collects
  // A, a, B, b, C, c, which parseAtom() sorts afterwards.
  bool bothCases = ps_->folding || (ps_->alternation && ps_->scanner->caseFlag());
  for (int c = lo; c <= hi; ++c) {
    ps_->ccls->addCharToCCL(ccl, c);
    if (bothCases && c < 128 && isalpha(c)) ps_->ccls->addCharToCCL(ccl, isupper(c) ? tolower(c) : toupper(c));
  }
}

// Bytes 0..127 of a POSIX class in the "C" locale.
void PatternParser::addClassExpression(int ccl, int token) {
  // Plain folding turns single letters into lower case, so the upper-case class has to stand for
  // the lower-case letters.
  bool foldUpper = ps_->folding && !ps_->alternation;
  // The negated escapes test c >= 1 and the loop stops at 127, so "\D" in a class adds neither NUL
  // nor the bytes 128 to 255.
  for (int c = 0; c < 128; ++c) {
    bool in = false;
    switch (token) {
      case RT_CCE_ALNUM:
        in = isalnum(c);
        break;
      case RT_CCE_ALPHA:
        in = isalpha(c);
        break;
      case RT_CCE_BLANK:
        in = c == 9 || c == 32;
        break;
      case RT_CCE_CNTRL:
        in = iscntrl(c);
        break;
      case RT_CCE_DIGIT:
        in = isdigit(c);
        break;
      case RT_CCE_GRAPH:
        in = isgraph(c);
        break;
      case RT_CCE_LOWER:
        in = islower(c);
        break;
      case RT_CCE_PRINT:
        in = isprint(c);
        break;
      case RT_CCE_PUNCT:
        in = ispunct(c);
        break;
      case RT_CCE_SPACE:
        in = isspace(c);
        break;
      case RT_CCE_UPPER:
        in = foldUpper ? islower(c) : isupper(c);
        break;
      case RT_CCE_XDIGIT:
        in = isxdigit(c);
        break;
      case RT_CCE_WORD:
        in = isalnum(c) || c == '_';
        break;
      case RT_CCE_NONWORD:
        in = c >= 1 && !(isalnum(c) || c == '_');
        break;
      case RT_CCE_NONSPACE:
        in = c >= 1 && !isspace(c);
        break;
      case RT_CCE_NONDIGIT:
        in = c >= 1 && !isdigit(c);
        break;
      default:
        break;
    }
    if (in) ps_->ccls->addCharToCCL(ccl, c);
  }
}

// Stops at the first token that cannot belong to the body and leaves it in tok_; the caller checks
// that it is the closing bracket. The class must stay the newest in the table while it is filled,
// since addCharToCCL() ignores older ones.
int PatternParser::parseClassBody() {
  int ccl = ps_->ccls->createCCL();
  ps_->currentCCL = ccl;
  ps_->cclSorted = true;
  ps_->lastChar = 0;
  for (;;) {
    if (tok_ == RT_CHAR) {
      int c = val_;
      next();
      // The scanner returns '-' as a token of its own only where it can form a range; in "[a-]" it
      // arrives as a character. A class escape as the upper end, as in "[a-\d]", is a syntax
      // error.
      if (tok_ == '-') {
        next();
        if (tok_ != RT_CHAR) {
          syntaxError();
          return ccl;
        }
        int hi = val_;
        next();
        // An inverted range such as "z-a" is reported and adds nothing, but the rest of the class
        // is still read.
        if (hi < c) {
          report("negative range in character class");
        } else {
          addClassRange(ccl, c, hi);
          if (!(ps_->lastChar < c)) ps_->cclSorted = false;
          ps_->lastChar = hi;
        }
        continue;
      }
      addClassChar(ccl, c);
      if (!(ps_->lastChar < c)) ps_->cclSorted = false;
      ps_->lastChar = c;
    } else if (tok_ >= RT_CCE_ALNUM && tok_ <= RT_CCE_NONDIGIT) {
      // The test above needs the RT_CCE_ codes to be contiguous, with ALNUM first and NONDIGIT
      // last.
      addClassExpression(ccl, tok_);
      ps_->cclSorted = false;
      next();
    } else {
      return ccl;
    }
  }
}

}  // namespace

// Maps ASCII letters only, whatever the locale; bytes from 128 on pass unchanged.
int clower(int c) { return (c < 128 && c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// Clears the whole state and must run before the first parse. The pointers are borrowed, so the
// objects have to outlive the state. Folding and alternation are copied here, and a later change
// in the machine goes unnoticed until the next call, whereas the case flag is read from the
// scanner each time.
void initParser(ReLex* scanner, NFA_Machine* machine, CCLTable* ccls, EquivClass* ecs, SCset* scs,
                _tagParserState* ps) {
  *ps = _tagParserState();
  ps->scanner = scanner;
  ps->machine = machine;
  ps->ccls = ccls;
  ps->ecs = ecs;
  ps->scs = scs;
  ps->folding = machine->folding();
  ps->alternation = machine->alternation();
}

int KV_AS_yylex(int* yylval, _tagParserState* ps) { return ps->scanner->KV_AS_yylex(yylval); }

// Returns 1 when the state, machine or scanner is missing, otherwise the result of run().
int KV_AS_yyparse(void*, _tagParserState* ps) {
  if (!ps || !ps->machine || !ps->scanner) return 1;
  PatternParser parser(ps);
  return parser.run();
}
