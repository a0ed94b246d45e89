// dlp_match_result.h - the text of a DLP result event: a short list of the
// triggered templates, a detailed plain text, or an XML document.
//
// The XML is written through a small element tree (XsdrDomNode) in the DLP
// engine's own serialised form: byte order mark, declaration, one element
// per line indented by tabs, attributes in the order added, the five XML
// entities escaped.
#ifndef LUMBRIN_DLP_DLP_MATCH_RESULT_H
#define LUMBRIN_DLP_DLP_MATCH_RESULT_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kvdlppe/KVDLPPEDataTypes.h"
#include "lumbrin/common/lb_string.h"

class CEventDetail;
struct LbScanOption;

namespace kvxsdrdom {

enum XsdrDomIndentType { INDENT_TAB = 0, INDENT_TWO_BLANKS = 1, INDENT_FOUR_BLANKS = 2 };

class XsdrDomNode {
 public:
  explicit XsdrDomNode(const std::string& name, const std::string& text = std::string()) : name_(name), text_(text) {}
  XsdrDomNode& createChildElement(const std::string& name);
  void appendAttribute(const std::string& name, const std::string& value);
  XsdrDomNode& appendElement(const std::string& name, const std::string& text);
  void serialize(XsdrDomIndentType indent, std::string& out, int depth) const;

 private:
  std::string name_, text_;
  std::vector<std::pair<std::string, std::string>> attributes_;
  std::vector<std::unique_ptr<XsdrDomNode>> children_;
};

class _KVXsdrSerializable {
 public:
  virtual ~_KVXsdrSerializable() {}
  virtual bool serializeToDOM(XsdrDomNode& root) = 0;
  virtual bool deserializeFromDOM(XsdrDomNode& root) = 0;
  bool serialize(std::string& out, XsdrDomIndentType indent);
};

}  // namespace kvxsdrdom

namespace kvdlpxmlresult {

class _KVDLPXmlMatchResult : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string name;
  kvdlppe::_KVDLPPEResult result;
  int64_t forensicLength = 0;
  std::string forensicData;
  int64_t forensicPosition = 0;
  bool allForensicDetail = false;

  std::string toSimpleResultString() const;
  std::string toString() const;
  bool serializeToDOM(kvxsdrdom::XsdrDomNode& root) override;
  bool deserializeFromDOM(kvxsdrdom::XsdrDomNode&) override { return true; }
  static std::string toString(long long value);
  static std::string getPlainTextTag(const std::string& text) { return text + ":"; }
};

}  // namespace kvdlpxmlresult

// The expression text of a DLP result event in the form the options of the
// scan option ask for.
cString lb_FormatDLPResultText(const CEventDetail& event, LbScanOption* option);

#endif
