// XsdrDom: the small element tree under the DLP policy documents.
//
// Text exists only at the two ends: XsdrDomNode::serialize writes a tree in
// the library's one XML form (byte-order mark, declaration, CR LF, escaped
// values, self-closing empty elements), and XmlDomParser reads text into a
// tree with expat. Nothing here logs, validates or knows any document.
#ifndef KVXSDRDOM_XSDRDOM_H
#define KVXSDRDOM_XSDRDOM_H

#include <string>
#include <vector>

namespace kvxsdrdom {

// 1: two spaces per level, 2: four spaces, anything else: one tab.
enum XsdrDomIndentType { XSDR_INDENT_TAB = 0, XSDR_INDENT_TWO_SPACES = 1, XSDR_INDENT_FOUR_SPACES = 2 };

struct XsdrDomAttribute {
  std::string name;
  std::string value;  // unescaped
};

class XsdrDomNode {
 public:
  std::string name;
  std::string text;  // unescaped character data
  std::vector<XsdrDomAttribute> attributes;
  std::vector<XsdrDomNode> children;

  // Lookups among direct children / own attributes; missing gives empty.
  std::string getElement(const std::string& childName) const;
  std::vector<std::string> getElements(const std::string& childName) const;
  XsdrDomNode getElementNode(const std::string& childName) const;
  std::vector<XsdrDomNode> getElementNodes(const std::string& childName) const;
  std::string getAttribute(const std::string& attributeName) const;

  // Builders: empty names or values are refused (false, nothing added).
  bool appendAttribute(const std::string& attributeName, const std::string& value);
  bool appendAttribute(const char* attributeName, const char* value);
  bool appendElement(const std::string& childName, const std::string& childText);
  // The reference is valid until the next child is appended to this node.
  XsdrDomNode& createChildElement(const std::string& childName);
  XsdrDomNode& createChildElement(const char* childName);

  // The five XML specials become entities; CR becomes &#13; (expat would
  // read it as LF) and other C0 control bytes but TAB and LF are dropped,
  // as XML 1.0 cannot carry them.
  static std::string escapeXMLChar(const std::string& raw);
  // As escapeXMLChar, and TAB and LF too become references, which expat
  // would otherwise read back as spaces in an attribute value.
  static std::string escapeXMLAttribute(const std::string& raw);
  // Appends this subtree to out; depth 0 writes the BOM and declaration.
  void serialize(XsdrDomIndentType indent, std::string& out, int depth) const;
  bool deserialize(const std::string& xml);
};

// Parse state handed to the expat callbacks for one parse.
struct XsdrDomStateObject {
  std::vector<XsdrDomNode*> openElements;  // innermost last
  XsdrDomNode* root = nullptr;
  void* parser = nullptr;  // the expat parser, so a callback can stop it
};

class XmlDomParser {
 public:
  static bool deserialize(XsdrDomNode& root, const char* data, int length);
  static void onStartElement(void* state, const char* name, const char** attributes);
  static void onEndElement(void* state, const char* name);
  static void onCharacterData(void* state, const char* data, int length);
};

// Base of every object that maps to one XML element.
class _KVXsdrSerializable {
 public:
  virtual ~_KVXsdrSerializable() = default;
  virtual bool serializeToDOM(XsdrDomNode& node) = 0;
  virtual bool deserializeFromDOM(XsdrDomNode& node) = 0;

  bool serialize(std::string& out, XsdrDomIndentType indent);
  bool deserialize(const std::string& xml);
};

}  // namespace kvxsdrdom

#endif  // KVXSDRDOM_XSDRDOM_H
