// The parsed policy of one engine context: rules with their three-level
// condition expressions (templates of sub-templates of building blocks),
// the digital assets the rules name, and the per-environment cache of
// optimized objects (the rules that apply plus keyword and entity searchers
// started for exactly what those rules need). Plain data; no locks.
#ifndef KVDLPPE_KVDLPPERULEOBJECTS_H
#define KVDLPPE_KVDLPPERULEOBJECTS_H

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "kvdlppe/KVDLPPEDataTypes.h"
#include "kvdlppe/KVDLPPESearchTypes.h"
#include "kvdlppe/KVDLPPESearcherInterfaces.h"

namespace kvdlppe {

// Building-block kinds (conditionType).
enum {
  KVDLPPE_BB_KEYWORD = 0,
  KVDLPPE_BB_FILE_ATTRIBUTE = 1,
  KVDLPPE_BB_FINGERPRINT = 2,
  KVDLPPE_BB_ENTITY = 3,
  KVDLPPE_BB_CHANNEL = 4,
  KVDLPPE_BB_UNDEFINED = 5  // a block naming no asset
};

// One building block of a sub-template. Ordering and equality look at the
// evaluated result only: the normal-form code compares truth values.
class KVDLPPEEvaluateRuleConditions {
 public:
  virtual ~KVDLPPEEvaluateRuleConditions() {}
  std::string conditionName;
  int32_t conditionType = KVDLPPE_BB_UNDEFINED;
  long long bblockId = -1;
  int32_t threshold = 0;
  std::string sensitivityLevel;  // "Any", "All", "Distance", "Threshold"
  int32_t entCount = 0;
  std::string minMatchLevel;  // "Low", "Medium", "High"
  std::set<std::string> conditionChannelList;
  std::set<std::string> matchedChannelList;
  bool result = false;

  bool getResult() const { return result; }
  void setResult(const bool& value) { result = value; }
  bool operator<(const KVDLPPEEvaluateRuleConditions& o) const { return !result && o.result; }
  bool operator==(const KVDLPPEEvaluateRuleConditions& o) const { return result == o.result; }
  void toString(std::string& out, unsigned long indent) const;
};
std::ostream& operator<<(std::ostream& out, const KVDLPPEEvaluateRuleConditions& condition);

struct _KVDLPPESubTemplate {
  std::vector<KVDLPPEEvaluateRuleConditions> buildingBlockList;
  std::vector<std::string> oprList;  // one word per block: "NONE", "AND", "OR", "EXCEPT"
  std::string subTemplateName;
  long long subTemplateId = -1;
  void toString(std::string& out, unsigned long indent) const;
};

struct _KVDLPPETemplate {
  std::vector<_KVDLPPESubTemplate> subTemplates;
  std::vector<std::string> oprList;  // one word per sub-template
  std::string templateName;
  long long templateId = -1;
};

struct _KVDLPPEConditions {
  std::vector<_KVDLPPETemplate> templates;
  std::vector<std::string> templateOprList;  // "OR"/"AND" between templates
};

struct _KVDLPPESources {
  std::map<long long, std::string> sourceNamesById;
  std::map<std::string, long long> sourceIdsByName;
};

class _KVDLPPERule {
 public:
  virtual ~_KVDLPPERule() {}
  long long order = -1;
  long long ruleId = -1;
  std::string ruleName;
  std::set<std::string> onlineRuleCtrlActions;
  std::set<std::string> offlineRuleCtrlActions;
  _KVDLPPEConditions conditions;
  std::map<long long, int32_t> possibleEntityIdes;  // entity id -> largest hit_no
  std::set<long long> possibleDictionaryIdes;
  _KVDLPPEBoundary boundary;
  std::set<std::string> possibleChannels;
  std::set<long long> scanDefIdes;
  bool possibleUsingFileAttribute = false;
  bool possibleUsingSigSearcher = false;

