// The person-name dictionary and the person-name validator.
//
// Names live NUL-terminated, one after the other, in a 1 MiB pool; a
// first-name table of 5237 buckets and a last-name table of 99989 buckets
// (prime sizes) chain pool offsets. The hash is h = h * 33 + c from 5381 over
// the name with A-Z taken as a-z. Look-ups are case-insensitive. Names that
// do not fit into the pool are left out (and logged once): the dictionary
// keeps what fitted. Without a dictionary no value is a person name.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "qxe/qxeEntityValidation.h"
#include "qxe/qxeLog.h"

namespace {

// Decides whether a piece of text is a person's name by looking up its outer words, and sometimes
// a middle one, in a dictionary read from a file. The dictionary is built completely before it is
// published through one global pointer, which the look-ups test first. That pointer has no lock,
// so loading and unloading must not run at the same time as validation.
const size_t kPoolSize = 1024 * 1024;
const uint32_t kFirstBuckets = 5237;
const uint32_t kLastBuckets = 99989;
// Marks an empty bucket and the end of a chain. It cannot be a real node number, because each name
// uses at least one pool byte and the pool holds 1048576.
const uint32_t kNone = 0xFFFFFFFFu;

class AmericanNameDict {
 public:
  AmericanNameDict() : first(kFirstBuckets, kNone), last(kLastBuckets, kNone) { pool.reserve(kPoolSize); }

  // Folding must agree with qfluxCmpName, or names that compare equal would land in different
  // buckets. "Al" and "AL" both reach 5863218, which is bucket 3015 of 5237. The byte is unsigned
  // so that values above 127 do not turn negative.
  static uint64_t hash(const char* name, uint32_t buckets) {
    if (name[0] == '\0') return 0;
    uint64_t h = 5381;
    for (const char* c = name; *c; ++c) {
      unsigned char byte = static_cast<unsigned char>(*c);
      if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte + 32);
      h = h * 33 + byte;
    }
    return h % buckets;
  }

  // False when the pool is full.
  bool add(const std::string& name, bool isFirst) {
    // The extra 1 is the terminator, which contains relies on when it compares names inside the
    // pool.
    if (pool.size() + name.size() + 1 > kPoolSize) return false;
    const uint32_t offset = static_cast<uint32_t>(pool.size());
    pool.insert(pool.end(), name.begin(), name.end());
    pool.push_back('\0');
    std::vector<uint32_t>& table = isFirst ? first : last;
    const uint64_t bucket = hash(name.c_str(), static_cast<uint32_t>(table.size()));
    // The new node goes to the head of its chain. next and nodeOffset grow together, so one node
    // number indexes both. A repeated name is stored again, which costs space but does not change
    // a look-up.
    next.push_back(table[bucket]);
    nodeOffset.push_back(offset);
    table[bucket] = static_cast<uint32_t>(nodeOffset.size() - 1);
    return true;
  }

  bool contains(const char* name, bool isFirst) const {
    const std::vector<uint32_t>& table = isFirst ? first : last;
    for (uint32_t node = table[hash(name, static_cast<uint32_t>(table.size()))]; node != kNone; node = next[node])
      if (qfluxCmpName(&pool[nodeOffset[node]], name) == 0) return true;
    return false;
  }

 private:
  std::vector<char> pool;
  std::vector<uint32_t> first, last;       // bucket -> first node
  std::vector<uint32_t> next, nodeOffset;  // node -> next node, name offset
};

AmericanNameDict* pAmnameHandle = nullptr;

bool readCount(FILE* file, const char* format, unsigned& count) {
  char line[256];
  return fgets(line, sizeof line, file) && sscanf(line, format, &count) == 1;
}

// A half-open run of letters; start stays -1 when none was found.
struct Word {
  int start = -1;
  int end = -1;  // one past the last letter
  int length() const { return end - start; }
};

// Accepts plain ASCII only, so the bytes of an accented UTF-8 letter end a word.
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

Word runFrom(const char* value, int from, int len) {
  Word word;
  int i = from;
  while (i < len && !isAsciiLetter(value[i])) ++i;
  if (i == len) return word;
  word.start = i;
  while (i < len && isAsciiLetter(value[i])) ++i;
  word.end = i;
  return word;
}

// Mirror of runFrom, working from the right. If the text holds a single word, both return that
// same word.
Word lastRun(const char* value, int len) {
  Word word;
  int i = len - 1;
  while (i >= 0 && !isAsciiLetter(value[i])) --i;
  if (i < 0) return word;
  word.end = i + 1;
  while (i >= 0 && isAsciiLetter(value[i])) --i;
  word.start = i + 1;
  return word;
}

