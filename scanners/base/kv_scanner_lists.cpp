// kv_scanner_lists.cpp - file names against the administrator's name and
// extension lists, true file types through the virus-scan engine, and the
// small text helpers of the detection lines.
//
// Lists are LMBCS texts ",a,b*,c?d," - a comma before the first entry and
// after the last. An entry without wildcards is found by a substring search
// of ",name," over the whole list; an entry with "*" or "?" is compared on
// its own. Both sides are compared without regard to case: a sender chooses
// the case of an attachment name, so "evil.ExE" must meet an "EXE" entry
// exactly as "evil.exe" does.
#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvLMBCS.h"
#include "KvPartTypeCache.h"
#include "KvScanner.h"
#include "KvString.h"
#include "dynNOKSI.h"
#include "notes/nls.h"

namespace {

constexpr uint32_t kComLimit = 71680;

bool IsAscii(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

constexpr uint64_t kEveryByte = 0x0101010101010101ull;

// Upper-cases the ASCII text in place eight bytes at a time (toupper of the
// C locale the tasks run in); false, with the text left partly changed,
// when a byte is not ASCII.
bool UpperAsciiInPlace(char* text, size_t length) {
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    memcpy(&word, text + i, 8);
    if (word & (0x80 * kEveryByte)) return false;
    // Each byte below 0x80: adding never carries into the next byte.
    const uint64_t fromA = word + (0x80 - 'a') * kEveryByte;      // top bit: >= 'a'
    const uint64_t pastZ = word + (0x80 - 'z' - 1) * kEveryByte;  // top bit: > 'z'
    word ^= ((fromA & ~pastZ) & (0x80 * kEveryByte)) >> 2;        // 0x20 off lower-case letters
    memcpy(text + i, &word, 8);
  }
  for (; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) return false;
    if (c >= 'a' && c <= 'z') text[i] = static_cast<char>(c - ('a' - 'A'));
  }
  return true;
}

// Upper-cased LMBCS copy (every character with a simple upper-case form).
// ASCII texts - nearly every list and file name - are done in place.
std::string Upper(const char* text) {
  std::string out;
  if (!text) return out;
  const size_t length = strlen(text);
  out.assign(text, length);
  if (UpperAsciiInPlace(&out[0], length)) return out;
  out.clear();
  // The translation works on WORD lengths; longer texts go in pieces cut
  // at ASCII commas, which never sit inside a multibyte character.
  size_t start = 0;
  while (start < length) {
    size_t piece = length - start;
    if (piece > 30000) {
      size_t cut = start + 30000;
      while (cut > start && text[cut] != ',') --cut;
      piece = cut > start ? cut - start : 30000;
    }
    std::string buffer(piece * 3 + 1, '\0');
    WORD n = OSTranslate(OS_TRANSLATE_UPPER, text + start, static_cast<WORD>(piece), &buffer[0],
                         static_cast<WORD>(buffer.size()));
    out.append(buffer.data(), n);
    start += piece;
  }
  return out;
}

// Calls visit(entry, length) for each entry of the list holding "*" or
// "?", in list order, cut at 1,023 bytes, until visit answers true (then
// true).
template <typename Visit>
bool VisitWildcardEntries(const char* list, size_t length, Visit visit) {
  size_t i = 0;
  while (i < length) {
    if (list[i] != '*' && list[i] != '?') {
      ++i;
      continue;
    }
    size_t begin = i;
    while (begin > 0 && list[begin - 1] != ',') --begin;
    size_t end = i;
    while (end < length && list[end] != ',') ++end;
    if (visit(list + begin, std::min<size_t>(end - begin, 1023))) return true;
    i = end + 1;
  }
  return false;
}

// A list upper-cased, with what every look at it needs: whether it is
// ASCII (found by a plain byte search) and its entries with wildcards, in
// list order (the entries _wc_find_substr compares, cut as it cuts them).
struct UpperList {
  std::string text;
  bool ascii = true;
  std::vector<std::string> wildcardEntries;

  void Assign(const char* list) {
    text = Upper(list);
    ascii = IsAscii(text.data(), text.size());
    wildcardEntries.clear();
    VisitWildcardEntries(text.c_str(), text.size(), [this](const char* entry, size_t length) {
      wildcardEntries.emplace_back(entry, length);
      return false;
    });
  }
};

