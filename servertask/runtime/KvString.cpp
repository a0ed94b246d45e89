// KvString (growable byte string), KvStringToken (LMBCS-aware splitter that
// keeps quoted text whole) and the native-text helpers: trimming, wildcard
// comparison ignoring ASCII case, case-insensitive replacement, splitting.
#include "KvString.h"

#include <ctype.h>
#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "KvCommonUtil.h"
#include "KvLMBCS.h"
#include "KvNABdn.h"
#include "notes/nls.h"

namespace {
// Provides the text handling of the tasks. KvString collects text in one growing buffer, with
// callers appending parts and a separator and then dropping the last separator with done.
// KvStringToken works the other way: it cuts a private copy of the text into terminated pieces and
// hands out pointers into it. The free functions work on native or LMBCS text and share no state;
// the two wildcard comparisons differ in how they fold case, and the LMBCS one ends in the plain
// one.
const size_t kMinimumCapacity = 4096;
const int kFirstTokenRoom = 16;
const size_t kMaxDelimiters = 15;
}  // namespace

KvString::~KvString() {
  // With noFree_ set the buffer outlives the object, and whoever holds the pointer has to release
  // it with free.
  if (!noFree_) free(buffer_);
}

// Makes room for extra bytes beyond the present length; the caller must count the terminator in.
// On failure the old buffer and its text stay valid.
bool KvString::Reserve(size_t extra) {
  if (buffer_ != nullptr && capacity_ >= length_ + extra) return true;
  size_t grown;
  if (capacity_ == 0) {
    grown = extra > kMinimumCapacity ? extra : kMinimumCapacity;
  } else {
    // At least doubles, so many small appends cost few reallocations: 4096 grows to 8192 for a
    // small request, but to 14096 for one of 10000 bytes.
    grown = capacity_ + (capacity_ > extra ? capacity_ : extra);
  }
  char* bigger = static_cast<char*>(realloc(buffer_, grown));
  if (bigger == nullptr) {
    KVLOG(0, "%s:%d\t Not enough Memory.", __FILE__, __LINE__);
    return false;
  }
  // A new buffer starts as an empty string, so it is readable even before the first append.
  if (buffer_ == nullptr) bigger[0] = 0;
  buffer_ = bigger;
  capacity_ = grown;
  return true;
}

// Does no check of its own: Reserve must have succeeded for count + 1 bytes, the last one for the
// terminator.
void KvString::Append(const char* bytes, size_t count) {
  memcpy(buffer_ + length_, bytes, count);
  length_ += count;
  buffer_[length_] = 0;
}

void KvString::cpy(const char* text) {
  if (text == nullptr) return;
  size_t need = strlen(text) + 1;
  if (buffer_ == nullptr || capacity_ < need) {
    size_t grown = need > kMinimumCapacity ? need : kMinimumCapacity;
    char* bigger = static_cast<char*>(realloc(buffer_, grown));
    if (bigger == nullptr) {
      KVLOG(0, "%s:%d\t Not enough Memory.", __FILE__, __LINE__);
      return;
    }
    buffer_ = bigger;
    capacity_ = grown;
  }
  memcpy(buffer_, text, need);
  length_ = need - 1;
}

void KvString::cat(const char* text, char sep) {
  if (text == nullptr || text[0] == 0) return;
  size_t n = strlen(text);
  // Two bytes on top of the text: the separator and the terminator.
  if (!Reserve(n + 2)) return;
  Append(text, n);
  if (sep != 0) Append(&sep, 1);
}

// Appends the first name as "name@domain", or the name alone if there is no domain. The whole
// length is reserved in advance, so a lack of memory adds nothing rather than half an address.
void KvString::catDN(const KvNABdn* dn, char sep) {
  if (dn == nullptr || dn->nameCount < 1 || dn->names[0] == nullptr) return;
  size_t nameLength = static_cast<size_t>(dn->nameLens[0]);
  const char* domain = dn->domainAsWritten;
  size_t domainLength = (domain != nullptr) ? strlen(domain) : 0;
  if (!Reserve(nameLength + (domainLength ? domainLength + 1 : 0) + 2)) return;
  Append(dn->names[0], nameLength);
  if (domainLength > 0) {
    Append("@", 1);
    Append(domain, domainLength);
  }
  if (sep != 0) Append(&sep, 1);
}