// The word must have at most 15 letters to fit the buffer with its terminator; the validator
// checks this before each call.
bool lookUp(const char* value, const Word& word, bool isFirst) {
  char buffer[16];
  memcpy(buffer, value + word.start, static_cast<size_t>(word.length()));
  buffer[word.length()] = '\0';
  return isFirst ? isFirstAmericanName(buffer) : isLastAmericanName(buffer);
}

}  // namespace

int qfluxCmpName(const char* a, const char* b) { return strcasecmp(a, b); }

bool isFirstAmericanName(const char* name) { return pAmnameHandle && name && pAmnameHandle->contains(name, true); }
bool isLastAmericanName(const char* name) { return pAmnameHandle && name && pAmnameHandle->contains(name, false); }

// When a dictionary is already loaded, path is ignored and 0 is returned. A null path fails like a
// file that cannot be opened.
int initialAmericanNameValidation(const char* path) {
  if (pAmnameHandle != nullptr) {
    LogMsg(4, "Error [null] - (%s:%d):: #<%s>#AmericanNameValidation already initialized.",
           ::qfbasic::filename(__FILE__), __LINE__, __func__);
    return 0;
  }
  std::unique_ptr<AmericanNameDict> dict(new (std::nothrow) AmericanNameDict());
  if (!dict) {
    LogMsg(5, "Error [null] - (%s:%d):: #<%s>#failed to alloc memory for american name validation",
           ::qfbasic::filename(__FILE__), __LINE__, "hash_create");
    return -1;
  }
  FILE* file = path ? fopen(path, "r") : nullptr;
  if (file == nullptr) {
    LogMsg(5, "Error [null] - (%s:%d):: #<%s>#can not open american name file", ::qfbasic::filename(__FILE__), __LINE__,
           "hash_create");
    return -1;
  }
  bool poolFull = false;
  const char* const headers[2] = {"FIRST-NAME-TOTAL=%u", "LAST-NAME-TOTAL=%u"};
  for (int part = 0; part < 2; ++part) {
    unsigned count = 0;
    // First names must come before last names. A missing or malformed header ends the loading, but
    // what was read so far is kept and the call still succeeds.
    if (!readCount(file, headers[part], count)) break;
    char line[256];
    for (unsigned i = 0; i < count && fgets(line, sizeof line, file); ++i) {
      size_t length = strlen(line);
      // Removing the line feed first and the carriage return second handles both kinds of line
      // ending.
      if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
      if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
      // Once the pool is full the remaining lines are still read, so that the loop arrives at the
      // next header in the right place.
      if (!poolFull && !dict->add(line, part == 0)) {
        poolFull = true;
        QXE_LOG_ERROR("null", "american name pool full, later names left out");
      }
    }
  }
  fclose(file);
  pAmnameHandle = dict.release();
  return 0;
}

void UninitAmericanNameValidation() {
  delete pAmnameHandle;
  pAmnameHandle = nullptr;
}

// Accepts first name then last name, or the reverse order, and returns 1 or 0. Anything between
// the words that is not an ASCII letter acts as a separator.
int validateAmericanName(const char* value, int len) {
  if (value == nullptr || len < 2 || pAmnameHandle == nullptr) return 0;
  const Word first = runFrom(value, 0, len);
  const Word last = lastRun(value, len);
  if (first.start < 0 || last.start < 0) return 0;
  if (first.length() < 2 || first.length() > 15 || last.length() < 2 || last.length() > 15) return 0;
  // Rejects a single word, for which both searches returned the same run.
  if (first.end >= last.start) return 0;
  Word middle;
  // With single separators, a gap of 3 leaves room for just an initial: "Ann B Lee" has no middle
  // word, while "Ann Bo Lee" has a gap of 4 and takes "Bo".
  if (last.start - first.end > 3) {
    const Word candidate = runFrom(value, first.end, len);
    // When only punctuation lies between the names, the run found is the last word itself; its end
    // lies beyond last.start, so it is dropped.
    if (candidate.start >= 0 && candidate.end <= last.start) middle = candidate;
  }
  bool result;
  bool firstNameTest, lastNameTest;
  if (lookUp(value, first, true)) {
    firstNameTest = true;
    lastNameTest = lookUp(value, last, false);
    result = lastNameTest;
  } else {
    // The reverse order is tried only if the first word is not a first name. Here both words must
    // match, or the value is rejected before the middle word is considered.
    if (!lookUp(value, first, false)) return 0;
    lastNameTest = true;
    firstNameTest = lookUp(value, last, true);
    if (!firstNameTest) return 0;
    result = true;
  }
  // A middle word of 2 to 15 letters replaces the result. If the outer words match, it must itself
  // be a first or last name; if the last word is unknown, the middle one must be a last name. Thus
  // an unknown middle word rejects an otherwise good pair.
  if (middle.start >= 0 && middle.length() >= 2 && middle.length() <= 15 && firstNameTest)
    result = (lastNameTest && lookUp(value, middle, true)) || lookUp(value, middle, false);
  return result ? 1 : 0;
}
