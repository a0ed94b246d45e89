// token_parser.h - word splitting at separator characters, and thesaurus lookup.
#ifndef LUMBRIN_COMMON_TOKEN_PARSER_H
#define LUMBRIN_COMMON_TOKEN_PARSER_H

#include <map>
#include <set>
#include <vector>

#include "lumbrin/common/lb_string.h"

class CMemReadBuffer;

// Splits a text into tokens: runs of ASCII characters without separators, or
// one non-ASCII UTF-8 character; a separator met at the position gives one
// empty token.
class CTokenParser {
 public:
  CTokenParser(const char* text, size_t length, const cString& separators, bool lineEndOnly, bool addLineEnds);
  ~CTokenParser();
  CTokenParser(const CTokenParser&) = delete;
  CTokenParser& operator=(const CTokenParser&) = delete;

  int FindFirstToken(cString& token);
  int GetNextToken(cString& token);
  int GetLine();
  bool IsSeparator(const cString& c) const;
  cString GetSortedSeparator() const;
  void GetOneUTF8(cString& c);
  void FindWord(cString& token);
  int tokenCount() const { return tokenCount_; }
  int lineCount() const { return lineCount_; }

 private:
  CMemReadBuffer* reader_;  // over the caller's text, owned
  int position_;            // in the current line; -1 used up
  int lineCount_;
  int tokenCount_;                // non-empty tokens returned
  cString line_;                  // current line
  std::set<cString> separators_;  // one entry per distinct character
  bool readerMade_;
  bool ownsReader_;
  char asciiSeparators_[256];  // single-byte separators, zero-terminated
};

class CSynonym {
 public:
  explicit CSynonym(const char* thesaurusBase, const char* charset = "US-ASCII");
  // Appends the synonyms of word to out (the word itself included when a
  // synset lists it).
  void getSynonym(const char* word, std::vector<cString>& out);
  // Binary search of a sorted index file for word; the stream is left at the
  // start of the matching line. Exposed for tests.
  static bool FileSeekByLeadingWord(FILE* f, const char* word);

 private:
  void getSynset(const char* word, cString& collected);
  void appendRecord(const cString& dataPath, long offset, cString& collected);

  std::map<cString, cString> charsetFiles_;  // charset -> file-name part
  cString word_;
  cString base_;
  cString charset_;
};

#endif
