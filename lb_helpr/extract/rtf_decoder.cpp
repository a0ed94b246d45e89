// rtf_decoder.cpp - the RTF reader (see rtf_decoder.h).
#include "lumbrin/extract/rtf_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include <unistd.h>

#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/api/utf8_converter.h"
#include "lumbrin/common/file_handler.h"
#include "lumbrin/common/media.h"
#include "lumbrin/extract/text_extract_functions.h"

namespace {

enum Destination { kNormal = 0, kSkip = 1 };
// Tells Parse how to take the next byte: as syntax or text, as raw data of a \bin, or as a digit
// of a \' escape.
enum InputState { kInputNormal = 0, kInputBinary = 1, kInputHex = 2 };
enum KeywordKind { kChar, kDestination, kSpecial, kProperty };

struct KeywordRow {
  const char* keyword;
  int value;  // emitted byte of a character keyword
  KeywordKind kind;
};

// Searched from top to bottom by ParseKeyword. kChar rows emit their value; kDestination rows
// silence the rest of their group, so headers, footnotes and document properties do not reach the
// text; kProperty rows are known words that emit nothing; kSpecial rows are handled in code.
const KeywordRow kKeywords[] = {
    {"par", '\n', kChar},       {"line", '\n', kChar},     {"tab", '\t', kChar},      {"ldblquote", '"', kChar},
    {"rdblquote", '"', kChar},  {"{", '{', kChar},         {"}", '}', kChar},         {"\\", '\\', kChar},
    {"\r", '\n', kChar},        {"\n", '\n', kChar},       {"author", 0, kDestination}, {"buptim", 0, kDestination},
    {"colortbl", 0, kDestination}, {"comment", 0, kDestination}, {"creatim", 0, kDestination},
    {"doccomm", 0, kDestination}, {"fonttbl", 0, kDestination}, {"footer", 0, kDestination},
    {"footerf", 0, kDestination}, {"footerl", 0, kDestination}, {"footerr", 0, kDestination},
    {"footnote", 0, kDestination}, {"ftncn", 0, kDestination}, {"ftnsep", 0, kDestination},
    {"ftnsepc", 0, kDestination}, {"header", 0, kDestination}, {"headerf", 0, kDestination},
    {"headerl", 0, kDestination}, {"headerr", 0, kDestination}, {"info", 0, kDestination},
    {"keywords", 0, kDestination}, {"operator", 0, kDestination}, {"pict", 0, kDestination},
    {"printim", 0, kDestination}, {"private1", 0, kDestination}, {"revtim", 0, kDestination},
    {"rxe", 0, kDestination},   {"stylesheet", 0, kDestination}, {"subject", 0, kDestination},
    {"tc", 0, kDestination},    {"title", 0, kDestination}, {"txe", 0, kDestination},  {"xe", 0, kDestination},
    {"bin", 0, kSpecial},       {"*", 0, kSpecial},        {"'", 0, kSpecial},        {"b", 0, kProperty},
    {"u", 0, kProperty},        {"i", 0, kProperty},       {"li", 0, kProperty},      {"ri", 0, kProperty},
    {"fi", 0, kProperty},       {"qc", 0, kProperty},      {"ql", 0, kProperty},      {"qr", 0, kProperty},
    {"qj", 0, kProperty},       {"cols", 0, kProperty},    {"sbknone", 0, kProperty}, {"sbkcol", 0, kProperty},
    {"sbkeven", 0, kProperty},  {"sbkodd", 0, kProperty},  {"sbkpage", 0, kProperty}, {"pgnx", 0, kProperty},
    {"pgny", 0, kProperty},     {"pgndec", 0, kProperty},  {"pgnucrm", 0, kProperty}, {"pgnlcrm", 0, kProperty},
    {"pgnucltr", 0, kProperty}, {"pgnlcltr", 0, kProperty}, {"paperw", 0, kProperty}, {"paperh", 0, kProperty},
    {"margl", 0, kProperty},    {"margr", 0, kProperty},   {"margt", 0, kProperty},   {"margb", 0, kProperty},
    {"pgnstart", 0, kProperty}, {"facingp", 0, kProperty}, {"landscape", 0, kProperty},
};
static_assert(sizeof kKeywords / sizeof kKeywords[0] == 78, "the keyword table has 78 rows");

// RTF font charset numbers to charset names.
const std::pair<int, const char*> kFontCharsets[] = {
    {0, "US-ASCII"},     {1, "US-ASCII"},    {2, "US-ASCII"},       {128, "Shift_JIS"},  {129, "korean"},
    {130, "johab"},      {134, "GBK"},       {136, "big5"},         {161, "greek"},      {162, "iso-8859-9"},
    {177, "iso-8859-8"}, {181, "iso-8859-8"}, {178, "iso-8859-6"},  {179, "iso-8859-6"}, {180, "iso-8859-6"},
    {186, "iso-8859-4"}, {204, "windows-1251"}, {238, "latin2"},
};

// Document code pages (\ansicpg) to charset names.
const std::pair<int, const char*> kCodePages[] = {
    {367, "US-ASCII"},   {819, "LATIN_1"},     {912, "ibm-912"},     {913, "ibm-913"},     {914, "ibm-914"},
    {915, "ibm-915"},    {1089, "ibm-1089"},   {4909, "ibm-4909"},   {916, "ibm-916"},     {920, "ibm-920"},
    {923, "ibm-923"},    {943, "Shift_JIS"},   {932, "Shift_JIS"},   {33722, "ibm-33722"}, {2022, "ISO_2022"},
    {1370, "ibm-1370"},  {950, "ibm-1373"},    {1386, "ibm-1386"},   {936, "ibm-1386"},    {1383, "ibm-1383"},
    {970, "ibm-970"},    {1363, "korean"},     {1252, "ISO-8859-1"}, {1208, "UTF8"},
};

const size_t kMaxFonts = 512;
const int kMaxKeywordLetters = 29;
const int kMaxParameterDigits = 19;

template <size_t N>
const char* lookup(const std::pair<int, const char*> (&table)[N], int64_t key) {
  for (const auto& row : table)
    if (row.first == key) return row.second;
  return nullptr;
}

bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

CFileReader::~CFileReader() {
  if (file_ != nullptr) fclose(file_);
}

int CFileReader::get() {
  if (file_ == nullptr) return -1;
  const int c = fgetc(file_);
  return c == EOF ? -1 : c;
}

int CFileReader::putback(int byte) { return file_ != nullptr && ungetc(byte, file_) != EOF ? 0 : -1; }

// Keeps pointers into data without copying it, so data must outlive the reader.
CBufferedReader::CBufferedReader(const char* data, size_t length)
    : start_(reinterpret_cast<const unsigned char*>(data)),
      current_(start_),
      end_(data != nullptr ? start_ + length : nullptr) {}

int CBufferedReader::get() {
  if (start_ == nullptr || current_ >= end_) return -1;
  // The bytes are unsigned, so 0xFF comes back as 255 and is not taken for the end, -1.
  return *current_++;
}

int CBufferedReader::putback(int byte) {
  if (start_ == nullptr || current_ <= start_ || current_[-1] != static_cast<unsigned char>(byte)) return -1;
  --current_;
  return 0;
}

// Also clears unicode_, so extractUnicodeTextFromMemory has to set it afterwards. toFile_ and
// output_ are left to the entry points.
void CRtfDecoder::Reset() {
  depth_ = 0;
  opened_ = false;
  destination_ = kNormal;
  inputState_ = kInputNormal;
  binaryLeft_ = 0;
  lastParameter_ = 0;
  skipUnknown_ = false;
  hexValue_ = 0;
  hexDigits_ = 0;
  stack_.clear();
  pending_.clear();
  codePage_ = 0;
  fonts_.clear();
  currentCharset_ = -1;
  lastCharset_ = -1;
  inFontTable_ = false;
  fontTableSeen_ = false;
  text_.clear();
  unicode_ = false;
  heldUnicode_ = false;
  unicodeFallback_ = 1;
  fallbackLeft_ = 0;
  highSurrogate_ = 0;
}

int CRtfDecoder::extractTextFromMemory(const char* data, size_t length, cString& text, cString& charset) {
  CBufferedReader reader(data, length);
  Reset();
  toFile_ = false;
  const int result = Parse(reader);
  stack_.clear();
  text.assign(text_.data(), static_cast<int>(text_.size()));
  charset = "UTF8";
  return result;
}

int CRtfDecoder::extractUnicodeTextFromMemory(const char* data, size_t length, cString& text, bool* heldUnicode) {
  CBufferedReader reader(data, length);
  Reset();
  toFile_ = false;
  unicode_ = true;
  const int result = Parse(reader);
  // A high surrogate at the very end has no following character to close it, so it is turned into
  // U+FFFD here.
  EndLoneSurrogate();
  stack_.clear();
  text.assign(text_.data(), static_cast<int>(text_.size()));
  if (heldUnicode != nullptr) *heldUnicode = heldUnicode_;
  unicode_ = false;
  return result;
}

bool CRtfDecoder::MayHoldUnicode(const char* data, size_t length, char previous) {
  if (data == nullptr || length == 0) return false;
  // A block may start right after the backslash.
  if (previous == '\\' && data[0] == 'u' && length > 1 && (isDigit(data[1]) || data[1] == '-')) return true;
  const char* end = data + length;
  for (const char* at = data; (at = static_cast<const char*>(memchr(at, '\\', end - at))) != nullptr; ++at) {
    if (end - at < 3) return end - at == 2 && at[1] == 'u';  // its parameter in the next block
    if (at[1] == 'u' && (isDigit(at[2]) || at[2] == '-')) return true;
  }
  return false;
}

int CRtfDecoder::extractText(const char* input, const char* output, cString& charset) {
  FILE* in = input != nullptr ? fopen(input, "rb") : nullptr;
  if (in == nullptr) return 11;
  // The reader closes the input when the function returns, also when the output cannot be opened.
  CFileReader reader(in);
  output_ = fopen(output != nullptr ? output : "", "wb");
  if (output_ == nullptr) return 11;
  Reset();
  toFile_ = true;
  const int result = Parse(reader);
  stack_.clear();
  fclose(output_);
  output_ = nullptr;
  charset = "UTF8";
  return result;
}

// Returns 0 or an error: 1 for a closing brace too many, 3 for groups left open, 4 for a bad hex
// digit, 6 for an unknown state, or what Push and ParseKeyword report. Text flushed before an
// error is kept.
int CRtfDecoder::Parse(CReader& reader) {
  for (int c = reader.get(); c != -1; c = reader.get()) {
    if (depth_ < 0) return 1;
    int result = 0;
    // Stands before the syntax checks because raw data can contain braces and backslashes.
    if (inputState_ == kInputBinary) {
      result = ParseChar(c);
    } else if (c == '{') {
      result = Push();
    } else if (c == '}') {
      result = Pop();
      // What follows the document's outermost group is not read.
      if (result == 0 && depth_ == 0 && opened_) return 0;
    } else if (c == '\\') {
      result = ParseKeyword(reader);
    } else if (c == '\r' || c == '\n') {
      continue;
    } else if (inputState_ == kInputNormal) {
      result = ParseChar(c);
    } else if (inputState_ == kInputHex) {
      int digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        return 4;
      // \'e9 gives the digits 14 and 9, so 14 * 16 + 9 = 233 goes on as one byte.
      hexValue_ = hexValue_ * 16 + digit;
      if (++hexDigits_ == 2) {
        inputState_ = kInputNormal;
        result = ParseChar(hexValue_);
        hexValue_ = 0;
        hexDigits_ = 0;
      }
    } else {
      return 6;
    }
    if (result != 0) return result;
  }
  if (depth_ < 0) return 1;
  return depth_ > 0 ? 3 : 0;
}

int CRtfDecoder::ParseChar(int byte) {
  // Counted before the skip check: \bin data inside a skipped group must use up its count too, or
  // the parser would not get back to normal input.
  if (inputState_ == kInputBinary && --binaryLeft_ <= 0) inputState_ = kInputNormal;
  if (destination_ == kSkip) return 0;
  if (fallbackLeft_ > 0) {
    --fallbackLeft_;  // the fallback of a \uN
    return 0;
  }
  // Fallback bytes have returned above, so the two halves of a surrogate pair can find each other
  // across them. A real character ends the wait, and the U+FFFD must come out before it.
  if (highSurrogate_ != 0) EndLoneSurrogate();
  pending_ += static_cast<char>(byte);
  return 0;
}

// Units above 32767 can arrive as negative 16-bit numbers: -3913 becomes 61623, which is U+F0B7. A
// value outside the range is ignored, and its fallback is then read as text.
bool CRtfDecoder::ReadUnicode(int64_t value) {
  if (value < -32768 || value > 65535) return false;
  const uint32_t unit = static_cast<uint32_t>(value < 0 ? value + 65536 : value);
  heldUnicode_ = true;
  fallbackLeft_ = unicodeFallback_;
  const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
  if (highSurrogate_ != 0 && low) {
    // -10179 and -8704 are 0xD83D and 0xDE00: 0x10000 + 0xF400 + 0x200 gives U+1F600.
    EmitCodePoint(0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00));
    highSurrogate_ = 0;
    return true;
  }
  EndLoneSurrogate();
  if (high)
    highSurrogate_ = unit;
  else if (low)
    EmitCodePoint(0xFFFD);
  else if (unit != 0)  // a zero would end the text's conversions
    EmitCodePoint(unit);
  return true;
}

