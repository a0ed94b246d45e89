// token_parser.cpp - splitting text at separator characters (ASCII and UTF-8),
// and synonym lookup in thesaurus index/data file pairs.
#include "lumbrin/common/token_parser.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lumbrin/api/lb_error.h"
#include "lumbrin/common/read_buffer.h"

// Builds two forms of the separators: a byte table that FindWord searches, and a set of whole
// characters for IsSeparator. line_ and position_ serve as scratch here so that GetOneUTF8 can
// walk the separators. lineEndOnly matters only with addLineEnds; a null text is read as empty.
CTokenParser::CTokenParser(const char* text, size_t length, const cString& separators, bool lineEndOnly,
                           bool addLineEnds)
    : reader_(nullptr), position_(-1), lineCount_(0), tokenCount_(0), readerMade_(false), ownsReader_(true) {
  asciiSeparators_[0] = 0;
  reader_ = new (std::nothrow) CMemReadBuffer(text ? text : "", text ? length : 0);
  if (!reader_) LB_THROW(LB_ERR_NO_MEMORY);
  readerMade_ = true;
  line_ = separators;
  if (addLineEnds) line_ += lineEndOnly ? "\r" : "\t\r ";
  // ASCII table: single-byte characters only (mblen under the process locale).
  int n = 0;
  const char* p = line_.c_str();
  const char* end = p + line_.length();
  mblen(nullptr, 0);
  while (p < end && n < 255) {
    int len = mblen(p, static_cast<size_t>(end - p));
    if (len == 1) {
      asciiSeparators_[n++] = *p;
      ++p;
    } else {
      p += len > 1 ? len : 1;
    }
  }
  asciiSeparators_[n] = 0;
  // Separator set: every distinct character as its UTF-8 bytes.
  position_ = line_.empty() ? -1 : 0;
  while (position_ != -1) {
    cString c;
    GetOneUTF8(c);
    if (!c.empty()) separators_.insert(c);
  }
  // Without this reset the first GetNextToken could split the separators instead of reading a
  // line.
  line_ = "";
  position_ = -1;
}

CTokenParser::~CTokenParser() {
  if (ownsReader_) delete reader_;
}

int CTokenParser::GetLine() {
  if (reader_->IsEOC()) return 0;
  ++lineCount_;
  position_ = 0;
  reader_->GetLine(line_);
  return 1;
}

// Rewinds, so a second call starts over. 1 means that a line was read; the token may be empty.
int CTokenParser::FindFirstToken(cString& token) {
  token = "";
  if (!readerMade_) return 0;
  lineCount_ = 0;
  tokenCount_ = 0;
  reader_->SeekTo(0, CReadBufBase::ORIGIN_START);
  if (!GetLine()) return 0;
  if (position_ != -1) FindWord(token);
  return 1;
}

// A new line is read only when position_ is -1, so no token spans two lines.
int CTokenParser::GetNextToken(cString& token) {
  token = "";
  if (!readerMade_) return 0;
  if (position_ == -1) {
    if (!GetLine()) return 0;
  }
  FindWord(token);
  return 1;
}

bool CTokenParser::IsSeparator(const cString& c) const { return separators_.count(c) != 0; }

cString CTokenParser::GetSortedSeparator() const {
  cString out;
  for (const auto& s : separators_) out += s;
  return out;
}

// Takes the character at position_ and moves past it. A malformed byte leaves c empty but still
// moves on: C3 followed by x gives empty, then x. position_ becomes -1 at the end of the line.
void CTokenParser::GetOneUTF8(cString& c) {
  c = "";
  if (position_ < 0) return;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line_.c_str());
  int n = line_.length();
  if (position_ >= n) {
    position_ = -1;
    return;
  }
  unsigned char b = p[position_];
  if (b >= 0xE0) {
    // A sequence cut off by the end of the line is dropped; the check also keeps the reads below
    // inside the line.
    if (n - position_ < 3) {
      position_ = -1;
      return;
    }
    if ((p[position_ + 1] & 0x80) && (p[position_ + 2] & 0x80)) {
      c.assign(line_.c_str() + position_, 3);
      position_ += 3;
    } else {
      position_ += 1;
    }
  } else if (b >= 0xC0) {
    if (n - position_ < 2) {
      position_ = -1;
      return;
    }
    if (!(p[position_ + 1] & 0x80)) {
      position_ += 1;
    } else {
      c.assign(line_.c_str() + position_, 2);
      position_ += 2;
    }
  } else if (b < 0x80) {
    c.assign(line_.c_str() + position_, 1);
    position_ += 1;
  } else {
    position_ += 1;  // stray continuation byte
  }
  if (position_ >= n) position_ = -1;
}

// A non-ASCII character is a token by itself, or an empty token if it is a separator. ASCII bytes
// run up to a separator, which is consumed, or to a high byte, which is left for the next call.
void CTokenParser::FindWord(cString& token) {
  token = "";
  if (position_ < 0) return;
  if (line_.empty()) {
    position_ = -1;
    return;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line_.c_str());
  int n = line_.length();
  if (p[position_] & 0x80) {
    cString c;
    GetOneUTF8(c);
    if (!c.empty() && !IsSeparator(c)) token = c;
  } else {
    int start = position_;
    int i = position_;
    bool consumedSeparator = false;
    while (i < n) {
      unsigned char b = p[i];
      if (b & 0x80) break;
      // strchr also finds the terminator, so without the test for 0 a NUL byte would pass as a
      // separator.
      if (b && strchr(asciiSeparators_, b)) {
        consumedSeparator = true;
        break;
      }
      ++i;
    }
    token.assign(line_.c_str() + start, i - start);
    position_ = consumedSeparator ? i + 1 : i;
    // For "a," the position is now 2, the length of the line; -1 means that no empty token
    // follows.
    if (position_ >= n) position_ = -1;
  }
  if (!token.empty()) ++tokenCount_;
}

