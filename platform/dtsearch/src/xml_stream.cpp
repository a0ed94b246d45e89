// xml_stream.cpp - expat with local names.
#include "xml_stream.h"

#include <expat.h>

#include <cstring>

#include "conversion.h"
#include "zip_package.h"

namespace dtskit {

namespace {

const char* localPart(const char* name) {
  const char* colon = strrchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** attributes) {
  static_cast<XmlHandler*>(user)->Start(localPart(name), attributes);
}

void XMLCALL onEnd(void* user, const XML_Char* name) { static_cast<XmlHandler*>(user)->End(localPart(name)); }

void XMLCALL onText(void* user, const XML_Char* data, int length) {
  static_cast<XmlHandler*>(user)->Text(data, length);
}

}  // namespace

const char* XmlAttribute(const char** attributes, const char* localName) {
  if (attributes == nullptr) return nullptr;
  for (int i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2)
    if (strcmp(localPart(attributes[i]), localName) == 0) return attributes[i + 1];
  return nullptr;
}

XmlStream::XmlStream(XmlHandler* handler) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  parser_ = parser;
  if (parser == nullptr) return;
  XML_SetUserData(parser, handler);
  XML_SetElementHandler(parser, onStart, onEnd);
  XML_SetCharacterDataHandler(parser, onText);
}

XmlStream::~XmlStream() {
  if (parser_ != nullptr) XML_ParserFree(static_cast<XML_Parser>(parser_));
}

bool XmlStream::Feed(const char* data, size_t size, bool last) {
  XML_Parser parser = static_cast<XML_Parser>(parser_);
  if (parser == nullptr) {
    error_ = "no memory for the XML parser";
    return false;
  }
  if (XML_Parse(parser, data, static_cast<int>(size), last ? 1 : 0) != XML_STATUS_OK) {
    error_ = XML_ErrorString(XML_GetErrorCode(parser));
    return false;
  }
  return true;
}

bool ParseXmlMember(ZipPackage* package, const std::string& member, XmlHandler* handler, Conversion* conversion) {
  XmlStream stream(handler);
  bool wellFormed = true;
  const bool read = package->Read(member, conversion, [&](const char* data, size_t size) {
    if (!stream.Feed(data, size, false)) wellFormed = false;
    return wellFormed && !conversion->ShouldStop();
  });
  if (read && wellFormed && !conversion->ShouldStop() && !stream.Feed("", 0, true)) wellFormed = false;
  if (!wellFormed) {
    conversion->Fail(dtsErDamaged, member + " is not well-formed XML: " + stream.error());
    return false;
  }
  return read;
}

bool ParseXmlBuffer(const char* data, size_t size, XmlHandler* handler, Conversion* conversion) {
  XmlStream stream(handler);
  // expat takes an int length: feed large buffers in pieces.
  constexpr size_t kPiece = 1 << 24;
  for (size_t offset = 0;; offset += kPiece) {
    const size_t piece = size - offset < kPiece ? size - offset : kPiece;
    const bool last = offset + piece >= size;
    if (!stream.Feed(data + offset, piece, last)) {
      conversion->Fail(dtsErDamaged, "the document is not well-formed XML: " + stream.error());
      return false;
    }
    if (last || conversion->ShouldStop()) break;
  }
  return true;
}

}  // namespace dtskit
