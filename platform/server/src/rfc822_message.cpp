// rfc822_message.cpp - RFC 822 checks, header fields, addresses, encoded words, dates.
#include "rfc822_message.h"

#include <iconv.h>
#include <strings.h>

#include <cctype>
#include <cstring>

namespace domsim {
namespace {

// Turns raw mail bytes into a list of header fields and a normalised CRLF text, and decodes the
// values such fields hold. Parse fills three members that belong together: the fields, the text
// and the offset of the body in that text; PrependField changes all three at once. The static
// methods for addresses, encoded words and dates keep no state and work on single field values.
// The helpers here do the line splitting and the byte decoding for them.
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Printable ASCII without the blank and the colon, so "Subject : x" is refused: the name stops at
// the blank, where Parse expects the colon.
bool IsFieldNameChar(unsigned char c) { return c >= 33 && c <= 126 && c != ':'; }

// Splits bytes into lines without their ends (CRLF, LF or a lone CR).
std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  // Only an unfinished last line is added here; a text that ends with a line end gives no extra
  // empty line.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Appends bytes to `out` with every line end (CRLF, LF or a lone CR) made
// CRLF and a last line without an end given one. The size is worked out
// first, so a body of tens of megabytes costs its own size once.
void AppendNormalizedLines(const char* bytes, size_t size, std::string* out) {
  size_t needed = 0;
  for (size_t i = 0; i < size; ++i) {
    // Steps onto the LF of a CRLF pair so the pair counts once, as 2 bytes. For "a", CRLF, "b", LF
    // the sum is 1 + 2 + 1 + 2 = 6.
    if (bytes[i] == '\r' && i + 1 < size && bytes[i + 1] == '\n') ++i;
    needed += bytes[i] == '\r' || bytes[i] == '\n' ? 2 : 1;
  }
  bool openLine = size > 0 && bytes[size - 1] != '\r' && bytes[size - 1] != '\n';
  // Room for the trace fields a deposit prepends (PrependField) as well.
  out->reserve(out->size() + needed + (openLine ? 2 : 0) + 1024);
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != '\r' && bytes[i] != '\n') continue;
    // Copies the whole stretch since the last line end in one call; the line end itself is
    // replaced, not copied.
    out->append(bytes + run, i - run);
    out->append("\r\n", 2);
    if (bytes[i] == '\r' && i + 1 < size && bytes[i + 1] == '\n') ++i;
    run = i + 1;
  }
  out->append(bytes + run, size - run);
  if (openLine) out->append("\r\n", 2);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Collects 6 bits per character and emits a byte once 8 are there. For "TWE=" the values 19 and 22
// give 1238, which shifted right by 4 is 77, "M"; the value 4 then completes 97, "a". Old high
// bits are masked off, leftover bits at the end are dropped, and a character outside the alphabet
// refuses the text.
bool DecodeBase64(const std::string& text, std::string* out) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    size_t value = kAlphabet.find(c);
    if (value == std::string::npos) return false;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out->push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return true;
}

bool DecodeQ(const std::string& text, std::string* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    // In the Q encoding an underscore stands for a blank.
    if (text[i] == '_') {
      out->push_back(' ');
    } else if (text[i] == '=') {
      // Two hex digits must follow the equals sign: "=C3" gives 12 * 16 + 3 = 195. A cut-off or
      // malformed escape refuses the whole text.
      if (i + 2 >= text.size() + 0 || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) return false;
      out->push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out->push_back(text[i]);
    }
  }
  return true;
}