// The upper-cased forms of the lists a thread asked for last. A name check
// gets the settings' lists again at every call, unchanged from one settings
// load to the next: comparing a list with the one kept costs less than
// upper-casing it again. Kept by content, never by address, so a list
// rewritten in place is upper-cased anew. A form handed out stays valid
// until the thread's next call.
class UpperLists {
 public:
  static const UpperList& Of(const char* list) {
    thread_local UpperLists lists;
    return lists.Find(list);
  }

 private:
  const UpperList& Find(const char* list) {
    const size_t length = strlen(list);
    for (Kept& kept : kept_) {
      if (kept.used && kept.original.size() == length && memcmp(kept.original.data(), list, length) == 0)
        return kept.upper;
    }
    Kept& slot = kept_[next_];
    next_ = (next_ + 1) % kSlots;
    slot.original.assign(list, length);
    slot.upper.Assign(list);
    slot.used = true;
    return slot.upper;
  }

  static constexpr size_t kSlots = 4;  // the lists of two filters
  struct Kept {
    bool used = false;
    std::string original;
    UpperList upper;
  };
  Kept kept_[kSlots];
  size_t next_ = 0;
};

NLS_PINFO ListInfo() { return KvScanner::msNLSstruct ? KvScanner::msNLSstruct : OSGetLMBCSCLS(); }

// A search key of at most 257 bytes, built on the stack: a name check makes
// two of them per file name.
class ListKey {
 public:
  static constexpr size_t kLimit = 257;

  // ",name," cut at 257 bytes.
  static ListKey Entry(const std::string& name) {
    ListKey key = Open(name);
    if (name.size() + 2 <= kLimit) key.bytes_[key.length_++] = ',';
    return key;
  }

  // ",name" cut at 257 bytes, trailing spaces dropped, then "," when it
  // leaves room for one within 256 bytes.
  static ListKey TrimmedEntry(const std::string& name) {
    ListKey key = Open(name);
    while (key.length_ > 1 && key.bytes_[key.length_ - 1] == ' ') --key.length_;
    if (key.length_ <= 255) key.bytes_[key.length_++] = ',';
    return key;
  }

  const char* data() const { return bytes_; }
  size_t size() const { return length_; }
  bool operator==(const ListKey& other) const {
    return length_ == other.length_ && memcmp(bytes_, other.bytes_, length_) == 0;
  }

 private:
  static ListKey Open(const std::string& name) {
    ListKey key;
    const size_t copied = std::min(name.size(), kLimit - 1);
    key.bytes_[0] = ',';
    memcpy(key.bytes_ + 1, name.data(), copied);
    key.length_ = 1 + copied;
    return key;
  }
  char bytes_[kLimit];
  size_t length_ = 0;
};

// Whether key occurs in the list, starting on a character boundary (any
// position in an ASCII list). memmem, not a search for the key's first
// byte: every key starts with a comma, which starts every entry.
bool FindSubstring(const UpperList& list, const ListKey& key) {
  const std::string& text = list.text;
  if (key.size() == 0 || text.size() < key.size()) return false;
  if (list.ascii || text.size() > 0xFFFF) return memmem(text.data(), text.size(), key.data(), key.size()) != nullptr;
  const BYTE* cursor = reinterpret_cast<const BYTE*>(text.c_str());
  return NLS_find_substr(&cursor, static_cast<WORD>(text.size()), reinterpret_cast<const BYTE*>(key.data()),
                         static_cast<WORD>(key.size()), ListInfo()) == NLS_SUCCESS;
}

bool MatchedWildcardEntry(const UpperList& list, const std::string& name) {
  for (const std::string& entry : list.wildcardEntries)
    if (wildcardComp(entry.c_str(), name.c_str()) == 0) return true;
  return false;
}

// _matchedInList over a list and a name already upper-cased.
bool MatchedUpper(const UpperList& list, const std::string& name) {
  if (list.text.empty()) return false;
  return FindSubstring(list, ListKey::Entry(name)) || MatchedWildcardEntry(list, name);
}

void TrimTrailingSpaces(std::string* text) {
  while (!text->empty() && text->back() == ' ') text->pop_back();
}

}  // namespace

bool KvScanner::_matchedInList(const char* list, const char* name) {
  if (!list || !name || !list[0]) return false;
  return MatchedUpper(UpperLists::Of(list), Upper(name));
}

bool KvScanner::_wc_find_substr(const char* list, const char* name) {
  if (!list || !name) return false;
  return VisitWildcardEntries(list, strlen(list), [name](const char* entry, size_t length) {
    char copy[1024];
    memcpy(copy, entry, length);
    copy[length] = '\0';
    return wildcardComp(copy, name) == 0;
  });
}