  bool operator<(const _KVDLPPERule& o) const { return order < o.order; }
  bool operator==(const _KVDLPPERule& o) const { return order == o.order; }
  void toString(std::string& out, unsigned long indent) const;
};

class _KVDLPPERuleCommonOnDataMotionAndScan : public _KVDLPPERule {
 public:
  ~_KVDLPPERuleCommonOnDataMotionAndScan() override {}
  bool isForAnyComputer = false;
  bool isForAnyStdComputerGroup = false;
  bool isForAnyDlpComputerGroup = false;
  bool isForAnySubnet = false;
  bool isForAnyMac = false;
  std::set<_KVDLPPEGroupedName> possibleComputers;
  std::set<std::string> possibleStdComputerGroups;
  std::set<std::string> possibleDlpComputerGroups;
  std::set<std::string> possibleSubnets;
  std::set<std::string> possibleMacs;
  std::set<_KVDLPPEGroupedName> exceptComputers;
  std::set<std::string> exceptStdComputerGroups;
  std::set<std::string> exceptDlpComputerGroups;
  std::set<std::string> exceptSubnets;
  std::set<std::string> exceptMacs;
  void toString(std::string& out, unsigned long indent) const;
};

class _KVDLPPERuleOnDataMotion : public _KVDLPPERuleCommonOnDataMotionAndScan {
 public:
  ~_KVDLPPERuleOnDataMotion() override {}
  bool isForAnyUser = false;
  bool isForAnyUserGroup = false;
  std::set<_KVDLPPEGroupedName> possibleUsers;
  std::set<std::string> possibleUserGroups;
  std::set<_KVDLPPEGroupedName> exceptUsers;
  std::set<std::string> exceptUserGroups;
  bool operator<(const _KVDLPPERuleOnDataMotion& o) const { return ruleId < o.ruleId; }
  bool operator==(const _KVDLPPERuleOnDataMotion& o) const { return ruleId == o.ruleId; }
  void toString(std::string& out, unsigned long indent) const;
};

class _KVDLPPERuleOnDataScan : public _KVDLPPERuleCommonOnDataMotionAndScan {
 public:
  ~_KVDLPPERuleOnDataScan() override {}
  _KVDLPPEScanDef scanDef;
  bool operator<(const _KVDLPPERuleOnDataScan& o) const { return ruleId < o.ruleId; }
  bool operator==(const _KVDLPPERuleOnDataScan& o) const { return ruleId == o.ruleId; }
  void toString(std::string& out, unsigned long indent) const;
};

// The rules and searchers one environment needs. Obtains its four searchers
// from the factories at construction and hands them back at destruction.
// Copying gives an empty object on the null objects; assignment does nothing.
class _KVDLPPEOptimizedObjects {
 public:
  _KVDLPPEOptimizedObjects(KVDLPPEContext& ctx, KVDLPPEKeywordSearcherFactory& keywordFactory,
                           KVDLPPEEntitySearcherFactory& entityFactory);
  _KVDLPPEOptimizedObjects(const _KVDLPPEOptimizedObjects&);
  _KVDLPPEOptimizedObjects& operator=(const _KVDLPPEOptimizedObjects&) { return *this; }
  ~_KVDLPPEOptimizedObjects();
  void toString(std::string& out, unsigned long indent) const;

  KVDLPPEKeywordSearcherFactory& keywordSearcherFactory;
  KVDLPPEEntitySearcherFactory& entitySearcherFactory;
  KVDLPPEKeywordSearcher& keywordSearcherOnDataMotion;
  KVDLPPEKeywordSearcher& keywordSearcherOnDataScan;
  KVDLPPEEntitySearcher& entitySearcherOnDataMotion;
  KVDLPPEEntitySearcher& entitySearcherOnDataScan;
  std::vector<_KVDLPPERule> rulesOnDataMotion;
  std::vector<_KVDLPPERule> rulesOnDataScan;
  std::set<_KVDLPPEEntity> entitiesOnDataMotion;
  std::set<_KVDLPPEKeyword> keywordsOnDataMotion;
  std::set<_KVDLPPEEntity> entitiesOnDataScan;
  std::set<_KVDLPPEKeyword> keywordsOnDataScan;
  // Every keyword of the policy's lists by id, for the scans of this
  // environment.
  KVDLPPEKeywordPlaces keywordPlaces;
};

class _KVDLPPEPolicy {
 public:
  _KVDLPPEPolicy() {}
  _KVDLPPEPolicy(const _KVDLPPEPolicy&) = delete;
  _KVDLPPEPolicy& operator=(const _KVDLPPEPolicy&) = delete;
  ~_KVDLPPEPolicy();

  // Empties the policy for reuse; the cached optimized objects (and their
  // searchers) go back. sources is left for the next parse to replace.
  void dispose();
  void disposeOptimizedObjects(const _KVDLPPEEnvironment& env);
  // Exchanges every member with other (the policy swap of an update).
  void swap(_KVDLPPEPolicy& other);
  void toString(std::string& out, unsigned long indent) const;

  std::vector<_KVDLPPERuleOnDataMotion> rulesOnDataMotion;
  std::vector<_KVDLPPERuleOnDataScan> rulesOnDataScan;
  _KVDLPPESources sources;
  std::set<_KVDLPPEEntity> entities;
  std::set<_KVDLPPEKWDictionary> dictionaries;
  std::set<_KVDLPPEFileAttrDef> fileAttrDefs;
  std::set<long long> dictionaryIds;
  std::set<long long> entityIds;
  std::set<long long> sourceDefIds;
  std::set<long long> fileMetaDefIds;
  std::map<_KVDLPPEEnvironment, _KVDLPPEOptimizedObjects*> optimizedObjects;
};

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPERULEOBJECTS_H
