// Pattern scanner (see relex.h). Rules in the order of their priority; the
// longest match wins, which the hand-written code below reproduces by looking
// ahead before it commits to a rule.
#include "kvaslex/relex.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "kvaslex/nfa_parts.h"
#include "kvaslex/regex_tokens.h"

namespace {

// Turns pattern text into the tokens the parser asks for, one per call. The first look at the
// input reads all of it into one buffer, which allows unlimited lookahead and lets a named
// definition be expanded by inserting its text at the read position. A scan condition selects the
// routine for plain pattern text, quoted strings, classes or repeat counts, and those routines
// change it as they meet delimiters. ReLex feeds the scanner from a string and collects errors
// instead of printing them.
const size_t kClassTextLimit = 1023;

bool isOctal(int c) { return c >= '0' && c <= '7'; }
// The test for c >= 0 shuts out the -1 that peek() gives at the end of the input.
bool isHexDigit(int c) { return c >= 0 && isxdigit(c); }
// Valid only for hexadecimal digits: 'F' gives 'f' - 'a' + 10 = 15.
int hexValue(int c) { return isdigit(c) ? c - '0' : (tolower(c) - 'a' + 10); }

struct PosixEntry {
  const char* name;
  int token;
};
const PosixEntry kPosix[] = {
    {"alnum", RT_CCE_ALNUM}, {"alpha", RT_CCE_ALPHA}, {"blank", RT_CCE_BLANK}, {"cntrl", RT_CCE_CNTRL},
    {"digit", RT_CCE_DIGIT}, {"graph", RT_CCE_GRAPH}, {"lower", RT_CCE_LOWER}, {"print", RT_CCE_PRINT},
    {"punct", RT_CCE_PUNCT}, {"space", RT_CCE_SPACE}, {"upper", RT_CCE_UPPER}, {"xdigit", RT_CCE_XDIGIT},
};

}  // namespace

// What an input buffer keeps while another one is current.
struct KV_AS_yyFlexLexer::InputBuffer {
  std::istream* in = nullptr;
  std::string text;
  size_t pos = 0;
  bool inputDone = false;
  bool atLineStart = true;
};

KV_AS_yyFlexLexer::KV_AS_yyFlexLexer(std::istream* in, std::ostream*) : in_(in) {}
KV_AS_yyFlexLexer::~KV_AS_yyFlexLexer() {}

// Only the input and its position belong to a buffer. The scan condition, the line number and the
// fatal flag stay with the scanner across a switch.
void KV_AS_yyFlexLexer::saveInput(InputBuffer* buffer) const {
  buffer->in = in_;
  buffer->text = buf_;
  buffer->pos = pos_;
  buffer->inputDone = inputDone_;
  buffer->atLineStart = atLineStart_;
}

void KV_AS_yyFlexLexer::loadInput(const InputBuffer& buffer) {
  in_ = buffer.in;
  buf_ = buffer.text;
  pos_ = buffer.pos;
  inputDone_ = buffer.inputDone;
  atLineStart_ = buffer.atLineStart;
}

// Text that was loaded while no buffer was current is not saved and is lost on the switch. Null
// and the current buffer are ignored.
void KV_AS_yyFlexLexer::yy_switch_to_buffer(void* buffer) {
  InputBuffer* next = static_cast<InputBuffer*>(buffer);
  if (next == nullptr || next == current_) return;
  if (current_) saveInput(current_);
  loadInput(*next);
  current_ = next;
}

// The scanner owns the buffer and the stream stays with the caller. The new buffer is not made
// current.
void* KV_AS_yyFlexLexer::yy_create_buffer(std::istream* stream, int) {
  buffers_.emplace_back(new InputBuffer());
  buffers_.back()->in = stream;
  return buffers_.back().get();
}

void KV_AS_yyFlexLexer::yy_delete_buffer(void* buffer) {
  if (buffer == nullptr) return;
  // The current buffer's input stays loaded: the scanner reads on from it
  // as its own buffer.
  if (buffer == current_) current_ = nullptr;
  // A pointer that is not in the list is ignored.
  for (auto it = buffers_.begin(); it != buffers_.end(); ++it) {
    if (it->get() == buffer) {
      buffers_.erase(it);
      return;
    }
  }
}

void KV_AS_yyFlexLexer::yyrestart(std::istream* stream) {
  in_ = stream;
  resetInput();
}
// A null stream leaves the present input in place.
void KV_AS_yyFlexLexer::switch_streams(std::istream* in, std::ostream*) {
  if (in) yyrestart(in);
}

