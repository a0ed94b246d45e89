// html_text.cpp - text of HTML through libxml2's HTML parser: the text of
// the title and the body, blank runs collapsed, block elements on lines of
// their own, table cells separated, and the content of script, style and
// the other ignored elements left out. Link targets are written with
// dtsoFfHtmlShowLinks; description and keywords meta fields unless
// dtsoFfHtmlNoHeaderFields.
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "converters.h"
#include "text_charset.h"

namespace dtskit {

namespace {

bool nameIs(const xmlNode* node, const char* name) {
  return node->name != nullptr && strcasecmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

bool isBlock(const xmlNode* node) {
  static const char* const kBlocks[] = {"p",      "div",     "br",     "li",   "tr",       "h1",      "h2",
                                        "h3",     "h4",      "h5",     "h6",   "table",    "ul",      "ol",
                                        "title",  "section", "article", "header", "footer", "blockquote", "pre",
                                        "dd",     "dt",      "hr",     "form", "address",  "caption", "nav"};
  for (const char* block : kBlocks)
    if (nameIs(node, block)) return true;
  return false;
}

class HtmlWalker {
 public:
  explicit HtmlWalker(Conversion* conversion)
      : conversion_(conversion),
        ignored_(conversion->settings().htmlIgnoreTags),
        showLinks_(conversion->settings().Has(dtsoFfHtmlShowLinks)),
        metaFields_(!conversion->settings().Has(dtsoFfHtmlNoHeaderFields)) {}

  // Depth-first without recursion: a deeply nested page costs no stack.
  void Walk(xmlNode* root) {
    struct Frame {
      xmlNode* node;
      bool leaving;
    };
    std::vector<Frame> stack;
    for (xmlNode* child = root; child != nullptr; child = child->next) stack.push_back({child, false});
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty() && !conversion_->ShouldStop()) {
      const Frame frame = stack.back();
      stack.pop_back();
      xmlNode* node = frame.node;
      if (frame.leaving) {
        Leave(node);
        continue;
      }
      if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        Text(reinterpret_cast<const char*>(node->content));
        continue;
      }
      if (node->type != XML_ELEMENT_NODE || IsIgnored(node)) continue;
      Enter(node);
      stack.push_back({node, true});
      const size_t first = stack.size();
      for (xmlNode* child = node->children; child != nullptr; child = child->next) stack.push_back({child, false});
      std::reverse(stack.begin() + static_cast<long>(first), stack.end());
    }
  }

 private:
  bool IsIgnored(const xmlNode* node) const {
    for (const std::string& tag : ignored_)
      if (nameIs(node, tag.c_str())) return true;
    return false;
  }
  void Enter(xmlNode* node) {
    if (nameIs(node, "pre")) ++preformatted_;
    if (isBlock(node)) LineBreak();
    if (nameIs(node, "br")) conversion_->Emit("\n", 1);
    if (metaFields_ && nameIs(node, "meta")) {
      xmlChar* name = xmlGetProp(node, reinterpret_cast<const xmlChar*>("name"));
      xmlChar* content = xmlGetProp(node, reinterpret_cast<const xmlChar*>("content"));
      if (name != nullptr && content != nullptr &&
          (strcasecmp(reinterpret_cast<char*>(name), "description") == 0 ||
           strcasecmp(reinterpret_cast<char*>(name), "keywords") == 0)) {
        Text(reinterpret_cast<const char*>(content));
        LineBreak();
      }
      xmlFree(name);
      xmlFree(content);
    }
  }
  void Leave(xmlNode* node) {
    if (nameIs(node, "pre")) --preformatted_;
    if (showLinks_ && nameIs(node, "a")) {
      xmlChar* target = xmlGetProp(node, reinterpret_cast<const xmlChar*>("href"));
      if (target != nullptr) {
        Text(" ");
        Text(reinterpret_cast<const char*>(target));
        Text(" ");
        xmlFree(target);
      }
    }
    if (nameIs(node, "td") || nameIs(node, "th")) {
      conversion_->EndCell();
      pendingBlank_ = false;
    }
    if (isBlock(node)) LineBreak();
  }
  void LineBreak() {
    conversion_->EndLine();
    pendingBlank_ = false;
  }
  void Text(const char* text) {
    if (text == nullptr) return;
    if (preformatted_ > 0) {
      conversion_->Emit(text, strlen(text));
      return;
    }
    std::string collapsed;
    for (const char* p = text; *p != '\0'; ++p) {
      const bool blank = *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f';
      if (blank) {
        pendingBlank_ = true;
        continue;
      }
      if (pendingBlank_ && (!collapsed.empty() || wroteText_)) collapsed += ' ';
      pendingBlank_ = false;
      collapsed += *p;
    }
    if (!collapsed.empty()) {
      conversion_->Emit(collapsed);
      wroteText_ = true;
    }
  }

  Conversion* conversion_;
  const std::vector<std::string>& ignored_;
  bool showLinks_;
  bool metaFields_;
  int preformatted_ = 0;
  bool pendingBlank_ = false;
  bool wroteText_ = false;
};

// The charset the page declares in its first bytes, if any.
bool declaresCharset(const Document& document) {
  const size_t window = std::min<size_t>(document.size(), 4096);
  std::string head(reinterpret_cast<const char*>(document.data()), window);
  for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return head.find("charset") != std::string::npos || head.find("encoding=") != std::string::npos;
}

void silentGeneric(void*, const char*, ...) {}
void silentStructured(void*, xmlErrorPtr) {}

}  // namespace

void ConvertHtml(const Document& document, const char* charset, Conversion* conversion) {
  if (document.size() > static_cast<size_t>(INT32_MAX)) {
    conversion->Fail(dtsErTooLarge, "the page is too large");
    return;
  }
  std::string encoding;
  if (charset != nullptr && charset[0] != '\0') {
    encoding = charset;
  } else if (!declaresCharset(document)) {
    encoding = TextCharset::Detect(document.data(), document.size(), conversion->settings().fallbackCharset);
  }
  // libxml2 reports what it recovers from on standard error unless the
  // calling thread's error functions say otherwise.
  xmlSetGenericErrorFunc(nullptr, silentGeneric);
  xmlSetStructuredErrorFunc(nullptr, silentStructured);
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                      HTML_PARSE_COMPACT;
  htmlDocPtr page = htmlReadMemory(reinterpret_cast<const char*>(document.data()), static_cast<int>(document.size()),
                                   nullptr, encoding.empty() ? nullptr : encoding.c_str(), options);
  if (page == nullptr && !encoding.empty())
    page = htmlReadMemory(reinterpret_cast<const char*>(document.data()), static_cast<int>(document.size()), nullptr,
                          nullptr, options);
  if (page == nullptr) {
    // Nothing libxml2 can make a tree of: an empty page.
    return;
  }
  HtmlWalker walker(conversion);
  walker.Walk(xmlDocGetRootElement(page));
  conversion->EndLine();
  xmlFreeDoc(page);
}

}  // namespace dtskit
