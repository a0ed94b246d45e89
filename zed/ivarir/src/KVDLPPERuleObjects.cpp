// Rule and policy objects: dumps, the optimized objects' searcher
// ownership, and disposal of a parsed policy (KVDLPPERuleObjects.h).
#include "kvdlppe/KVDLPPERuleObjects.h"

#include <utility>

#include "KVDLPPEDump.h"
#include "kvdlppe/KVDLPPEInterfacesInvalidImpl.h"
#include "qfbasic/module_named_logger.h"

namespace kvdlppe {

namespace {
// Builds one "(name/domain)" item per entry, in the set's own order. Two entries with names a and
// b, both in domain x, give "(a/x), (b/x)". Testing text for emptiness is enough to place the
// separator, because even an entry with an empty name and domain adds "(/)". An empty set yields
// an empty string, which groupLine avoids by handling that case first.
std::string groupedNames(const std::set<_KVDLPPEGroupedName>& names) {
  std::string text;
  for (const auto& n : names) {
    if (!text.empty()) text += ", ";
    text += "(" + n.name + "/" + n.domain + ")";
  }
  return text;
}
// Writes a set of plain strings as one dump entry. An empty set gets an explicit size marker, so a
// reader can tell "no items" from a blank value. With indent 4 and member possibleMacs, the output
// is six spaces followed by "[possibleMacs.size(): 0]".
void setLine(std::string& out, unsigned long indent, const char* member, const std::set<std::string>& items) {
  if (items.empty())
    out.append(indent + 2, ' ').append("[").append(member).append(".size(): 0]\n");
  else
    dump::line(out, indent, member, dump::join(items));
}
// Counterpart of setLine for name/domain pairs, with the same marker for an empty set; only the
// joining differs, as it goes through groupedNames.
void groupLine(std::string& out, unsigned long indent, const char* member, const std::set<_KVDLPPEGroupedName>& items) {
  if (items.empty())
    out.append(indent + 2, ' ').append("[").append(member).append(".size(): 0]\n");
  else
    dump::line(out, indent, member, groupedNames(items));
}
}  // namespace

// Returns string literals, so the caller must not free the result and may keep it. An unknown type
// maps to "NotDefined" rather than null, which lets toString pass the result on unchecked.
const char* conditionTypeName(int32_t type) {
  switch (type) {
    case KVDLPPE_BB_KEYWORD:
      return "KW";
    case KVDLPPE_BB_FILE_ATTRIBUTE:
      return "FA";
    case KVDLPPE_BB_FINGERPRINT:
      return "FP";
    case KVDLPPE_BB_ENTITY:
      return "ENT";
    case KVDLPPE_BB_CHANNEL:
      return "CHNL";
    default:
      return "NotDefined";
  }
}

// Writes the common fields first, then only those that belong to the condition's type. A new
// condition type needs a case both here and in conditionTypeName, otherwise it shows as
// "NotDefined" with no details.
void KVDLPPEEvaluateRuleConditions::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEEvaluateRuleConditions{");
  dump::line(out, indent, "conditionName", conditionName);
  dump::line(out, indent, "conditionType", conditionTypeName(conditionType));
  dump::line(out, indent, "bblockId", dump::num(bblockId));
  switch (conditionType) {
    case KVDLPPE_BB_KEYWORD:
      dump::line(out, indent, "threshold", dump::num(threshold));
      dump::line(out, indent, "sensitivityLevel", sensitivityLevel);
      break;
    case KVDLPPE_BB_FINGERPRINT:
      dump::line(out, indent, "minMatchLevel", minMatchLevel);
      break;
    case KVDLPPE_BB_ENTITY:
      dump::line(out, indent, "entCount", dump::num(entCount));
      break;
    case KVDLPPE_BB_CHANNEL:
      dump::line(out, indent, "conditionChannelList", dump::join(conditionChannelList));
      break;
    // File attribute conditions also end up here: they have a name in conditionTypeName but no
    // extra field in this dump.
    default:
      break;
  }
  // Printed whatever the condition type is. Unlike the lists elsewhere in these dumps, an empty
  // one is left out entirely instead of getting a size marker.
  if (!matchedChannelList.empty()) dump::line(out, indent, "matchedChannelList", dump::join(matchedChannelList));
  dump::close(out, indent);
}

// Compact single-line form without a newline, for use inside a longer log message. It streams
// conditionType as stored, not the short name that toString prints, and shows result as 1 or 0.
std::ostream& operator<<(std::ostream& out, const KVDLPPEEvaluateRuleConditions& c) {
  return out << "[" << c.conditionName << "-" << c.conditionType << "-" << (c.result ? 1 : 0) << "]";
}

// The block is labelled KVDLPPEoneFullCondition, not with the type's own name, so search dumps for
// that label. Operators are joined into one entry, while each building block is dumped as a nested
// block two columns deeper.
void _KVDLPPESubTemplate::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEoneFullCondition{");
  if (oprList.empty())
    out.append(indent + 2, ' ').append("[oprList.size(): 0]\n");
  else
    dump::line(out, indent, "oprList", dump::join(oprList));
  if (buildingBlockList.empty()) out.append(indent + 2, ' ').append("[buildingBlockList.size(): 0]\n");
  for (const auto& block : buildingBlockList) block.toString(out, indent + 2);
  dump::close(out, indent);
}

// Dumps the part shared by motion and scan rules; both derived toString methods call it to write a
// nested block.
void _KVDLPPERule::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPERule{");
  dump::line(out, indent, "order", dump::num(order));
  dump::line(out, indent, "ruleId", dump::num(ruleId));
  dump::line(out, indent, "possibleUsingFileAttribute", dump::flag(possibleUsingFileAttribute));
  dump::line(out, indent, "possibleUsingSigSearcher", dump::flag(possibleUsingSigSearcher));
  dump::line(out, indent, "ruleName", ruleName);
  setLine(out, indent, "onlineRuleCtrlActions", onlineRuleCtrlActions);
  setLine(out, indent, "offlineRuleCtrlActions", offlineRuleCtrlActions);
  // The ids are turned into text first because dump::join is given strings here. For entities only
  // the key of each pair is kept, so the mapped value does not appear in the dump.
  std::vector<std::string> entityIds, dictionaryIds;
  for (const auto& e : possibleEntityIdes) entityIds.push_back(dump::num(e.first));
  for (long long id : possibleDictionaryIdes) dictionaryIds.push_back(dump::num(id));
  if (entityIds.empty())
    out.append(indent + 2, ' ').append("[possibleEntityIdes.size(): 0]\n");
  else
    dump::line(out, indent, "possibleEntityIdes", dump::join(entityIds));
  if (dictionaryIds.empty())
    out.append(indent + 2, ' ').append("[possibleDictionaryIdes.size(): 0]\n");
  else
    dump::line(out, indent, "possibleDictionaryIdes", dump::join(dictionaryIds));
  dump::close(out, indent);
}

// The flags and the lists are written independently: a true isForAny flag does not suppress the
// matching possible list, so both can appear. Computers are name/domain pairs and go through
// groupLine; the other lists are plain strings and use setLine.
void _KVDLPPERuleCommonOnDataMotionAndScan::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPERuleCommonOnDataMotionAndScan{");
  dump::line(out, indent, "isForAnyComputer", dump::flag(isForAnyComputer));
  dump::line(out, indent, "isForAnyStdComputerGroup", dump::flag(isForAnyStdComputerGroup));
  dump::line(out, indent, "isForAnyDlpComputerGroup", dump::flag(isForAnyDlpComputerGroup));
  dump::line(out, indent, "isForAnySubnet", dump::flag(isForAnySubnet));
  dump::line(out, indent, "isForAnyMac", dump::flag(isForAnyMac));
  groupLine(out, indent, "possibleComputers", possibleComputers);
  setLine(out, indent, "possibleStdComputerGroups", possibleStdComputerGroups);
  setLine(out, indent, "possibleDlpComputerGroups", possibleDlpComputerGroups);
  setLine(out, indent, "possibleSubnets", possibleSubnets);
  setLine(out, indent, "possibleMacs", possibleMacs);
  groupLine(out, indent, "exceptComputers", exceptComputers);
  setLine(out, indent, "exceptStdComputerGroups", exceptStdComputerGroups);
  setLine(out, indent, "exceptDlpComputerGroups", exceptDlpComputerGroups);
  setLine(out, indent, "exceptSubnets", exceptSubnets);
  setLine(out, indent, "exceptMacs", exceptMacs);
  dump::close(out, indent);
}

void _KVDLPPERuleOnDataMotion::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPERuleOnDataMotion{");
  // The base class qualifiers are required. Both bases have a toString, and an unqualified call
  // would select this override and recurse without end.
  _KVDLPPERule::toString(out, indent + 2);
  _KVDLPPERuleCommonOnDataMotionAndScan::toString(out, indent + 2);
  dump::line(out, indent, "isForAnyUser", dump::flag(isForAnyUser));
  dump::line(out, indent, "isForAnyUserGroup", dump::flag(isForAnyUserGroup));
  groupLine(out, indent, "possibleUsers", possibleUsers);
  setLine(out, indent, "possibleUserGroups", possibleUserGroups);
  groupLine(out, indent, "exceptUsers", exceptUsers);
  setLine(out, indent, "exceptUserGroups", exceptUserGroups);
  setLine(out, indent, "possibleChannels", possibleChannels);
  boundary.toString(out, indent + 2);
  dump::close(out, indent);
}

// Has no entries of its own; the dump consists of the two nested base blocks.
void _KVDLPPERuleOnDataScan::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPERuleOnDataScan{");
  _KVDLPPERule::toString(out, indent + 2);
  _KVDLPPERuleCommonOnDataMotionAndScan::toString(out, indent + 2);
  dump::close(out, indent);
}

// Creates separate keyword and entity searchers for data motion and data scan, four in total. The
// create calls use the constructor parameters rather than the factory members, so they do not
// depend on the order in which the members are declared.
_KVDLPPEOptimizedObjects::_KVDLPPEOptimizedObjects(KVDLPPEContext& ctx, KVDLPPEKeywordSearcherFactory& keywordFactory,
                                                   KVDLPPEEntitySearcherFactory& entityFactory)
    : keywordSearcherFactory(keywordFactory),
      entitySearcherFactory(entityFactory),
      keywordSearcherOnDataMotion(keywordFactory.create(ctx)),
      keywordSearcherOnDataScan(keywordFactory.create(ctx)),
      entitySearcherOnDataMotion(entityFactory.create(ctx)),
      entitySearcherOnDataScan(entityFactory.create(ctx)) {
  // Validation only logs. Construction still completes with an invalid factory or searcher, so a
  // caller learns of the problem from the log and not from an exception.
  if (!keywordSearcherFactory.validate()) QFLOG_ERR("keywordSearcherFactory is invalid");
  if (!entitySearcherFactory.validate()) QFLOG_ERR("entitySearcherFactory is invalid");
  if (!keywordSearcherOnDataMotion.validate()) QFLOG_ERR("keywordSearcherOnDataMotion is invalid");
  if (!entitySearcherOnDataMotion.validate()) QFLOG_ERR("entitySearcherOnDataMotion is invalid");
  if (!keywordSearcherOnDataScan.validate()) QFLOG_ERR("keywordSearcherOnDataScan is invalid");
  if (!entitySearcherOnDataScan.validate()) QFLOG_ERR("entitySearcherOnDataScan is invalid");
}

// Deliberately ignores its source: the copy is bound to the shared invalid factories and searchers
// and takes over no rules, entities or keywords. Taking the source's searchers instead would make
// both destructors hand the same searcher to destroy.
_KVDLPPEOptimizedObjects::_KVDLPPEOptimizedObjects(const _KVDLPPEOptimizedObjects&)
    : keywordSearcherFactory(theKVDLPPEInvalidKeywordSearcherFactory),
      entitySearcherFactory(theKVDLPPEInvalidEntitySearcherFactory),
      keywordSearcherOnDataMotion(theKVDLPPEInvalidKeywordSearcher),
      keywordSearcherOnDataScan(theKVDLPPEInvalidKeywordSearcher),
      entitySearcherOnDataMotion(theKVDLPPEInvalidEntitySearcher),
      entitySearcherOnDataScan(theKVDLPPEInvalidEntitySearcher) {}

// Returns each searcher to the factory that created it, so the factories must still be usable when
// this object dies. In a copied object these calls pass the invalid searchers to the invalid
// factories.
_KVDLPPEOptimizedObjects::~_KVDLPPEOptimizedObjects() {
  keywordSearcherFactory.destroy(keywordSearcherOnDataMotion);
  keywordSearcherFactory.destroy(keywordSearcherOnDataScan);
  entitySearcherFactory.destroy(entitySearcherOnDataMotion);
  entitySearcherFactory.destroy(entitySearcherOnDataScan);
}

// Rules are dumped in full, but entities and keywords only by name or text. The searchers and
// factories are not part of the output.
void _KVDLPPEOptimizedObjects::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEOptimizedObjects{");
  const unsigned long j = indent + 2;
  if (rulesOnDataMotion.empty()) out.append(j, ' ').append("[rulesOnDataMotion.size(): 0]\n");
  for (const auto& r : rulesOnDataMotion) r.toString(out, j);
  if (rulesOnDataScan.empty()) out.append(j, ' ').append("[rulesOnDataScan.size(): 0]\n");
  for (const auto& r : rulesOnDataScan) r.toString(out, j);
  if (entitiesOnDataMotion.empty()) out.append(j, ' ').append("[entitiesOnDataMotion.size(): 0]\n");
  for (const auto& e : entitiesOnDataMotion) out.append(j, ' ').append("[entity: " + e.entityName + "]\n");
  if (keywordsOnDataMotion.empty()) out.append(j, ' ').append("[keywordsOnDataMotion.size(): 0]\n");
  for (const auto& k : keywordsOnDataMotion) out.append(j, ' ').append("[keyword: " + k.keyword + "]\n");
  if (entitiesOnDataScan.empty()) out.append(j, ' ').append("[entitiesOnDataScan.size(): 0]\n");
  for (const auto& e : entitiesOnDataScan) out.append(j, ' ').append("[entity: " + e.entityName + "]\n");
  if (keywordsOnDataScan.empty()) out.append(j, ' ').append("[keywordsOnDataScan.size(): 0]\n");
  for (const auto& k : keywordsOnDataScan) out.append(j, ' ').append("[keyword: " + k.keyword + "]\n");
  dump::close(out, indent);
}

_KVDLPPEPolicy::~_KVDLPPEPolicy() {
  QFLOG_DEBUG("begin...");
  dispose();
  QFLOG_DEBUG("end");
}

// Can be called more than once, and the destructor calls it again: a second pass finds empty
// containers and deletes nothing.
void _KVDLPPEPolicy::dispose() {
  rulesOnDataMotion.clear();
  rulesOnDataScan.clear();
  entities.clear();
  dictionaries.clear();
  fileAttrDefs.clear();
  dictionaryIds.clear();
  entityIds.clear();
  sourceDefIds.clear();
  fileMetaDefIds.clear();
  // The map holds owning raw pointers, so clear alone would leak the objects. Deleting a null
  // entry has no effect. The clear must follow directly, since the map holds dangling pointers
  // until then.
  for (auto& entry : optimizedObjects) delete entry.second;
  optimizedObjects.clear();
}

// Frees the optimized objects of one environment and leaves the others in place; an environment
// without an entry is ignored. Any pointer to the freed object kept elsewhere is invalid
// afterwards.
void _KVDLPPEPolicy::disposeOptimizedObjects(const _KVDLPPEEnvironment& env) {
  auto found = optimizedObjects.find(env);
  if (found == optimizedObjects.end()) return;
  delete found->second;
  optimizedObjects.erase(found);
}

// Exchanges the contents of two policies without copying rules. Ownership of the optimized objects
// moves along with the maps, so each object still has one owner and nothing is deleted here. A
// field added to the policy must be added here too, or it would stay behind while the rest changes
// sides.
void _KVDLPPEPolicy::swap(_KVDLPPEPolicy& other) {
  rulesOnDataMotion.swap(other.rulesOnDataMotion);
  rulesOnDataScan.swap(other.rulesOnDataScan);
  std::swap(sources, other.sources);
  entities.swap(other.entities);
  dictionaries.swap(other.dictionaries);
  fileAttrDefs.swap(other.fileAttrDefs);
  dictionaryIds.swap(other.dictionaryIds);
  entityIds.swap(other.entityIds);
  sourceDefIds.swap(other.sourceDefIds);
  fileMetaDefIds.swap(other.fileMetaDefIds);
  optimizedObjects.swap(other.optimizedObjects);
}

void _KVDLPPEPolicy::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEPolicy{");
  const unsigned long j = indent + 2;
  if (rulesOnDataMotion.empty()) out.append(j, ' ').append("[rulesOnDataMotion.size(): 0]\n");
  for (const auto& r : rulesOnDataMotion) r.toString(out, j);
  if (rulesOnDataScan.empty()) out.append(j, ' ').append("[rulesOnDataScan.size(): 0]\n");
  for (const auto& r : rulesOnDataScan) r.toString(out, j);
  if (entities.empty()) out.append(j, ' ').append("[entities.size(): 0]\n");
  for (const auto& e : entities) out.append(j, ' ').append("[entity: " + e.entityName + "]\n");
  if (dictionaries.empty()) out.append(j, ' ').append("[dictionaries.size(): 0]\n");
  for (const auto& d : dictionaries) out.append(j, ' ').append("[dictionary: " + d.dictionaryName + "]\n");
  if (optimizedObjects.empty()) out.append(j, ' ').append("[optimizedObjects.size(): 0\n");
  for (const auto& entry : optimizedObjects) {
    // A null entry is skipped without a trace in the dump, since it could not be dereferenced
    // below.
    if (!entry.second) continue;
    out.append(j, ' ').append("map<KVDLPPEEnvironment, KVDLPPEOptimizedObjects>>{\n");
    // Key and value are nested two columns inside the wrapper: at indent 0 the wrapper starts at
    // column 2 and both are passed 4.
    entry.first.toString(out, indent + 4);
    entry.second->toString(out, indent + 4);
    out.append(j, ' ').append("}\n");
  }
  dump::close(out, indent);
}

}  // namespace kvdlppe
