// qxeEntityMatch.h - entity templates, text normalization and entity stream
// matching of the DLP matching core.
//
// An entity is a PCRE pattern whose first capture group is the value, a
// validator, a set of characters a value may hold and a few length
// parameters. The parameters let a pre-scan skip text that cannot hold a
// value, so the pattern runs only on short windows around likely candidates:
//   patternType 2  run scan     a run of member characters of minLen..maxLen
//   patternType 3  suffix scan  the end of such a run, probed suffixLen apart
//   patternType 4  radius scan  windows around an anchor character
//   otherwise      window scan  the pattern on overlapping 1024-byte windows
//
// The process-wide character class table selects multi-byte (UTF-8) mode; it
// exists from startUTF8EntityMatcherWithOptions to shutdownUTF8EntityMatcher
// and is written only then, under the engine's exclusive lock. Without it the
// core works byte by byte.
//
// Every pattern run is bounded: PCRE's match limit (and, with JIT, its own
// stack limit) ends a catastrophic backtrack, which then counts as no
// candidate in that window, so an administrator's pattern cannot hang a scan.
#ifndef QXE_QXEENTITYMATCH_H
#define QXE_QXEENTITYMATCH_H

#include <pcre.h>

#include <cstdint>

struct EntityDef {
  uint64_t id;
  char name[64];
  char pattern[1024];  // NUL-terminated; group 1 captures the value
  uint32_t validatorId;
  uint32_t patternType;
  char charset[64];  // UTF-8 characters a value may hold (types 2-4)
  uint16_t minLen;
  uint16_t maxLen;
  uint16_t suffixLen;
  uint16_t maxLeftRadius;
  uint16_t maxRightRadius;
  uint16_t minLeftRadius;
  uint8_t asciiSet[256];
  uint8_t lead2Set[256], second2Set[256];
  uint8_t lead3Set[256], second3Set[256], third3Set[256];
  char leftContext[10][32];
  int32_t leftContextCount;
  char rightContext[10][32];
  int32_t rightContextCount;
  uint32_t caseSensitive;
  uint32_t leftPad;   // 1: the entity sees a space before the text
  uint32_t rightPad;  // 1: the entity sees a space behind the text
};

struct QxePatternFacts;

// One compiled entity pattern with its study data (JIT code and limits) and
// what the scans' window test knows of it (owned; none when it could not be
// made).
struct QxeRegex {
  pcre* code;
  pcre_extra* extra;
  QxePatternFacts* facts;
};

struct EntityRecord {
  uint64_t id;
  int32_t pos;  // offset of the value in the normalized text
  int32_t len;
  char value[92];  // at most 90 bytes, NUL-terminated
  int32_t contextHits;
  uint32_t entityIndex;
  int32_t* positions;  // every offset of this value (owned)
  int32_t positionCount;
  int32_t positionCapacity;
};

// Character map entry of the prepared text in multi-byte mode.
struct QxeCharInfo {
  uint32_t start;  // offset of the character holding the byte
  uint32_t len;    // that character's length (1 to 3)
};

enum QxeCharClass { QXE_CC_ORDINARY = 0, QXE_CC_SEPARATOR = 1, QXE_CC_CONTINUATION = 7, QXE_CC_INVALID = 8 };

// Limits of one pattern run.
const unsigned long kQxeMatchLimit = 200000;
const unsigned long kQxeMatchLimitRecursion = 20000;

int startUTF8EntityMatcherWithOptions(int mode);  // 1 normal, else strict
int startUTF8EntityMatcher();
int setUTF8EntityMatcherWithOptions(int mode);
int shutdownUTF8EntityMatcher();
int isUTF8Supported();
uint16_t getUTF8CharType(unsigned char byte);
uint16_t calcUTF8CharType(unsigned char byte);

bool isLetter(unsigned char c);
bool isNumber(unsigned char c);
bool isSpecialChar(unsigned char c);
bool isUsefulChar(unsigned char c);
bool isASCIIChar(unsigned char c);
bool isPrintableChar(unsigned char c);
bool isNonLeadingUTF8Char(unsigned char c);

// Normalizes text in place for pattern matching; updates *len; 0.
int normalizeUTF8Text(char* text, int* len);
int normalizeUTF8Text4PatternMatch(char* text, int* len);
// The same, also filling map (one entry per output byte; caller-sized to the
// input length).
int normalizeUTF8Text4PatternMatch2(char* text, int* len, QxeCharInfo* map);
int normalizeAsciiText4PatternMatch(char* text, int* len);

// Prepares the records and compiles every pattern: 0 with the array in *out,
// -1 a pattern does not compile or is too long, -3 missing argument, -4 no memory.
int getRegExTemplate(EntityDef* entities, int count, QxeRegex** out);
int freeRegExTemplate(QxeRegex* templates, int count);
// Runs one compiled pattern on subject[0, length) within the run limits:
// PCRE's result (capture pairs in ovector), or PCRE_ERROR_NOMATCH when a
// limit ended the run. Match attempts begin at startOffset; options are
// pcre_exec's (PCRE_NO_UTF8_CHECK for a subject known to be valid).
int qxeRunPattern(const QxeRegex& regex, const char* subject, int length, int* ovector, int ovectorSize,
                  int startOffset = 0, int options = 0);

// Finds every value of every entity (see the file comment); counts[i] is the
// number of distinct values of entity i, records one per distinct value and
// entity with all its positions. 0, -1 a scan failed, -4 no memory.
int matchPatternByStream(const char* text, int len, const EntityDef* entities, int count, const QxeRegex* templates,
                         int** counts, EntityRecord** records, int* total);
// The same; prefilter false runs the pattern on every window the scans pick,
// without the cheap test in front of it (the reference for that test).
int matchPatternByStreamFiltered(const char* text, int len, const EntityDef* entities, int count,
                                 const QxeRegex* templates, int** counts, EntityRecord** records, int* total,
                                 bool prefilter);
int freeEntityRecord(EntityRecord* records, int total);
int compare_entityrecord3(const void* a, const void* b);

#endif  // QXE_QXEENTITYMATCH_H
