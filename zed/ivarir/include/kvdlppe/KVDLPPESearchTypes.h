// Value types passed between the engine's parser, optimizer, searchers and
// rule engine: keywords, keyword lists, entities, the three search results
// and the condition matcher's answers. Plain values; the orderings let them
// live in std::set (two values equal by id are one element).
#ifndef KVDLPPE_KVDLPPESEARCHTYPES_H
#define KVDLPPE_KVDLPPESEARCHTYPES_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kvdlppe {

// Describes what to search for and what was found: keyword, dictionary and entity records carry
// ids and texts to the searchers, and the result records report counts and byte positions under
// those ids. Most records order and compare by id alone, so a change to any other field goes
// unseen by ==. An id left at its default of -1 still takes part in comparison, so two such
// keywords collide in a set and the second insert is dropped.
struct _KVDLPPEKeyword {
  long long keywordId = -1;
  std::string keyword;
  bool caseSensitive = false;
  long long weight = 0;
  bool operator<(const _KVDLPPEKeyword& o) const { return keywordId < o.keywordId; }
  bool operator==(const _KVDLPPEKeyword& o) const { return keywordId == o.keywordId; }
  void toString(std::string& out, unsigned long indent) const;
};

// Equality ignores the name and the keywords: two dictionaries with id 5 but different words
// compare equal. Comparing the keywords sets does not reveal an edited word or weight either,
// since the keywords in them also compare by id.
struct _KVDLPPEKWDictionary {
  long long dictionaryId = -1;
  std::string dictionaryName;
  // Set elements are const, so changing a keyword's text or weight means erasing it and inserting
  // the new value; inserting over an equal id keeps the old one.
  std::set<_KVDLPPEKeyword> keywords;
  bool operator<(const _KVDLPPEKWDictionary& o) const { return dictionaryId < o.dictionaryId; }
  bool operator==(const _KVDLPPEKWDictionary& o) const { return dictionaryId == o.dictionaryId; }
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPEEntity {
  long long entityId = -1;
  std::string entityName;
  std::string entityPattern;
  bool caseSensitive = false;
  uint32_t validatorId = 0;
  uint32_t entityType = 0;
  std::string entityAlphaBetaCharset;
  uint16_t entityParamMinLen = 0;
  uint16_t entityParamMaxLen = 0;
  uint16_t entityParamSuffixLen = 0;
  uint16_t entityParamMaxLeftRadius = 0;
  uint16_t entityParamMinLeftRadius = 0;
  uint16_t entityParamMaxRightRadius = 0;
  // The default is the largest int32_t, so any real number is at or below it, and adding to it
  // would overflow.
  int32_t hitNo = 2147483647;
  bool operator<(const _KVDLPPEEntity& o) const { return entityId < o.entityId; }
  bool operator==(const _KVDLPPEEntity& o) const { return entityId == o.entityId; }
  void toString(std::string& out, unsigned long indent) const;
};

// A file-attribute definition: a size range and/or lists of file types,
// classes and name patterns; includeListed false inverts the list test.
struct _KVDLPPEFileAttrDef {
  long long metaDefId = -1;
  std::string metaDefName;
  bool hasTypeCondition = false;
  bool includeListed = false;
  std::vector<std::string> fileTypes;
  std::vector<std::string> fileClasses;
  std::vector<std::string> fileNamePatterns;
  // Both bounds default to 0, which cannot be told from a real bound of 0, so this flag must be
  // set along with them.
  bool hasSizeCondition = false;
  int32_t minSize = 0;
  // Each bound has its own unit, so minSize and maxSize are not comparable until both are
  // converted: 500 in a small unit can lie below 2 in a larger one.
  std::string minSizeUnit;
  int32_t maxSize = 0;
  std::string maxSizeUnit;
  bool operator<(const _KVDLPPEFileAttrDef& o) const { return metaDefId < o.metaDefId; }
  bool operator==(const _KVDLPPEFileAttrDef& o) const { return metaDefId == o.metaDefId; }
};

// A user or computer qualified by its domain or group.
struct _KVDLPPEGroupedName {
  std::string name;
  std::string domain;
  // The domain breaks ties between equal names, so one name in two domains stays two elements:
  // (ann, a) < (ann, b) < (bob, a).
  bool operator<(const _KVDLPPEGroupedName& o) const { return name != o.name ? name < o.name : domain < o.domain; }
  bool operator==(const _KVDLPPEGroupedName& o) const { return name == o.name && domain == o.domain; }
};

// One length per offset, iterated in ascending offset; of two matches starting at the same byte
// only one can be kept.
typedef std::map<size_t, size_t> _KVDLPPEPosAndLen;  // byte offset -> length

struct _KVDLPPEKeywordSearchResultItem {
  long long keywordId = -1;
  size_t count = 0;
  std::vector<size_t> poes;
  _KVDLPPEPosAndLen posAndLen;
  bool operator<(const _KVDLPPEKeywordSearchResultItem& o) const { return keywordId < o.keywordId; }
  bool operator==(const _KVDLPPEKeywordSearchResultItem& o) const { return keywordId == o.keywordId; }
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPEKeywordSearchResult {
  std::map<std::string, long long> extraKeywords;
  std::vector<_KVDLPPEKeywordSearchResultItem> resultItems;
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPEEntitySearchResultItem {
  long long entityId = -1;
  size_t count = 0;
  _KVDLPPEPosAndLen objPosAndLen;
  bool operator<(const _KVDLPPEEntitySearchResultItem& o) const { return entityId < o.entityId; }
  bool operator==(const _KVDLPPEEntitySearchResultItem& o) const { return entityId == o.entityId; }
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPEEntitySearchResult {
  std::map<std::string, long long> extraPatterns;
  std::vector<_KVDLPPEEntitySearchResultItem> resultItems;
  void toString(std::string& out, unsigned long indent) const;
};

// Source and document together form the key and matchLevel is left out: (1, 7, level 2) and (1, 7,
// level 3) are equal, so a set keeps whichever came first.
struct _KVDLPPESigSearchResultItem {
  long long srcId = -1;
  long long docId = -1;
  int32_t matchLevel = -1;
  bool operator<(const _KVDLPPESigSearchResultItem& o) const {
    return srcId != o.srcId ? srcId < o.srcId : docId < o.docId;
  }
  bool operator==(const _KVDLPPESigSearchResultItem& o) const { return srcId == o.srcId && docId == o.docId; }
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPESignatureSearchResult {
  std::vector<_KVDLPPESigSearchResultItem> resultItems;
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPESEKMatchAnyKeywordResult {
  long long grossWeight = 0;
  size_t keywordOccurrence = 0;
  // The unset value is the largest size_t, so taking the minimum with a real offset works unaided,
  // but it must be tested for before use as an offset.
  size_t firstPos = static_cast<size_t>(-1);  // none
  std::vector<_KVDLPPEPosAndLen> posAndLenList;
  void toString(std::string& out, unsigned long indent) const;
};

// toString is not virtual and hides the base's: called through a base reference, it is the base's
// version that runs. Copying into a base value drops the fields added here.
struct _KVDLPPESEKMatchAllKeywordResult : _KVDLPPESEKMatchAnyKeywordResult {
  long long netWeight = 0;
  size_t dictOccurrence = 0;
  std::vector<_KVDLPPEPosAndLen> allPosAndLenList;
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPESEKMatchAllDistKeywordResult : _KVDLPPESEKMatchAllKeywordResult {
  std::vector<size_t> dists;
  std::vector<_KVDLPPEPosAndLen> distPosAndLenList;
  void toString(std::string& out, unsigned long indent) const;
};

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPESEARCHTYPES_H
