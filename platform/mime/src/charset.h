// charset.h - charset detection and conversion through ICU.
#ifndef KVMSG_CHARSET_H
#define KVMSG_CHARSET_H

#include <cstddef>
#include <string>

namespace kvmsg {

class Charset {
 public:
  // Converts in from one charset into another. With substitute, what cannot
  // be read or written becomes `substitute`; without, such a text fails.
  static bool Convert(const std::string& in, const std::string& from, const std::string& to, bool substitute,
                      char substitute_char, std::string* out);
  // The likely charset of a text, lower case: "" for pure ASCII (or when
  // nothing is likely), "utf-8" for valid UTF-8, else ICU's detector.
  static std::string Detect(const char* data, size_t length, const char* content_type);
  static bool IsValidUtf8(const char* data, size_t length);
  // True when the charset names UTF-8 or US-ASCII-compatible "no charset".
  static bool IsUtf8Name(const std::string& name);
};

}  // namespace kvmsg

#endif  // KVMSG_CHARSET_H
