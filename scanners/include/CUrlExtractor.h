// CUrlExtractor.h - the URLs of a range of bytes, and one URL split into
// protocol, host, port and path, for the URL reputation scan.
//
// The extractor works on bytes: nothing is decoded before a URL is found, so
// a URL is recognised only where its prefix and characters are ASCII bytes.
// A URL starts at "http:" or "https:" followed by two slashes (each "/" or
// "\", the prefix in any letter case) or at "www." (any case), and runs to
// the next separator (space, tab, line feed, vertical tab, form feed,
// carriage return, '<', '>', '"', '\'') or the end of the range.
//
// Each URL found is normalised: the http or https prefix is dropped (a
// "www." URL keeps its start), one trailing "/" or "\" is dropped, ASCII
// letters are lower-cased, and the result is converted from LMBCS to UTF-8
// into at most 255 bytes (a URL with bytes beyond ASCII in a text already in
// UTF-8, such as a MIME body after its charset's conversion or an
// attachment's extracted text, is only cut to 255 bytes of whole
// characters). A run keeps the distinct normalised texts of its
// range in the order first met, at most the limit of them; the result list
// collects the runs until its owner empties it (GetResult then Clear).
//
// The work is linear in the range: every byte is looked at a bounded number
// of times, and a run stops once it has its limit of distinct URLs, so a
// body of 100,000 URLs or a URL of 64 KB costs one pass.
#ifndef SCANNERS_CURLEXTRACTOR_H
#define SCANNERS_CURLEXTRACTOR_H

#include <stdint.h>

#include <string>
#include <vector>

// Prefix kinds of _getHyperLinkPrefixType.
enum KvUrlPrefixType { kUrlPrefixNone = 0, kUrlPrefixHttp = 1, kUrlPrefixHttps = 2, kUrlPrefixWww = 3 };

// The prefix that starts at text, with remaining bytes up to the range end.
int _getHyperLinkPrefixType(const char* text, unsigned long remaining);
// True for the bytes that end a URL.
bool _isHyperLinkSeparator(char c);
// The first URL in [begin, end) into out (prefix included; out is emptied
// first): returns where it ends (its separator, or end). Without a URL out
// stays empty and end is returned; null pointers return end.
const char* _extractFirstHyperLink(const char* begin, const char* end, std::string& out);

class CUrlExtractor {
 public:
  // Longest normalised URL kept, in bytes.
  static constexpr size_t kMaxUrlBytes = 255;

  // The encoding of the texts a run reads: LMBCS (Notes text) or UTF-8.
  enum TextCharset { kLmbcsText, kUtf8Text };

  explicit CUrlExtractor(unsigned long limit, TextCharset charset = kLmbcsText) : m_limit(limit), m_charset(charset) {}
  CUrlExtractor(const CUrlExtractor&) = delete;
  CUrlExtractor& operator=(const CUrlExtractor&) = delete;

  // Finds the URLs of [begin, end) and appends the distinct ones of this run
  // (at most the limit) to the result list. Null pointers, an empty range or
  // a limit of 0 add nothing.
  void Run(const char* begin, const char* end);
  // Appends the whole result list (every run since the last Clear) to out.
  void GetResult(std::vector<std::string>& out) const;
  // Empties the result list (before the next body or attachment).
  void Clear() { m_result.clear(); }
  unsigned long GetLimit() const { return m_limit; }

  // The normalised form of one URL as found (prefix included), in a text of
  // that encoding.
  static std::string Normalize(const std::string& url, TextCharset charset = kLmbcsText);

 private:
  unsigned long m_limit;              // distinct URLs per run
  TextCharset m_charset;              // of the texts the runs read
  std::vector<std::string> m_result;  // every run's URLs since Clear
};

// Valid host characters: ASCII letters and digits and "[].-:".
struct IsValidIDChar {
  bool operator()(char c) const;
};

// The host is the one a browser goes to: the host part ends at the first
// '/', '\', '?' or '#', the user part runs to its last '@', "%XX" escapes of
// host-name bytes are decoded, trailing dots are dropped and a numeric IPv4
// host ("0x7f.1", "2130706433") is written in dotted decimal. A host with
// characters beyond ASCII (in UTF-8, or escaped) is the ASCII ("xn--") form
// a browser looks up (KvIdnaHost); one a browser would not look up is kept
// as written, as is every ASCII host.
class CUrlEntry {
 public:
  static const char* const HTTPS_PROTOCOL;   // "https"
  static const char* const HTTP_PROTOCOL;    // "http"
  static const char* const PROTOCOL_POSFIX;  // "://"

  explicit CUrlEntry(const std::string& url);

  // The value of a hexadecimal digit, -1 for any other character (the
  // digits of a host's "%XX" escapes).
  static int HexValue(char c);

  const std::string& GetProtocol() const { return m_protocol; }
  const std::string& GetDomain() const { return m_host; }
  const std::string& GetPath() const { return m_path; }
  uint16_t GetPort() const { return m_port; }

 private:
  std::string m_protocol;  // "http" or "https"
  std::string m_host;      // without user part and port
  std::string m_path;      // from its leading "/" or "\" ("/" before a query); "/" when none
  uint16_t m_port;         // 80 unless the URL names one
};

#endif  // SCANNERS_CURLEXTRACTOR_H