void KvString::catDN2(const KvNABdn* dn, char sep) {
  if (dn == nullptr || dn->nameCount < 1 || dn->names[0] == nullptr) return;
  size_t nameLength = static_cast<size_t>(dn->nameLens[0]);
  if (!Reserve(nameLength + 2)) return;
  Append(dn->names[0], nameLength);
  if (sep != 0) Append(&sep, 1);
}

// Removes the last byte, whatever it is: after cat("a", ',') and cat("b", ',') the text "a,b,"
// becomes "a,b". An empty string stays as it is.
void KvString::done() {
  if (length_ > 0) buffer_[--length_] = 0;
}

// Keeps the buffer and its capacity for the next text.
void KvString::reset() {
  length_ = 0;
  if (buffer_ != nullptr) buffer_[0] = 0;
}

KvStringToken::KvStringToken(const char* text, const char* delimiters)
    : text_(nullptr), delimiters_(nullptr), tokens_(nullptr), lengths_(nullptr), count_(0), capacity_(0) {
  // Without text or delimiters the object stays empty, with a count of 0.
  if (text == nullptr || delimiters == nullptr || text[0] == 0 || delimiters[0] == 0) return;
  text_ = strdup(text);
  delimiters_ = strdup(delimiters);
  if (text_ == nullptr || delimiters_ == nullptr) {
    KVLOG(0, "%s:%d\t Not enough Memory.", __FILE__, __LINE__);
    return;
  }
  // The search set: the first 15 delimiters and the double quote.
  char set[kMaxDelimiters + 2];
  size_t n = strnlen(delimiters_, kMaxDelimiters);
  memcpy(set, delimiters_, n);
  // The quote is part of the search set so that the loop stops at the start of quoted text and can
  // jump over it.
  set[n] = '"';
  set[n + 1] = 0;

  NLS_PINFO cls = OSGetLMBCSCLS();
  char* end = text_ + strlen(text_);
  char* tokenStart = text_;
  char* position = text_;
  while (position < end) {
    const BYTE* hit = reinterpret_cast<const BYTE*>(position);
    WORD remaining = static_cast<WORD>((end - position) > 0xFFFF ? 0xFFFF : (end - position));
    if (NLS_find(&hit, remaining, reinterpret_cast<const BYTE*>(set), 1, cls) != NLS_SUCCESS) break;
    char* found = const_cast<char*>(reinterpret_cast<const char*>(hit));
    if (*found == '"') {
      // Quoted text (quotes included) is never split.
      const BYTE* closing = reinterpret_cast<const BYTE*>(found + 1);
      WORD rest = static_cast<WORD>((end - found - 1) > 0xFFFF ? 0xFFFF : (end - found - 1));
      const BYTE quote[2] = {'"', 0};
      // A quote that is not closed ends the splitting; everything from tokenStart on becomes the
      // last token.
      if (rest == 0 || NLS_find(&closing, rest, quote, 1, cls) != NLS_SUCCESS) break;
      // Only the search position moves on, not tokenStart, so the quotes stay in the token:
      // "a,b",c split at commas gives "a,b" with its quotes, and c.
      position = const_cast<char*>(reinterpret_cast<const char*>(closing)) + 1;
      continue;
    }
    *found = 0;
    // Empty pieces between delimiters are left out: a,,b gives two tokens. Blanks after a
    // delimiter are skipped below.
    if (found > tokenStart && !Record(tokenStart, static_cast<size_t>(found - tokenStart))) return;
    position = found + 1;
    while (*position == ' ') ++position;
    tokenStart = position;
  }
  // The rest is recorded even if it is empty, so the text "a," gives the tokens "a" and "".
  Record(tokenStart, strlen(tokenStart));
}