int KV_AS_yyFlexLexer::LexerInput(char* buf, int max) {
  if (!in_ || max <= 0) return 0;
  in_->read(buf, max);
  return (int)in_->gcount();
}
void KV_AS_yyFlexLexer::LexerOutput(const char*, int) {}
// A plain scanner reports on standard error; it never ends the process.
void KV_AS_yyFlexLexer::LexerError(const char* message) {
  fprintf(stderr, "%s\n", message);
  // From now on KV_AS_yylex() returns RT_END, until resetInput() clears the flag.
  fatal_ = true;
}

// The line number is not reset, so it runs on over successive inputs.
void KV_AS_yyFlexLexer::resetInput() {
  buf_.clear();
  pos_ = 0;
  inputDone_ = false;
  atLineStart_ = true;
  cond_ = PATTERN;
  fatal_ = false;
}

// Reads until LexerInput() returns 0. The result tells that reading took place, not that any bytes
// arrived.
bool KV_AS_yyFlexLexer::fill() {
  if (inputDone_) return false;
  char chunk[8192];
  int n;
  while ((n = LexerInput(chunk, (int)sizeof chunk)) > 0) buf_.append(chunk, (size_t)n);
  inputDone_ = true;
  return true;
}

int KV_AS_yyFlexLexer::peek(size_t ahead) {
  if (!inputDone_) fill();
  size_t at = pos_ + ahead;
  // The cast keeps bytes from 128 on positive, so they cannot be mistaken for the -1 at the end.
  return at < buf_.size() ? (unsigned char)buf_[at] : -1;
}

// Reads the escape sequence that starts with the backslash at pos_ (not
// consumed). False when there is none (backslash before a line feed or at
// the end). In a class, \d-style escapes become class tokens.
bool KV_AS_yyFlexLexer::readEscape(int* value, size_t* consumed, bool inClass, int* cceToken) {
  *cceToken = 0;
  int e = peek(1);
  // On this path neither the value nor the consumed length is set; callers must not use them.
  if (e < 0 || e == '\n') return false;
  // Takes one to three octal digits: "\101" gives 65 and consumes 4 bytes. The mask keeps the
  // result a byte, so "\777" (511) becomes 255.
  if (isOctal(e)) {
    int v = 0;
    size_t n = 1;
    while (n <= 3 && isOctal(peek(n))) v = v * 8 + (peek(n++) - '0');
    *value = v & 0xFF;
    *consumed = n;
    return true;
  }
  // Takes at most two hexadecimal digits; "\x" without any gives 0 and consumes 2 bytes.
  if (e == 'x') {
    int v = 0;
    size_t n = 2;
    while (n < 4 && isHexDigit(peek(n))) v = v * 16 + hexValue(peek(n++));
    *value = v & 0xFF;
    *consumed = n;
    return true;
  }
  *consumed = 2;
  switch (e) {
    case 'a':
      *value = 7;
      return true;
    case 'b':
      *value = 8;
      return true;
    case 'f':
      *value = 12;
      return true;
    case 'n':
      *value = 10;
      return true;
    case 'r':
      *value = 13;
      return true;
    case 't':
      *value = 9;
      return true;
    case 'v':
      *value = 11;
      return true;
    default:
      break;
  }
  // Outside a class these letters have no special meaning, so "\d" is just the character d.
  if (inClass) {
    switch (e) {
      case 'd':
        *cceToken = RT_CCE_DIGIT;
        return true;
      case 's':
        *cceToken = RT_CCE_SPACE;
        return true;
      case 'w':
        *cceToken = RT_CCE_WORD;
        return true;
      case 'D':
        *cceToken = RT_CCE_NONDIGIT;
        return true;
      case 'S':
        *cceToken = RT_CCE_NONSPACE;
        return true;
      case 'W':
        *cceToken = RT_CCE_NONWORD;
        return true;
      default:
        break;
    }
  }
  *value = e;
  return true;
}

// "[:name:]" at pos_ + at: its token (unknown names: error and CCE_ALNUM), 0 if none.
int KV_AS_yyFlexLexer::posixName(size_t at, size_t* length) {
  if (peek(at) != '[' || peek(at + 1) != ':') return 0;
  size_t n = at + 2;
  std::string name;
  while (peek(n) >= 0 && isalpha(peek(n))) name.push_back((char)peek(n++));
  // "[::]" and unfinished forms are no class expression; the length stays unset and the bytes are
  // read one by one.
  if (name.empty() || peek(n) != ':' || peek(n + 1) != ']') return 0;
  *length = n + 2 - at;
  for (const auto& e : kPosix)
    if (name == e.name) return e.token;
  std::string message = "bad character class expression: [:" + name + ":]";
  error(message.c_str());
  // The token is returned in spite of the error, so that the whole expression is consumed and the
  // class stays well formed.
  return RT_CCE_ALNUM;
}

