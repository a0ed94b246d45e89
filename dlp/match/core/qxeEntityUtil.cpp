// Character classes, byte predicates, text normalization and entity template
// preparation of the matching core (see qxeEntityMatch.h).
//
// Normalization for pattern matching walks the text by class: ordinary bytes
// are copied, a run of separators becomes one space (only after a copied
// character), a two- or three-byte UTF-8 sequence is copied whole, and every
// other byte is dropped (stray continuation bytes, truncated sequences,
// invalid bytes, four-byte and longer sequences). Overlong two- and
// three-byte forms and UTF-16 surrogates are dropped too: PCRE in UTF-8 mode
// refuses a subject holding them, which would hide every value of that
// window. A trailing space is removed.
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "qxe/qxeEntityMatch.h"
#include "qxe/qxeLog.h"
#include "qxePatternPrefilter.h"

namespace {

uint16_t* UTF8CharType = nullptr;  // 256 classes, or none (single-byte mode)

void fillCharTypeTable(uint16_t* table, int mode) {
  for (int b = 0; b < 256; ++b) table[b] = calcUTF8CharType(static_cast<unsigned char>(b));
  if (mode != 1)
    for (int b = 0; b <= 0x20; ++b) table[b] = QXE_CC_ORDINARY;  // strict: controls and space kept
}

inline uint16_t classOf(unsigned char byte) { return UTF8CharType ? UTF8CharType[byte] : uint16_t(QXE_CC_ORDINARY); }

// Length of the valid two- or three-byte sequence at text[i] (0 when none).
int validSequenceLength(const unsigned char* text, int i, int len) {
  const uint16_t cls = classOf(text[i]);
  if (cls == 2) {
    if (i + 1 >= len || classOf(text[i + 1]) != QXE_CC_CONTINUATION) return 0;
    return text[i] >= 0xC2 ? 2 : 0;  // C0 and C1 lead only overlong forms
  }
  if (cls == 3) {
    if (i + 2 >= len || classOf(text[i + 1]) != QXE_CC_CONTINUATION || classOf(text[i + 2]) != QXE_CC_CONTINUATION)
      return 0;
    if (text[i] == 0xE0 && text[i + 1] < 0xA0) return 0;   // overlong
    if (text[i] == 0xED && text[i + 1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  return 0;
}

// How many of the 16 bytes at text come out of normalization unchanged
// right after a copied character, in normal mode: 16 when all are printable
// ASCII or single spaces between printable bytes, 15 when only the last is a
// space (it waits for the byte after it), 0 otherwise. Taking the 15 keeps
// normalized text, where a block ends on a space about every eighth time, on
// this path without a branch the predictor cannot learn.
inline int plainBlock(const unsigned char* text) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const __m128i printable =
      _mm_and_si128(_mm_cmpgt_epi8(block, _mm_set1_epi8(0x20)), _mm_cmplt_epi8(block, _mm_set1_epi8(0x7F)));
  const __m128i space = _mm_cmpeq_epi8(block, _mm_set1_epi8(' '));
  if (_mm_movemask_epi8(_mm_or_si128(printable, space)) != 0xFFFF) return 0;
  const unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(space));
  if ((spaces & (spaces << 1)) != 0) return 0;
  return 16 - static_cast<int>(spaces >> 15);
}

int normalizeWithMap(char* buffer, int* length, QxeCharInfo* map) {
  if (buffer == nullptr || length == nullptr) return -3;
  unsigned char* text = reinterpret_cast<unsigned char*>(buffer);
  const int len = *length;
  int out = 0;
  bool pendingSpace = false;
  const bool plainBlocks = map == nullptr && UTF8CharType != nullptr && UTF8CharType[' '] == QXE_CC_SEPARATOR;
  for (int i = 0; i < len;) {
    // The last copied byte is never a space, so a plain block after it is
    // copied as it stands.
    if (plainBlocks && out > 0 && !pendingSpace && len - i >= 16) {
      const int plain = plainBlock(text + i);
      if (plain != 0) {
        if (out != i) memmove(text + out, text + i, static_cast<size_t>(plain));
        out += plain;
        i += plain;
        continue;
      }
    }
    const uint16_t cls = classOf(text[i]);
    if (cls == QXE_CC_SEPARATOR) {
      if (out > 0) pendingSpace = true;
      ++i;
      continue;
    }
    int take = 0;
    if (cls == QXE_CC_ORDINARY)
      take = 1;
    else
      take = validSequenceLength(text, i, len);
    if (take == 0) {
      ++i;  // dropped byte
      continue;
    }
    if (pendingSpace) {
      if (map) map[out] = QxeCharInfo{static_cast<uint32_t>(out), 1};
      text[out++] = ' ';
      pendingSpace = false;
    }
    for (int k = 0; k < take; ++k) {
      if (map) map[out + k] = QxeCharInfo{static_cast<uint32_t>(out), static_cast<uint32_t>(take)};
      text[out + k] = text[i + k];
    }
    out += take;
    i += take;
  }
  *length = out;
  return 0;
}

}  // namespace

uint16_t calcUTF8CharType(unsigned char byte) {
  if (byte < 0x80) return (byte >= 0x21 && byte <= 0x7E) ? QXE_CC_ORDINARY : QXE_CC_SEPARATOR;
  if (byte <= 0xBF) return QXE_CC_CONTINUATION;
  if (byte <= 0xDF) return 2;
  if (byte <= 0xEF) return 3;
  if (byte <= 0xF7) return 4;
  if (byte <= 0xFB) return 5;
  if (byte <= 0xFD) return 6;
  return QXE_CC_INVALID;
}

int startUTF8EntityMatcherWithOptions(int mode) {
  if (UTF8CharType != nullptr) return 0;
  return setUTF8EntityMatcherWithOptions(mode);
}

int startUTF8EntityMatcher() { return startUTF8EntityMatcherWithOptions(1); }

int setUTF8EntityMatcherWithOptions(int mode) {
  if (UTF8CharType == nullptr) {
    UTF8CharType = static_cast<uint16_t*>(malloc(256 * sizeof(uint16_t)));
    if (UTF8CharType == nullptr) {
      QXE_LOG_ERROR("null", "no mem for UTF8CharType");
      return -4;
    }
  }
  fillCharTypeTable(UTF8CharType, mode);
  return 0;
}

int shutdownUTF8EntityMatcher() {
  free(UTF8CharType);
  UTF8CharType = nullptr;
  return 0;
}

int isUTF8Supported() { return UTF8CharType != nullptr ? 1 : 0; }
uint16_t getUTF8CharType(unsigned char byte) { return UTF8CharType ? UTF8CharType[byte] : 0; }

bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isNumber(unsigned char c) { return c >= '0' && c <= '9'; }
bool isSpecialChar(unsigned char c) { return c == '\'' || c == '-' || c == '_'; }
bool isUsefulChar(unsigned char c) { return isLetter(c) || isNumber(c); }
bool isASCIIChar(unsigned char c) { return c < 0x80; }
bool isPrintableChar(unsigned char c) { return c >= 0x21 && c <= 0x7E; }
bool isNonLeadingUTF8Char(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

int normalizeUTF8Text4PatternMatch(char* text, int* len) {
  const int result = normalizeWithMap(text, len, nullptr);
  if (result == 0 && *len > 0 && text[*len - 1] == ' ') --*len;
  return result;
}

int normalizeUTF8Text4PatternMatch2(char* text, int* len, QxeCharInfo* map) {
  if (map == nullptr) {
    QXE_LOG_ERROR("null", "no mem for info");
    return -4;
  }
  const int result = normalizeWithMap(text, len, map);
  if (result == 0 && *len > 0 && text[*len - 1] == ' ') --*len;
  return result;
}

int normalizeAsciiText4PatternMatch(char* text, int* len) {
  if (text == nullptr || len == nullptr) return -3;
  int out = 0;
  bool pendingSpace = false;
  for (int i = 0; i < *len; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!isPrintableChar(c)) {
      if (out > 0) pendingSpace = true;
      continue;
    }
    if (pendingSpace) {
      text[out++] = ' ';
      pendingSpace = false;
    }
    text[out++] = static_cast<char>(c);
  }
  *len = out;
  return 0;
}

int normalizeUTF8Text(char* text, int* len) {
  if (text == nullptr || len == nullptr) return -3;
  return UTF8CharType ? normalizeUTF8Text4PatternMatch(text, len) : normalizeAsciiText4PatternMatch(text, len);
}

namespace {

void normalizeEntityDef(EntityDef& entity) {
  for (int side = 0; side < 2; ++side) {
    char(*phrases)[32] = side == 0 ? entity.leftContext : entity.rightContext;
    const int count = side == 0 ? entity.leftContextCount : entity.rightContextCount;
    for (int i = 0; i < count && i < 10; ++i) {
      phrases[i][31] = '\0';
      int length = static_cast<int>(strlen(phrases[i]));
      normalizeAsciiText4PatternMatch(phrases[i], &length);
      phrases[i][length] = '\0';
    }
  }
}

void fillEntityTypeInfo(EntityDef& entity) {
  if (entity.patternType < 2 || entity.patternType > 4) return;
  memset(entity.asciiSet, 0, sizeof entity.asciiSet);
  const unsigned char* set = reinterpret_cast<const unsigned char*>(entity.charset);
  const int length = static_cast<int>(strnlen(entity.charset, sizeof entity.charset));
  if (!UTF8CharType) {
    for (int i = 0; i < length; ++i)
      if (set[i] < 0x80) entity.asciiSet[set[i]] = 1;
    return;
  }
  memset(entity.lead2Set, 0, sizeof entity.lead2Set);
  memset(entity.second2Set, 0, sizeof entity.second2Set);
  memset(entity.lead3Set, 0, sizeof entity.lead3Set);
  memset(entity.second3Set, 0, sizeof entity.second3Set);
  memset(entity.third3Set, 0, sizeof entity.third3Set);
  for (int i = 0; i < length;) {
    const uint16_t cls = UTF8CharType[set[i]];
    if (cls == QXE_CC_ORDINARY || cls == QXE_CC_SEPARATOR) {
      entity.asciiSet[set[i]] = 1;
      i += 1;
    } else if (cls == 2 && i + 1 < length && UTF8CharType[set[i + 1]] == QXE_CC_CONTINUATION) {
      entity.lead2Set[set[i]] = entity.second2Set[set[i + 1]] = 1;
      i += 2;
    } else if (cls == 3 && i + 2 < length && UTF8CharType[set[i + 1]] == QXE_CC_CONTINUATION &&
               UTF8CharType[set[i + 2]] == QXE_CC_CONTINUATION) {
      entity.lead3Set[set[i]] = entity.second3Set[set[i + 1]] = entity.third3Set[set[i + 2]] = 1;
      i += 3;
    } else {
      i += 1;
    }
  }
}

void checkPaddingsRequired(EntityDef& entity) {
  const size_t length = strnlen(entity.pattern, sizeof entity.pattern);
  entity.leftPad = (length > 0 && (entity.pattern[0] == '^' || entity.pattern[0] == '(')) ? 0 : 1;
  entity.rightPad = (length > 0 && (entity.pattern[length - 1] == '$' || entity.pattern[length - 1] == ')')) ? 0 : 1;
}

}  // namespace

int getRegExTemplate(EntityDef* entities, int count, QxeRegex** out) {
  if (entities == nullptr || out == nullptr || count <= 0) return -3;
  QxeRegex* templates = static_cast<QxeRegex*>(calloc(static_cast<size_t>(count), sizeof(QxeRegex)));
  if (templates == nullptr) {
    QXE_LOG_ERROR("null", "no mem for qfluxRegex");
    return -4;
  }
  for (int i = 0; i < count; ++i) {
    EntityDef& entity = entities[i];
    normalizeEntityDef(entity);
    fillEntityTypeInfo(entity);
    checkPaddingsRequired(entity);
    if (memchr(entity.pattern, '\0', sizeof entity.pattern) == nullptr) {
      QXE_LOG_ERROR("null", "pattern of entity %llu too long", static_cast<unsigned long long>(entity.id));
      freeRegExTemplate(templates, i);
      return -1;
    }
    int options = 0;
    if (UTF8CharType) options |= PCRE_UTF8;
    if (entity.caseSensitive == 0) options |= PCRE_CASELESS;
    const char* message = nullptr;
    int offset = 0;
    templates[i].code = pcre_compile(entity.pattern, options, &message, &offset, nullptr);
    if (templates[i].code == nullptr) {
      QXE_LOG_ERROR("null", "PCRE compilation failed at offset %d: %s", offset, message ? message : "");
      freeRegExTemplate(templates, i);
      return -1;
    }
    // JIT where PCRE offers it; the limits hold for both paths.
    const char* studyError = nullptr;
    pcre_extra* extra = pcre_study(templates[i].code, PCRE_STUDY_JIT_COMPILE, &studyError);
    if (extra == nullptr) {
      extra = static_cast<pcre_extra*>(pcre_malloc(sizeof(pcre_extra)));
      if (extra) memset(extra, 0, sizeof(pcre_extra));
    }
    if (extra == nullptr) {
      QXE_LOG_ERROR("null", "no mem for qfluxRegex");
      pcre_free(templates[i].code);
      freeRegExTemplate(templates, i);
      return -4;
    }
    extra->flags |= PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra->match_limit = kQxeMatchLimit;
    extra->match_limit_recursion = kQxeMatchLimitRecursion;
    templates[i].extra = extra;
    templates[i].facts = new (std::nothrow) QxePatternFacts(qxeStudyPatternFacts(entity.pattern, templates[i]));
  }
  *out = templates;
  return 0;
}

int freeRegExTemplate(QxeRegex* templates, int count) {
  if (templates == nullptr) return -3;
  for (int i = 0; i < count; ++i) {
    if (templates[i].extra) pcre_free_study(templates[i].extra);
    if (templates[i].code) pcre_free(templates[i].code);
    delete templates[i].facts;
  }
  free(templates);
  return 0;
}

int qxeRunPattern(const QxeRegex& regex, const char* subject, int length, int* ovector, int ovectorSize,
                  int startOffset, int options) {
  int rc = pcre_exec(regex.code, regex.extra, subject, length, startOffset, options, ovector, ovectorSize);
  if (rc == PCRE_ERROR_JIT_STACKLIMIT && regex.extra) {
    // The JIT stack is small; the interpreter under the same limits decides.
    pcre_extra interpreted = *regex.extra;
    interpreted.flags &= ~static_cast<unsigned long>(PCRE_EXTRA_EXECUTABLE_JIT);
    rc = pcre_exec(regex.code, &interpreted, subject, length, startOffset, options, ovector, ovectorSize);
  }
  if (rc == PCRE_ERROR_MATCHLIMIT || rc == PCRE_ERROR_RECURSIONLIMIT || rc == PCRE_ERROR_JIT_STACKLIMIT) {
    QXE_LOG_INFO("null", "pattern run ended by its limit (%d)", rc);
    return PCRE_ERROR_NOMATCH;
  }
  return rc;
}