// ---------------- thesaurus ----------------

CSynonym::CSynonym(const char* thesaurusBase, const char* charset) : base_(thesaurusBase), charset_(charset) {}

// Binary search by byte offset; the lines must be sorted by first word in strcmp order. Each probe
// drops the line at mid and compares the next one, so the first line is never found. On true, f
// stands at the start of the matching line.
bool CSynonym::FileSeekByLeadingWord(FILE* f, const char* word) {
  if (!f || !word) return false;
  if (fseek(f, 0, SEEK_END) != 0) return false;
  long lo = 0, hi = ftell(f);
  long wordLength = static_cast<long>(strlen(word));
  char line[1025];
  while (hi - lo > wordLength) {
    long mid = (lo + hi) / 2;
    if (fseek(f, mid, SEEK_SET) != 0) return false;
    if (!fgets(line, sizeof line, f)) return false;  // skip the rest of this line
    long next = ftell(f);
    char first[1025];
    if (!fgets(line, sizeof line, f) || sscanf(line, "%1024s", first) != 1) {
      hi = mid;  // past the last line
      continue;
    }
    int cmp = strcmp(word, first);
    if (cmp < 0)
      hi = mid;
    else if (cmp > 0)
      lo = mid;
    else
      return fseek(f, next, SEEK_SET) == 0;
  }
  return false;
}

void CSynonym::appendRecord(const cString& dataPath, long offset, cString& collected) {
  FILE* f = fopen(dataPath.c_str(), "r");
  if (!f) return;
  if (fseek(f, offset, SEEK_SET) == 0) {
    char skip[1025];
    long w = 0;
    if (fscanf(f, "%1024s %1024s %1024s %ld", skip, skip, skip, &w) == 4) {
      for (long i = 0; i < w && collected.length() < 1023; ++i) {
        char word[257];
        char hex[64];
        if (fscanf(f, "%256s %63s", word, hex) != 2) break;
        cString entry(word);
        entry += "/";
        // Whole entries are compared, so "cat" is still added after "bobcat".
        cString bounded("/");
        bounded += entry;
        // With bobcat/wildcat/ collected, /cat/ is not in /bobcat/wildcat/, whereas cat/ would be.
        // The added slash lets the first entry match too.
        cString withLead("/");
        withLead += collected;
        if (withLead.find(bounded, 0) >= 0) continue;
        // With 1020 bytes collected only 3 are left, so cat/ is stored as cat; getSynonym picks up
        // such a tail without its slash.
        int room = 1023 - collected.length();
        if (entry.length() > room) entry.setLength(room);
        collected += entry;
      }
    }
  }
  fclose(f);
}

// collected is shared by the four parts, so a word found as a noun is not repeated as a verb. A
// missing index file skips only its own part.
void CSynonym::getSynset(const char* word, cString& collected) {
  if (strlen(word) > 255) return;
  cString key(word);
  key.lower();
  // A blank ends the word in an index line, so big cat is looked up as big_cat.
  for (int i = 0; i < key.length(); ++i)
    if (key.data()[i] == ' ') key.data()[i] = '_';
  static const char* const kParts[4] = {"noun", "verb", "adj", "adv"};
  for (const char* part : kParts) {
    cString indexPath(base_), dataPath(base_);
    indexPath += part;
    indexPath += ".idx";
    dataPath += part;
    dataPath += ".dat";
    FILE* f = fopen(indexPath.c_str(), "r");
    if (!f) continue;
    char line[1025];
    if (FileSeekByLeadingWord(f, key.c_str()) && fgets(line, sizeof line, f)) {
      // word, text, number, P, P texts, S, S offsets
      char* save = nullptr;
      char* tok = strtok_r(line, " \t\r\n", &save);
      // In "cat n 1 1 @ 2 0 29" three steps lead from cat to P, here 1.
      for (int skip = 0; tok && skip < 3; ++skip) tok = strtok_r(nullptr, " \t\r\n", &save);
      long p = tok ? strtol(tok, nullptr, 10) : 0;
      // P texts and one step more: past @ to S, here 2, which leaves the offsets 0 and 29.
      for (long i = 0; tok && i <= p; ++i) tok = strtok_r(nullptr, " \t\r\n", &save);
      long s = tok ? strtol(tok, nullptr, 10) : 0;
      for (long i = 0; i < s; ++i) {
        tok = strtok_r(nullptr, " \t\r\n", &save);
        if (!tok) break;
        appendRecord(dataPath, strtol(tok, nullptr, 10), collected);
      }
    }
    fclose(f);
  }
}

// Appends to out without clearing it; a null word adds nothing.
void CSynonym::getSynonym(const char* word, std::vector<cString>& out) {
  if (!word) return;
  word_ = word;
  cString collected;
  // The cast matters where char is signed: byte C3 would be negative and fail the test for 128.
  if (static_cast<unsigned char>(word[0]) >= 128) {
    if (charsetFiles_.find(charset_) == charsetFiles_.end()) return;  // no files for this charset
  } else {
    getSynset(word, collected);
  }
  for (int i = 0; i < collected.length(); ++i)
    if (collected.data()[i] == '_') collected.data()[i] = ' ';
  int start = 0;
  for (int i = 0; i < collected.length(); ++i) {
    if (collected.c_str()[i] == '/') {
      if (i > start) out.push_back(cString(collected.c_str() + start, i - start));
      start = i + 1;
    }
  }
  if (start < collected.length()) out.push_back(cString(collected.c_str() + start, collected.length() - start));
}
