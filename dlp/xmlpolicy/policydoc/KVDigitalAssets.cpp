// Readers and writers of the XML policy's digital assets.
#include "DomListHelpers.h"
#include "kvdlpxmlpolicy/KVSAPolicy.h"
#include "qfbasic/QFStringUtil.h"

namespace kvdlpxmlpolicy {

using qfbasic::parseBool;
using qfbasic::parseInt;
using qfbasic::toString;

// Builds the element purely from the fields. An empty _name adds no attribute, because
// appendAttribute refuses empty values; getAttribute gives an empty string for a missing one, so
// an empty name still comes back empty. The refusal is ignored and the result is true.
bool _KVFingerprint::serializeToDOM(XsdrDomNode& node) {
  node.name = "fingerprint";
  node.appendAttribute("name", _name);
  node.appendAttribute("sourceId", toString(_sourceId));
  return true;
}

// Does not look at node.name, so the caller must pass the right element; domlist::read does so by
// picking children by name before it calls.
bool _KVFingerprint::deserializeFromDOM(XsdrDomNode& node) {
  _name = node.getAttribute("name");
  // Read unsigned and kept bit for bit, so "-1" comes back as -1.
  _sourceId = static_cast<long long>(qfbasic::parseUnsignedLongLong(node.getAttribute("sourceId")));
  return true;
}

bool _KVEntity::serializeToDOM(XsdrDomNode& node) {
  node.name = "entity";
  node.appendAttribute("name", _name);
  node.appendAttribute("validator", _validator);
  node.appendAttribute("type", _type);
  node.appendAttribute("minLength", toString(_minLength));
  node.appendAttribute("maxLength", toString(_maxLength));
  node.appendAttribute("suffixLength", toString(_suffixLength));
  node.appendAttribute("minLeftRadius", toString(_minLeftRadius));
  node.appendAttribute("maxLeftRadius", toString(_maxLeftRadius));
  node.appendAttribute("maxRightRadius", toString(_maxRightRadius));
  node.appendAttribute("caseSensitive", toString(_caseSensitive));
  // Both texts are children rather than attributes, and are present even when empty. getElement
  // returns empty for a missing child as well, so the reader sees no difference between the two
  // cases.
  domlist::writeTextAlways(node, "regularExpression", _regularExpression);
  domlist::writeTextAlways(node, "alphabetCharset", _alphabetCharset);
  return true;
}

bool _KVEntity::deserializeFromDOM(XsdrDomNode& node) {
  // The check comes before the first assignment, so a refused node leaves the object as it was.
  if (node.name != "entity") return false;
  _name = node.getAttribute("name");
  _validator = node.getAttribute("validator");
  _type = node.getAttribute("type");
  _minLength = parseInt(node.getAttribute("minLength"));
  _maxLength = parseInt(node.getAttribute("maxLength"));
  _suffixLength = parseInt(node.getAttribute("suffixLength"));
  _minLeftRadius = parseInt(node.getAttribute("minLeftRadius"));
  _maxLeftRadius = parseInt(node.getAttribute("maxLeftRadius"));
  _maxRightRadius = parseInt(node.getAttribute("maxRightRadius"));
  _caseSensitive = parseBool(node.getAttribute("caseSensitive"));
  _regularExpression = node.getElement("regularExpression");
  _alphabetCharset = node.getElement("alphabetCharset");
  return true;
}

bool _KVKeyword::serializeToDOM(XsdrDomNode& node) {
  node.name = "keyword";
  node.appendAttribute("score", toString(_score));
  node.appendAttribute("caseSensitive", toString(_caseSensitive));
  // The keyword is the element's own text, not an attribute, so an empty keyword still yields an
  // element carrying its score and case flag.
  node.text = _keyword;
  return true;
}

bool _KVKeyword::deserializeFromDOM(XsdrDomNode& node) {
  _score = parseInt(node.getAttribute("score"));
  _caseSensitive = parseBool(node.getAttribute("caseSensitive"));
  _keyword = node.text;
  return true;
}

bool _KVDictionary::serializeToDOM(XsdrDomNode& node) {
  node.name = "dictionary";
  node.appendAttribute("name", _name);
  node.appendAttribute("type", _type);
  node.appendAttribute("threshold", toString(_threshold));
  // Written from the stored field, not from the size of _eKVKeyword; the reader does not compare
  // the two either. Code that adds or removes keywords has to keep _number in step itself.
  node.appendAttribute("number", toString(_number));
  domlist::write(node, "keyword", _eKVKeyword);
  return true;
}

bool _KVDictionary::deserializeFromDOM(XsdrDomNode& node) {
  _name = node.getAttribute("name");
  _type = node.getAttribute("type");
  _threshold = parseInt(node.getAttribute("threshold"));
  _number = parseInt(node.getAttribute("number"));
  // Appends to _eKVKeyword without clearing it: reading an element of 3 keywords twice into one
  // object leaves 6. Start from a fresh object, as domlist::read does for its entries.
  domlist::read(node, "keyword", _eKVKeyword);
  return true;
}

bool _KVFileExtension::serializeToDOM(XsdrDomNode& node) {
  node.name = "fileExtension";
  node.appendAttribute("exceptFlag", toString(_exceptFlag));
  domlist::writeTexts(node, "fileType", _fileType);
  // Left out when _extension is empty, since appendElement refuses empty text, whereas writeTexts
  // above adds a child even for an empty file type.
  node.appendElement("extension", _extension);
  return true;
}

bool _KVFileExtension::deserializeFromDOM(XsdrDomNode& node) {
  if (node.name != "fileExtension") return false;
  _exceptFlag = parseBool(node.getAttribute("exceptFlag"));
  _fileType = node.getElements("fileType");
  _extension = node.getElement("extension");
  return true;
}

// Leaves node.name alone because this one type serves both minFilesize and maxFilesize. The name
// given by createChildElement in domlist::write decides which it is, so the node must be named
// before this call.
bool _KVFilesize::serializeToDOM(XsdrDomNode& node) {
  node.appendAttribute("unit", _unit);
  node.text = toString(_size);
  return true;
}

bool _KVFilesize::deserializeFromDOM(XsdrDomNode& node) {
  if (node.name != "minFilesize" && node.name != "maxFilesize") return false;
  _size = parseInt(node.text);
  _unit = node.getAttribute("unit");
  return true;
}

bool _KVFileAttribute::serializeToDOM(XsdrDomNode& node) {
  node.name = "fileAttribute";
  node.appendAttribute("name", _name);
  // Written even when the extension holds only defaults. The returned reference dies with the next
  // child appended to node, so it is used up here before the size lists are written.
  _eKVFileExtension.serializeToDOM(node.createChildElement("fileExtension"));
  // The sizes are lists: an empty list writes no element at all, and nothing here limits a list to
  // one entry.
  domlist::write(node, "minFilesize", _eKVMinFilesize);
  domlist::write(node, "maxFilesize", _eKVMaxFilesize);
  return true;
}

bool _KVFileAttribute::deserializeFromDOM(XsdrDomNode& node) {
  if (node.name != "fileAttribute") return false;
  _name = node.getAttribute("name");
  // getElementNode returns a node by value, and deserializeFromDOM takes a non-const reference, so
  // the result needs a named local. When the child is missing, the local has an empty name.
  XsdrDomNode extension = node.getElementNode("fileExtension");
  _eKVFileExtension.deserializeFromDOM(extension);  // an empty element is refused: defaults stay
  domlist::read(node, "minFilesize", _eKVMinFilesize);
  domlist::read(node, "maxFilesize", _eKVMaxFilesize);
  return true;
}

bool _KVDigitalAssets::serializeToDOM(XsdrDomNode& node) {
  node.name = "digitalAssets";
  // The command is passed through unchecked. KVXmlPolicyParseHelper documents that a section whose
  // command is not "append" empties its tables first, which also covers an empty or missing
  // command.
  node.appendAttribute("command", _command);
  domlist::write(node, "fingerprint", _eKVFingerprint);
  domlist::write(node, "entity", _eKVEntity);
  domlist::write(node, "dictionary", _eKVDictionary);
  domlist::write(node, "fileAttribute", _eKVFileAttribute);
  return true;
}

bool _KVDigitalAssets::deserializeFromDOM(XsdrDomNode& node) {
  if (node.name != "digitalAssets") return false;
  _command = node.getAttribute("command");
  // Each call scans all children for one name, so the kinds may be mixed in the input. Order
  // survives within a kind only: entity A, fingerprint F, entity B is written back as F, A, B.
  domlist::read(node, "fingerprint", _eKVFingerprint);
  domlist::read(node, "entity", _eKVEntity);
  domlist::read(node, "dictionary", _eKVDictionary);
  domlist::read(node, "fileAttribute", _eKVFileAttribute);
  return true;
}

}  // namespace kvdlpxmlpolicy
