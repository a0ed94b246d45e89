// content_extract.cpp - header, body, HTML and attached-message texts.
#include "content_extract.h"

#include <gmime/gmime.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <pcre.h>
#include <strings.h>

#include <algorithm>
#include <mutex>

namespace korvi {

namespace {

// Turns the headers and body parts of a mail into texts, converted to UTF-8 where possible, plus
// URLs, file names and media types, all appended to texts_. AddBody sends text parts through
// ToUtf8 to AddText, which strips HTML and gathers URLs, and passes attached messages to
// AddAttachedMessage, which feeds their decoded parts back into AddBody. The limits partLimit_,
// nestedDepth_ and maxUrls_ bound the work. InitLibraries sets up GMime, libxml2 and the URL
// pattern, and belongs before the first extraction.
const size_t kMaxHeaderBytes = 64 * 1024;

// An undeclared charset counts as UTF-8, and ASCII is a subset of it, so neither needs converting.
bool IsUtf8Compatible(const std::string& charset) {
  return charset.empty() || strcasecmp(charset.c_str(), "utf-8") == 0 || strcasecmp(charset.c_str(), "utf8") == 0 ||
         strcasecmp(charset.c_str(), "us-ascii") == 0 || strcasecmp(charset.c_str(), "ascii") == 0;
}

bool HasEightBit(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; });
}

// One compiled URL pattern for the process (PCRE code is read-only once made).
class UrlPattern {
 public:
  static const UrlPattern& Get() {
    static UrlPattern pattern;
    return pattern;
  }
  void FindAll(const std::string& text, std::vector<std::string>* urls) const {
    // If the pattern did not compile, no URLs are found and extraction goes on.
    if (code_ == nullptr) return;
    int offset = 0;
    // Room for the whole match only: PCRE wants a multiple of three, uses the last third as
    // workspace, and the pattern has no capturing group.
    int vector[3];
    const int length = static_cast<int>(std::min<size_t>(text.size(), 0x7FFFFFFF));
    // The full text is passed with a moving offset, not a substring, so that \b can still see the
    // character before the offset. A negative answer, no match or an error, ends the loop.
    while (offset < length && pcre_exec(code_, extra_, text.data(), length, offset, 0, vector, 3) >= 0) {
      std::string url = text.substr(vector[0], vector[1] - vector[0]);
      while (!url.empty() && std::string(".,;:!?)]}'\"").find(url.back()) != std::string::npos) url.pop_back();
      if (url.size() > 4) urls->push_back(url);
      // Resumes after the untrimmed match; the other branch guarantees progress, so the loop
      // cannot stall.
      offset = vector[1] > offset ? vector[1] : offset + 1;
    }
  }

 private:
  UrlPattern() {
    const char* message = nullptr;
    int errorOffset = 0;
    // Compiled without PCRE_UTF8, the pattern works on bytes, so malformed UTF-8 in a mail does
    // not make the match fail.
    code_ = pcre_compile("(?:\\bhttps?://|\\bwww\\.)[^\\s<>\"'\\x00-\\x1f\\x7f]+", PCRE_CASELESS, &message,
                         &errorOffset, nullptr);
    // A null study result is fine, as pcre_exec accepts null there.
    if (code_) extra_ = pcre_study(code_, PCRE_STUDY_JIT_COMPILE, &message);
  }
  pcre* code_ = nullptr;
  pcre_extra* extra_ = nullptr;
};

bool IsNamed(const xmlChar* name, const char* wanted) {
  return name != nullptr && strcasecmp(reinterpret_cast<const char*>(name), wanted) == 0;
}

// Siblings are handled by the loop and only children by recursion, so depth grows with nesting and
// not with the length of the document.
void WalkHtml(xmlNode* node, std::string* text, std::vector<std::string>* links, int depth) {
  for (; node != nullptr; node = node->next) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content) {
        text->append(reinterpret_cast<const char*>(node->content));
        // Keeps the texts of neighbouring elements apart: "<td>one</td><td>two</td>" gives "one
        // two ".
        text->push_back(' ');
      }
      continue;
    }
    if (node->type != XML_ELEMENT_NODE) continue;
    // Skips the whole subtree, so that program and style source does not end up in the visible
    // text.
    if (IsNamed(node->name, "script") || IsNamed(node->name, "style")) continue;
    for (xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
      if (!IsNamed(attribute->name, "href") && !IsNamed(attribute->name, "src") &&
          !IsNamed(attribute->name, "action")) {
        continue;
      }
      // Returns an allocated copy with entities resolved ("a&amp;b" becomes "a&b"), which has to
      // go back through xmlFree.
      xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attribute));
      if (value) {
        std::string link(reinterpret_cast<const char*>(value));
        xmlFree(value);
        size_t start = link.find_first_not_of(" \t\r\n");
        if (start != std::string::npos)
          links->push_back(link.substr(start, link.find_last_not_of(" \t\r\n") + 1 - start));
      }
    }
    // libxml2 keeps its own depth limit; this one keeps the walk's stack small.
    if (depth < 256) WalkHtml(node->children, text, links, depth + 1);
  }
}

