// The text a reader sees of HTML markup: what the filters scan beside it.
#include <gtest/gtest.h>

#include <string>

#include "lumbrin/dispatch/html_reader_text.h"

namespace {

// Passes markup with its length to CHtmlReaderText and compares the text that comes back, with
// tables of small cases and two very large inputs. Further tests cover the type check that tells
// HTML from other content. The reader keeps no state between calls here: each case is one static
// call on one string.
std::string Read(const std::string& markup) { return CHtmlReaderText::FromMarkup(markup.data(), markup.size()); }

// Inline tags join the text around them, while br and p leave a space; runs of white space shrink
// to one space and vanish at the ends. Numeric references work without a semicolon. Zero,
// surrogates and values past U+10FFFF, such as 1114112 (0x110000), become U+FFFD, and 128 to 159
// are read as Windows-1252, so 150 is an en dash.
TEST(HtmlReaderText, ReferencesTagsAndCommentsAsAReaderSeesThem) {
  const struct {
    const char* markup;
    const char* text;
  } cases[] = {
      {"&#115;trictly <b>confidential</b>; do not&#32;distribute", "strictly confidential; do not distribute"},
      {"&#x73;&#X74;rictly", "strictly"},
      {"&#115trictly &#32distribute", "strictly distribute"},
      {"536&#45;22&#45;8726", "536-22-8726"},
      {"536&#x2D;22&#x2d;8726", "536-22-8726"},
      {"a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos;", "a&b <c> \"d\" 'e'"},
      {"a&ampb", "a&b"},
      {"&copy 2026 &eacute;t&eacute;", "\xc2\xa9 2026 \xc3\xa9t\xc3\xa9"},
      {"&nosuch; &amp &#; &# &#x; & alone", "&nosuch; & &#; &# &#x; & alone"},
      {"&notit; &nbspx &semi &semi;", "\xc2\xacit; x &semi ;"},  // legacy names as prefixes
      {"&#0; &#xD800; &#1114112; &#99999999999999999999;", "\xef\xbf\xbd \xef\xbf\xbd \xef\xbf\xbd \xef\xbf\xbd"},
      {"&#150; &#151; &#128;", "\xe2\x80\x93 \xe2\x80\x94 \xe2\x82\xac"},
      {"stri<b>ct</b>ly con<span class=\"a>b\">fi</span>dential", "strictly confidential"},
      {"stri<!-- a -->ctly confi<!---->dential x<!-->y", "strictly confidential xy"},
      {"a<!-- never closed", "a"},
      {"strict&shy;ly con&#173;fi&#8203;den&zwj;tial\xc2\xad!", "strictly confidential!"},
      {"strictly<br>confidential<p>x</p>y", "strictly confidential x y"},
      {"  a \r\n\t b&nbsp;&nbsp;c\xc2\xa0" "d  ", "a b c d"},
      {"<head><title>t</title><style>p{}</style></head><script>var s='<b>';</script>seen", "seen"},
      {"<SCRIPT type=x>hidden</ScRiPt >shown <script/>also", "shown also"},
      {"<script>never closed", ""},
      {"1 < 2 and 3 <4", "1 < 2 and 3 <4"},
      {"<!DOCTYPE html><?xml x?><html>a</html>", "a"},
      {"\xe6\xa9\x9f<b>\xe5\xaf\x86</b>", "\xe6\xa9\x9f\xe5\xaf\x86"},
      {"\xff\xfe stray", "\xff\xfe stray"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, Read(c.markup)) << c.markup;
}

// The type must end at a semicolon, white space or the end of the text, so "text/htmlx" fails
// although it begins with the right name; letter case and leading blanks don't matter.
TEST(HtmlReaderText, OnlyHtmlTypesAreRead) {
  for (const char* type : {"text/html", "TEXT/HTML; charset=us-ascii", " text/html", "text/html\t;x=y"})
    EXPECT_TRUE(CHtmlReaderText::IsHtmlType(type)) << type;
  for (const char* type : {"text/plain", "text/htmlx", "application/xhtml+xml", "", "text/htm"})
    EXPECT_FALSE(CHtmlReaderText::IsHtmlType(type)) << type;
  EXPECT_FALSE(CHtmlReaderText::IsHtmlType(nullptr));
}

// Linear in the markup: a page of many hidden elements never closed, and
// one of a hundred thousand tags, read in one pass each.
TEST(HtmlReaderText, ManyTagsAndHiddenElementsStayLinear) {
  // No time is asserted, so a reader that rescans would pass but run visibly long.
  std::string tags;
  for (int i = 0; i < 100000; ++i) tags += "<b>x</b>";
  EXPECT_EQ(std::string(100000, 'x'), Read(tags));
  std::string hidden;
  // The first style element already hides the rest. Searching for a closing tag afresh from each
  // of the 20000 openings would read the 140000 bytes over and over.
  for (int i = 0; i < 20000; ++i) hidden += "<style>";
  EXPECT_EQ("", Read(hidden));
}

}  // namespace