bool KvStringToken::Record(char* token, size_t length) {
  // Room grows from 16 to 32, 64 and so on. capacity_ changes only once both arrays have grown, so
  // if the second realloc fails the old capacity still holds for both.
  if (count_ == capacity_) {
    int grown = capacity_ == 0 ? kFirstTokenRoom : capacity_ * 2;
    char** moreTokens = static_cast<char**>(realloc(tokens_, grown * sizeof(char*)));
    if (moreTokens == nullptr) {
      KVLOG(0, "%s:%d\t Not enough Memory.", __FILE__, __LINE__);
      return false;
    }
    tokens_ = moreTokens;
    size_t* moreLengths = static_cast<size_t*>(realloc(lengths_, grown * sizeof(size_t)));
    if (moreLengths == nullptr) {
      KVLOG(0, "%s:%d\t Not enough Memory.", __FILE__, __LINE__);
      return false;
    }
    lengths_ = moreLengths;
    capacity_ = grown;
  }
  tokens_[count_] = token;
  lengths_[count_] = length;
  ++count_;
  return true;
}

KvStringToken::~KvStringToken() {
  free(text_);
  free(delimiters_);
  free(tokens_);
  free(lengths_);
}

// The pointer leads into the private copy and is valid only as long as this object lives.
const char* KvStringToken::getToken(int i) const {
  if (i < 0 || i >= count_) return nullptr;
  return tokens_[i];
}

void KvStringToken::getToken(int i, char* buf, size_t size) const {
  if (i < 0 || i >= count_ || buf == nullptr) return;
  // Copies the token with its terminator or, if that does not fit, nothing at all; buf then keeps
  // its old content, so the caller should prepare it.
  if (lengths_[i] < size) memcpy(buf, tokens_[i], lengths_[i] + 1);
}

int KvStringToken::getTokenSize(int i) const {
  // -1 marks a bad index, since 0 is the size of an empty token.
  if (i < 0 || i >= count_) return -1;
  return static_cast<int>(lengths_[i]);
}

char* KvStringTrim(char* text) {
  if (text == nullptr) return nullptr;
  char* start = text;
  while (*start && isspace(static_cast<unsigned char>(*start))) ++start;
  size_t n = strlen(start);
  while (n > 0 && isspace(static_cast<unsigned char>(start[n - 1]))) --n;
  // The text moves to the front of its own buffer, so the caller's pointer stays the one to use
  // and to free. The ranges can overlap, hence memmove.
  memmove(text, start, n);
  text[n] = 0;
  return text;
}

namespace {
// toupper in the C locale the tasks run in (LC_CTYPE is never set), inline:
// the comparison calls it for every byte that differs.
inline unsigned char AsciiUpper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// The first byte at or after text (before end) that the literal pattern
// byte matches: either case of an ASCII letter, else that byte alone.
const unsigned char* NextCandidate(const unsigned char* text, const unsigned char* end, unsigned char literal) {
  const unsigned char lower = static_cast<unsigned char>(literal | 0x20);
  // Only letters land between 'a' and 'z' once the bit is set: '[' becomes '{' and '@' becomes
  // '`', both outside, so they are searched as they are.
  if (lower < 'a' || lower > 'z') {
    const void* hit = memchr(text, literal, static_cast<size_t>(end - text));
    return hit ? static_cast<const unsigned char*>(hit) : end;
  }
  // Setting bit 0x20 turns only the letter's two cases into `lower`.
  const __m128i want = _mm_set1_epi8(static_cast<char>(lower));
  const __m128i fold = _mm_set1_epi8(0x20);
  // Loads whole blocks of 16 only while that many bytes are left, so nothing beyond end is read;
  // the loop below handles the remainder.
  for (; end - text >= 16; text += 16) {
    __m128i block = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), fold);
    int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(block, want));
    // Each mask bit stands for one byte of the block, so the lowest set bit is the first match.
    if (hits != 0) return text + __builtin_ctz(static_cast<unsigned>(hits));
  }
  for (; text < end; ++text)
    if ((*text | 0x20) == lower) return text;
  return end;
}
}  // namespace

