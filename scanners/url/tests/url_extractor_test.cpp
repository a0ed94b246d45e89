// The URL extractor: prefixes and separators, a run's distinct normalised
// URLs within its limit, the result list across runs, the split of one URL
// into protocol, host, port and path, and bodies that are hostile by size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CUrlExtractor.h"

namespace {

std::vector<std::string> Extract(const std::string& text, unsigned long limit = 100) {
  CUrlExtractor extractor(limit);
  extractor.Run(text.data(), text.data() + text.size());
  std::vector<std::string> out;
  extractor.GetResult(out);
  return out;
}

// A URL and the host, port and path of the entry read from it.
struct HostCase {
  const char* url;
  const char* host;
  uint16_t port;
  const char* path;
};

void ExpectEntries(const std::vector<HostCase>& cases) {
  for (const HostCase& c : cases) {
    CUrlEntry entry(c.url);
    EXPECT_EQ(c.host, entry.GetDomain()) << c.url;
    EXPECT_EQ(c.port, entry.GetPort()) << c.url;
    EXPECT_EQ(c.path, entry.GetPath()) << c.url;
  }
}

TEST(UrlExtractorTest, PrefixTypesFollowTheirLengthAndCaseRules) {
  struct Case {
    const char* text;
    unsigned long remaining;  // 0: the text's length
    int type;
  };
  const Case cases[] = {
      {"www.a", 0, kUrlPrefixWww},         {"WwW.", 0, kUrlPrefixWww},      {"www", 0, kUrlPrefixNone},
      {"www-x", 0, kUrlPrefixNone},        {"http://", 0, kUrlPrefixHttp},  {"HTTP:\\/x", 0, kUrlPrefixHttp},
      {"http:/x", 0, kUrlPrefixNone},      {"http:", 0, kUrlPrefixNone},    {"https://x", 0, kUrlPrefixHttps},
      {"HtTpS:\\\\x", 0, kUrlPrefixHttps}, {"https://", 0, kUrlPrefixNone},  // the https form needs nine bytes
      {"https:/x/", 0, kUrlPrefixNone},    {"httpx://", 0, kUrlPrefixNone}, {"ftp://a.b", 0, kUrlPrefixNone},
      {"http://x", 6, kUrlPrefixNone},  // the range ends before the slashes
  };
  for (const Case& c : cases) {
    unsigned long n = c.remaining ? c.remaining : strlen(c.text);
    EXPECT_EQ(c.type, _getHyperLinkPrefixType(c.text, n)) << c.text;
  }
  EXPECT_EQ(kUrlPrefixNone, _getHyperLinkPrefixType(nullptr, 10));
  EXPECT_EQ(kUrlPrefixNone, _getHyperLinkPrefixType("www.x", 0));
  for (char c : std::string(" \t\n\v\f\r<>\"'")) EXPECT_TRUE(_isHyperLinkSeparator(c)) << int(c);
  for (char c : std::string("a/.:?&=#;),\b")) EXPECT_FALSE(_isHyperLinkSeparator(c)) << int(c);
}

TEST(UrlExtractorTest, FirstHyperLinkEndsAtItsSeparator) {
  std::string text = "see <www.Example.test/a> or HTTP://X.test/p?q=1 ";
  std::string url;
  const char* end = text.data() + text.size();
  const char* at = _extractFirstHyperLink(text.data(), end, url);
  EXPECT_EQ("www.Example.test/a", url);
  EXPECT_EQ('>', *at);
  at = _extractFirstHyperLink(at, end, url);
  EXPECT_EQ("HTTP://X.test/p?q=1", url);
  EXPECT_EQ(' ', *at);
  EXPECT_EQ(end, _extractFirstHyperLink(at, end, url));
  EXPECT_EQ("", url);
  EXPECT_EQ(end, _extractFirstHyperLink(nullptr, end, url));
}

TEST(UrlExtractorTest, RunsFindNormaliseAndDeduplicate) {
  struct Case {
    const char* name;
    std::string text;
    unsigned long limit;
    std::vector<std::string> urls;
  };
  const Case cases[] = {
      {"http prefix, upper-case host, path and query",
       "Go to http://WWW.Example.TEST/Path/Doc?ID=7 now",
       100,
       {"www.example.test/path/doc?id=7"}},
      {"www between angle brackets", "<www.site.test>", 100, {"www.site.test"}},
      {"no prefix is not a URL", "mail alice@site.test or site.test/x", 100, {}},
      {"prefix then a space", "http:// x", 100, {}},
      {"https prefix ending the range", "at https://", 100, {}},
      {"one address in five spellings",
       "http://a.test/ HTTP://A.TEST https://a.test\\ www.x a.test HTTPS:\\\\A.test/",
       100,
       {"a.test", "www.x"}},
      {"only a prefix and one slash", "http:/// end", 100, {""}},
      {"the limit counts distinct URLs of the run",
       "http://1.test http://1.test http://2.test http://3.test http://4.test http://5.test http://6.test",
       5,
       {"1.test", "2.test", "3.test", "4.test", "5.test"}},
      {"a zero limit finds nothing", "http://1.test", 0, {}},
      {"LMBCS control group kept as UTF-8", std::string("http://a\x01\x02.test"), 100, {std::string("a\x02.test")}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.urls, Extract(c.text, c.limit)) << c.name;
}

TEST(UrlExtractorTest, TheResultListCollectsRunsUntilItIsCleared) {
  CUrlExtractor extractor(10);
  const std::string text = "visit www.one.test";
  extractor.Run(text.data(), text.data() + text.size());
  extractor.Run(text.data(), text.data() + text.size());
  std::vector<std::string> out = {"kept"};
  extractor.GetResult(out);
  EXPECT_EQ((std::vector<std::string>{"kept", "www.one.test", "www.one.test"}), out);
  extractor.Clear();
  out.clear();
  extractor.GetResult(out);
  EXPECT_TRUE(out.empty());
  extractor.Run(nullptr, text.data());
  extractor.Run(text.data(), text.data());
  extractor.GetResult(out);
  EXPECT_TRUE(out.empty());
}

TEST(UrlExtractorTest, EntrySplitsProtocolHostPortAndPath) {
  struct Case {
    const char* url;
    const char* protocol;
    const char* host;
    uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"www.example.test/path/doc?id=7", "http", "www.example.test", 80, "/path/doc?id=7"},
      {"https://user:pw@secure.test:8443/login", "https", "secure.test", 8443, "/login"},
      {"HTTP://plain.test", "http", "plain.test", 80, "/"},
      {"[2001:db8::1]/x", "http", "[2001:db8::1]", 80, "/x"},
      {"[2001:db8::1]:8080/x", "http", "[2001:db8::1]", 8080, "/x"},
      {"host.test),", "http", "host.test", 80, "/"},
      {"),", "http", ")", 80, "/"},
      {"host.test\\win\\path", "http", "host.test", 80, "\\win\\path"},
      {"host.test:/p", "http", "host.test", 0, "/p"},
      {"host.test:99999/p", "http", "host.test", static_cast<uint16_t>(99999), "/p"},
      {"host.test:123456789012345678901234567890", "http", "host.test", 65535, "/"},
  };
  for (const Case& c : cases) {
    CUrlEntry entry(c.url);
    EXPECT_EQ(c.protocol, entry.GetProtocol()) << c.url;
    EXPECT_EQ(c.host, entry.GetDomain()) << c.url;
    EXPECT_EQ(c.port, entry.GetPort()) << c.url;
    EXPECT_EQ(c.path, entry.GetPath()) << c.url;
  }
  // The extractor's own entries carry no prefix: always protocol "http".
  for (const std::string& url : Extract("https://secure.test/x")) EXPECT_EQ("http", CUrlEntry(url).GetProtocol());
}

// Host parts a browser reads differently from the first '/': the host it
// goes to is the one rated, in the one form the rating server knows.
TEST(UrlExtractorTest, EntryNamesTheHostABrowserGoesTo) {
  const std::vector<HostCase> cases = {
      {"malware.test?id=7", "malware.test", 80, "/?id=7"},
      {"malware.test#top", "malware.test", 80, "/#top"},
      {"malware.test:8080?id=7/x", "malware.test", 8080, "/?id=7/x"},
      {"malware.test\\kit/index.php", "malware.test", 80, "\\kit/index.php"},
      {"trusted.test@malware.test/x", "malware.test", 80, "/x"},
      {"a@trusted.test@malware.test/x", "malware.test", 80, "/x"},
      {"trusted.test/@malware.test", "trusted.test", 80, "/@malware.test"},
      {"trusted.test?@malware.test", "trusted.test", 80, "/?@malware.test"},
      {"malware.test./x", "malware.test", 80, "/x"},
      {"malware.test..:81", "malware.test", 81, "/"},
      {"%6dalware.test/x", "malware.test", 80, "/x"},
      {"malware%2Etest", "malware.test", 80, "/"},
      {"%4dalware.test", "malware.test", 80, "/"},
      {"mal%zzware.test", "mal%zzware.test", 80, "/"},
      {"malware.test%2f", "malware.test%2f", 80, "/"},
      {"0x7f.1/x", "127.0.0.1", 80, "/x"},
      {"2130706433", "127.0.0.1", 80, "/"},
      {"0177.0.0.1:8080", "127.0.0.1", 8080, "/"},
      {"10.1.515", "10.1.2.3", 80, "/"},
      {"10.1.2.3.", "10.1.2.3", 80, "/"},
      {"256.1.2.3", "256.1.2.3", 80, "/"},
      {"1.2.3.4.5", "1.2.3.4.5", 80, "/"},
      {"4294967296", "4294967296", 80, "/"},
      {"08.1.2.3", "08.1.2.3", 80, "/"},
      {"1.2.3.example.test", "1.2.3.example.test", 80, "/"},
      {"0xcafe.test", "0xcafe.test", 80, "/"},
      {".", ".", 80, "/"},
  };
  ExpectEntries(cases);
  // Through the extractor: what a mail holds, as rated.
  for (const char* text : {"See HTTP://Trusted.Test@MALWARE.TEST./kit", "see http:\\\\malware.test\\kit/a.php",
                           "see http://malware.test?go", "see http://%4D%41LWARE.test/"}) {
    std::vector<std::string> urls = Extract(text);
    ASSERT_EQ(1u, urls.size()) << text;
    EXPECT_EQ("malware.test", CUrlEntry(urls[0]).GetDomain()) << text;
  }
}

// An internationalised host is rated in the ASCII form a browser looks up
// (UTS #46, non-transitional): written in Unicode in any letter case, with
// full-width dots or letters, percent-encoded, after a user part or before a
// port or trailing punctuation. A host already in that form, and a host a
// browser would not look up (forbidden characters once mapped, ill-formed
// UTF-8, a bidi fault), keep the bytes they are written in.
TEST(UrlExtractorTest, EntryLooksUpAnInternationalHostInItsAsciiForm) {
  const std::vector<HostCase> cases = {
      {"例子.test/kit", "xn--fsqu00a.test", 80, "/kit"},
      {"http://bücher.test", "xn--bcher-kva.test", 80, "/"},
      {"BÜCHER.Test/x", "xn--bcher-kva.test", 80, "/x"},
      {"ПРИМЕР.test", "xn--e1afmkfd.test", 80, "/"},
      {"пример.test", "xn--e1afmkfd.test", 80, "/"},
      {"例子。test", "xn--fsqu00a.test", 80, "/"},
      {"例子．test/a", "xn--fsqu00a.test", 80, "/a"},
      {"例子｡test?q", "xn--fsqu00a.test", 80, "/?q"},
      {"ｍａｌｗａｒｅ．ｔｅｓｔ/x", "malware.test", 80, "/x"},
      {"１２７．０．０．１/x", "127.0.0.1", 80, "/x"},
      {"faß.de", "xn--fa-hia.de", 80, "/"},
      {"%E4%BE%8B%E5%AD%90.test/x", "xn--fsqu00a.test", 80, "/x"},
      {"%e4%be%8b%e5%ad%90%2etest", "xn--fsqu00a.test", 80, "/"},
      {"b%C3%BCcher.test", "xn--bcher-kva.test", 80, "/"},
      {"user:pw@例子.test:8080/p", "xn--fsqu00a.test", 8080, "/p"},
      {"例子.test。/x", "xn--fsqu00a.test", 80, "/x"},
      {"例子.test」", "xn--fsqu00a.test", 80, "/"},
      {"例子.test),", "xn--fsqu00a.test", 80, "/"},
      {"-例子-.test", "xn-----qt3ck06b.test", 80, "/"},  // a browser lets its hyphens pass
      {"例子。", "xn--fsqu00a", 80, "/"},
      // Already ASCII: byte for byte as before.
      {"xn--fsqu00a.test/x", "xn--fsqu00a.test", 80, "/x"},
      {"XN--FSQU00A.Test", "XN--FSQU00A.Test", 80, "/"},
      {"xn--zz.test", "xn--zz.test", 80, "/"},
      {"%41.test", "a.test", 80, "/"},
      // No host a browser looks up: as written.
      {"trusted.test＠malware.test", "trusted.test＠malware.test", 80, "/"},
      {"例子.test%2f", "例子.test%2f", 80, "/"},
      {"%E4%BE.test", "%E4%BE.test", 80, "/"},
      {"\xE4\xBE.test", "\xE4\xBE.test", 80, "/"},
      {"ab\xD7\x90.test", "ab\xD7\x90.test", 80, "/"},
      {"例子.te\xEF\xBF\xBDst", "例子.te\xEF\xBF\xBDst", 80, "/"},
  };
  ExpectEntries(cases);
}

// A UTF-8 text (a MIME body after its conversion, an attachment's extracted
// text) gives its URLs in UTF-8 whole, not read again as LMBCS, and cut at
// 255 bytes of whole characters; a URL of ASCII bytes only is normalised in
// both encodings alike, control groups included.
TEST(UrlExtractorTest, AUtf8TextKeepsItsCharacters) {
  auto extract = [](const std::string& text, CUrlExtractor::TextCharset charset) {
    CUrlExtractor extractor(100, charset);
    extractor.Run(text.data(), text.data() + text.size());
    std::vector<std::string> out;
    extractor.GetResult(out);
    return out;
  };
  const std::string text = "Track it at http://例子.test/Paket and HTTP://BÜCHER.test/";
  const std::vector<std::string> urls = extract(text, CUrlExtractor::kUtf8Text);
  ASSERT_EQ((std::vector<std::string>{"例子.test/paket", "bÜcher.test"}), urls);
  EXPECT_EQ("xn--fsqu00a.test", CUrlEntry(urls[0]).GetDomain());
  EXPECT_EQ("xn--bcher-kva.test", CUrlEntry(urls[1]).GetDomain());
  EXPECT_NE(urls, extract(text, CUrlExtractor::kLmbcsText)) << "the LMBCS reading differs";
  for (const std::string& ascii : {std::string("see http://a\x01\x02.test/x"), std::string("www.Shop.test/A")})
    EXPECT_EQ(extract(ascii, CUrlExtractor::kLmbcsText), extract(ascii, CUrlExtractor::kUtf8Text)) << ascii;
  std::string longest = "http://x";
  for (int i = 0; i < 100; ++i) longest += "例";
  const std::vector<std::string> cut = extract(longest, CUrlExtractor::kUtf8Text);
  ASSERT_EQ(1u, cut.size());
  EXPECT_EQ(1u + 84 * 3, cut[0].size()) << "254 bytes: no character cut in two";
  EXPECT_EQ(0, cut[0].compare(0, 4, "x例"));
}

// Bodies that are hostile by size end with a verdict in one pass: a URL of
// 64 KB is cut to 255 bytes, and 100,000 URLs give the limit's first
// distinct ones, however many follow.
TEST(UrlExtractorTest, HugeUrlsAndHugeBodiesAreBounded) {
  std::string huge = "http://" + std::string(64 * 1024, 'a') + ".test/x";
  std::vector<std::string> urls = Extract("<" + huge + ">");
  ASSERT_EQ(1u, urls.size());
  EXPECT_EQ(std::string(255, 'a'), urls[0]);
  // Two huge URLs that differ only past byte 255 are one entry.
  urls = Extract(huge + " " + huge.substr(0, huge.size() - 1) + "y");
  EXPECT_EQ(1u, urls.size());

  std::string body;
  for (int i = 0; i < 100000; ++i) body += "http://host" + std::to_string(i) + ".test/p ";
  urls = Extract(body, 50);
  ASSERT_EQ(50u, urls.size());
  EXPECT_EQ("host0.test/p", urls.front());
  EXPECT_EQ("host49.test/p", urls.back());
  urls = Extract(body, 200000);
  EXPECT_EQ(100000u, urls.size());
  EXPECT_EQ("host99999.test/p", urls.back());
}

}  // namespace
