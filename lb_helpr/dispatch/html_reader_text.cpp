// html_reader_text.cpp - the text a reader sees of an HTML body (see
// html_reader_text.h). One pass over the markup; hidden elements are
// skipped to their closing tag, so the work is linear in the markup.
#include "lumbrin/dispatch/html_reader_text.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "lumbrin/dispatch/invisible_text.h"

namespace {

// Turns UTF-8 HTML markup into plain text in which runs of blanks become one space. FromMarkup
// walks the bytes once, handing each "<" to SkipMarkup and each "&" to DecodeReference. Either may
// decline, by returning the start position or 0, and the character is then ordinary text. Raw and
// decoded characters go through the same step, which drops invisible ones and holds a blank back
// until something visible follows. The tables are constant and nothing is kept between calls.
// IsHtmlType is a separate test on a content type and does not look at the markup.
const unsigned long kReplacement = 0xFFFD;

// The names of the characters U+00A0 to U+00FF, in order.
const char* const kLatin1Names[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

struct NamedReference {
  const char* name;
  unsigned long codePoint;
};
// Names that need their ";" (beside the Latin-1 ones and the four below).
const NamedReference kNames[] = {
    {"apos", 0x27},    {"tab", 0x09},     {"Tab", 0x09},     {"NewLine", 0x0A}, {"excl", 0x21},   {"num", 0x23},
    {"dollar", 0x24},  {"percnt", 0x25},  {"lpar", 0x28},    {"rpar", 0x29},    {"ast", 0x2A},    {"plus", 0x2B},
    {"comma", 0x2C},   {"period", 0x2E},  {"sol", 0x2F},     {"colon", 0x3A},   {"semi", 0x3B},   {"equals", 0x3D},
    {"quest", 0x3F},   {"commat", 0x40},  {"lowbar", 0x5F},  {"grave", 0x60},   {"verbar", 0x7C}, {"hyphen", 0x2010},
    {"dash", 0x2010},  {"ndash", 0x2013}, {"mdash", 0x2014}, {"minus", 0x2212}, {"ensp", 0x2002}, {"emsp", 0x2003},
    {"thinsp", 0x2009}, {"zwnj", 0x200C}, {"zwj", 0x200D},   {"lrm", 0x200E},   {"rlm", 0x200F},  {"lsquo", 0x2018},
    {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"bull", 0x2022},  {"hellip", 0x2026},
    {"trade", 0x2122}, {"euro", 0x20AC},  {"NoBreak", 0x2060}, {"ZeroWidthSpace", 0x200B}};
// Names read with or without their ";", as browsers do.
const NamedReference kLegacyNames[] = {{"amp", 0x26}, {"lt", 0x3C}, {"gt", 0x3E}, {"quot", 0x22}};

// What numeric references 128 to 159 stand for (windows-1252, as browsers
// read them); 0 where that code is unassigned.
const unsigned short kC1[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// An opening or a closing tag of this list counts as a blank, so the words on its two sides do not
// run together. Tags outside it, such as "b", leave "a<b>c</b>" as "ac".
const char* const kBlockTags[] = {"address", "article", "aside",  "blockquote", "body",    "br",     "caption",
                                  "center",  "dd",      "div",    "dl",         "dt",      "fieldset", "figcaption",
                                  "figure",  "footer",  "form",   "h1",         "h2",      "h3",     "h4",
                                  "h5",      "h6",      "header", "hr",         "html",    "li",     "main",
                                  "nav",     "ol",      "option", "p",          "pre",     "section", "select",
                                  "table",   "tbody",   "td",     "textarea",   "tfoot",   "th",     "thead",
                                  "tr",      "ul"};
// The content of these elements is dropped as well, not just their tags.
const char* const kHiddenTags[] = {"head", "script", "style", "template"};

// Ignores case, since HTML tag names do: "BR" finds "br".
bool inList(const std::string& name, const char* const* list, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (strcasecmp(list[i], name.c_str()) == 0) return true;
  return false;
}

// The no-break space and the wide spaces collapse like plain ones. The zero-width characters from
// U+200B on are absent because FromMarkup drops them before it asks here.
bool isBlank(unsigned long c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x0C || c == 0xA0 ||
                                      (c >= 0x2000 && c <= 0x200A) || c == 0x3000; }

bool isNameChar(char c) { return isalnum(static_cast<unsigned char>(c)) != 0; }

// The UTF-8 sequence at text[at]: its code point and length (1 for a
// stray byte, kept as it is).
unsigned long readUtf8(const char* text, size_t length, size_t at, size_t* used) {
  const unsigned char b = static_cast<unsigned char>(text[at]);
  // The lead byte gives the length; 0 marks a continuation byte or a byte of 0xF8 and above,
  // neither of which can start a sequence.
  size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  // A sequence cut off by the end of the text is treated as a stray byte, so nothing past length
  // is read.
  if (n == 0 || at + n > length) {
    *used = 1;
    // One above the highest code point, hence neither blank nor invisible to the caller.
    return 0x110000;  // no code point: the byte is copied
  }
  // Keeps the payload bits of the lead byte; each further byte adds six. E2 82 AC gives 0x02, then
  // 0x82, then 0x20AC.
  unsigned long c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) {
      *used = 1;
      return 0x110000;
    }
    c = (c << 6) | (next & 0x3F);
  }
  *used = n;
  return c;
}

}  // namespace

