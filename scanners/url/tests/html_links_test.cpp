// The links of an HTML text that its bytes do not show: references, tabs and
// line breaks in the scheme or host, "//host" and "http:host" links; links
// read as written, other attributes and other schemes give nothing.
#include <gtest/gtest.h>

#include <string>

#include "KvHtmlLinks.h"

TEST(HtmlLinksTest, LinksABrowserReadsOtherwiseAreGivenAsItReadsThem) {
  struct Case {
    const char* html;
    const char* links;
  };
  const Case cases[] = {
      {"<a href=\"h&#116;tp://malware.test/x\">go</a>", "http://malware.test/x\n"},
      {"<a href=\"http://&#x6d;alware.test/\">go</a>", "http://malware.test/\n"},
      {"<a href=\"http&colon;&sol;&sol;malware&period;test\">", "http://malware.test\n"},
      {"<a href=\"http&#58&#47;&#47;malware.test\">", "http://malware.test\n"},
      {"<a href='ht&#x9;tp://malware.test'>", "http://malware.test\n"},
      {"<a href=\"ht\ttp://mal\r\nware.test/\">", "http://malware.test/\n"},
      {"<a href=\"  &#104;ttps://malware.test/a  \">", "https://malware.test/a\n"},
      {"<A HREF=//malware.test/kit>go</A>", "http://malware.test/kit\n"},
      {"<form method=post action=\"\\\\malware.test\\x\">", "http://malware.test\\x\n"},
      {"<img alt=x src=\"http:malware.test/a.png\">", "http://malware.test/a.png\n"},
      {"<area shape=rect href=\"https:/malware.test\">", "https://malware.test\n"},
      {"<td background = '//malware.test/bg.gif'>", "http://malware.test/bg.gif\n"},
      {"<button formaction=\"//malware.test\">", "http://malware.test\n"},
      {"<a href=\"//one.test\"><a href=\"//two.test\">", "http://one.test\nhttp://two.test\n"},
      {"<a href=\"//malware.test", "http://malware.test\n"},
      {"<a href=\"http://malware.test&#x2f;kit\">", "http://malware.test/kit\n"},
      {"<a href=\"https://malware.test&quest;id=1\">", "https://malware.test?id=1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.links, KvHtmlLinks::HiddenLinks(c.html)) << c.html;
}

TEST(HtmlLinksTest, LinksReadAsWrittenAndOtherTextsGiveNothing) {
  const char* const texts[] = {
      "<a href=\"http://shop.test/?a=1&amp;b=2\">",
      "<a href=\"HTTP://Shop.Test/x&#47;y\">",
      "<a href=\"http:\\\\shop.test\\x\">",
      "<a href=\"https://shop.test\">https://shop.test</a>",
      "<a href=\"/relative/path\">",
      "<a href=\"mailto:someone@malware.test\">",
      "<a href=\"javascript:location='//malware.test'\">",
      "<a href=//>",
      "<p title=\"//malware.test\" data-href=\"h&#116;tp://malware.test\">",
      "h&#116;tp://malware.test and //malware.test in the text",
      "<a href=\"&#x110000000000;//x\">",
      "<a href=\"&#0;//x\">",
      "a < b and c <d",
      "",
  };
  for (const char* text : texts) EXPECT_EQ("", KvHtmlLinks::HiddenLinks(text)) << text;
}

TEST(HtmlLinksTest, ValuesAreReadAsABrowserReadsThem) {
  EXPECT_EQ("a&b", KvHtmlLinks::ReadValue("a&amp;b"));
  EXPECT_EQ("&unknown;x", KvHtmlLinks::ReadValue("&unknown;x"));
  EXPECT_EQ("&#xE9;", KvHtmlLinks::ReadValue("&#xE9;"));  // not a byte a link needs: kept
  EXPECT_EQ("ab", KvHtmlLinks::ReadValue(" \ta&NewLine;b\n "));
  EXPECT_EQ("http://x", KvHtmlLinks::LinkOf("HTTP:\\\\/x"));
  EXPECT_EQ("", KvHtmlLinks::LinkOf("http://"));
  EXPECT_EQ("", KvHtmlLinks::LinkOf("ftp://x"));
}

// In a UTF-8 text a numeric reference beyond ASCII is the character a
// browser reads (windows-1252 for 0x80 to 0x9F, U+FFFD for what is no
// character), so a host written in references is given in Unicode; in a
// text of another charset such references stay as written.
TEST(HtmlLinksTest, UnicodeReferencesAreReadInAUtf8Text) {
  struct Case {
    const char* html;
    const char* links;
  };
  const Case cases[] = {
      {"<a href=\"http://&#20363;&#23376;.test/x\">", "http://例子.test/x\n"},
      {"<a href=\"http://b&#xFC;cher.test\">", "http://bücher.test\n"},
      {"<a href=\"http://&#x4F8B;&#x5B50;&#x3002;test\">", "http://例子。test\n"},
      {"<a href=\"https://&#1087;&#1088;&#1080;&#1084;&#1077;&#1088;.test\">", "https://пример.test\n"},
      {"<a href=\"http://&#128;.test\">", "http://€.test\n"},
      {"<a href=\"http://&#xD800;.test\">", "http://\xEF\xBF\xBD.test\n"},
      {"<a href=\"http://&#x110000000;.test\">", "http://\xEF\xBF\xBD.test\n"},
      {"<a href=\"http://例子.test/&#20363;\">", ""},  // the bytes hold the host
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.links, KvHtmlLinks::HiddenLinks(c.html, KvHtmlLinks::kUnicodeReferences)) << c.html;
    EXPECT_EQ("", KvHtmlLinks::HiddenLinks(c.html)) << "another charset: " << c.html;
  }
  EXPECT_EQ("é", KvHtmlLinks::ReadValue("&#xE9;", KvHtmlLinks::kUnicodeReferences));
  EXPECT_EQ("€™", KvHtmlLinks::ReadValue("&#x80;&#153;", KvHtmlLinks::kUnicodeReferences));
}

// A meta refresh sends the browser on to its URL: "//host", references and
// any "url=" spelling are read as for a link; a "//host" link takes the
// scheme of the first <base href>, wherever it stands, http without one.
TEST(HtmlLinksTest, MetaRefreshesAndTheBaseSchemeAreReadAsABrowserReadsThem) {
  struct Case {
    const char* html;
    const char* links;
  };
  const Case cases[] = {
      {"<meta http-equiv=\"refresh\" content=\"0; url=//malware.test/x\">", "http://malware.test/x\n"},
      {"<META HTTP-EQUIV=Refresh CONTENT='5;URL=\"//malware.test\"'>", "http://malware.test\n"},
      {"<meta content=\"0;url=h&#116;tp://malware.test/\" http-equiv=\"refresh\">", "http://malware.test/\n"},
      {"<meta http-equiv=\"refresh\" content=\"3, //malware.test/kit\">", "http://malware.test/kit\n"},
      {"<meta http-equiv=\"refresh\" content=\"1.5;url = &#47;&#47;malware.test\">", "http://malware.test\n"},
      {"<meta http-equiv=\"refresh\" content=\"0;url='//mal&#x09;ware.test/a'b\">", "http://malware.test/a\n"},
      {"<meta http-equiv=\"re&#102;resh\" content=\"0;url=//malware.test\">", "http://malware.test\n"},
      {"<meta http-equiv=refresh content=//malware.test>", "http://malware.test\n"},
      {"<base href=\"https://site.test/\"><a href=\"//malware.test/x\">", "https://malware.test/x\n"},
      {"<a href=\"//malware.test/x\"><base href=\"HTTPS://site.test/\">", "https://malware.test/x\n"},
      {"<base href=\"http://site.test/\"><base href=\"https://other.test/\"><a href=//malware.test>",
       "http://malware.test\n"},
      {"<base target=_top><base href=\"https://site.test\"><meta http-equiv=refresh content=\"0;url=//malware.test\">",
       "https://malware.test\n"},
      {"<base href=\"h&#116;tps://site.test/\"><a href=//malware.test>",
       "https://site.test/\nhttps://malware.test\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.links, KvHtmlLinks::HiddenLinks(c.html)) << c.html;
  const char* const nothing[] = {
      "<meta http-equiv=\"refresh\" content=\"0;url=http://shop.test/\">",
      "<meta http-equiv=\"refresh\" content=\"30\">",
      "<meta name=\"description\" content=\"//malware.test\">",
      "<meta http-equiv=\"content-type\" content=\"text/html; url=//malware.test\">",
      "<meta http-equiv=\"refresh\">",
  };
  for (const char* html : nothing) EXPECT_EQ("", KvHtmlLinks::HiddenLinks(html)) << html;
  EXPECT_EQ("//x/y", KvHtmlLinks::RefreshUrl(" 0 ; URL = '//x/y' "));
  EXPECT_EQ("http://x", KvHtmlLinks::RefreshUrl("http://x"));
  EXPECT_EQ("", KvHtmlLinks::RefreshUrl("10"));
  EXPECT_EQ("https://x", KvHtmlLinks::LinkOf("//x", "https://"));
}
