// Orderings and text dumps of the request and result records, and the null
// store engines over a policy collection use.
#include "kvdlppe/KVDLPPEDataTypes.h"

#include <cstring>

#include "KVDLPPEDump.h"
#include "qfnvmap/QFInvalidNVMap.h"

namespace kvdlppe {

namespace {
// Gives environments the ordering under which optimized objects are stored, and turns request and
// result records into indented text. Each toString appends to the caller's string without clearing
// it, writing a title, member lines two columns deeper and a closing brace; records that hold
// others call their toString with a larger indent, so one call on a result prints the whole tree.
// The null store and null remote searcher live here as file-local objects, reached from elsewhere
// through references to their interfaces.
qfbasic::QFInvalidNVMap invalidNVMap;
KVDLPPEInvalidRemoteSignatureSearcher invalidRemoteSignatureSearcher;
}  // namespace

qfbasic::QFNVMap& theKVDLPPEInvalidNVMap = invalidNVMap;
KVDLPPERemoteSignatureSearcher& theKVDLPPEInvalidRemoteSignatureSearcher = invalidRemoteSignatureSearcher;

// Compares field by field, the first difference deciding. Only these three fields form the key:
// users, computers, groups and the online flag are left out, so two users with the same rule
// names, entities and dictionaries share one set of optimized objects in the context's lookup. The
// self test merely saves the comparisons.
bool _KVDLPPEEnvironment::operator<(const _KVDLPPEEnvironment& o) const {
  if (this == &o) return false;
  if (ruleNames != o.ruleNames) return ruleNames < o.ruleNames;
  if (entitiesNeedToScan != o.entitiesNeedToScan) return entitiesNeedToScan < o.entitiesNeedToScan;
  return dictionariesNeedToScan < o.dictionariesNeedToScan;
}

// Must look at the same fields as operator<, so that two environments are equal exactly when
// neither is less. A field that comes to affect optimization has to be added to both, or a lookup
// would return objects built for another environment.
bool _KVDLPPEEnvironment::operator==(const _KVDLPPEEnvironment& o) const {
  return this == &o || (ruleNames == o.ruleNames && entitiesNeedToScan == o.entitiesNeedToScan &&
                        dictionariesNeedToScan == o.dictionariesNeedToScan);
}

// The three fields that operator< compares are not printed, so two environments with identical
// dumps can still be different keys.
void _KVDLPPEEnvironment::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEEnvironment{");
  dump::line(out, indent, "user", user);
  dump::line(out, indent, "userDomain", userDomain);
  dump::line(out, indent, "computer", computer);
  dump::line(out, indent, "computerDomain", computerDomain);
  // The last argument is the complete line for an empty set, brackets included, because dump::list
  // adds only the indent and the line end to it.
  dump::list(out, indent, "userGroups", userGroups, "[userGroups: (NULL)]");
  dump::list(out, indent, "stdComputerGroups", stdComputerGroups, "[stdComputerGroups: (NULL)]");
  dump::list(out, indent, "dlpComputerGroups", dlpComputerGroups, "[dlpComputerGroups: (NULL)]");
  dump::line(out, indent, "online", dump::flag(online));
  dump::line(out, indent, "timeout", dump::num(timeout));
  dump::line(out, indent, "needGoThroughAllPolicyRules", dump::flag(needGoThroughAllPolicyRules));
  std::string joined;
  // Entries are pairs, which dump::join cannot append, so they are joined here, as in ip1/mac1,
  // ip2/mac2. The slash makes the text non-empty after the first entry even if both halves are
  // empty, so the separator test holds.
  for (const auto& entry : mapIpAndMac) {
    if (!joined.empty()) joined += ", ";
    joined += entry.first + "/" + entry.second;
  }
  if (mapIpAndMac.empty())
    out.append(indent + 2, ' ').append("[mapIpAndMac: (NULL)]\n");
  else
    dump::line(out, indent, "mapIpAndMac", joined);
  dump::close(out, indent);
}

void _KVDLPPEFileMetaData::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEFileMetaData{");
  dump::line(out, indent, "filepath", filepath);
  dump::line(out, indent, "filesize", dump::num(filesize));
  dump::line(out, indent, "fileclass", dump::num(fileclass));
  dump::line(out, indent, "filetype", dump::num(filetype));
  dump::line(out, indent, "fileattr", dump::num(fileattr));
  dump::close(out, indent);
}

void _KVDLPPEDocInfor::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEDocInfor{");
  dump::line(out, indent, "origFileId", dump::num(origFileId));
  // The measured length stands beside the recorded one because they can differ: five bytes with a
  // zero byte in third place print 2 and 5. A null text prints 0; any other must be
  // zero-terminated, as strlen does not look at textLen.
  dump::line(out, indent, "strlen(text)", dump::count(text ? strlen(text) : 0));
  dump::line(out, indent, "textLen", dump::count(textLen));
  dump::line(out, indent, "normalizedTextLen", dump::count(normalizedTextLen));
  // Only the number of signatures is printed, not their contents.
  dump::line(out, indent, "signatures.size()", dump::count(signatures.size()));
  if (fmds.empty()) out.append(indent + 2, ' ').append("[fmds.size(): 0]\n");
  for (const auto& fmd : fmds) fmd.toString(out, indent + 2);
  dump::close(out, indent);
}

void _KVDLPPEChannelInfor::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEChannelInfor{");
  dump::list(out, indent, "channels", channels, "[channels.size(): 0]");
  dump::line(out, indent, "sourceMac", sourceMac);
  dump::line(out, indent, "sourceIp", sourceIp);
  dump::line(out, indent, "sourcePort", dump::num(sourcePort));
  dump::line(out, indent, "destIp", destIp);
  dump::line(out, indent, "destPort", dump::num(destPort));
  dump::line(out, indent, "destHostname", destHostname);
  dump::line(out, indent, "sourceFilepath", sourceFilepath);
  dump::line(out, indent, "destFilepath", destFilepath);
  dump::line(out, indent, "sender", sender);
  dump::list(out, indent, "receivers", receivers, "[receivers.size(): 0]");
  dump::close(out, indent);
}

void _KVDLPPEBoundary::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEBoundary{");
  dump::line(out, indent, "order", dump::num(order));
  dump::line(out, indent, "ruleId", dump::num(ruleId));
  dump::line(out, indent, "onlineBoundary", onlineBoundary);
  dump::line(out, indent, "offlineBoundary", offlineBoundary);
  dump::close(out, indent);
}

void _KVDLPPEResultRuleSMItem::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEResultRuleSMItem{");
  dump::line(out, indent, "matchLevel", matchLevel);
  dump::line(out, indent, "documentId", dump::num(documentId));
  dump::line(out, indent, "sourceId", dump::num(sourceId));
  dump::close(out, indent);
}

void _KVDLPPEResultRuleEMItem::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEResultRuleEMItem{");
  dump::line(out, indent, "entityId", dump::num(entityId));
  dump::line(out, indent, "entityName", entityName);
  dump::line(out, indent, "entityOccurence", dump::count(entityOccurence));
  dump::close(out, indent);
}

void _KVDLPPEResultRuleKMItem::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEResultRuleKMItem{");
  dump::line(out, indent, "dictionaryId", dump::num(dictionaryId));
  dump::line(out, indent, "dictionaryName", dictionaryName);
  dump::line(out, indent, "kwOccurence", dump::count(kwOccurence));
  dump::line(out, indent, "grossWeight", dump::num(grossWeight));
  dump::line(out, indent, "dictOccurence", dump::count(dictOccurence));
  dump::line(out, indent, "netWeitht", dump::num(netWeitht));
  // The numbers are turned into text first because dump::join appends items to a string, and
  // appending a size_t would add one character: 65 would come out as A.
  std::vector<std::string> distTexts;
  for (size_t d : dists) distTexts.push_back(dump::count(d));
  dump::list(out, indent, "dists", distTexts, "[dists.size(): 0]");
  dump::close(out, indent);
}

void _KVDLPPEResultRuleFAItem::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEResultRuleFAItem{");
  dump::line(out, indent, "fileAttrId", dump::num(fileAttrId));
  dump::line(out, indent, "fileAttrName", fileAttrName);
  dump::close(out, indent);
}

// The closing brace is written before the item lists, so the matches follow the template's block,
// at the depth of its member lines, instead of standing inside it. With indent 2 the title is at
// column 2, and both the member lines and the titles of the items start at column 4.
void _KVDLPPEResultRuleTmplMatchedItem::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEResultRuleTmplMatchedItem{");
  dump::line(out, indent, "templateId", dump::num(templateId));
  dump::line(out, indent, "templateName", templateName);
  dump::close(out, indent);
  // Items print their own members two columns further in, so this is the depth of their titles.
  const unsigned long j = indent + 2;
  if (smItems.empty()) out.append(j, ' ').append("[smItems.size(): 0]\n");
  for (const auto& item : smItems) item.toString(out, j);
  if (emItems.empty()) out.append(j, ' ').append("[emItems.size(): 0]\n");
  for (const auto& item : emItems) item.toString(out, j);
  if (kmItems.empty()) out.append(j, ' ').append("[kmItems.size(): 0]\n");
  for (const auto& item : kmItems) item.toString(out, j);
  if (faItems.empty()) out.append(j, ' ').append("[faItems.size(): 0]\n");
  for (const auto& item : faItems) item.toString(out, j);
}

void _KVDLPPEResultRuleTmplItem::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEResultRuleTmplItem{");
  dump::line(out, indent, "templateId", dump::num(templateId));
  dump::line(out, indent, "templateName", templateName);
  dump::close(out, indent);
}

// The matched templates are dumped before the closing brace and so appear inside the rule's block,
// each two columns deeper than the rule's title.
void _KVDLPPEResultRule::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEResultRule{");
  dump::line(out, indent, "ruleId", dump::num(ruleId));
  dump::line(out, indent, "ruleName", ruleName);
  if (tmplMatchedItems.empty()) out.append(indent + 2, ' ').append("[tmplMatchedItems.size(): 0]\n");
  for (const auto& item : tmplMatchedItems) item.toString(out, indent + 2);
  dump::close(out, indent);
}

// From indent 0, rules start at column 2, their templates at 4, the matched items at 6 and the
// items' members at 8. The control actions come after all rules, as one joined line of the result
// itself.
void _KVDLPPEResult::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEResult{");
  if (rules.empty()) out.append(indent + 2, ' ').append("[rules.size(): 0]\n");
  for (const auto& rule : rules) rule.toString(out, indent + 2);
  dump::list(out, indent, "ctrlActions", ctrlActions, "[ctrlActions.size(): 0]");
  dump::close(out, indent);
}

}  // namespace kvdlppe