// Gives up one reference at the end of the scope, null allowed. Copying is disabled because a
// second owner would release the same reference twice.
struct GObjectRef {
  explicit GObjectRef(gpointer object) : object(object) {}
  ~GObjectRef() {
    if (object) g_object_unref(object);
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  gpointer object;
};

struct GText {
  explicit GText(char* text) : text(text) {}
  ~GText() { g_free(text); }
  GText(const GText&) = delete;
  GText& operator=(const GText&) = delete;
  char* text;
};

}  // namespace

// Keeps the order of first sight and compares exact text. The search is linear; AddText keeps the
// list within maxUrls_.
void MailTexts::AddUrl(const std::string& url) {
  if (std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(url);
}

void ContentExtractor::InitLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_mime_init();
    xmlInitParser();
    // Compiles the pattern now instead of during the first scan.
    UrlPattern::Get();
  });
}

// Strips parameters and lowers the case: "Text/HTML; charset=x" gives "text/html". A missing type
// means plain text, while one that cannot be parsed becomes a binary type, which AddBody does not
// read as text.
std::string ContentExtractor::MediaType(const std::string& contentTypeValue) {
  if (contentTypeValue.empty()) return "text/plain";
  GMimeContentType* type = g_mime_content_type_parse(nullptr, contentTypeValue.c_str());
  if (type == nullptr) return "application/octet-stream";
  GObjectRef owner(type);
  GText mime(g_mime_content_type_get_mime_type(type));
  std::string result = mime.text ? mime.text : "application/octet-stream";
  std::transform(result.begin(), result.end(), result.begin(), [](char c) { return static_cast<char>(tolower(c)); });
  return result;
}

void ContentExtractor::HtmlToText(const std::string& html, std::string* text, std::vector<std::string>* links) {
  if (html.empty()) return;
  const int length = static_cast<int>(std::min<size_t>(html.size(), 0x7FFFFFFF));
  // AddText hands over text that has been through ToUtf8, so the encoding is stated here and not
  // left to the document's own declaration. HTML_PARSE_NONET keeps the parser off the network.
  htmlDocPtr document = htmlReadMemory(
      html.data(), length, nullptr, "UTF-8",
      HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_COMPACT);
  if (document == nullptr) return;
  WalkHtml(xmlDocGetRootElement(document), text, links, 0);
  xmlFreeDoc(document);
}

void ContentExtractor::FindUrls(const std::string& text, std::vector<std::string>* urls) {
  UrlPattern::Get().FindAll(text, urls);
}

// Tries the caller's converter first, then GMime's; if both fail the text comes back unchanged, so
// the rules still have something to match.
std::string ContentExtractor::ToUtf8(const std::string& text, const std::string& charset) {
  if (IsUtf8Compatible(charset) || !HasEightBit(text)) return text;
  std::string converted;
  if (converter_ && converter_(charset, text, &converted)) return converted;
  // No converter from the caller: GMime's own iconv cache.
  iconv_t cd = g_mime_iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  char* out = g_mime_iconv_strndup(cd, text.data(), text.size());
  g_mime_iconv_close(cd);
  if (out == nullptr) return text;
  converted = out;
  g_free(out);
  return converted;
}

void ContentExtractor::AddHeader(const std::string& name, const std::string& value,
                                 const std::string& declaredCharset) {
  // Cut before decoding, so that the limit also bounds the decoding work.
  std::string raw = value.substr(0, kMaxHeaderBytes);
  std::string decoded = raw;
  // An encoded word names its own charset, as in "=?UTF-8?B?SGk=?=" for "Hi", so the declared
  // charset matters only in the other branch.
  if (raw.find("=?") != std::string::npos) {
    GText text(g_mime_utils_header_decode_text(nullptr, raw.c_str()));
    if (text.text) decoded = text.text;
  } else {
    decoded = ToUtf8(raw, declaredCharset);
  }
  // With a repeated field the last value stays in subject or from, while headers keeps every one.
  if (strcasecmp(name.c_str(), "Subject") == 0) texts_->subject = decoded;
  if (strcasecmp(name.c_str(), "From") == 0) texts_->from = decoded;
  texts_->headers.emplace_back(name, decoded);
}