bool KvScanner::_matchedInTwoList(const char* fileName, const char* extensionList, const char* nameList) {
  if (!fileName) return false;
  const std::string upperName = Upper(fileName);
  const size_t dot = upperName.rfind('.');
  if (dot != std::string::npos && extensionList) {
    std::string extension = upperName.substr(dot + 1);
    TrimTrailingSpaces(&extension);
    if (!extension.empty() && extension.size() <= 254) {
      // ",EXT," (at most 256 bytes) in the list, or a wildcard entry.
      if (MatchedUpper(UpperLists::Of(extensionList), extension)) return true;
    }
  }
  if (!nameList || !nameList[0]) return false;
  const UpperList& upperNames = UpperLists::Of(nameList);
  const ListKey trimmed = ListKey::TrimmedEntry(upperName);
  if (FindSubstring(upperNames, trimmed)) return true;
  // The whole name's own key: the same bytes as the trimmed one for nearly
  // every name, and then already looked for.
  const ListKey whole = ListKey::Entry(upperName);
  if (!(whole == trimmed) && FindSubstring(upperNames, whole)) return true;
  return MatchedWildcardEntry(upperNames, upperName);
}

bool KvScanner::_typeTriggered(short type, short subtype, const RealTypeList& types) {
  for (const RealTypeItem* item : types) {
    if (!item) continue;
    if (item->subtype == -1 ? item->type == type : item->type == type && item->subtype == subtype) return true;
  }
  return false;
}

int KvScanner::_engineDataType(long engineHandle, char* source, int resourceKind, uint32_t length, NKDTYPE* found) {
  int status = -1;
  if (!source) {
    status = -1;
  } else if (resourceKind == kResourceMemory) {
    if (!dynamic_NKDataType) {
      status = -1;
    } else {
      // The engine types the `length` bytes it is given: a zero-padded copy
      // of a small part would type the same bytes. Once per part and mail.
      status = KvPartTypeCache::Type(
          reinterpret_cast<const void*>(dynamic_NKDataType), source, length,
          [&](NKDTYPE* type) { return dynamic_NKDataType(engineHandle, source, static_cast<int>(length), type); },
          found);
    }
    if (status >= 0) KVLOG3("get real data type: %d", found->type);
  } else if (dynamic_NKResourceDataType) {
    status = dynamic_NKResourceDataType(engineHandle, source, resourceKind, 0, static_cast<long>(length), found);
  }
  if (status < 0) KVLOG2("failed to get real data type: %d", status);
  return status;
}

bool KvScanner::_realtypeIn(const NKDTYPE& found, uint32_t length, const RealTypeList& types, const char* fileName) {
  short type = static_cast<short>(found.type);
  short subtype = static_cast<short>(found.subtype);
  // A small "COM program" is mostly plain data: only a name ending in
  // ".com" keeps it an executable (compared without regard to case).
  if (type == 5 && length <= kComLimit && !(fileName && lmbcsMatch(Upper(fileName).c_str(), "*.COM"))) {
    type = 18;
    subtype = -1;
  }
  return _typeTriggered(type, subtype, types);
}

bool KvScanner::_realtypeMatch(long engineHandle, char* source, int resourceKind, uint32_t length,
                               const RealTypeList& types, char* fileName) {
  NKDTYPE found = {0, 0};
  if (_engineDataType(engineHandle, source, resourceKind, length, &found) < 0) return false;
  return _realtypeIn(found, length, types, fileName);
}

void KvScanner::_cleantab_ncat(char* destination, const char* source, int length, int translate,
                               size_t destinationSize) const {
  if (!destination || !source || length <= 0 || destinationSize == 0) return;
  const size_t n = strnlen(source, static_cast<size_t>(length < 511 ? length : 511));
  std::string piece(source, n);
  if (translate && length <= 512) {
    std::string converted(static_cast<size_t>(length), '\0');
    WORD written = OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, piece.data(), static_cast<WORD>(piece.size()), &converted[0],
                               static_cast<WORD>(length));
    piece.assign(converted.data(), written);
  }
  for (char& c : piece)
    if (c == '\t') c = ' ';
  kv_strncat(destination, piece.c_str(), destinationSize, (size_t)-1);
}

char* KvScanner::KvStrlwr(char* text) {
  if (!text) return text;
  for (char* p = text; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return text;
}
