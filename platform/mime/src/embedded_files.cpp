// embedded_files.cpp - see embedded_files.h.
#include "embedded_files.h"

#include "binhex_file.h"

#include <gmime/gmime.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace kvmsg {
namespace {

// Gathers files out of a body's text, one line at a time. Outside a file, Line looks for a start
// line or, in HTML, a data URL; inside one, the state decides how a line is added to current_ and
// which mark ends it. Close then moves the result to files_ and returns to plain text. Finish has
// to follow the last line, or a file still open does not reach the list.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Only the text is lowered, so word must be given in lower case.
bool EqualsNoCase(const std::string& text, size_t at, const char* word) {
  size_t n = std::strlen(word);
  if (text.size() < at + n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  return true;
}

// "&lt;", "&gt;", "&amp;", "&quot;" and numeric references as a reader shows them.
std::string DecodeReferences(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '&') {
      size_t semi = line.find(';', i);
      // The semicolon may stand at most 8 characters after the '&', which leaves 7 for the name; a
      // longer run is kept as plain text.
      if (semi != std::string::npos && semi - i <= 8) {
        std::string name = line.substr(i + 1, semi - i - 1);
        char c = 0;
        if (name == "lt") c = '<';
        else if (name == "gt") c = '>';
        else if (name == "amp") c = '&';
        else if (name == "quot") c = '"';
        else if (name.size() > 1 && name[0] == '#') {
          long code = name[1] == 'x' || name[1] == 'X' ? std::strtol(name.c_str() + 2, nullptr, 16)
                                                       : std::strtol(name.c_str() + 1, nullptr, 10);
          // Only codes 1 to 127 are decoded: "&#x3D;" gives 61, '='. Other references stay as
          // written.
          if (code > 0 && code < 128) c = static_cast<char>(code);
        }
        if (c != 0) {
          out += c;
          // Going on after the semicolon keeps the result from being decoded twice: "&amp;lt;"
          // becomes "&lt;", not '<'.
          i = semi;
          continue;
        }
      }
    }
    out += line[i];
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where a data URL's content ends in an HTML attribute or a style.
bool EndsDataUrl(char c) { return c == '"' || c == '\'' || c == ')' || c == '>' || c == '<'; }

}  // namespace

std::string EmbeddedFileFinder::Clean(const std::string& raw) const {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  if (!html_) return line;
  // Tags that open or close the lines of a <pre> block or a paragraph.
  while (!line.empty() && line[0] == '<') {
    size_t close = line.find('>');
    if (close == std::string::npos) break;
    line.erase(0, close + 1);
  }
  for (;;) {
    size_t open = line.rfind('<');
    if (open == std::string::npos || line.back() != '>') break;
    // Only line breaks, closing tags and tags beginning with "<p" are cut from the end, so
    // "<p>begin 644 a.txt<br>" is cleaned to "begin 644 a.txt". The first other tag ends the loop.
    if (!(EqualsNoCase(line, open, "<br") || EqualsNoCase(line, open, "</") || EqualsNoCase(line, open, "<p")))
      break;
    line.erase(open);
  }
  // References are decoded after the tags are gone; otherwise a '<' of the encoded data, written
  // as "&lt;", could be taken for a tag.
  return DecodeReferences(line);
}

bool EmbeddedFileFinder::StartsFile(const std::string& line) {
  bool base64 = StartsWith(line, "begin-base64 ");
  if (base64 || StartsWith(line, "begin ")) {
    size_t mode = line.find(' ');
    size_t digits = mode + 1;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '7') ++digits;
    // The mode must be three or four octal digits and a space, which passes by prose such as
    // "begin the work". For "begin 644 a.txt", mode is 5 and digits is 9, so three digits are
    // counted and the name starts at 10.
    if (digits - mode - 1 < 3 || digits - mode - 1 > 4 || digits >= line.size() || line[digits] != ' ') return false;
    current_ = EmbeddedFile();
    current_.name = line.substr(digits + 1);
    if (base64) {
      current_.encoding = "base64";
      state_ = State::kUuBase64;
    } else {
      current_.encoding = "x-uuencode";
      // A uuencoded body keeps its "begin" line, and later its "end" line; the base64 form keeps
      // neither of its marker lines.
      current_.body = line + "\n";
      state_ = State::kUuencode;
    }
    return true;
  }
  if (BinHexFile::IsMarkerLine(line)) {
    current_ = EmbeddedFile();
    current_.body = line + "\n";
    binhex_open_ = false;
    state_ = State::kBinHex;
    return true;
  }
  if (StartsWith(line, "=ybegin ")) {
    current_ = EmbeddedFile();
    size_t name = line.find(" name=");
    // The name runs to the end of the line, so it may hold spaces.
    current_.name = name == std::string::npos ? "" : line.substr(name + 6);
    current_.encoding = "binary";
    state_ = State::kYenc;
    // The decoder's state and sums carry over from line to line, so they start afresh with each
    // file.
    ystate_ = GMIME_YDECODE_STATE_INIT;
    ypcrc_ = ycrc_ = 0xffffffff;
    return true;
  }
  return false;
}

bool EmbeddedFileFinder::MayStartFile(const std::string& raw) const {
  if (raw.empty()) return false;
  const char first = raw[0];
  // Cleaning takes only the end of a plain-text line; in HTML a line may
  // start with tags or a character reference that cleaning takes off.
  return first == 'b' || first == '=' || first == '(' || (html_ && (first == '<' || first == '&'));
}