void ContentExtractor::AddText(const std::string& utf8, bool html) {
  std::vector<std::string> found;
  if (html) {
    texts_->htmlSources.push_back(utf8);
    std::string text;
    // Links from attributes come before URLs in the visible text, and so are first to use up the
    // maxUrls_ allowance.
    HtmlToText(utf8, &text, &found);
    FindUrls(text, &found);
    texts_->bodies.push_back(text);
  } else {
    FindUrls(utf8, &found);
    texts_->bodies.push_back(utf8);
  }
  for (const std::string& url : found) {
    // Checks the list of the whole mail, so earlier parts leave less room for later ones.
    if (texts_->urls.size() >= maxUrls_) break;
    if (url.compare(0, 7, "mailto:") == 0 || url[0] == '#') continue;
    texts_->AddUrl(url);
  }
}

void ContentExtractor::AddBody(const std::string& content, const std::string& contentType, const std::string& charset,
                               const std::string& fileName) {
  std::string mediaType = MediaType(contentType);
  // Type and file name are recorded before any early return, so they are known even for parts
  // whose content is not read.
  texts_->contentTypes.push_back(mediaType);
  if (!fileName.empty()) texts_->fileNames.push_back(fileName);
  std::string limited = content.substr(0, partLimit_);
  if (mediaType == "message/rfc822") {
    if (nestedDepth_ > 0) AddAttachedMessage(limited, 1);
    return;
  }
  if (!fileName.empty() && mediaType.compare(0, 5, "text/") != 0) return;  // a binary attachment
  if (mediaType == "text/html") {
    AddText(ToUtf8(limited, charset), true);
  } else if (mediaType.compare(0, 5, "text/") == 0) {
    AddText(ToUtf8(limited, charset), false);
  }
}

void ContentExtractor::AddAttachedMessage(const std::string& raw, int depth) {
  // The outermost attached message has depth 1, so a nestedDepth_ of 0 opens none.
  if (depth > nestedDepth_ || raw.empty()) return;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GObjectRef streamOwner(stream);
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GObjectRef parserOwner(parser);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  if (message == nullptr) return;
  GObjectRef messageOwner(message);
  const char* subject = g_mime_message_get_subject(message);
  // Goes to bodies, since texts_->subject belongs to the enclosing mail.
  if (subject) texts_->bodies.emplace_back(subject);

  GMimePartIter* iter = g_mime_part_iter_new(reinterpret_cast<GMimeObject*>(message));
  if (iter == nullptr) return;
  do {
    GMimeObject* current = g_mime_part_iter_get_current(iter);
    // In a do-while loop, continue jumps to the condition, so the iterator still advances.
    if (current == nullptr) continue;
    GMimeContentType* type = g_mime_object_get_content_type(current);
    GText mime(type ? g_mime_content_type_get_mime_type(type) : nullptr);
    std::string mediaType = mime.text ? mime.text : "text/plain";
    std::transform(mediaType.begin(), mediaType.end(), mediaType.begin(),
                   [](char c) { return static_cast<char>(tolower(c)); });
    if (GMIME_IS_MESSAGE_PART(current)) {
      // The iterator walks into attached messages itself; the depth option
      // bounds how many of them are opened.
      texts_->contentTypes.push_back(mediaType);
      // depth is not lowered when the iterator leaves a message, so it counts messages in sequence
      // too. With nestedDepth_ 3, two inner messages raise it from 1 to 3; a third makes it 4 and
      // ends the walk.
      if (++depth > nestedDepth_) break;
      continue;
    }
    // Multipart containers hold no text of their own; the iterator visits their children itself.
    if (!GMIME_IS_PART(current)) continue;
    GMimePart* part = GMIME_PART(current);
    const char* fileName = g_mime_part_get_filename(part);
    const char* charset = g_mime_object_get_content_type_parameter(current, "charset");
    std::string decoded;
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (wrapper != nullptr) {
      GMimeStream* out = g_mime_stream_mem_new();
      GObjectRef outOwner(out);
      // Writing through the wrapper undoes the transfer encoding, such as base64. The byte array
      // belongs to the stream, so it is copied before outOwner releases it.
      g_mime_data_wrapper_write_to_stream(wrapper, out);
      GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
      decoded.assign(reinterpret_cast<const char*>(bytes->data), std::min<size_t>(bytes->len, partLimit_));
    }
    // Called even when the part has no content, so that its type and name are recorded. Null
    // pointers become "" because a std::string cannot be built from null.
    AddBody(decoded, mediaType, charset ? charset : "", fileName ? fileName : "");
  } while (g_mime_part_iter_next(iter));
  // Reached after break as well as at the normal end; the iterator is not a GObject, so GObjectRef
  // cannot own it.
  g_mime_part_iter_free(iter);
}

}  // namespace korvi
