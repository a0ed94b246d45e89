// text_insert.cpp - puts a text at the top or bottom of one text body.
//
// The body is decoded and converted to UTF-8, the text joins it with the
// body's own line ends (HTML: escaped, line breaks as <br>, placed just
// inside <body> or before </body>), and the result goes back in the body's
// charset when that charset can carry it, else in the output charset. The
// transfer encoding stays, except that 7-bit text that is no longer 7-bit
// becomes quoted-printable. Other header parameters stay as they were.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "charset.h"
#include "delimiter_watch.h"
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

// The Content-Type value cut at each ";" outside quoted strings and
// comments, unfolded; the pieces keep their bytes.
std::vector<std::string> ParameterPieces(const std::string& value) {
  std::vector<std::string> pieces(1);
  bool quoted = false;
  int comment = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\r' || c == '\n') continue;
    if ((quoted || comment > 0) && c == '\\' && i + 1 < value.size()) {
      pieces.back().push_back(c);
      pieces.back().push_back(value[++i]);
      continue;
    }
    if (quoted) {
      if (c == '"') quoted = false;
    } else if (c == '(') {
      ++comment;
    } else if (c == ')' && comment > 0) {
      --comment;
    } else if (comment == 0 && c == '"') {
      quoted = true;
    } else if (comment == 0 && c == ';') {
      pieces.emplace_back();
      continue;
    }
    pieces.back().push_back(c);
  }
  return pieces;
}

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// The parameter's name in lower case, without an RFC 2231 "*" section.
std::string ParameterName(const std::string& piece) {
  std::string name = Trimmed(piece.substr(0, piece.find('=')));
  name = name.substr(0, name.find('*'));
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return name;
}

// The Content-Type value with its charset parameter replaced, in its place
// (or added at the end); every other parameter keeps its bytes. Built here,
// not by GMime's encoder, which never ends on some hostile parameter lists.
std::string WithCharset(const std::string& value, const std::string& charset) {
  std::vector<std::string> pieces = ParameterPieces(value);
  std::string type = Trimmed(pieces[0]);
  if (type.empty()) type = "text/plain";
  bool token = !charset.empty();
  for (char c : charset)
    if (!isalnum(static_cast<unsigned char>(c)) && !std::strchr("!#$%&'*+-.^_`{|}~", c)) token = false;
  std::string replacement = " charset=" + (token ? charset : "\"" + charset + "\"");
  std::string result = type;
  bool placed = false;
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (ParameterName(pieces[i]) == "charset") {
      if (!placed) result += ";" + replacement;
      placed = true;
      continue;
    }
    if (Trimmed(pieces[i]).empty()) continue;
    result += ";" + pieces[i];
  }
  if (!placed) result += ";" + replacement;
  return result;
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
  // Base64 holds no "--": the delimiter stays text of this body.
  if (Lower(new_encoding) != "base64") {
    DelimiterWatch watch(entity);
    watch.Feed(bytes.data(), bytes.size());
    if (watch.Found()) new_encoding = "base64";
  }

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
  entity->message_->NoteEdit();
  return KVMSG_OK;
}

}  // namespace kvmsg