// Converts `bytes` from `charset` into UTF-8 through the C library.
bool ToUtf8(const std::string& charset, const std::string& bytes, std::string* out) {
  iconv_t converter = iconv_open("UTF-8", charset.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  // iconv takes a pointer to non-const input and moves it forward, so it works on a copy.
  std::string input = bytes;
  char* in = &input[0];
  size_t inLeft = input.size();
  // A UTF-8 character takes at most 4 bytes, hence four times the input plus a reserve. If the
  // result still did not fit, iconv would report an error and the conversion would fail.
  std::string result(bytes.size() * 4 + 16, '\0');
  char* outPtr = &result[0];
  size_t outLeft = result.size();
  size_t done = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
  iconv_close(converter);
  if (done == static_cast<size_t>(-1)) return false;
  // outLeft is the unused rest of the buffer, so this cuts the result to the bytes written.
  result.resize(result.size() - outLeft);
  *out = result;
  return true;
}

// One encoded word "=?charset?E?text?=" starting at `pos`; its decoded
// UTF-8 text and end position.
bool DecodeOneWord(const std::string& value, size_t pos, std::string* decoded, size_t* end) {
  if (value.compare(pos, 2, "=?") != 0) return false;
  size_t q1 = value.find('?', pos + 2);
  // The encoding must be exactly one character between two question marks.
  if (q1 == std::string::npos || q1 + 2 >= value.size() || value[q1 + 2] != '?') return false;
  // The search starts behind the third question mark. In "=?utf-8?Q?=41?=" that mark at 9 and the
  // "=" at 10 would otherwise pass for the end; starting at 10 finds the real one at 13.
  size_t close = value.find("?=", q1 + 3);
  if (close == std::string::npos) return false;
  std::string charset = value.substr(pos + 2, q1 - pos - 2);
  size_t star = charset.find('*');  // RFC 2231 language suffix
  if (star != std::string::npos) charset.resize(star);
  char encoding = static_cast<char>(std::toupper(static_cast<unsigned char>(value[q1 + 1])));
  std::string text = value.substr(q1 + 3, close - q1 - 3);
  std::string raw;
  bool ok = encoding == 'B' ? DecodeBase64(text, &raw) : encoding == 'Q' ? DecodeQ(text, &raw) : false;
  // An unknown encoding, bad text or an unsupported charset fails the word, and DecodeEncodedWords
  // then copies it as plain text.
  if (!ok || !ToUtf8(charset, raw, decoded)) return false;
  *end = close + 2;
  return true;
}

}  // namespace

// Clears the earlier result first, so one object can parse several mails. After a failure the
// fields read up to that point may remain, so the members count only when this returns true.
bool Rfc822Message::Parse(const std::string& bytes, std::string* error) {
  fields_.clear();
  normalized_.clear();
  bodyOffset_ = 0;
  if (bytes.empty()) {
    *error = "the file is empty";
    return false;
  }
  size_t headerEnd = bytes.size();  // bytes of the header section in the input
  // Looks for a line feed directly followed by an empty line, in either line-end style. In "A: b",
  // LF, LF, "x" the line feed at 4 sets headerEnd to 5, the start of the empty line, and the body
  // starts at 6.
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    if (bytes[i + 1] == '\n') {
      headerEnd = i + 1;
      break;
    }
    if (bytes[i + 1] == '\r' && i + 2 < bytes.size() && bytes[i + 2] == '\n') {
      headerEnd = i + 1;
      break;
    }
  }
  std::string headerBytes = bytes.substr(0, headerEnd);
  // Only the header section is tested, so zero bytes in the body are accepted.
  if (std::memchr(headerBytes.data(), '\0', headerBytes.size())) {
    *error = "the header section holds a zero byte (binary file?)";
    return false;
  }
  std::vector<std::string> lines = SplitLines(headerBytes);
  int lineNumber = 0;
  for (const std::string& line : lines) {
    ++lineNumber;
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {
      if (fields_.empty()) {
        *error = "line 1 is a continuation line, not a header field";
        return false;
      }
      // A folded value is joined with a single blank, whatever indentation the continuation line
      // had.
      fields_.back().value += " " + Trim(line);
      continue;
    }
    size_t colon = 0;
    while (colon < line.size() && IsFieldNameChar(static_cast<unsigned char>(line[colon]))) ++colon;
    if (colon == 0 || colon >= line.size() || line[colon] != ':') {
      *error = "line " + std::to_string(lineNumber) + " is not a header field (\"Name: value\")";
      return false;
    }
    fields_.push_back(HeaderField{line.substr(0, colon), Trim(line.substr(colon + 1))});
  }
  if (fields_.empty()) {
    *error = "no header fields";
    return false;
  }
  // The text is rebuilt from the raw lines, not from the fields, so folding and spacing survive
  // here while the fields hold unfolded values.
  for (const std::string& line : lines) {
    if (line.empty()) break;
    normalized_ += line + "\r\n";
  }
  // The empty line is written even when the input ends inside its headers, so the text has a
  // complete header section and bodyOffset_ points behind it.
  normalized_ += "\r\n";
  bodyOffset_ = normalized_.size();
  if (headerEnd < bytes.size()) {
    // Skip the empty line that ends the header section.
    size_t bodyStart = headerEnd + (bytes[headerEnd] == '\r' ? 2 : 1);
    AppendNormalizedLines(bytes.data() + bodyStart, bytes.size() - bodyStart, &normalized_);
  }
  return true;
}