void EmbeddedFileFinder::FindDataUrls(const std::string& raw) {
  // A line with neither character cannot hold a URL; '&' counts because the colon itself may be
  // written "&#58;".
  if (raw.find_first_of(":&") == std::string::npos) return;
  const std::string line = raw.find('&') == std::string::npos ? raw : DecodeReferences(raw);
  size_t colon = line.find(':');
  // The first comma or character that ends a URL, at or after the last
  // place it was looked for from: none lies before it, so a later "data:"
  // before it finds the same one (a line of many "data:" words is read
  // once, not once per word).
  size_t stop = 0;
  bool stop_known = false;
  while (colon != std::string::npos && state_ == State::kText) {
    const size_t after = colon + 1;
    // "data:" as a word ("metadata:" is none), then "[type][;base64],".
    const bool word = colon >= 4 && EqualsNoCase(line, colon - 4, "data") &&
                      (colon == 4 || !std::isalnum(static_cast<unsigned char>(line[colon - 5])));
    // The stop is looked for again only when it lies before this "data:". A known npos stays
    // valid, as nothing later in the line can end a URL either.
    if (word && (!stop_known || (stop != std::string::npos && stop < after))) {
      stop = line.find_first_of(",\"'<>() \t", after);
      stop_known = true;
    }
    const size_t comma = word && stop != std::string::npos && line[stop] == ',' ? stop : std::string::npos;
    if (comma == std::string::npos) {
      colon = line.find(':', after);
      continue;
    }
    std::string media = line.substr(after, comma - after);
    for (char& c : media) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    current_ = EmbeddedFile();
    // Only a media type that ends in ";base64" marks base64. Any other content is "binary", since
    // TakeDataUrl has already undone its percent-encoding.
    const bool base64 = media.size() >= 7 && media.compare(media.size() - 7, 7, ";base64") == 0;
    current_.encoding = base64 ? "base64" : "binary";
    state_ = State::kDataUrl;
    const size_t taken = TakeDataUrl(line.substr(comma + 1));
    // The URL goes on in the next line: state_ stays kDataUrl, and Line hands that line to
    // TakeDataUrl.
    if (taken == std::string::npos) return;
    Close();
    // The search resumes at the character that ended the URL. In src="data:image/png;base64,AAAA"
    // the comma is at 26 and 4 characters are taken, so it resumes at 31, the closing quote.
    colon = line.find(':', comma + 1 + taken);
  }
}

size_t EmbeddedFileFinder::TakeDataUrl(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (EndsDataUrl(c)) return i;
    if (c == '\r' || c == '\n') continue;
    // Readers undo the URL's percent-encoding before they decode it.
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, '+'. A '%' without two hex digits after it in the same text
      // is kept as it is.
      current_.body += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
      continue;
    }
    current_.body += c;
  }
  return std::string::npos;
}

void EmbeddedFileFinder::Line(const std::string& raw) {
  if (state_ == State::kDataUrl) {
    if (TakeDataUrl(DecodeReferences(raw)) != std::string::npos) Close();
    return;
  }
  if (html_ && state_ == State::kText) {
    FindDataUrls(raw);
    // A data URL left open owns the rest of this line, so the line is not also tested as a start
    // line.
    if (state_ != State::kText) return;
  }
  if (state_ == State::kText && !MayStartFile(raw)) return;
  std::string line = Clean(raw);
  switch (state_) {
    case State::kText:
      StartsFile(line);
      return;
    case State::kUuencode:
      current_.body += line + "\n";
      if (line == "end") Close();
      return;
    case State::kUuBase64:
      if (line == "====") {
        Close();
        return;
      }
      current_.body += line + "\n";
      return;
    case State::kYenc: {
      if (StartsWith(line, "=yend")) {
        Close();
        return;
      }
      if (StartsWith(line, "=ypart ")) return;
      // Line receives text without its break, so one is put back for the decoder. Decoding does
      // not lengthen yEnc data, so the buffer is large enough.
      std::string data = line + "\n";
      std::string decoded(data.size() + 8, '\0');
      guint32 pcrc = ypcrc_;
      guint32 crc = ycrc_;
      size_t n = g_mime_ydecode_step(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                     reinterpret_cast<unsigned char*>(&decoded[0]), &ystate_, &pcrc, &crc);
      ypcrc_ = pcrc;
      ycrc_ = crc;
      current_.body.append(decoded.data(), n);
      return;
    }
    case State::kDataUrl:
      return;
    case State::kBinHex:
      current_.body += line + "\n";
      if (binhex_open_) {
        if (line.find(':') != std::string::npos) Close();
      } else if (!line.empty() && line[0] == ':') {
        binhex_open_ = true;
        // The data lies between two colons. The search starts at 1 to pass the opening one, as a
        // short file may close on the same line.
        if (line.find(':', 1) != std::string::npos) Close();
      }
      return;
  }
}

void EmbeddedFileFinder::Close() {
  if (state_ == State::kBinHex) {
    // BinHex is decoded only once its lines are complete, so Decode gets the list itself and
    // current_ is not added.
    BinHexFile::Decode(current_.body, &files_);
    current_ = EmbeddedFile();
    state_ = State::kText;
    return;
  }
  // A data URL without content holds no file.
  if (state_ != State::kText && !(state_ == State::kDataUrl && current_.body.empty())) files_.push_back(current_);
  current_ = EmbeddedFile();
  state_ = State::kText;
}

// Outside a file Close adds nothing, so calling this without an open file is harmless.
void EmbeddedFileFinder::Finish() { Close(); }

}  // namespace kvmsg
