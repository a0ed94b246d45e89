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