// The first field of that name wins, compared without case. A missing field and an empty one both
// give an empty string; HasField tells them apart.
std::string Rfc822Message::Field(const std::string& name) const {
  for (const HeaderField& field : fields_) {
    if (strcasecmp(field.name.c_str(), name.c_str()) == 0) return field.value;
  }
  return "";
}

bool Rfc822Message::HasField(const std::string& name) const {
  for (const HeaderField& field : fields_) {
    if (strcasecmp(field.name.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

// The new field becomes the first one, so Field finds it before an older one of the same name. The
// body offset grows by the inserted line to keep pointing at the same byte.
void Rfc822Message::PrependField(const std::string& name, const std::string& value) {
  fields_.insert(fields_.begin(), HeaderField{name, value});
  std::string line = name + ": " + value + "\r\n";
  normalized_.insert(0, line);
  bodyOffset_ += line.size();
}

std::vector<std::string> Rfc822Message::ParseAddressList(const std::string& value) {
  std::vector<std::string> addresses;
  std::string current;  // text of the current mailbox outside <>
  std::string angle;    // text inside <>
  bool inAngle = false, haveAngle = false, inQuote = false;
  int commentDepth = 0;
  auto finish = [&]() {
    // Text in angle brackets wins over the text around it. Without brackets the text must hold an
    // "@" to count, while a bracketed name such as <admin> is kept without one; an empty <> adds
    // nothing.
    std::string address = Trim(haveAngle ? angle : current);
    if (!address.empty() && address.find('@') != std::string::npos)
      addresses.push_back(address);
    else if (!address.empty() && haveAngle)
      addresses.push_back(address);
    current.clear();
    angle.clear();
    haveAngle = inAngle = false;
  };
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (inQuote) {
      if (c == '\\' && i + 1 < value.size())
        ++i;
      else if (c == '"')
        inQuote = false;
      continue;  // a display name never becomes the address
    }
    if (commentDepth > 0) {
      // Comments can nest, so the depth is counted and text is read again only when it is back at
      // 0.
      if (c == '(') ++commentDepth;
      if (c == ')') --commentDepth;
      continue;
    }
    if (c == '"') {
      inQuote = true;
      current.clear();
    } else if (c == '(') {
      commentDepth = 1;
    } else if (c == '<') {
      inAngle = haveAngle = true;
      angle.clear();
    } else if (c == '>') {
      inAngle = false;
    } else if (inAngle) {
      angle += c;
    } else if (c == ':') {
      current.clear();  // a group name
    } else if (c == ',' || c == ';') {
      finish();
    } else if (c == ' ' || c == '\t') {
      // Blanks separate a display name from a bare address: keep the last word.
      if (current.find('@') == std::string::npos) current.clear();
    } else {
      current += c;
    }
  }
  // The last mailbox usually has no separator behind it, so it is closed here.
  finish();
  return addresses;
}

std::string Rfc822Message::DecodeEncodedWords(const std::string& value) {
  std::string result;
  std::string pendingBlanks;  // blanks between two encoded words vanish
  bool lastWasEncoded = false;
  size_t i = 0;
  while (i < value.size()) {
    std::string decoded;
    size_t end = 0;
    if (DecodeOneWord(value, i, &decoded, &end)) {
      // Blanks are held back until it is known what follows. Two encoded words for "a" and "b"
      // with a blank between them give "ab", but an encoded "a" followed by a plain b gives "a b".
      if (!lastWasEncoded) result += pendingBlanks;
      pendingBlanks.clear();
      result += decoded;
      lastWasEncoded = true;
      i = end;
      continue;
    }
    if (value[i] == ' ' || value[i] == '\t') {
      pendingBlanks += value[i];
    } else {
      result += pendingBlanks;
      pendingBlanks.clear();
      result += value[i];
      lastWasEncoded = false;
    }
    ++i;
  }
  return result + pendingBlanks;
}

namespace {

// Reads 1 to `maxDigits` decimal digits at `pos` (after blanks); false when
// there are none or more: no field can grow past its range.
bool ReadNumber(const std::string& text, size_t* pos, size_t maxDigits, int* value) {
  while (*pos < text.size() && (text[*pos] == ' ' || text[*pos] == '\t')) ++*pos;
  size_t start = *pos;
  int number = 0;
  while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
    // Tested before the next digit is taken in, so with a limit of 4 the number stays at 9999 or
    // below and a fifth digit fails the read.
    if (*pos - start == maxDigits) return false;
    number = number * 10 + (text[*pos] - '0');
    ++*pos;
  }
  if (*pos == start) return false;
  *value = number;
  return true;
}

std::string ReadWord(const std::string& text, size_t* pos) {
  while (*pos < text.size() && (text[*pos] == ' ' || text[*pos] == '\t')) ++*pos;
  size_t start = *pos;
  while (*pos < text.size() && text[*pos] != ' ' && text[*pos] != '\t') ++*pos;
  return text.substr(start, *pos - start);
}

}  // namespace

// Reads day, month, year, time and zone in that order, and writes the result only when all of it
// is accepted.
bool Rfc822Message::ParseDate(const std::string& value, time_t* utc) {
  static const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string text = value;
  size_t comma = text.find(',');
  // The weekday before the comma is dropped and not compared with the date.
  if (comma != std::string::npos) text = text.substr(comma + 1);
  // Every number is read with a bounded digit count, so a huge year or zone
  // offset is refused instead of overflowing.
  size_t pos = 0;
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!ReadNumber(text, &pos, 2, &day)) return false;
  std::string month = ReadWord(text, &pos);
  if (!ReadNumber(text, &pos, 4, &year)) return false;
  if (!ReadNumber(text, &pos, 2, &hour) || pos >= text.size() || text[pos] != ':') return false;
  ++pos;
  if (!ReadNumber(text, &pos, 2, &minute)) return false;
  // Seconds are optional and stay 0 when left out.
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!ReadNumber(text, &pos, 2, &second)) return false;
  }
  std::string zone = ReadWord(text, &pos);
  int monthIndex = -1;
  for (int m = 0; m < 12; ++m) {
    if (month.size() == 3 && strcasecmp(month.c_str(), kMonths[m]) == 0) monthIndex = m;
  }
  // Second 60 is allowed for leap seconds. The day is checked only against 31, so timegm carries
  // 31 April over to 1 May.
  if (monthIndex < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  // Short years are widened: 49 becomes 2049, 50 becomes 1950 and the three-digit 103 becomes
  // 2003.
  if (year < 50)
    year += 2000;
  else if (year < 1000)
    year += 1900;
  if (year < 1900 || year > 9999) return false;
  struct tm parts;
  std::memset(&parts, 0, sizeof parts);
  parts.tm_year = year - 1900;
  parts.tm_mon = monthIndex;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm reads the parts as UTC, whatever the machine's time zone; the mail's own offset is
  // taken off afterwards.
  time_t seconds = timegm(&parts);
  int offsetMinutes = 0;
  // Other zone text, such as GMT, leaves the offset at 0.
  if (zone.size() >= 5 && (zone[0] == '+' || zone[0] == '-')) {
    size_t at = 1;
    int hhmm = 0;
    // "+hhmm": exactly four digits; a longer number is no zone offset.
    if (ReadNumber(zone, &at, 4, &hhmm) && at == 5 && hhmm % 100 < 60) {
      // "+0530" reads as 530, giving 5 * 60 + 30 = 330 minutes. They are subtracted, so 10:00
      // +0530 becomes 04:30 UTC; a minus sign makes the time later instead.
      offsetMinutes = (hhmm / 100) * 60 + hhmm % 100;
      if (zone[0] == '-') offsetMinutes = -offsetMinutes;
    }
  }
  *utc = seconds - static_cast<time_t>(offsetMinutes) * 60;
  return true;
}

}  // namespace domsim
