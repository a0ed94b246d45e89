// A MIME text body in UTF-8 for the URL scan: converted from its declared or
// detected charset (single-byte, multi-byte, stateful, UTF-16, a NUL inside),
// left alone when ASCII, not text, or in a charset no converter knows; and
// the host of a URL in each such body as rated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CUrlExtractor.h"
#include "KvUrlBodyText.h"

namespace {

// The hosts rated for body, read as the URL scan reads a MIME text body.
std::vector<std::string> RatedHosts(std::string body, const char* contentType, const char* charset) {
  const bool utf8 = KvUrlBodyText::ToUtf8(&body, contentType, charset);
  CUrlExtractor extractor(100, utf8 ? CUrlExtractor::kUtf8Text : CUrlExtractor::kLmbcsText);
  extractor.Run(body.data(), body.data() + body.size());
  std::vector<std::string> urls, hosts;
  extractor.GetResult(urls);
  for (const std::string& url : urls) hosts.push_back(CUrlEntry(url).GetDomain());
  return hosts;
}

TEST(UrlBodyTextTest, ABodyInAnyCharsetGivesItsHostsAsABrowserLooksThemUp) {
  struct Case {
    const char* what;
    std::string body;
    const char* contentType;
    const char* charset;
    std::vector<std::string> hosts;
  };
  const Case cases[] = {
      {"ISO-8859-1", "Go to http://b\xFC" "cher.test/x today", "text/plain", "iso-8859-1", {"xn--bcher-kva.test"}},
      {"windows-1252 upper case", "http://B\xDC" "CHER.test", "text/plain", "windows-1252", {"xn--bcher-kva.test"}},
      {"KOI8-R", "http://\xD0\xD2\xC9\xCD\xC5\xD2.test/", "text/plain", "koi8-r", {"xn--e1afmkfd.test"}},
      {"Shift_JIS", "\x97\xE1: http://\x97\xE1\x8E\x71.test/a", "text/plain", "shift_jis", {"xn--fsqu00a.test"}},
      {"ISO-2022-JP", "http://\x1B$BNc;R\x1B(B.test/a", "text/html", "iso-2022-jp", {"xn--fsqu00a.test"}},
      {"UTF-16LE", std::string("h\0t\0t\0p\0:\0/\0/\0b\0\xFC\0c\0h\0e\0r\0.\0t\0e\0s\0t\0", 36), "text/plain",
       "utf-16le", {"xn--bcher-kva.test"}},
      {"UTF-8 with a NUL before the URL", std::string("x\0 http://例子.test", 21), "text/plain", "utf-8",
       {"xn--fsqu00a.test"}},
      {"UTF-8, full-width dots", "http://例子。test http://例子．test/b", "text/plain", "utf-8",
       {"xn--fsqu00a.test", "xn--fsqu00a.test"}},
      {"undeclared UTF-8", "Ihr Paket: http://bücher.test/paket — bitte bestätigen", "text/plain", "",
       {"xn--bcher-kva.test"}},
      {"ASCII", "http://Shop.test/a http://xn--fsqu00a.test", "text/plain", "us-ascii",
       {"shop.test", "xn--fsqu00a.test"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hosts, RatedHosts(c.body, c.contentType, c.charset)) << c.what;
}

TEST(UrlBodyTextTest, OnlyATextBodyInAKnownCharsetIsConverted) {
  struct Case {
    const char* what;
    std::string body;
    const char* contentType;
    const char* charset;
    bool utf8;
    std::string after;
  };
  const Case cases[] = {
      {"ASCII as it is", "http://a.test/\x01", "text/plain", "iso-8859-1", true, "http://a.test/\x01"},
      {"Latin-1", "b\xFC", "text/plain", "iso-8859-1", true, "bü"},
      {"ill-formed UTF-8", "a\xFF" "b", "text/plain", "utf-8", true, "a\xEF\xBF\xBD" "b"},
      {"not text", "b\xFC", "application/octet-stream", "iso-8859-1", false, "b\xFC"},
      {"unknown charset", "b\xFC", "text/plain", "x-no-such-charset", false, "b\xFC"},
      {"null content type", "b\xFC", nullptr, "iso-8859-1", false, "b\xFC"},
  };
  for (const Case& c : cases) {
    std::string text = c.body;
    EXPECT_EQ(c.utf8, KvUrlBodyText::ToUtf8(&text, c.contentType, c.charset)) << c.what;
    EXPECT_EQ(c.after, text) << c.what;
  }
}

}  // namespace
