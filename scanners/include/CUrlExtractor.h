// CUrlExtractor.h - the URLs in a range of bytes (CUrlExtractor) and the
// parts of one URL (CUrlEntry), as the URL scanner uses them. The classes
// come with the URL extractor's own module; this header names what the
// scanner calls.
#ifndef SCANNERS_CURLEXTRACTOR_H
#define SCANNERS_CURLEXTRACTOR_H

#include <stdint.h>

#include <string>
#include <vector>

class CUrlExtractor {
 public:
  explicit CUrlExtractor(unsigned long limit);
  void Run(const char* begin, const char* end);
  void GetResult(std::vector<std::string>& out);
};

class CUrlEntry {
 public:
  static const std::string HTTPS_PROTOCOL;
  static const std::string HTTP_PROTOCOL;
  static const std::string PROTOCOL_POSFIX;

  explicit CUrlEntry(std::string url);
  const std::string& GetProtocol() const;
  const std::string& GetDomain() const;
  const std::string& GetPath() const;
  uint16_t GetPort() const;
};

#endif  // SCANNERS_CURLEXTRACTOR_H
