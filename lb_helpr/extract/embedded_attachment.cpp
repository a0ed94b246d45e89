// embedded_attachment.cpp - base64 MIME parts found in texts and processed
// as attachments (see embedded_attachment.h).
#include "lumbrin/extract/embedded_attachment.h"

#include <cstdlib>
#include <cstring>

#include "lumbrin/api/lb_error.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/api/utf8_converter.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/dispatch/filter_dispatcher.h"
#include "lumbrin/extract/kanji_detect.h"
#include "lumbrin/extract/text_extraction.h"

namespace {

// Cuts a text into MIME parts at lines that begin with two hyphens and processes the base64 ones
// as attachments. ProcessEmbeddedAttachment loads the media's bytes and passes them to
// ExtractEmbeddedEncryptedContents, which walks the lines, switching between header and body, and
// gathers headers and base64 text. When a base64 part ends, ConvertMimeToLMbrFormat turns its
// headers into fields and a name, and DecodeBase64Content fills its content. The finished parts
// then go to ProcessAttachment in the order they were found, with the same classify info.
bool isLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A text of blanks alone moves start to the size, where substr still gives an empty string.
std::string trimLeft(const std::string& text) {
  size_t start = 0;
  while (start < text.size() && isLeadingBlank(text[start])) ++start;
  return text.substr(start);
}

// The characters of set are stripped from both ends and kept inside: with blanks and the quote in
// the set, ' "a b.txt"' becomes 'a b.txt'. The npos test must come first, as a text made of set
// characters alone has no last position to subtract from.
std::string trimBoth(const std::string& text, const char* set) {
  const size_t first = text.find_first_not_of(set);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

// Changes A to Z and no other byte, so the result does not depend on the locale and multi-byte
// characters stay whole.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return text;
}

cString text(const std::string& value) {
  cString out;
  out.assign(value.data(), static_cast<int>(value.size()));
  return out;
}

}  // namespace

// setContent frees the block content_ points to, so content_ must start out null here. The new
// object gets its own block, as both destructors delete theirs.
CFilterEmbeddedAttachment::CFilterEmbeddedAttachment(const CFilterEmbeddedAttachment& other)
    : fields(other.fields), name(other.name) {
  LB_TRACEF(kLbTraceInternal, "CFilterEmbeddedAttachment()> Clone object ... ");
  setContent(other.content_, other.size_);
}

CFilterEmbeddedAttachment& CFilterEmbeddedAttachment::operator=(const CFilterEmbeddedAttachment& other) {
  if (this == &other) return *this;
  LB_TRACEF(kLbTraceInternal, "CFilterEmbeddedAttachment operator= > Clone object ... ");
  fields = other.fields;
  name = other.name;
  setContent(other.content_, other.size_);
  return *this;
}

CFilterEmbeddedAttachment::~CFilterEmbeddedAttachment() {
  LB_TRACEF(kLbTraceInternal, "~CFilterEmbeddedAttachment> Delete content, with fileName = <%s>, fileSize = <%d> ... ",
            name.c_str(), static_cast<int>(size_));
  delete[] content_;
}

// Allocates one byte more than length for a closing zero that size_ does not count: 5 bytes take a
// block of 6. The copy is made before the old block is deleted, so data may point into the old
// content, and a failed allocation leaves the object as it was. Null data clears the content and
// sets the size to 0.
void CFilterEmbeddedAttachment::setContent(const char* data, size_t length) {
  char* copy = nullptr;
  if (data != nullptr) {
    copy = new char[length + 1];
    memcpy(copy, data, length);
    copy[length] = '\0';
  }
  delete[] content_;
  content_ = copy;
  size_ = copy != nullptr ? length : 0;
}

