// XsdrDomNode: lookups, builders and the text writer of the element tree.
#include "kvxsdrdom/XsdrDom.h"

#include <new>

namespace kvxsdrdom {

namespace {

// Ends every line the writer produces, whatever the platform.
const char kLineEnd[] = "\r\n";
// Starts with the three bytes of the UTF-8 byte order mark, so the output must be handled as bytes
// and not converted again.
const char kDeclaration[] = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// One unit for each level: depth 3 with two spaces gives six blanks. Any style other than the two
// space styles indents with tabs.
void appendIndent(XsdrDomIndentType indent, int depth, std::string& out) {
  for (int level = 0; level < depth; ++level) {
    if (indent == XSDR_INDENT_TWO_SPACES) {
      out += "  ";
    } else if (indent == XSDR_INDENT_FOUR_SPACES) {
      out += "    ";
    } else {
      out += '\t';
    }
  }
}

}  // namespace

// Looks at direct children only and takes the first match. A missing child and a child without
// text both give an empty string.
std::string XsdrDomNode::getElement(const std::string& childName) const {
  for (const XsdrDomNode& child : children) {
    if (child.name == childName) return child.text;
  }
  return std::string();
}

std::vector<std::string> XsdrDomNode::getElements(const std::string& childName) const {
  std::vector<std::string> texts;
  for (const XsdrDomNode& child : children) {
    if (child.name == childName) texts.push_back(child.text);
  }
  return texts;
}

// Returns a copy, so changes to it do not reach the tree. A missing child gives a node with an
// empty name, which a reader can test to tell it from a real one.
XsdrDomNode XsdrDomNode::getElementNode(const std::string& childName) const {
  for (const XsdrDomNode& child : children) {
    if (child.name == childName) return child;
  }
  return XsdrDomNode();
}

std::vector<XsdrDomNode> XsdrDomNode::getElementNodes(const std::string& childName) const {
  std::vector<XsdrDomNode> nodes;
  for (const XsdrDomNode& child : children) {
    if (child.name == childName) nodes.push_back(child);
  }
  return nodes;
}

// The first match wins, and a missing attribute reads as an empty string, which fits
// appendAttribute never storing empty values.
std::string XsdrDomNode::getAttribute(const std::string& attributeName) const {
  for (const XsdrDomAttribute& attribute : attributes) {
    if (attribute.name == attributeName) return attribute.value;
  }
  return std::string();
}

bool XsdrDomNode::appendAttribute(const std::string& attributeName, const std::string& value) {
  // An empty value is never stored: missing and empty mean the same.
  if (attributeName.empty() || value.empty()) return false;
  attributes.push_back(XsdrDomAttribute{attributeName, value});
  return true;
}

// Null is tested before the strings are built, since constructing a std::string from null is
// undefined. The explicit conversion selects the overload above instead of calling this one again.
bool XsdrDomNode::appendAttribute(const char* attributeName, const char* value) {
  if (attributeName == nullptr || value == nullptr) return false;
  return appendAttribute(std::string(attributeName), std::string(value));
}

// Adds a text-only child. An empty name or text adds nothing and gives false, so the element is
// absent from the output.
bool XsdrDomNode::appendElement(const std::string& childName, const std::string& childText) {
  if (childName.empty() || childText.empty()) return false;
  XsdrDomNode child;
  child.name = childName;
  child.text = childText;
  children.push_back(std::move(child));
  return true;
}

// The reference points into the child list. Adding another child to the same node may move the
// elements, so finish with one child before creating the next.
XsdrDomNode& XsdrDomNode::createChildElement(const std::string& childName) {
  children.emplace_back();
  children.back().name = childName;
  return children.back();
}

XsdrDomNode& XsdrDomNode::createChildElement(const char* childName) {
  return createChildElement(std::string(childName ? childName : ""));
}

namespace {

// Takes an unsigned char on purpose: with a signed char, UTF-8 bytes from 0x80 up would be
// negative and count as control characters.
bool needsEscape(unsigned char c) { return c == '"' || c == '&' || c == '\'' || c == '<' || c == '>' || c < 0x20; }

// Turns "a<b" into "a&lt;b" and returns text that needs no change at once. A CR always becomes a
// reference, because an XML parser turns a bare one into LF. Tab and LF do so only in attributes,
// where a parser would turn them into blanks; in element text they survive as they are.
std::string escapeXml(const std::string& raw, bool attribute) {
  bool any = false;
  for (char c : raw) any = any || needsEscape(static_cast<unsigned char>(c));
  if (!any) return raw;
  try {
    std::string escaped;
    escaped.reserve(raw.size() + 256);
    for (char c : raw) {
      switch (c) {
        case '"':
          escaped += "&quot;";
          break;
        case '&':
          escaped += "&amp;";
          break;
        case '\'':
          escaped += "&apos;";
          break;
        case '<':
          escaped += "&lt;";
          break;
        case '>':
          escaped += "&gt;";
          break;
        case '\r':
          escaped += "&#13;";
          break;
        case '\t':
          escaped += attribute ? "&#9;" : "\t";
          break;
        case '\n':
          escaped += attribute ? "&#10;" : "\n";
          break;
        default:
          if (static_cast<unsigned char>(c) >= 0x20) escaped += c;  // other C0 bytes are dropped
          break;
      }
    }
    return escaped;
  } catch (const std::bad_alloc&) {
    return raw;  // no working buffer: the input as it is
  }
}

}  // namespace

std::string XsdrDomNode::escapeXMLChar(const std::string& raw) { return escapeXml(raw, false); }

std::string XsdrDomNode::escapeXMLAttribute(const std::string& raw) { return escapeXml(raw, true); }

// Writes the node and then its children with depth + 1. Depth 0 means the document root and brings
// the declaration, so a nested node must be written with a depth above 0.
void XsdrDomNode::serialize(XsdrDomIndentType indent, std::string& out, int depth) const {
  if (depth == 0) {
    out += kDeclaration;
  } else {
    appendIndent(indent, depth, out);
  }
  out += '<';
  out += name;
  for (const XsdrDomAttribute& attribute : attributes) {
    out += ' ';
    out += attribute.name;
    out += "=\"";
    out += escapeXMLAttribute(attribute.value);
    out += '"';
  }
  if (text.empty() && children.empty()) {
    out += "/>";
    out += kLineEnd;
    return;
  }
  // Text without children stays on the line of its tags: a line break or indentation added here
  // would become part of the value.
  if (children.empty()) {
    out += '>';
    out += escapeXMLChar(text);
  } else {
    out += '>';
    out += kLineEnd;
    // Text beside children starts on its own line without indentation. The parser strips the
    // layout around it on reading, so only the text itself comes back.
    out += escapeXMLChar(text);
    for (const XsdrDomNode& child : children) child.serialize(indent, out, depth + 1);
    if (depth > 0) appendIndent(indent, depth, out);
  }
  out += "</";
  out += name;
  out += '>';
  out += kLineEnd;
}

bool XsdrDomNode::deserialize(const std::string& xml) {
  // The parser takes its length as an int; a larger size would not fit the cast below.
  if (xml.size() > static_cast<size_t>(0x7FFFFFFF)) return false;
  return XmlDomParser::deserialize(*this, xml.data(), static_cast<int>(xml.size()));
}

// Appends to the given string and does not clear it. If the object cannot build its tree, the
// string is left untouched.
bool _KVXsdrSerializable::serialize(std::string& out, XsdrDomIndentType indent) {
  XsdrDomNode root;
  if (!serializeToDOM(root)) return false;
  root.serialize(indent, out, 0);
  return true;
}

// Parses into a tree of its own first, so malformed XML gives false before the object is changed.
bool _KVXsdrSerializable::deserialize(const std::string& xml) {
  XsdrDomNode root;
  if (!root.deserialize(xml)) return false;
  return deserializeFromDOM(root);
}

}  // namespace kvxsdrdom