// Length of the class body after the '[' at pos_ (0 when there is none).
size_t KV_AS_yyFlexLexer::classBodyLength() {
  size_t n = 1;
  bool first = true;
  for (;;) {
    int c = peek(n);
    if (c < 0 || c == '\n') break;
    // A named expression is stepped over as a unit, or the ']' inside "[:alpha:]" would end the
    // body.
    if (c == '[' && peek(n + 1) == ':') {
      size_t k = n + 2;
      while (peek(k) >= 0 && isalpha(peek(k))) ++k;
      if (k > n + 2 && peek(k) == ':' && peek(k + 1) == ']') {
        n = k + 2;
        first = false;
        continue;
      }
    }
    if (c == '\\') {
      int e = peek(n + 1);
      if (e < 0 || e == '\n') break;
      // Two bytes for the backslash and its letter or first digit; the loops extend this to at
      // most 4, in step with readEscape().
      size_t len = 2;
      if (isOctal(e)) {
        while (len < 4 && isOctal(peek(n + len))) ++len;
      } else if (e == 'x') {
        while (len < 4 && isHexDigit(peek(n + len))) ++len;
      }
      n += len;
      first = false;
      continue;
    }
    // A ']' right after the opening bracket is a member: for "[]a]" the body length is 2.
    if (c == ']' && !first) break;
    ++n;
    first = false;
  }
  return n - 1;
}

int KV_AS_yyFlexLexer::KV_AS_yylex(int* yylval) {
  int dummy;
  if (!yylval) yylval = &dummy;
  *yylval = 0;
  // The base class's LexerError() and an overlong class set this flag; repeated calls keep
  // returning RT_END.
  if (fatal_) return RT_END;
  for (;;) {
    int c = peek();
    // The end is reported in every condition, so an unclosed quote or class reaches the parser as
    // RT_END and fails there.
    if (c < 0) return RT_END;
    switch (cond_) {
      case PATTERN: {
        int t = scanPattern(yylval);
        if (t == -1) continue;  // something skipped
        return t;
      }
      case QUOTED:
        return scanQuoted(yylval);
      case CLASS_FIRST: {
        int t = scanClass(yylval, true);
        if (t == -1) continue;
        return t;
      }
      case CLASS:
        return scanClass(yylval, false);
      case REPEAT_COUNT:
        return scanRepeat(yylval);
      case CARET_AT_BOL:
        ++pos_;
        // Set after a definition that begins with '^' was inserted. The anchor is returned
        // although the position may not be at a line start.
        if (c == '^') {
          cond_ = PATTERN;
          atLineStart_ = false;
          return '^';
        }
        continue;
    }
  }
}

