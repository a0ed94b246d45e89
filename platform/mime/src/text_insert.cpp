// text_insert.cpp - puts a text at the top or bottom of one text body.
//
// The body is decoded and converted to UTF-8, the text joins it with the
// body's own line ends (HTML: escaped, line breaks as <br>, placed just
// inside <body> or before </body>), and the result goes back in the body's
// charset when that charset can carry it, else in the output charset. The
// transfer encoding stays, except that 7-bit text that is no longer 7-bit
// becomes quoted-printable. Other header parameters stay as they were.
#include <strings.h>

#include <cstring>

#include "charset.h"
#include "message_impl.h"

namespace kvmsg {
namespace {

std::string EscapeHtml(const std::string& text, const std::string& newline) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\r':
        break;
      case '\n':
        out += "<br>" + newline;
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string WithNewlines(const std::string& text, const std::string& newline) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      out += newline;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

size_t FindNoCase(const std::string& haystack, const char* needle, bool last) {
  size_t n = std::strlen(needle);
  if (haystack.size() < n) return std::string::npos;
  if (last) {
    for (size_t i = haystack.size() - n + 1; i-- > 0;)
      if (strncasecmp(haystack.c_str() + i, needle, n) == 0) return i;
  } else {
    for (size_t i = 0; i + n <= haystack.size(); ++i)
      if (strncasecmp(haystack.c_str() + i, needle, n) == 0) return i;
  }
  return std::string::npos;
}

// The Content-Type value with its charset parameter replaced.
std::string WithCharset(const std::string& value, const std::string& charset) {
  GMimeContentType* type = g_mime_content_type_parse(nullptr, value.c_str());
  if (!type) return "text/plain; charset=" + charset;
  g_mime_content_type_set_parameter(type, "charset", charset.c_str());
  char* encoded = g_mime_content_type_encode(type, nullptr);
  std::string result = encoded ? encoded : "text/plain; charset=" + charset;
  g_free(encoded);
  g_object_unref(type);
  // GMime folds and ends the value as a header line: unfold it.
  std::string flat;
  for (char c : result)
    if (c != '\r' && c != '\n') flat.push_back(c);
  size_t first = flat.find_first_not_of(" \t");
  return first == std::string::npos ? flat : flat.substr(first);
}

}  // namespace

int InsertIntoBody(EntityImpl* entity, const std::string& utf8_text, int position, bool html,
                   const std::string& output_charset) {
  if (!entity->Editable()) return KVMSG_ERR_MALFORMED;
  SpillingBuffer decoded;
  int status = entity->DecodeContent(&decoded);
  if (status != KVMSG_OK && status != KVMSG_CONTENT_DAMAGED && status != KVMSG_CONTENT_NONE) return status;
  std::string content;
  if (decoded.Size() > 0) {
    std::unique_ptr<ResourceLocator> held(decoded.Take());
    if (!held || !ReadAll(held.get(), &content)) return KVMSG_ERR_IO;
  }
  const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
  std::string charset = attributes ? attributes->charset : "";
  std::string encoding = attributes ? attributes->transferEncoding : "";
  std::string text_utf8;
  std::string source_charset = charset.empty() || Lower(charset) == "us-ascii" ? std::string() : charset;
  if (source_charset.empty() && HasEightBit(content))
    source_charset = Charset::Detect(content.data(), content.size(), attributes ? attributes->contentType : nullptr);
  if (source_charset.empty() || Charset::IsUtf8Name(source_charset)) {
    text_utf8 = content;
  } else if (!Charset::Convert(content, source_charset, "utf-8", true, '?', &text_utf8)) {
    return KVMSG_ERR_CHARSET;
  }

  std::string newline = content.find("\r\n") != std::string::npos ? "\r\n"
                        : content.find('\n') != std::string::npos ? "\n"
                                                                  : entity->Newline();
  std::string result;
  if (html) {
    std::string piece = EscapeHtml(utf8_text, newline);
    if (position == KVMSG_INSERT_TOP) {
      size_t body = FindNoCase(text_utf8, "<body", false);
      size_t close = body == std::string::npos ? std::string::npos : text_utf8.find('>', body);
      size_t at = close == std::string::npos ? 0 : close + 1;
      result = text_utf8.substr(0, at) + piece + "<br>" + newline + text_utf8.substr(at);
    } else {
      size_t at = FindNoCase(text_utf8, "</body>", true);
      if (at == std::string::npos) at = text_utf8.size();
      result = text_utf8.substr(0, at) + "<br>" + newline + piece + text_utf8.substr(at);
    }
  } else {
    std::string piece = WithNewlines(utf8_text, newline);
    if (position == KVMSG_INSERT_TOP) {
      result = piece + newline + text_utf8;
    } else {
      result = text_utf8;
      if (!result.empty() && result.back() != '\n') result += newline;
      result += piece + newline;
    }
  }

  // Back into the body's charset when it carries the text, else the output charset.
  std::string final_charset = charset;
  std::string bytes;
  bool kept = false;
  if (!source_charset.empty() && !Charset::IsUtf8Name(source_charset)) {
    kept = Charset::Convert(result, "utf-8", source_charset, false, '?', &bytes);
    if (kept) final_charset = source_charset;
  } else if (!HasEightBit(result) || Charset::IsUtf8Name(source_charset)) {
    bytes = result;
    kept = true;
    if (!source_charset.empty()) final_charset = source_charset;
  }
  if (!kept) {
    if (!Charset::Convert(result, "utf-8", output_charset, true, '?', &bytes)) return KVMSG_ERR_CHARSET;
    final_charset = output_charset;
  }

  std::string new_encoding = encoding;
  if (HasEightBit(bytes) && (encoding.empty() || encoding == "7bit")) new_encoding = "quoted-printable";

  std::unique_ptr<ResourceLocator> body(ResourceLocator::OwnedCopy(bytes.data(), bytes.size(), bytes.size()));
  if (!body) return KVMSG_ERR_MEMORY;
  HeaderBlock* headers = entity->Headers();
  if (Lower(final_charset) != Lower(charset)) {
    const char* type = headers->FindValue("Content-Type");
    std::string value = type ? type : (html ? "text/html" : "text/plain");
    headers->Set("Content-Type", WithCharset(value, final_charset));
    entity->MarkHeadersChanged();
  }
  if (new_encoding != encoding) {
    headers->Set("Content-Transfer-Encoding", new_encoding);
    entity->MarkHeadersChanged();
  }
  entity->new_body_ = std::move(body);
  entity->body_changed_ = true;
  entity->damaged_ = false;
  return KVMSG_OK;
}

}  // namespace kvmsg
