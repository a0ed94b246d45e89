// xml_stream.h - expat fed in pieces, with element names reduced to their
// local part ("w:t" -> "t"): the converters of XML-based formats know their
// vocabulary and do not need namespace processing.
//
// expat (2.4 and later) refuses entity expansions that amplify the input
// beyond its built-in limits and never loads external entities.
#ifndef DTSEARCH_XML_STREAM_H
#define DTSEARCH_XML_STREAM_H

#include <cstddef>
#include <string>

namespace dtskit {

class Conversion;
class ZipPackage;

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // attributes: name, value, name, value, ..., null.
  virtual void Start(const char* localName, const char** attributes) = 0;
  virtual void End(const char* localName) = 0;
  virtual void Text(const char* data, int length) = 0;
};

// The value of the attribute with that local name, or null.
const char* XmlAttribute(const char** attributes, const char* localName);

class XmlStream {
 public:
  explicit XmlStream(XmlHandler* handler);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // False on a syntax error (message in error()).
  bool Feed(const char* data, size_t size, bool last);
  const std::string& error() const { return error_; }

 private:
  void* parser_;  // XML_Parser
  std::string error_;
};

// Parses one member of a package with the handler. False (with a failure
// recorded) when the member is missing, damaged or not well-formed XML.
bool ParseXmlMember(ZipPackage* package, const std::string& member, XmlHandler* handler, Conversion* conversion);

// Parses a whole buffer; false (with a failure recorded) when not well-formed.
bool ParseXmlBuffer(const char* data, size_t size, XmlHandler* handler, Conversion* conversion);

}  // namespace dtskit

#endif  // DTSEARCH_XML_STREAM_H