void CRtfDecoder::EndLoneSurrogate() {
  if (highSurrogate_ == 0) return;
  highSurrogate_ = 0;
  EmitCodePoint(0xFFFD);
}

void CRtfDecoder::EmitCodePoint(uint32_t codePoint) {
  Flush();  // the run before it, in its own charset
  char utf8[4];
  size_t n;
  if (codePoint < 0x80) {
    utf8[0] = static_cast<char>(codePoint);
    n = 1;
  } else if (codePoint < 0x800) {
    utf8[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    utf8[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    n = 2;
  } else if (codePoint < 0x10000) {
    utf8[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    utf8[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    utf8[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    n = 3;
  } else {
    utf8[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    utf8[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    utf8[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    utf8[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    n = 4;
  }
  text_.append(utf8, n);
}

int CRtfDecoder::Push() {
  try {
    // Saved before anything changes, so a failure here leaves the state as it was. destination_ is
    // not reset below: a group inside a skipped one is skipped too.
    stack_.push_back(GroupState{destination_, inputState_, 0, false, unicodeFallback_});
  } catch (const std::bad_alloc&) {
    return 2;
  }
  inputState_ = kInputNormal;
  fallbackLeft_ = 0;  // a fallback never spans a group's brace
  Flush();
  ++depth_;
  opened_ = true;
  return 0;
}

int CRtfDecoder::Pop() {
  if (stack_.empty()) return 1;
  const GroupState saved = stack_.back();
  destination_ = saved.destination;
  inputState_ = saved.inputState;
  unicodeFallback_ = saved.unicodeFallback;
  fallbackLeft_ = 0;
  // The font table is complete. CharsetOfFont needs it sorted by font number, and from here on \f
  // selects a font instead of declaring one.
  if (saved.holdsFontTable) {
    inFontTable_ = false;
    std::sort(fonts_.begin(), fonts_.end(),
              [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first < b.first; });
  }
  Flush();
  stack_.pop_back();
  --depth_;
  return 0;
}

// A binary search that settles for a nearby entry when the font is not listed. With fonts 0, 2 and
// 5, a search for 3 looks at 2, then at 5, and returns the charset of 5. An empty table gives -1.
int CRtfDecoder::CharsetOfFont(int font) const {
  if (fonts_.empty()) return -1;
  int low = 0, high = static_cast<int>(fonts_.size()) - 1, middle = 0;
  while (low <= high) {
    middle = (low + high) / 2;
    if (fonts_[middle].first == font) return fonts_[middle].second;
    if (font < fonts_[middle].first)
      high = middle - 1;
    else
      low = middle + 1;
  }
  return fonts_[middle].second;  // the entry where the search ended
}

const char* CRtfDecoder::RunCharsetName() const {
  const char* name = nullptr;
  // The ANSI and default font charsets are the document's code page (else
  // Latin 1): copied unconverted, their high bytes would not be UTF-8.
  const bool ansiFont = lastCharset_ == 0 || lastCharset_ == 1;
  // The code page counts only without a font charset or with charset 0 or 1: after \ansicpg932 a
  // run in charset 0 is Shift_JIS, but one in charset 204 is windows-1251. Another font charset
  // that the table lacks ends as US-ASCII.
  if ((lastCharset_ == -1 || ansiFont) && codePage_ != 0) name = lookup(kCodePages, codePage_);
  if (name == nullptr && ansiFont) name = "ISO-8859-1";
  if (name == nullptr && lastCharset_ != -1) name = lookup(kFontCharsets, lastCharset_);
  return name != nullptr ? name : "US-ASCII";
}

// Converts whole runs and not single bytes, because a character of Shift_JIS, for one, can take
// two bytes. A run that converts to nothing is dropped.
void CRtfDecoder::Flush() {
  if (pending_.empty()) return;
  const std::string run(pending_.c_str());  // up to the first NUL byte
  pending_.clear();
  CUtf8Converter converter(RunCharsetName());
  cString converted;
  converter.toUTF8(run.c_str(), converted, CUtf8Converter::CASE_KEEP);
  if (converted.length() == 0) return;
  if (toFile_) {
    if (output_ != nullptr) fwrite(converted.c_str(), 1, converted.length(), output_);
  } else {
    text_.append(converted.c_str(), converted.length());
  }
}

int CRtfDecoder::ParseKeyword(CReader& reader) {
  int c = reader.get();
  if (c == -1) return 7;
  std::string keyword;
  int64_t parameter = 0;
  bool hasParameter = false;
  if (!isLetter(c)) {
    keyword = static_cast<char>(c);  // a control symbol
  } else {
    while (isLetter(c)) {
      if (static_cast<int>(keyword.size()) == kMaxKeywordLetters) return 12;
      keyword += static_cast<char>(c);
      c = reader.get();
      if (c == -1) return 7;
    }
    bool negative = false;
    if (c == '-') {
      negative = true;
      c = reader.get();
      if (c == -1) return 7;
    }
    int digits = 0;
    while (isDigit(c)) {
      if (++digits > kMaxParameterDigits) return 13;
      // Nineteen digits can pass the 64-bit range: such a value stays at its top.
      const int digit = c - '0';
      // With 19 nines the first 18 already exceed a tenth of INT64_MAX, so the last digit sets the
      // maximum. Its negative is still in range.
      parameter = parameter > (INT64_MAX - digit) / 10 ? INT64_MAX : parameter * 10 + digit;
      c = reader.get();
      if (c == -1) return 7;
    }
    if (digits > 0) {
      if (negative) parameter = -parameter;
      lastParameter_ = parameter;
    }
    hasParameter = digits > 0;
    // One blank ends the word and is swallowed. Any other byte goes back, since it may be text, a
    // brace or the next backslash.
    if (c != ' ') reader.putback(c);
  }

  if (unicode_ && destination_ != kSkip) {
    // A control word in a \uN's fallback counts one and does nothing; an
    // \' escape counts as the byte it gives.
    if (fallbackLeft_ > 0 && keyword != "'") {
      --fallbackLeft_;
      return 0;
    }
    if (keyword == "uc" && hasParameter) unicodeFallback_ = parameter < 0 ? 0 : parameter;
    if (keyword == "u" && hasParameter) ReadUnicode(parameter);
  }

  // Keywords with effects of their own.
  if (keyword == "ansicpg") {
    if (codePage_ == 0) codePage_ = parameter;
  } else if (keyword == "fonttbl") {
    // Pop knows the end of the font table by this mark on its group. The table row for the word
    // then sets kSkip, which silences text but leaves the font words inside working.
    if (!stack_.empty()) stack_.back().holdsFontTable = true;
    fontTableSeen_ = true;
    inFontTable_ = true;
  } else if (keyword == "f") {
    if (inFontTable_) {
      // Inside the font table \f names the font being declared, and a \fcharset in the same group
      // is paired with it.
      if (!stack_.empty()) stack_.back().fontNumber = static_cast<int>(parameter);
    } else if (fontTableSeen_) {
      currentCharset_ = CharsetOfFont(static_cast<int>(parameter));
      // Must run before lastCharset_ changes: the pending bytes belong to the old font.
      Flush();
      lastCharset_ = currentCharset_;
    }
  } else if (keyword == "fcharset") {
    if (inFontTable_ && !stack_.empty() && stack_.back().fontNumber >= 0 && fonts_.size() < kMaxFonts)
      fonts_.emplace_back(stack_.back().fontNumber, static_cast<int>(parameter));
  } else if (keyword.compare(0, 4, "cell") == 0) {
    // A prefix match, so \cellx counts as well. The blank keeps the words of neighbouring cells
    // apart, and -1 returns to the document's code page.
    if (!pending_.empty()) {
      pending_ += ' ';
      Flush();
      lastCharset_ = -1;
    }
  }

  for (const KeywordRow& row : kKeywords) {
    if (keyword != row.keyword) continue;
    skipUnknown_ = false;
    switch (row.kind) {
      case kChar:
        return ParseChar(row.value);
      case kDestination:
        destination_ = kSkip;
        return 0;
      case kProperty:
        return 0;
      case kSpecial:
        if (keyword == "bin") {
          inputState_ = kInputBinary;
          binaryLeft_ = lastParameter_;
        } else if (destination_ != kSkip) {
          // In a skipped group a \' escape does not get here; its two digits are dropped by
          // ParseChar as plain bytes.
          if (keyword == "'") {
            inputState_ = kInputHex;
            hexValue_ = 0;
            hexDigits_ = 0;
          } else {
            skipUnknown_ = true;
          }
        }
        return 0;
    }
    return 5;
  }
  // After \* a word that is not in the table skips the rest of the group; without it an unknown
  // word is passed over. The mark serves one keyword only.
  if (skipUnknown_) destination_ = kSkip;
  skipUnknown_ = false;
  return 0;
}

// Runs extractText on a media object. The result is a work file that stays on disk for the
// returned CFileMedia; a failure after its creation removes it. All decoder errors become one
// code.
KvlbErrorCode extractTextUsingRtfDecoder(CMediaBase* media, const char* charset, CMediaBase** output,
                                         cString& outputCharset, const SFileTypeInfo*, CClassifyInfo*, const char*,
                                         const char*) {
  *output = nullptr;
  const cString workFile = CFileHandler::makeTemp("lbd", lb_hf_getProcessId(), lb_hf_getThreadId(), 0);
  if (workFile.empty()) return 0x81D1000Du;
  cString source;
  const char* input = media->GetMediaName();
  // For type 1 GetMediaName gives the data itself and not a path. extractText reads files, so the
  // bytes go to a second temporary file first.
  if (media->GetMediaType() == 1) {
    source = CFileHandler::makeTemp("lbs", lb_hf_getProcessId(), lb_hf_getThreadId(), 0);
    if (source.empty()) {
      unlink(workFile.c_str());
      return 0x81D1000Du;
    }
    FILE* dump = CFileHandler::OpenRestrictedFile(source.c_str(), "wb");
    const size_t size = static_cast<size_t>(media->GetMediaSize());
    const bool written = dump != nullptr && (size == 0 || fwrite(media->GetMediaName(), 1, size, dump) == size);
    // Buffered bytes may be written only on closing, so a failing fclose counts as a failed dump.
    if (dump != nullptr && fclose(dump) != 0) dump = nullptr;
    if (dump == nullptr || !written) {
      LB_TRACEF(kLbTraceError, "dump source temp file [%s] failed", source.c_str());
      unlink(workFile.c_str());
      unlink(source.c_str());
      return 0x81D10018u;
    }
    input = source.c_str();
  }
  outputCharset = charset != nullptr ? charset : "";
  CRtfDecoder decoder;
  const int decoded = decoder.extractText(input, workFile.c_str(), outputCharset);
  KvlbErrorCode result = kLbSuccess;
  if (decoded != 0) {
    unlink(workFile.c_str());
    result = 0x81D10017u;
  } else {
    *output = new CFileMedia(workFile.c_str());
  }
  if (!source.empty()) unlink(source.c_str());
  return result;
}