// Works in two passes: the text is first cut into lines, then a two-state walk reads them as
// header or body. With startInBody set, the text before the first delimiter is passed over,
// because base64 is still false there.
bool ExtractEmbeddedEncryptedContents(const cString& source, bool startInBody, CFilterEmbeddedAttachmentVect& parts) {
  const std::string all(source.c_str(), static_cast<size_t>(source.length()));
  std::vector<std::string> lines;
  // A text that ends in a line feed yields one more, empty line: "a\nb\n" gives "a", "b" and "".
  // That last line is what closes a part with no delimiter after it.
  for (size_t start = 0;;) {
    const size_t end = all.find('\n', start);
    std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A CR LF line end loses its CR; text with bare line feeds loses nothing.
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    // Runs after the CR is removed, so blanks before a CR LF go too, and a line of blanks alone
    // counts as the empty line that ends the headers.
    const size_t kept = line.find_last_not_of(" \t");
    line.resize(kept == std::string::npos ? 0 : kept + 1);
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  bool inBody = startInBody;
  bool base64 = false;
  LbEmbeddedHeaders headers;
  cString current;
  std::string collected;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const bool last = i + 1 == lines.size();
    if (!inBody && line.empty()) {
      // Header names are stored in lower case, which lets this exact key match. The whole value is
      // compared, again in lower case, so "BASE64" matches.
      auto encoding = headers.find(cString("content-transfer-encoding"));
      if (encoding != headers.end() && lower(encoding->second.c_str()) == "base64") {
        LB_TRACEF(kLbTraceInternal,
                  "ExtractEmbeddedEncryptedContents> Content-Transfer-Encoding=base64 DETECTED, continue to extract "
                  "base64 contents ... ");
        base64 = true;
      } else if (!base64) {
        LB_TRACEF(kLbTraceInternal,
                  "ExtractEmbeddedEncryptedContents> Content-Transfer-Encoding=base64 NOT DETECTED, IGNORE to extract "
                  "base64 contents ... ");
      }
      inBody = true;
      continue;
    }
    if (inBody) {
      // The delimiter is known by its two hyphens alone, without the declared boundary. The base64
      // alphabet has no hyphen, so a data line cannot be taken for one.
      if (line.compare(0, 2, "--") == 0 || last) {
        if (base64) {
          LB_TRACEF(kLbTraceInternal, "ExtractEmbeddedEncryptedContents> Begin to package embeddedAttachment ... ");
          CFilterEmbeddedAttachment part;
          ConvertMimeToLMbrFormat(headers, part);
          DecodeBase64Content(text(collected), part);
          // The copy constructor gives the vector's element its own content block, so the local
          // part can free its own at the end of the scope.
          parts.push_back(part);
        } else {
          LB_TRACEF(kLbTraceInternal, "ExtractEmbeddedEncryptedContents> ignore to package embeddedAttachment ... ");
        }
        // Cleared for skipped parts as well; otherwise the next part would inherit the headers,
        // the open header name or the data of this one.
        headers.clear();
        current = "";
        collected.clear();
        if (last) break;
        LB_TRACEF(kLbTraceInternal,
                  "ExtractEmbeddedEncryptedContents> SECTION-Delimiter scanned <%s>, Begin to scan MIME-Header ... ",
                  line.c_str());
        base64 = false;
        inBody = false;
      } else if (base64) {
        // Lines are joined without their breaks, so the decoder gets one unbroken run.
        collected += line;
      }
      continue;
    }
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    const size_t quote = line.find('"');
    // A colon inside quotes does not start a header: the line name="a:b.txt" has its quote first
    // and is taken as a continuation.
    if (colon != std::string::npos && (quote == std::string::npos || quote > colon)) {
      const std::string name = lower(trimLeft(line.substr(0, colon)));
      headers[text(name)] = text(trimLeft(line.substr(colon + 1)));
      current = text(name);
    } else if (!current.empty()) {
      // The continuation is joined without a blank: "attachment;" followed by filename="a.pdf"
      // becomes attachment;filename="a.pdf", which ConvertMimeToLMbrFormat splits at the
      // semicolon.
      cString& value = headers[current];
      value += trimLeft(line).c_str();
    }
  }
  return true;
}