// One PATTERN rule; -1 when the matched text is skipped.
int KV_AS_yyFlexLexer::scanPattern(int* yylval) {
  // Leading blanks vanish and blank lines are counted and skipped. Only here does '^' in pattern
  // text become an anchor: "  ^a" consumes 3 bytes for it, while in "a^" it is an ordinary
  // character.
  if (atLineStart_) {
    size_t k = 0;
    while (peek(k) == ' ' || peek(k) == '\t') ++k;
    if (peek(k) == '\n' || (peek(k) == '\r' && peek(k + 1) == '\n')) {
      pos_ += k + (peek(k) == '\n' ? 1 : 2);
      ++lineno_;
      return -1;
    }
    if (peek(k) == '^') {
      pos_ += k + 1;
      atLineStart_ = false;
      return '^';
    }
    if (k > 0) {
      pos_ += k;
      atLineStart_ = false;
      return -1;
    }
  }
  int c = peek();
  atLineStart_ = false;
  switch (c) {
    case '"':
      ++pos_;
      cond_ = QUOTED;
      return '"';
    case '{': {
      // The digit is left unread for scanRepeat().
      if (peek(1) >= 0 && isdigit(peek(1))) {
        ++pos_;
        cond_ = REPEAT_COUNT;
        return RT_BEGIN_REPEAT;
      }
      size_t n = 1;
      int f = peek(1);
      if (f >= 0 && (isalpha(f) || f == '_')) {
        while (peek(n) >= 0 && (isalnum(peek(n)) || peek(n) == '_' || peek(n) == '-')) ++n;
        if (peek(n) == '}') {
          std::string name = buf_.substr(pos_ + 1, n - 1);
          pos_ += n + 1;
          int w = peek();
          // One whitespace byte after the closing brace belongs to the reference and is dropped
          // with it.
          if (w == ' ' || w == '\t' || w == '\n' || w == '\v' || w == '\f' || w == '\r') {
            ++pos_;
            if (w == '\n') atLineStart_ = true;
          }
          const std::string* def = symbols_ ? symbols_->lookupNameDef(name) : nullptr;
          if (!def) {
            char message[300];
            snprintf(message, sizeof message, "undefined definition {%.200s}", name.c_str());
            error(message);
            return -1;
          }
          // Parentheses keep a definition together: "a|b" followed by '*' must be scanned as
          // "(a|b)*". They would spoil an anchor, since '^' has to come first and '$' counts only
          // before white space, so such a definition goes in bare. Either way the inserted text is
          // scanned again, so references inside it are expanded too.
          if (!def->empty() && ((*def)[0] == '^' || def->back() == '$')) {
            buf_.insert(pos_, *def);
            if ((*def)[0] == '^') cond_ = CARET_AT_BOL;
          } else {
            buf_.insert(pos_, "(" + *def + ")");
          }
          return -1;
        }
      }
      ++pos_;
      return '{';
    }
    case '$': {
      int n = peek(1);
      // The anchor needs a blank, a tab or a line end after it. At the very end of the input, '$'
      // is an ordinary character.
      if (n == ' ' || n == '\t' || n == '\n' || (n == '\r' && peek(2) == '\n')) {
        ++pos_;
        return '$';
      }
      ++pos_;
      *yylval = '$';
      return RT_CHAR;
    }
    case '[': {
      size_t body = classBodyLength();
      // With nothing usable after it, the bracket stands for itself.
      if (body == 0) {
        ++pos_;
        *yylval = '[';
        return RT_CHAR;
      }
      // The lookup key is the opening bracket and the body, without the closing one.
      std::string text = buf_.substr(pos_, body + 1);
      if (text.size() > kClassTextLimit) {
        error("Input line too long");
        fatal_ = true;
        return RT_END;
      }
      int known = symbols_ ? symbols_->lookupCCL(text) : 0;
      if (known > 0) {
        // The whole class is skipped, as the parser only needs the number of the earlier one.
        pos_ += text.size();
        int closer = peek();
        if (closer >= 0) ++pos_;
        if (closer != ']') error("bad character class");
        *yylval = known;
        return RT_PREVCCL;
      }
      // Names the class before it exists: the parser's next createCCL() call has to return exactly
      // this number, so no other class may be created in between.
      if (symbols_ && ccls_) symbols_->installCCL(text, ccls_->count() + 1);
      ++pos_;
      cond_ = CLASS_FIRST;
      return '[';
    }
    case '/':
    case '|':
    case '*':
    case '+':
    case '?':
    case '.':
    case '(':
    case ')':
    case '}':
      ++pos_;
      return c;
    case '\\': {
      // The line feed is left unread, and the backslash counts as a character.
      if (peek(1) == '\n') {
        error("illegal escape seqence");
        ++pos_;
        *yylval = '\\';
        return RT_CHAR;
      }
      int value = '\\', cce;
      size_t consumed = 1;
      // Reached by a backslash at the end of the input, which then stands for itself.
      if (!readEscape(&value, &consumed, false, &cce)) {
        value = '\\';
        consumed = 1;
      }
      pos_ += consumed;
      *yylval = value;
      return RT_CHAR;
    }
    // Produces no token, so the next line continues the same pattern.
    case '\n':
      ++pos_;
      atLineStart_ = true;
      return -1;
    default:
      ++pos_;
      *yylval = c;
      return RT_CHAR;
  }
}

int KV_AS_yyFlexLexer::scanQuoted(int* yylval) {
  int c = peek();
  if (c == '"') {
    ++pos_;
    cond_ = PATTERN;
    return '"';
  }
  if (c == '\n' || (c == '\r' && peek(1) == '\n')) {
    pos_ += c == '\n' ? 1 : 2;
    error("missing quote");
    ++lineno_;
    cond_ = PATTERN;
    atLineStart_ = true;
    // A closing quote is supplied after the error, so the parser can finish the string.
    return '"';
  }
  if (c == '\\') {
    int value, cce;
    size_t consumed;
    // If there is no escape, the backslash falls through and is returned as a character.
    if (readEscape(&value, &consumed, false, &cce)) {
      pos_ += consumed;
      *yylval = value;
      return RT_CHAR;
    }
  }
  ++pos_;
  *yylval = c;
  return RT_CHAR;
}

