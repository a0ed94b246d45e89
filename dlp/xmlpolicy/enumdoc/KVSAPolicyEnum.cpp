// Readers and writers of the policy-enum document's seven classes.
#include "kvdlpxmlpolicy/KVSAPolicyEnum.h"

#include "qfbasic/QFStringUtil.h"

namespace kvdlpxmlpolicy {

using kvxsdrdom::XsdrDomNode;

// The numbers are written in every case, while an empty name leaves no attribute behind because
// appendAttribute refuses it. The reader gets an empty string for the missing attribute, so the
// name survives the round trip.
bool _KVEnum::serializeToDOM(XsdrDomNode& node) {
  node.name = "enum";
  node.appendAttribute("id", qfbasic::toString(_id));
  node.appendAttribute("name", _name);
  node.appendAttribute("code", qfbasic::toString(_code));
  node.appendAttribute("isActive", qfbasic::toString(_isActive));
  return true;
}

bool _KVEnum::deserializeFromDOM(XsdrDomNode& node) {
  _id = qfbasic::parseITUnsignedLongLong(node.getAttribute("id"));
  _name = node.getAttribute("name");
  _code = qfbasic::parseInt(node.getAttribute("code"));
  // Kept as a number and not as a flag; the conversion to table rows later counts only values
  // above 0 as active.
  _isActive = qfbasic::parseInt(node.getAttribute("isActive"));
  return true;
}

bool _KVEnums::serializeToDOM(XsdrDomNode& node) {
  node.name = "enums";
  node.appendAttribute("tableName", _tableName);
  // Each child is created and filled before the next one is added, which keeps the returned
  // reference valid while it is in use.
  for (_KVEnum& row : _eKVEnum) row.serializeToDOM(node.createChildElement("enum"));
  return true;
}

// Takes only children called "enum" and ignores the rest. Rows are appended, so reading twice into
// the same object would hold each row twice.
bool _KVEnums::deserializeFromDOM(XsdrDomNode& node) {
  _tableName = node.getAttribute("tableName");
  for (XsdrDomNode& child : node.children) {
    if (child.name != "enum") continue;
    _eKVEnum.emplace_back();
    // The entry is created first and filled in place, which saves a copy of the row.
    _eKVEnum.back().deserializeFromDOM(child);
  }
  return true;
}

// Uses the same element name "enum" as the plain rows. What tells them apart is the parent element
// and the additional type_code attribute, so the two kinds must not be mixed under one parent.
bool _KVFileType::serializeToDOM(XsdrDomNode& node) {
  node.name = "enum";
  node.appendAttribute("id", qfbasic::toString(_id));
  node.appendAttribute("name", _name);
  node.appendAttribute("code", qfbasic::toString(_code));
  node.appendAttribute("type_code", qfbasic::toString(_typeCode));
  node.appendAttribute("isActive", qfbasic::toString(_isActive));
  return true;
}

bool _KVFileType::deserializeFromDOM(XsdrDomNode& node) {
  // Written 64-bit, so read 64-bit: a 32-bit parse would cut large ids.
  _id = qfbasic::parseUnsignedLongLong(node.getAttribute("id"));
  _name = node.getAttribute("name");
  _code = qfbasic::parseInt(node.getAttribute("code"));
  _typeCode = qfbasic::parseInt(node.getAttribute("type_code"));
  _isActive = qfbasic::parseInt(node.getAttribute("isActive"));
  return true;
}

// The table name applies to all rows below it, so it is written once on the parent and not on each
// row.
bool _KVFileTypeEnums::serializeToDOM(XsdrDomNode& node) {
  node.name = "fileTypeEnums";
  node.appendAttribute("tableName", _tableName);
  for (_KVFileType& row : _eKVFileType) row.serializeToDOM(node.createChildElement("enum"));
  return true;
}

bool _KVFileTypeEnums::deserializeFromDOM(XsdrDomNode& node) {
  // This also catches a missing table: the lookup in the root then hands over a node with an empty
  // name, and the test fails before anything is changed.
  if (node.name != "fileTypeEnums") return false;
  _tableName = node.getAttribute("tableName");
  for (XsdrDomNode& child : node.children) {
    if (child.name != "enum") continue;
    _eKVFileType.emplace_back();
    _eKVFileType.back().deserializeFromDOM(child);
  }
  return true;
}

// Besides its own code an activity carries the code of its parent, so the hierarchy is expressed
// by values while the elements themselves stay flat.
bool _KVActivity::serializeToDOM(XsdrDomNode& node) {
  node.name = "activity";
  node.appendAttribute("id", qfbasic::toString(_id));
  node.appendAttribute("name", _name);
  node.appendAttribute("code", qfbasic::toString(_code));
  node.appendAttribute("parentCode", qfbasic::toString(_parentCode));
  node.appendAttribute("isActive", qfbasic::toString(_isActive));
  return true;
}

bool _KVActivity::deserializeFromDOM(XsdrDomNode& node) {
  _id = qfbasic::parseInt(node.getAttribute("id"));
  _name = node.getAttribute("name");
  _code = qfbasic::parseInt(node.getAttribute("code"));
  _parentCode = qfbasic::parseInt(node.getAttribute("parentCode"));
  _isActive = qfbasic::parseInt(node.getAttribute("isActive"));
  return true;
}

bool _KVActivityEnums::serializeToDOM(XsdrDomNode& node) {
  node.name = "activityEnums";
  node.appendAttribute("tableName", _tableName);
  for (_KVActivity& row : _eKVActivity) row.serializeToDOM(node.createChildElement("activity"));
  return true;
}

// Rows keep document order, and children with a name other than "activity" are passed over.
bool _KVActivityEnums::deserializeFromDOM(XsdrDomNode& node) {
  _tableName = node.getAttribute("tableName");
  for (XsdrDomNode& child : node.children) {
    if (child.name != "activity") continue;
    _eKVActivity.emplace_back();
    _eKVActivity.back().deserializeFromDOM(child);
  }
  return true;
}

// Writes the plain tables first and then the file types. The fileTypeEnums element is created even
// when there are no rows, and then contains no children.
bool _KVSAPolicyEnum::serializeToDOM(XsdrDomNode& node) {
  node.name = "SAPolicyEnum";
  node.appendAttribute("version", _version);
  for (_KVEnums& table : _eKVEnums) table.serializeToDOM(node.createChildElement("enums"));
  _eKVFileTypeEnums.serializeToDOM(node.createChildElement("fileTypeEnums"));
  return true;
}

// Children are picked by name, so the sections may come in any order and unknown ones do no harm.
// Tables are added to those already held; start with a fresh object to get just the content of the
// document.
bool _KVSAPolicyEnum::deserializeFromDOM(XsdrDomNode& node) {
  _version = node.getAttribute("version");
  for (XsdrDomNode& child : node.children) {
    if (child.name != "enums") continue;
    _eKVEnums.emplace_back();
    _eKVEnums.back().deserializeFromDOM(child);
  }
  // A refused or missing file-type table leaves it empty; the document still reads.
  XsdrDomNode fileTypes = node.getElementNode("fileTypeEnums");
  _eKVFileTypeEnums.deserializeFromDOM(fileTypes);
  return true;
}

}  // namespace kvdlpxmlpolicy
