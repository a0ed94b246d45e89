// Scanner of one regular-expression pattern.
//
// KV_AS_yyFlexLexer cuts a pattern into the tokens of regex_tokens.h with six
// start conditions (PATTERN, REPEAT_COUNT, QUOTED, CLASS_FIRST, CLASS,
// CARET_AT_BOL), longest match first. It is hand-written rather than
// table-driven; the token rules and priorities are those of a flex rule
// reader cut down to one rule. ReLex reads the pattern from a string and
// counts errors instead of printing them: no scanner error ever ends the
// process, the pattern just fails.
#ifndef KVASLEX_RELEX_H
#define KVASLEX_RELEX_H

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class SymTable;
class CCLTable;

class FlexLexer {
 public:
  virtual ~FlexLexer() {}
  virtual void yy_switch_to_buffer(void* buffer) = 0;
  virtual void* yy_create_buffer(std::istream* stream, int size) = 0;
  virtual void yy_delete_buffer(void* buffer) = 0;
  virtual void yyrestart(std::istream* stream) = 0;
  virtual int KV_AS_yylex() = 0;
  virtual void switch_streams(std::istream* in, std::ostream* out) = 0;
  int lineno() const { return lineno_; }

 protected:
  int lineno_ = 1;
};

class KV_AS_yyFlexLexer : public FlexLexer {
 public:
  KV_AS_yyFlexLexer(std::istream* in = nullptr, std::ostream* out = nullptr);
  ~KV_AS_yyFlexLexer() override;
  // Input buffers as flex has them: each reads its own stream and keeps
  // its own position; switching saves the current one's position and
  // resumes the other's. A buffer belongs to the scanner until deleted
  // (the scanner frees those left when it goes). The size is accepted for
  // the interface: a buffer holds its whole input.
  void yy_switch_to_buffer(void* buffer) override;
  void* yy_create_buffer(std::istream* stream, int size) override;
  void yy_delete_buffer(void* buffer) override;
  // Starts the current buffer over on the stream.
  void yyrestart(std::istream* stream) override;
  int KV_AS_yylex() override { return 0; }
  void switch_streams(std::istream* in, std::ostream* out) override;
  // Next token; stores its value through yylval.
  virtual int KV_AS_yylex(int* yylval);
  virtual int LexerInput(char* buf, int max);
  virtual void LexerOutput(const char* buf, int size);
  virtual void LexerError(const char* message);

  void assignSymbolTable(SymTable* table) { symbols_ = table; }
  void assignCCLTable(CCLTable* table) { ccls_ = table; }
  // Forget the rest of the current input (a new pattern starts afresh).
  void resetInput();
  bool hadFatalError() const { return fatal_; }

 protected:
  enum Condition { PATTERN, REPEAT_COUNT, QUOTED, CLASS_FIRST, CLASS, CARET_AT_BOL };
  void error(const char* message) { LexerError(message); }

 private:
  struct InputBuffer;
  void saveInput(InputBuffer* buffer) const;
  void loadInput(const InputBuffer& buffer);
  bool fill();
  int peek(size_t ahead = 0);
  bool readEscape(int* value, size_t* consumed, bool inClass, int* cceToken);
  size_t classBodyLength();
  int posixName(size_t at, size_t* length);
  int scanPattern(int* yylval);
  int scanQuoted(int* yylval);
  int scanClass(int* yylval, bool first);
  int scanRepeat(int* yylval);

  std::istream* in_;
  std::string buf_;  // unread input starts at pos_
  size_t pos_ = 0;
  bool inputDone_ = false;
  bool atLineStart_ = true;
  Condition cond_ = PATTERN;
  bool fatal_ = false;
  SymTable* symbols_ = nullptr;
  CCLTable* ccls_ = nullptr;
  std::vector<std::unique_ptr<InputBuffer>> buffers_;  // made by yy_create_buffer
  InputBuffer* current_ = nullptr;                     // null: the scanner's own first buffer
};

class ReLex : public KV_AS_yyFlexLexer {
 public:
  ReLex();
  ~ReLex() override;
  // The text must stay alive while it is parsed.
  void setInputString(const char* text, int caseFlag);
  int LexerInput(char* buf, int max) override;
  void LexerOutput(const char*, int) override {}
  void LexerError(const char* message) override;
  int caseFlag() const { return caseFlag_; }
  int errorCount() const { return errors_; }
  const std::string& lastError() const { return lastError_; }

 private:
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  int caseFlag_ = 0;
  int errors_ = 0;
  std::string lastError_;
};

#endif