// Iterative: when the rest fails, only the last '*' takes one more byte, so
// no name can make the comparison recurse or go beyond text times pattern.
// A '*' followed by a plain byte goes straight to the next text byte that
// byte matches: every position before it fails on that byte at once.
int wildcardComp(const char* pattern, const char* text) {
  if (pattern == nullptr || text == nullptr) return 1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* starPattern = nullptr;
  const unsigned char* starText = nullptr;
  const unsigned char* end = nullptr;  // found at the first '*'
  bool plainAfterStar = false;
  while (*t != 0) {
    if (*p == '*') {
      while (*p == '*') ++p;
      // A star at the end of the pattern takes whatever text is left.
      if (*p == 0) return 0;
      starPattern = p;
      plainAfterStar = *p != '?';
      if (plainAfterStar) {
        if (end == nullptr) end = t + strlen(reinterpret_cast<const char*>(t));
        t = NextCandidate(t, end, *p);
      }
      starText = t;
    } else if (*p != 0 && (*p == *t || *p == '?' || AsciiUpper(*p) == AsciiUpper(*t))) {
      ++p;
      ++t;
    } else if (starPattern != nullptr) {
      // Back to just after the last star, which takes one more byte. With "*ab" and "aab", the b
      // fails against the second a, starText moves from 0 to 1, and from there "ab" matches to the
      // end.
      p = starPattern;
      ++starText;
      if (plainAfterStar) starText = NextCandidate(starText, end, *p);
      t = starText;
    } else {
      return 1;
    }
  }
  while (*p == '*') ++p;
  // The text is used up, so only stars may remain in the pattern: "ab*" matches "ab", while "ab?"
  // does not.
  return *p == 0 ? 0 : 1;
}

// Both sides are put in upper case by the LMBCS translation first, so letters outside ASCII
// compare without regard to case too.
int wildcardLmbcsCaseComp(const char* pattern, const char* text) {
  if (pattern == nullptr || text == nullptr) return 1;
  char upperPattern[1024];
  char upperText[1024];
  WORD n = OSTranslate(OS_TRANSLATE_UPPER, pattern, static_cast<WORD>(strnlen(pattern, 0xFFFF)), upperPattern,
                       sizeof(upperPattern));
  upperPattern[n < sizeof(upperPattern) ? n : sizeof(upperPattern) - 1] = 0;
  n = OSTranslate(OS_TRANSLATE_UPPER, text, static_cast<WORD>(strnlen(text, 0xFFFF)), upperText, sizeof(upperText));
  upperText[n < sizeof(upperText) ? n : sizeof(upperText) - 1] = 0;
  return wildcardComp(upperPattern, upperText);
}

std::string StringReplace(const std::string& text, const std::string& find, const std::string& replacement) {
  // An empty search text would match everywhere without moving the position on, so the loop would
  // not end.
  if (find.empty()) return text;
  std::string result;
  size_t position = 0;
  while (position < text.size()) {
    if (text.size() - position >= find.size() && strncasecmp(text.c_str() + position, find.c_str(), find.size()) == 0) {
      // The replacement goes to the result and is not searched again, so replacing "a" with "aa"
      // comes to an end.
      result += replacement;
      position += find.size();
    } else {
      result += text[position++];
    }
  }
  return result;
}

void StringToVector(const std::string& text, const std::string& delimiters, std::vector<std::string>& vector) {
  vector.clear();
  // Delimiters at the start are skipped, but two in a row further on give an empty entry: ",a,,b,"
  // split at commas gives "a", "" and "b", with nothing after the last comma.
  size_t position = text.find_first_not_of(delimiters);
  if (position == std::string::npos) return;
  while (position < text.size()) {
    size_t next = text.find_first_of(delimiters, position);
    if (next == std::string::npos) {
      vector.push_back(text.substr(position));
      break;
    }
    vector.push_back(text.substr(position, next - position));
    position = next + 1;
  }
}