// CLASS_FIRST (first) or CLASS; -1 when a byte is ignored.
int KV_AS_yyFlexLexer::scanClass(int* yylval, bool first) {
  int c = peek();
  if (first) {
    if (c == '^') {
      int n = peek(1);
      ++pos_;
      // A '-' or ']' right after the '^' is a member. Staying in CLASS_FIRST makes the next call
      // read it as a character rather than as a range or the end.
      if (n != '-' && n != ']' && n != '\n') cond_ = CLASS;
      return '^';
    }
    if (c == '\n') {
      ++pos_;
      return -1;
    }
  } else {
    // Before the closing bracket, a line feed or the end, the dash cannot form a range and is
    // returned as a character below.
    if (c == '-' && peek(1) != ']' && peek(1) != '\n' && peek(1) >= 0) {
      ++pos_;
      return '-';
    }
    if (c == ']') {
      ++pos_;
      cond_ = PATTERN;
      return ']';
    }
    if (c == '\n' || (c == '\r' && peek(1) == '\n')) {
      pos_ += c == '\n' ? 1 : 2;
      error("bad character class");
      cond_ = PATTERN;
      atLineStart_ = true;
      // The line end closes the class for the parser, after the error has been reported.
      return ']';
    }
  }
  size_t length = 0;
  int token = posixName(0, &length);
  if (token) {
    pos_ += length;
    cond_ = CLASS;
    return token;
  }
  cond_ = CLASS;
  if (c == '\\') {
    int value, cce;
    size_t consumed;
    // Passing true lets "\w" and its like come back as class tokens.
    if (readEscape(&value, &consumed, true, &cce)) {
      pos_ += consumed;
      if (cce) return cce;
      *yylval = value;
      return RT_CHAR;
    }
  }
  ++pos_;
  *yylval = c;
  return RT_CHAR;
}

int KV_AS_yyFlexLexer::scanRepeat(int* yylval) {
  int c = peek();
  if (c >= 0 && isdigit(c)) {
    // Wider than int, so that ten times the clamped value plus a digit still fits.
    long long v = 0;
    while (peek() >= 0 && isdigit(peek())) {
      v = v * 10 + (peek() - '0');
      if (v > INT_MAX) v = INT_MAX;  // clamp: the automaton bound refuses it later
      ++pos_;
    }
    *yylval = (int)v;
    return RT_NUM;
  }
  ++pos_;
  if (c == ',') return ',';
  if (c == '}') {
    cond_ = PATTERN;
    return RT_END_REPEAT;
  }
  // Anything else, even a blank as in "a{2 }", leaves the condition. The plain '}' returned is not
  // RT_END_REPEAT, so parseRepeat() takes it as a syntax error.
  cond_ = PATTERN;
  if (c == '\n') {
    error("missing }");
    ++lineno_;
    atLineStart_ = true;
    return '}';
  }
  error("bad character inside {}'s");
  return '}';
}

// No stream is needed, because LexerInput() is overridden to read from the string.
ReLex::ReLex() : KV_AS_yyFlexLexer(nullptr, nullptr) {}
ReLex::~ReLex() {}

// The text is not copied here; it must stay valid until the first token has been asked for, when
// all of it is read into the buffer. It ends at its first NUL, and a null pointer acts as empty
// input. Earlier errors are forgotten.
void ReLex::setInputString(const char* text, int caseFlag) {
  cur_ = text;
  end_ = text ? text + strlen(text) : text;
  caseFlag_ = caseFlag;
  errors_ = 0;
  lastError_.clear();
  resetInput();
}

int ReLex::LexerInput(char* buf, int max) {
  if (!cur_ || max <= 1) return 0;
  size_t remaining = (size_t)(end_ - cur_);
  // One byte is kept back for the terminating zero, which is not counted: a chunk of 8192 carries
  // at most 8191 bytes.
  size_t n = remaining < (size_t)(max - 1) ? remaining : (size_t)(max - 1);
  memcpy(buf, cur_, n);
  buf[n] = 0;
  cur_ += n;
  return (int)n;
}

// Does not set the fatal flag, so scanning goes on after an error. Only the first message is kept,
// since later ones tend to follow from it.
void ReLex::LexerError(const char* message) {
  ++errors_;
  if (lastError_.empty()) lastError_ = message;
}
