// Readers and writers of the XML policy's templates, company policies, data
// discoveries and root.
#include "kvdlpxmlpolicy/KVSAPolicy.h"

#include "DomListHelpers.h"
#include "qfbasic/QFStringUtil.h"

namespace kvdlpxmlpolicy {

using qfbasic::parseBool;
using qfbasic::parseInt;
using qfbasic::toString;

// Writes one reference to a named source, leaving out the attributes whose text is empty. The
// source is identified by type and name only; nothing here checks that such an asset exists.
bool _KVBuildingBlock::serializeToDOM(XsdrDomNode& node) {
  node.name = "buildingBlock";
  node.appendAttribute("sourceType", _sourceType);
  node.appendAttribute("sourceName", _sourceName);
  node.appendAttribute("fingerprintMatchType", _fingerprintMatchType);
  // Zero is expressed by leaving the attribute out: 3 gives entityHits="3", while 0 gives nothing,
  // and the reader then hands parseInt an empty string.
  if (_entityHits != 0) node.appendAttribute("entityHits", toString(_entityHits));
  node.appendAttribute("operation", _operation);
  return true;
}

bool _KVBuildingBlock::deserializeFromDOM(XsdrDomNode& node) {
  if (node.name != "buildingBlock") return false;
  _sourceType = node.getAttribute("sourceType");
  _sourceName = node.getAttribute("sourceName");
  _fingerprintMatchType = node.getAttribute("fingerprintMatchType");
  _entityHits = parseInt(node.getAttribute("entityHits"));
  _operation = node.getAttribute("operation");
  return true;
}

bool _KVMatchRule::serializeToDOM(XsdrDomNode& node) {
  node.name = "matchRule";
  // The rule has an operation of its own, separate from the one each building block carries; both
  // are kept as plain text and neither is derived from the other.
  node.appendAttribute("operation", _operation);
  domlist::write(node, "buildingBlock", _eKVBuildingBlock);
  return true;
}

bool _KVMatchRule::deserializeFromDOM(XsdrDomNode& node) {
  if (node.name != "matchRule") return false;
  _operation = node.getAttribute("operation");
  // Keeps the blocks in document order, which matters to code that combines them by position. As
  // with the other lists, entries are added to whatever the vector already holds.
  domlist::read(node, "buildingBlock", _eKVBuildingBlock);
  return true;
}

bool _KVTemplate::serializeToDOM(XsdrDomNode& node) {
  node.name = "template";
  node.appendAttribute("name", _name);
  // Continues the nesting complianceTemplates, template, matchRule, buildingBlock: each level
  // writes its own attributes and hands the next level's list to domlist::write.
  domlist::write(node, "matchRule", _eKVMatchRule);
  return true;
}

bool _KVTemplate::deserializeFromDOM(XsdrDomNode& node) {
  if (node.name != "template") return false;
  _name = node.getAttribute("name");
  domlist::read(node, "matchRule", _eKVMatchRule);
  return true;
}

bool _KVComplianceTemplates::serializeToDOM(XsdrDomNode& node) {
  node.name = "complianceTemplates";
  node.appendAttribute("command", _command);
  domlist::write(node, "template", _eKVTemplate);
  return true;
}

bool _KVComplianceTemplates::deserializeFromDOM(XsdrDomNode& node) {
  if (node.name != "complianceTemplates") return false;
  // Stored as found, so an unknown command is not refused here; it is acted on only when the
  // section is converted to rows.
  _command = node.getAttribute("command");
  domlist::read(node, "template", _eKVTemplate);
  return true;
}

bool _KVTarget::serializeToDOM(XsdrDomNode& node) {
  // One type serves target, excludeTarget, scanTarget and scanExcludeTarget, so it cannot name the
  // node itself. An unnamed node is refused before anything is added; domlist::write names the
  // child first.
  if (node.name.empty()) return false;
  node.appendAttribute("type", _type);
  node.text = _value;
  // Domain and group belong to endpoint targets only. For another type they are dropped from the
  // output even if the fields are filled. The comparison is exact, so "endpoint" does not match.
  if (_type == "ENDPOINT") {
    node.appendAttribute("domainName", _domainName);
    node.appendAttribute("groupName", _groupName);
  }
  return true;
}

bool _KVTarget::deserializeFromDOM(XsdrDomNode& node) {
  // Accepts the four element names that share this type. The name is not stored, so the caller
  // must remember which list the target came from.
  if (node.name != "target" && node.name != "excludeTarget" && node.name != "scanTarget" &&
      node.name != "scanExcludeTarget") {
    return false;
  }
  _type = node.getAttribute("type");
  _value = node.text;
  // Needs _type read first. For other types the two attributes are ignored even when present, and
  // the fields keep the values they had.
  if (_type == "ENDPOINT") {
    _domainName = node.getAttribute("domainName");
    _groupName = node.getAttribute("groupName");
  }
  return true;
}

bool _KVChannel::serializeToDOM(XsdrDomNode& node) {
  node.name = "channel";
  // All three are optional children: appendElement adds nothing for empty text, and getElement
  // turns a missing child back into an empty string, so an empty list survives the round trip.
  node.appendElement("channelname", _channelname);
  node.appendElement("whitelist", _whitelist);
  node.appendElement("blacklist", _blacklist);
  return true;
}

bool _KVChannel::deserializeFromDOM(XsdrDomNode& node) {
  if (node.name != "channel") return false;
  _channelname = node.getElement("channelname");
  _whitelist = node.getElement("whitelist");
  _blacklist = node.getElement("blacklist");
  return true;
}

bool _KVAction::serializeToDOM(XsdrDomNode& node) {
  node.name = "action";
  node.appendAttribute("agentStatus", _agentStatus);
  // The URL is a child while the action itself is the element's text, so one node carries both. An
  // empty URL adds no child.
  node.appendElement("CustomizeURL", _customizeURL);
  node.text = _action;
  return true;
}

bool _KVAction::deserializeFromDOM(XsdrDomNode& node) {
  if (node.name != "action") return false;
  _agentStatus = node.getAttribute("agentStatus");
  // The writer emits the URL as a child; documents of other writers carry it
  // as an attribute. Both are read, the attribute first.
  _customizeURL = node.getAttribute("CustomizeURL");
  // The child counts only when the attribute is missing or empty; with both filled the attribute
  // wins. A document that used the attribute is written back with the child form.
  if (_customizeURL.empty()) _customizeURL = node.getElement("CustomizeURL");
  _action = node.text;
  return true;
}

bool _KVPolicy::serializeToDOM(XsdrDomNode& node) {
  node.name = "policy";
  node.appendAttribute("name", _name);
  node.appendAttribute("order", toString(_order));
  node.appendAttribute("applyAnyTarget", toString(_applyAnyTarget));
  // Both target lists hold the same type; only the child name passed here separates included from
  // excluded targets, so swapping the names would reverse the policy's meaning.
  domlist::write(node, "target", _eKVTarget);
  domlist::write(node, "excludeTarget", _eKVExcludeTarget);
  domlist::write(node, "channel", _eKVChannel);
  // One child per condition, in list order and even for an empty text, so the number of children
  // equals the size of _condition.
  domlist::writeTexts(node, "condition", _condition);
  domlist::write(node, "action", _eKVAction);
  domlist::writeTextAlways(node, "onlineBoundary", _onlineBoundary);
  domlist::writeTextAlways(node, "offlineBoundary", _offlineBoundary);
  return true;
}

bool _KVPolicy::deserializeFromDOM(XsdrDomNode& node) {
  if (node.name != "policy") return false;
  _name = node.getAttribute("name");
  _applyAnyTarget = parseBool(node.getAttribute("applyAnyTarget"));
  // The order of these reads is free, since each finds its children or attributes by name.
  domlist::read(node, "target", _eKVTarget);
  domlist::read(node, "excludeTarget", _eKVExcludeTarget);
  _order = parseInt(node.getAttribute("order"));
  domlist::read(node, "channel", _eKVChannel);
  // Assignment replaces the old conditions, while the domlist::read calls around it append.
  // Reusing a filled object would therefore double targets, channels and actions but not
  // conditions.
  _condition = node.getElements("condition");
  domlist::read(node, "action", _eKVAction);
  _onlineBoundary = node.getElement("onlineBoundary");
  _offlineBoundary = node.getElement("offlineBoundary");
  return true;
}

bool _KVCompanyPolicies::serializeToDOM(XsdrDomNode& node) {
  node.name = "companyPolicies";
  node.appendAttribute("command", _command);
  domlist::write(node, "policy", _eKVPolicy);
  return true;
}

bool _KVCompanyPolicies::deserializeFromDOM(XsdrDomNode& node) {
  if (node.name != "companyPolicies") return false;
  _command = node.getAttribute("command");
  // The results of the single policy readers are dropped by domlist::read, so true here means only
  // that the section's own name matched.
  domlist::read(node, "policy", _eKVPolicy);
  return true;
}

bool _KVScanParameters::serializeToDOM(XsdrDomNode& node) {
  node.name = "scanParameters";
  // Unlike the other elements' numbers, these values are child elements, written even when empty.
  // The id needs its full width: 4294967297 cut to 32 bits would become 1, another definition's
  // id, and the parse helper skips a definition whose id is taken.
  domlist::writeTextAlways(node, "scanDefId", toString(_scanDefId));
  domlist::writeTextAlways(node, "scanRoot", _scanRoot);
  domlist::writeTextAlways(node, "includeFilter", _includeFilter);
  domlist::writeTextAlways(node, "excludeFilter", _excludeFilter);
  domlist::writeTextAlways(node, "threadPriority", _threadPriority);
  domlist::writeTextAlways(node, "scanType", _scanType);
  domlist::writeTextAlways(node, "interval", toString(_interval));
  return true;
}

bool _KVScanParameters::deserializeFromDOM(XsdrDomNode& node) {
  if (node.name != "scanParameters") return false;
  // Written 64-bit, so read 64-bit: a 32-bit parse would cut large ids.
  _scanDefId = qfbasic::parseLongLong(node.getElement("scanDefId"));
  _scanRoot = node.getElement("scanRoot");
  _includeFilter = node.getElement("includeFilter");
  _excludeFilter = node.getElement("excludeFilter");
  _threadPriority = node.getElement("threadPriority");
  _scanType = node.getElement("scanType");
  _interval = parseInt(node.getElement("interval"));
  return true;
}

bool _KVScanPolicy::serializeToDOM(XsdrDomNode& node) {
  node.name = "scanPolicy";
  node.appendAttribute("name", _name);
  node.appendAttribute("applyAnyTarget", toString(_applyAnyTarget));
  domlist::write(node, "scanTarget", _eKVScanTarget);
  domlist::write(node, "scanExcludeTarget", _eKVScanExcludeTarget);
  domlist::writeTexts(node, "condition", _condition);
  // Scan actions are plain texts, unlike the action elements of a company policy, which carry a
  // status and a URL.
  domlist::writeTexts(node, "scanAction", _scanAction);
  // A list too: a policy without parameters writes no scanParameters element, and one with several
  // writes them all in order.
  domlist::write(node, "scanParameters", _eKVScanParameters);
  return true;
}

bool _KVScanPolicy::deserializeFromDOM(XsdrDomNode& node) {
  if (node.name != "scanPolicy") return false;
  _name = node.getAttribute("name");
  _applyAnyTarget = parseBool(node.getAttribute("applyAnyTarget"));
  domlist::read(node, "scanTarget", _eKVScanTarget);
  domlist::read(node, "scanExcludeTarget", _eKVScanExcludeTarget);
  // Read before the conditions although written after them; lookup is by name, so this has no
  // effect on the result.
  domlist::read(node, "scanParameters", _eKVScanParameters);
  _condition = node.getElements("condition");
  _scanAction = node.getElements("scanAction");
  return true;
}

bool _KVDataDiscoveries::serializeToDOM(XsdrDomNode& node) {
  node.name = "dataDiscoveries";
  node.appendAttribute("command", _command);
  domlist::write(node, "scanPolicy", _eKVScanPolicy);
  return true;
}

bool _KVDataDiscoveries::deserializeFromDOM(XsdrDomNode& node) {
  if (node.name != "dataDiscoveries") return false;
  _command = node.getAttribute("command");
  domlist::read(node, "scanPolicy", _eKVScanPolicy);
  return true;
}

bool _KVSAPolicy::serializeToDOM(XsdrDomNode& node) {
  node.name = "SAPolicy";
  node.appendAttribute("name", _name);
  node.appendAttribute("version", _version);
  node.appendAttribute("command", _command);
  // Each section is a list, so a document may hold none or several of a kind, each with its own
  // command besides the root's. Sections are written grouped by kind in this fixed order.
  domlist::write(node, "digitalAssets", _eKVDigitalAssets);
  domlist::write(node, "complianceTemplates", _eKVComplianceTemplates);
  domlist::write(node, "companyPolicies", _eKVCompanyPolicies);
  domlist::write(node, "dataDiscoveries", _eKVDataDiscoveries);
  return true;
}

bool _KVSAPolicy::deserializeFromDOM(XsdrDomNode& node) {
  // No domlist::read has filtered the root by name, so this check is what turns away a document of
  // another kind, such as one rooted at "SAPolicyEnum", before any field changes.
  if (node.name != "SAPolicy") return false;
  _name = node.getAttribute("name");
  // Kept as text and not compared with anything, so a document of any version is read by the same
  // code.
  _version = node.getAttribute("version");
  _command = node.getAttribute("command");
  domlist::read(node, "digitalAssets", _eKVDigitalAssets);
  domlist::read(node, "complianceTemplates", _eKVComplianceTemplates);
  domlist::read(node, "companyPolicies", _eKVCompanyPolicies);
  domlist::read(node, "dataDiscoveries", _eKVDataDiscoveries);
  return true;
}

}  // namespace kvdlpxmlpolicy