// Accepts the bare type or one followed by parameters: "text/html; charset=utf-8" passes,
// "text/html5" does not. Reading the tenth character is within the string because nine have just
// matched.
bool CHtmlReaderText::IsHtmlType(const char* contentType) {
  if (contentType == nullptr) return false;
  while (*contentType == ' ' || *contentType == '\t') ++contentType;
  if (strncasecmp(contentType, "text/html", 9) != 0) return false;
  const char after = contentType[9];
  return after == '\0' || after == ';' || after == ' ' || after == '\t';
}

// Writes one to four bytes by the size of c, for example 0x20AC as E2 82 AC. There is no range
// check here; DecodeReference has already replaced surrogates and values above 0x10FFFF.
void CHtmlReaderText::AppendUtf8(unsigned long c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Returns how many characters the reference takes, counted from the "&" at text[at], or 0 when it
// is none. On 0 the output string is left as it was, so the caller must test the result before
// using it.
size_t CHtmlReaderText::DecodeReference(const char* text, size_t length, size_t at, std::string* out) {
  size_t i = at + 1;
  unsigned long c = 0;
  if (i < length && text[i] == '#') {
    ++i;
    const bool hex = i < length && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    // Remembered so that a reference without digits, such as "&#x;", can be told from one whose
    // value is 0.
    const size_t digitsAt = i;
    bool overflow = false;
    while (i < length && (hex ? isxdigit(static_cast<unsigned char>(text[i])) : isdigit(static_cast<unsigned char>(text[i])))) {
      const unsigned long digit = hex ? static_cast<unsigned long>(isdigit(static_cast<unsigned char>(text[i]))
                                                                       ? text[i] - '0'
                                                                       : (tolower(static_cast<unsigned char>(text[i])) - 'a' + 10))
                                      : static_cast<unsigned long>(text[i] - '0');
      // Tested before the multiplication, so c stops growing just past the limit and cannot wrap
      // round to a valid character. The remaining digits are still consumed as part of the
      // reference.
      if (c > 0x10FFFF) overflow = true;
      else c = c * (hex ? 16 : 10) + digit;
      ++i;
    }
    if (i == digitsAt) return 0;  // "&#" alone is text
    if (i < length && text[i] == ';') ++i;
    // Zero, surrogates and values out of range become U+FFFD. Codes 0x80 to 0x9F go through the
    // table: "&#150;" is 0x96, entry 22, and gives U+2013. An unassigned one such as 129 keeps its
    // own value.
    if (overflow || c > 0x10FFFF || c == 0 || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    else if (c >= 0x80 && c <= 0x9F && kC1[c - 0x80] != 0) c = kC1[c - 0x80];
    out->clear();
    AppendUtf8(c, out);
    return i - at;
  }
  // Takes the run of letters and digits after the "&", at most 32 of them, which is longer than
  // the names in the tables.
  size_t end = i;
  while (end < length && isNameChar(text[end]) && end - i < 32) ++end;
  if (end == i) return 0;
  const std::string name(text + i, end - i);
  const bool semicolon = end < length && text[end] == ';';
  // A name of this table must fill the whole word and have its ";". Otherwise the word goes on to
  // the shorter search below, which is also where "&copy;" is found.
  if (semicolon) {
    for (const NamedReference& r : kNames)
      if (name == r.name) {
        out->clear();
        AppendUtf8(r.codePoint, out);
        return end - at + 1;
      }
  }
  // The legacy names read with or without ";", and as the longest name
  // that starts the word ("&ampb" is "&b"), as browsers read text.
  size_t best = 0;
  // Only a strictly longer match replaces the last one, so the order in which the tables are tried
  // does not matter. The comparison respects case, which keeps "&Auml;" and "&auml;" apart.
  auto consider = [&](const char* candidate, unsigned long codePoint) {
    const size_t n = strlen(candidate);
    if (n > best && n <= name.size() && name.compare(0, n, candidate) == 0) best = n, c = codePoint;
  };
  for (const NamedReference& r : kLegacyNames) consider(r.name, r.codePoint);
  // The position in the list is the offset from U+00A0, so entries must not be moved: "copy" is
  // entry 9 and gives 0xA9.
  for (size_t k = 0; k < 96; ++k) consider(kLatin1Names[k], 0xA0 + k);
  if (best == 0) return 0;
  out->clear();
  AppendUtf8(c, out);
  // Counts the "&", the name and, if the name is the whole word, its ";". "&amp;" takes 5;
  // "&ampb;" takes 4 and leaves "b;" as text.
  return best + 1 + (best == name.size() && semicolon ? 1 : 0);
}

// Returns the position after the tag, comment or declaration at text[at], or at itself when the
// "<" is just text. Both outputs are reset first, so they hold for this call alone.
size_t CHtmlReaderText::SkipMarkup(const char* text, size_t length, size_t at, bool* breaks, std::string* hidden) {
  *breaks = false;
  hidden->clear();
  size_t i = at + 1;
  if (i >= length) return at;
  if (length - i >= 3 && strncmp(text + i, "!--", 3) == 0) {
    if (length - i >= 4 && text[i + 3] == '>') return i + 4;  // "<!-->"
    // The search starts behind "<!--". A comment that is never closed runs to the end and takes
    // the rest of the markup with it.
    const char* close = static_cast<const char*>(memmem(text + i + 3, length - i - 3, "-->", 3));
    return close != nullptr ? static_cast<size_t>(close - text) + 3 : length;
  }
  if (text[i] == '!' || text[i] == '?') {
    const char* close = static_cast<const char*>(memchr(text + i, '>', length - i));
    return close != nullptr ? static_cast<size_t>(close - text) + 1 : length;
  }
  const bool closing = text[i] == '/';
  if (closing) ++i;
  if (i >= length || !isalpha(static_cast<unsigned char>(text[i]))) return at;  // a "<" of the text
  const size_t nameAt = i;
  while (i < length && isNameChar(text[i])) ++i;
  const std::string name(text + nameAt, i - nameAt);
  char quote = 0;
  bool selfClosing = false;
  // Looks for the closing ">" outside quotes, so the one inside <a title="x>y"> does not end the
  // tag.
  for (; i < length; ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      selfClosing = i > nameAt && text[i - 1] == '/';
      break;
    }
  }
  *breaks = inList(name, kBlockTags, sizeof kBlockTags / sizeof kBlockTags[0]);
  // A closing tag never starts a hidden element, so a lone "</style>" is skipped by itself.
  if (!closing && !selfClosing && inList(name, kHiddenTags, sizeof kHiddenTags / sizeof kHiddenTags[0]))
    *hidden = name;
  // A tag without its ">" extends to the end of the markup.
  return i < length ? i + 1 : length;
}

// "<p>Hi</p> <p>there</p>" gives "Hi there": two closing and opening tags and the space between
// them set the same flag, and one space is written before the "t".
std::string CHtmlReaderText::FromMarkup(const char* utf8, size_t length) {
  std::string out;
  out.reserve(length);
  bool blank = false;  // a blank is due before the next character
  auto put = [&](unsigned long c, const char* bytes, size_t n) {
    // Comes before the blank test and leaves the flag alone, so "in&shy;voice" reads "invoice".
    if (CInvisibleText::IsInvisible(c)) return;
    if (isBlank(c)) {
      // Set only once there is output, so the text has no leading space; a blank still due at the
      // end is never written.
      blank = !out.empty();
      return;
    }
    if (blank) out.push_back(' ');
    blank = false;
    if (bytes != nullptr)
      out.append(bytes, n);
    else
      AppendUtf8(c, &out);
  };
  std::string decoded;
  size_t i = 0;
  while (i < length) {
    const char c = utf8[i];
    if (c == '<') {
      bool breaks = false;
      std::string hidden;
      const size_t end = SkipMarkup(utf8, length, i, &breaks, &hidden);
      if (end != i) {
        if (breaks) blank = !out.empty();
        i = end;
        if (!hidden.empty()) {
          // To the element's closing tag, or the end of the markup.
          const std::string closeTag = "</" + hidden;
          size_t at = i;
          for (; at + closeTag.size() <= length; ++at)
            if (utf8[at] == '<' && strncasecmp(utf8 + at, closeTag.c_str(), closeTag.size()) == 0) break;
          if (at + closeTag.size() > length) {
            i = length;
          } else {
            // Goes to the ">" of the closing tag, so "</script >" is skipped whole.
            const char* gt = static_cast<const char*>(memchr(utf8 + at, '>', length - at));
            i = gt != nullptr ? static_cast<size_t>(gt - utf8) + 1 : length;
          }
          // A hidden element separates words even though its name is not among the block tags.
          blank = !out.empty();
        }
        continue;
      }
    } else if (c == '&') {
      const size_t used = DecodeReference(utf8, length, i, &decoded);
      if (used != 0) {
        size_t n = 0;
        // Decoded text is read back so that references obey the same rules as raw characters:
        // "&nbsp;" counts as a blank and "&#8203;" vanishes.
        const unsigned long code = readUtf8(decoded.data(), decoded.size(), 0, &n);
        put(code, decoded.data(), decoded.size());
        i += used;
        continue;
      }
    }
    size_t n = 0;
    const unsigned long code = readUtf8(utf8, length, i, &n);
    put(code, utf8 + i, n);
    i += n;
  }
  return out;
}