// Gives one field per piece between semicolons, the parameters under "header/parameter". The value
// application/pdf;name="a.pdf" of content-type gives "content-type" = application/pdf and
// "content-type/name" = a.pdf, and the second also names the part.
bool ConvertMimeToLMbrFormat(const LbEmbeddedHeaders& headers, CFilterEmbeddedAttachment& part) {
  for (const auto& header : headers) {
    const std::string value(header.second.c_str(), static_cast<size_t>(header.second.length()));
    size_t start = 0;
    for (;;) {
      const size_t semicolon = value.find(';', start);
      const std::string piece = value.substr(start, semicolon == std::string::npos ? std::string::npos : semicolon - start);
      std::string fieldName = header.first.c_str();
      std::string fieldValue = piece;
      // The first equals sign divides the piece, so later ones stay in the value.
      const size_t equals = piece.find('=');
      if (equals != std::string::npos) {
        fieldName += "/" + trimLeft(piece.substr(0, equals));
        fieldValue = trimBoth(piece.substr(equals + 1), " \r\n\t\"");
      }
      LB_TRACEF(kLbTraceInternal, "ConvertMimeToLMbrFormat> Lumbrin-MIME-Header: <%s> = <%s>", fieldName.c_str(),
                fieldValue.c_str());
      part.fields.push_back(std::make_pair(text(fieldName), text(fieldValue)));
      if (fieldName == "content-type/name" || fieldName == "content-disposition/filename") part.name = text(fieldValue);
      if (semicolon == std::string::npos) break;
      start = semicolon + 1;
    }
  }
  return true;
}

// The decoder's buffer is copied by setContent and freed here on both paths. When nothing is
// decoded the part keeps its empty content and is still added by the caller.
bool DecodeBase64Content(const cString& base64, CFilterEmbeddedAttachment& part) {
  int32_t length = 0;
  unsigned char* decoded = lb_kanji_from_base64(base64.c_str(), base64.length(), &length);
  if (decoded != nullptr && length > 0) {
    part.setContent(reinterpret_cast<const char*>(decoded), static_cast<size_t>(length));
    LB_TRACEF(kLbTraceInternal, "DecodeBase64Content> Length = <%d>", length);
  } else {
    LB_TRACEF(kLbTraceEnd, "DecodeBase64Content> Unable to decode content as base64, iDstLen = <%d>", length);
  }
  free(decoded);
  return true;
}

KvlbErrorCode CFilterDispatcher::ProcessEmbeddedAttachment(CClassifyInfo& info, kvlb_bool isBody, int flags,
                                                           LbFieldValueVect&, CMediaBase* media,
                                                           const cString& charset) const {
  cString content;
  if (media->GetMediaType() == 1) {
    // Exactly the media's bytes: a body need not end in a zero byte.
    content.assign(media->GetMediaName() ? media->GetMediaName() : "", static_cast<int>(media->GetMediaSize()));
  } else if (media->GetMediaType() == 2) {
    std::string bytes;
    // An unreadable file leaves content empty, which yields no parts and ends in kLbSuccess.
    if (lb_ReadWholeFile(media->GetMediaName(), bytes)) {
      if (_isUTF16Charset(charset.c_str())) {
        CUtf8Converter converter(charset.c_str());
        // A two-byte UTF-16 unit needs at most three UTF-8 bytes, so 100 bytes of input fit well
        // into the 310 reserved; the resize then cuts to the length the converter returns. The
        // conversion must precede the scan, which looks for single-byte line feeds, colons and
        // quotes.
        std::string utf8(bytes.size() * 3 + 10, '\0');
        utf8.resize(converter.toUTF8(bytes.data(), bytes.size(), &utf8[0], utf8.size()));
        bytes.swap(utf8);
      }
      content.assign(bytes.data(), static_cast<int>(bytes.size()));
    }
  } else {
    LB_TRACEF(kLbTraceEnd, "ProcessEmbeddedAttachment> Unknown media type = <%d>", media->GetMediaType());
  }
  CFilterEmbeddedAttachmentVect parts;
  ExtractEmbeddedEncryptedContents(content, isBody != 0, parts);
  info.m_lFAScanSizeLimit = lb_FAScanSizeLimit(info);
  // Reset for this message before the size test, so a value left in info from earlier work does
  // not carry over.
  info.m_bOnlyFA = false;
  if (info.m_bTooLarge) {
    info.m_bOnlyFA = true;
    LB_TRACEF(kLbTraceLimit, "ProcessEmbeddedAttachment> Too large size message, only match fa");
  }
  KvlbErrorCode result = kLbSuccess;
  for (CFilterEmbeddedAttachment& part : parts) {
    // A part that could not be decoded has null content and goes on as zero bytes, with its fields
    // and name.
    CMemoryMedia partMedia(part.getContent() != nullptr ? part.getContent() : "", part.getSize());
    result = ProcessAttachment(info, isBody, flags, part.fields, &partMedia, part.name, charset);
  }
  return result;
}
