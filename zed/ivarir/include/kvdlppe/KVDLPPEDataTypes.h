// The records a request goes into a policy engine with and its answer comes
// out in: environment (also the key of the per-environment cache: only its
// rule names and the two entity/keyword-list filters take part in ordering),
// document with its file metadata, transfer channel, boundary, scan
// definition and the inference result with its matched templates and items.
// Each has a text dump for debug output; dumps append, never clear.
#ifndef KVDLPPE_KVDLPPEDATATYPES_H
#define KVDLPPE_KVDLPPEDATATYPES_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kvdlppe/KVDLPPEImplDataTypes.h"

namespace qfbasic {
class QFNVMap;
}

namespace kvdlppe {

// entity or keyword-list id -> (threshold, slot in the caller's request)
typedef std::map<long long, std::pair<int, unsigned long>> _KVDLPPEIdThresholds;

struct _KVDLPPEEnvironment {
  virtual ~_KVDLPPEEnvironment() {}
  bool online = false;
  long timeout = -1;
  bool needGoThroughAllPolicyRules = false;
  std::set<std::string> ruleNames;
  _KVDLPPEIdThresholds entitiesNeedToScan;
  _KVDLPPEIdThresholds dictionariesNeedToScan;
  std::map<std::string, std::string> mapIpAndMac;
  long long targetScanDefId = -1;
  mutable bool scanDefMatched = false;
  std::string user;
  std::string userDomain;
  std::string computer;
  std::string computerDomain;
  std::set<std::string> userGroups;
  std::set<std::string> stdComputerGroups;
  std::set<std::string> dlpComputerGroups;

  bool operator==(const _KVDLPPEEnvironment& o) const;
  bool operator!=(const _KVDLPPEEnvironment& o) const { return !(*this == o); }
  bool operator<(const _KVDLPPEEnvironment& o) const;
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPEFileMetaData {
  std::string filepath;
  long long filesize = -1;
  int fileclass = -1;
  int filetype = -1;
  int fileattr = -1;
  void toString(std::string& out, unsigned long indent) const;
};

// Condition kinds a document is evaluated for (bits of conditionMask).
enum : uint64_t {
  KVDLPPE_COND_ENTITY = 1,
  KVDLPPE_COND_DICTIONARY = 2,
  KVDLPPE_COND_FILE_ATTRIBUTE = 4,
  KVDLPPE_COND_SIGNATURE = 8
};

struct _KVDLPPEDocInfor {
  virtual ~_KVDLPPEDocInfor() {}
  long long origFileId = -1;
  const char* text = nullptr;  // borrowed
  size_t textLen = 0;
  size_t normalizedTextLen = 0;
  std::vector<std::string> signatures;
  std::vector<_KVDLPPEFileMetaData> fmds;
  uint64_t conditionMask = 7;
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPEChannelInfor {
  virtual ~_KVDLPPEChannelInfor() {}
  std::set<std::string> channels;
  std::string sourceMac;
  std::string sourceIp;
  uint16_t sourcePort = 0;
  std::string destIp;
  uint16_t destPort = 0;
  std::string destHostname;
  std::string sourceFilepath;
  std::string destFilepath;
  std::string sender;
  std::set<std::string> receivers;
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPEBoundary {
  long long order = -1;
  long long ruleId = -1;
  std::string onlineBoundary;
  std::string offlineBoundary;
  bool operator<(const _KVDLPPEBoundary& o) const { return order != o.order ? order < o.order : ruleId < o.ruleId; }
  bool operator==(const _KVDLPPEBoundary& o) const { return order == o.order && ruleId == o.ruleId; }
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPEScanDef {
  std::string included;
  std::string excluded;
  std::string rootPath;
  std::string priority;
  long long scanDefId = -1;
};

struct _KVDLPPEResultRuleSMItem {
  std::string matchLevel;
  long long documentId = -1;
  long long sourceId = -1;
  std::string sourceName;
  bool operator==(const _KVDLPPEResultRuleSMItem& o) const { return sourceId == o.sourceId; }
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPEResultRuleEMItem {
  long long entityId = -1;
  std::string entityName;
  size_t entityOccurence = 0;
  size_t firstMatchPos = 0;
  std::map<size_t, size_t> matchPosAndLen;
  bool operator==(const _KVDLPPEResultRuleEMItem& o) const { return entityId == o.entityId; }
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPEResultRuleKMItem {
  long long dictionaryId = -1;
  std::string dictionaryName;
  size_t kwOccurence = 0;
  long long grossWeight = 0;
  size_t dictOccurence = 0;
  long long netWeitht = 0;
  std::vector<size_t> dists;
  size_t firstMatchPos = 0;
  std::vector<std::map<size_t, size_t>> kwPosAndLens;
  bool operator==(const _KVDLPPEResultRuleKMItem& o) const { return dictionaryId == o.dictionaryId; }
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPEResultRuleFAItem {
  long long fileAttrId = -1;
  std::string fileAttrName;
  int matchedFileType = -1;
  int matchedFileClass = -1;
  long long matchedFileSize = -1;
  bool operator==(const _KVDLPPEResultRuleFAItem& o) const { return fileAttrId == o.fileAttrId; }
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPEResultRuleTmplMatchedItem {
  long long templateId = -1;
  std::string templateName;
  std::vector<_KVDLPPEResultRuleSMItem> smItems;
  std::vector<_KVDLPPEResultRuleEMItem> emItems;
  std::vector<_KVDLPPEResultRuleKMItem> kmItems;
  std::vector<_KVDLPPEResultRuleFAItem> faItems;
  // The snippet around the first match; the engine leaves these empty, the
  // exported scan interface fills them.
  std::string forensicData;
  long long forensicPos = 0;
  long long forensicLen = 0;
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPEResultRuleTmplItem {
  long long templateId = -1;
  std::string templateName;
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPEResultRule {
  long long ruleId = -1;
  std::string ruleName;
  std::set<std::string> ctrlActions;  // data-at-rest inference only
  std::vector<_KVDLPPEResultRuleTmplMatchedItem> tmplMatchedItems;
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPEResult {
  std::vector<_KVDLPPEResultRule> rules;
  std::set<std::string> ctrlActions;
  void toString(std::string& out, unsigned long indent) const;
};

// The null remote searcher engines get when the caller has none, and the
// null store of engines built over a policy collection.
extern KVDLPPERemoteSignatureSearcher& theKVDLPPEInvalidRemoteSignatureSearcher;
extern qfbasic::QFNVMap& theKVDLPPEInvalidNVMap;

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPEDATATYPES_H
