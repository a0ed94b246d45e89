// XmlDomParser: reads XML text into an XsdrDomNode tree through expat.
//
// Layout never reaches the tree: an element's text is collected whole and
// loses its leading spaces, CRs and LFs when the element ends; the text of an
// element with children is dropped when it is only layout (tab indentation
// included), and so is the layout after the text of an element that has
// children. Collecting whole keeps "A & B" intact, where stripping each
// piece that expat delivers would eat the blank after a reference. A
// document type declaration stops the parse: the documents never carry one,
// and it is the door to entity expansion.
#include <expat.h>

#include "kvxsdrdom/XsdrDom.h"

namespace kvxsdrdom {

namespace {

// Frees the expat parser on every path.
class ExpatParserGuard {
 public:
  ExpatParserGuard() : parser_(XML_ParserCreate(nullptr)) {}
  ~ExpatParserGuard() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }
  ExpatParserGuard(const ExpatParserGuard&) = delete;
  ExpatParserGuard& operator=(const ExpatParserGuard&) = delete;
  XML_Parser get() const { return parser_; }

 private:
  XML_Parser parser_;
};

void refuseDoctype(void* statePointer, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  XsdrDomStateObject* state = static_cast<XsdrDomStateObject*>(statePointer);
  if (state != nullptr && state->parser != nullptr) XML_StopParser(static_cast<XML_Parser>(state->parser), XML_FALSE);
}

bool isLayout(char c) { return c == ' ' || c == '\r' || c == '\n'; }

// Finishes the text of an element that has just ended.
void trimElementText(XsdrDomNode& element) {
  std::string& text = element.text;
  size_t start = 0;
  while (start < text.size() && isLayout(text[start])) ++start;
  text.erase(0, start);
  if (element.children.empty()) return;
  // Text beside children is what the writer put before them; the layout
  // around the children is not part of it.
  const size_t last = text.find_last_not_of(" \t\r\n");
  text.erase(last == std::string::npos ? 0 : last + 1);
}

}  // namespace

bool XmlDomParser::deserialize(XsdrDomNode& root, const char* data, int length) {
  if (data == nullptr || length <= 0) return false;
  ExpatParserGuard guard;
  if (guard.get() == nullptr) return false;
  XsdrDomStateObject state;
  state.root = &root;
  XML_SetElementHandler(guard.get(), &XmlDomParser::onStartElement, &XmlDomParser::onEndElement);
  XML_SetCharacterDataHandler(guard.get(), &XmlDomParser::onCharacterData);
  XML_SetStartDoctypeDeclHandler(guard.get(), &refuseDoctype);
  state.parser = guard.get();
  XML_SetUserData(guard.get(), &state);
  // Marked final, so a truncated document is an error of expat's own; the
  // stack test stays as a second guard.
  const bool parsed = XML_Parse(guard.get(), data, length, 1) == XML_STATUS_OK;
  return parsed && state.openElements.empty();
}

void XmlDomParser::onStartElement(void* statePointer, const char* name, const char** attributes) {
  if (statePointer == nullptr) return;
  XsdrDomStateObject& state = *static_cast<XsdrDomStateObject*>(statePointer);
  XsdrDomNode* element = nullptr;
  if (state.openElements.empty()) {
    element = state.root;
    element->name = name;
  } else {
    element = &state.openElements.back()->createChildElement(name);
  }
  for (int i = 0; attributes != nullptr && attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
    element->appendAttribute(attributes[i], attributes[i + 1]);
  }
  // Only the innermost open element's children grow, so this stays valid.
  state.openElements.push_back(element);
}

void XmlDomParser::onEndElement(void* statePointer, const char*) {
  if (statePointer == nullptr) return;
  XsdrDomStateObject& state = *static_cast<XsdrDomStateObject*>(statePointer);
  if (state.openElements.empty()) return;
  trimElementText(*state.openElements.back());
  state.openElements.pop_back();
}

void XmlDomParser::onCharacterData(void* statePointer, const char* data, int length) {
  if (statePointer == nullptr || data == nullptr) return;
  XsdrDomStateObject& state = *static_cast<XsdrDomStateObject*>(statePointer);
  if (length <= 0 || state.openElements.empty()) return;
  state.openElements.back()->text.append(data, static_cast<size_t>(length));
}

}  // namespace kvxsdrdom
