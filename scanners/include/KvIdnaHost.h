// KvIdnaHost.h - the ASCII form of an internationalised host, as a browser
// looks it up, for the URL scan.
//
// A browser percent-decodes a host, reads it as UTF-8 and converts it with
// UTS #46 processing (non-transitional, bidi and joiner checks, hyphen and
// DNS length checks off) before DNS sees it, so "例子.test", "ＥＸＡＭＰＬＥ．test",
// "%E4%BE%8B%E5%AD%90.test" and "例子。test" all go to the host the rating
// servers know as "xn--fsqu00a.test" or "example.test". Only a host that
// holds a byte above 0x7F, or an escape of one, is converted: an ASCII host
// keeps every byte it has.
#ifndef SCANNERS_KVIDNAHOST_H
#define SCANNERS_KVIDNAHOST_H

#include <string>

class KvIdnaHost {
 public:
  // True when host (as written in the URL, escapes not decoded) holds a byte
  // above 0x7F or a "%XX" escape of one: the hosts ToAscii converts.
  static bool IsInternational(const std::string& host);
  // The host a browser looks up for host (UTF-8, escapes not decoded) into
  // ascii: trailing punctuation and blanks dropped (a mail program ends a
  // link before them), escapes decoded, UTS #46 ToASCII. False, ascii
  // untouched, when the host is no host a browser would look up (the
  // conversion fails or leaves a character a host cannot hold).
  static bool ToAscii(const std::string& host, std::string* ascii);
};

#endif  // SCANNERS_KVIDNAHOST_H
