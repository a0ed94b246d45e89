// XML-like form of a QFStruct: written only, for callers that ask
// QFStruct::serialize for it. Only the angle brackets are escaped and
// vector elements carry no separators, so the text is not meant for
// standard XML parsers and nothing in the system reads it back.
#include "qfbasic/syslog_shim.h"

#include <cstdlib>

#include "qfbasic/QFStruct.h"

namespace qfbasic {

const char SERIALIZATION_NAME_BEG_XML[] = "<";
const char SERIALIZATION_NAME_END_XML[] = ">";
const char SERIALIZATION_SCALAR_BEG_XML[] = "";
const char SERIALIZATION_VECTOR_BEG_XML[] = "<group type=\"vector\">";
const char SERIALIZATION_MAP_BEG_XML[] = "<group type=\"vector\">";
const char SERIALIZATION_SET_BEG_XML[] = "<group type=\"vector\">";
const char SERIALIZATION_VECTOR_END_XML[] = "</group>";
const char SERIALIZATION_MAP_END_XML[] = "</group>";
const char SERIALIZATION_SET_END_XML[] = "</group>";
const char SERIALIZATION_NESTED_BEG_XML[] = "<object>";
const char SERIALIZATION_NESTED_END_XML[] = "</object>";

namespace {

void openTag(const std::string& name, std::string& out) {
  out += SERIALIZATION_NAME_BEG_XML;
  QFStruct::encode2xml(name, out);
  out += SERIALIZATION_NAME_END_XML;
}

void closeTag(const std::string& name, std::string& out) {
  out += "</";
  QFStruct::encode2xml(name, out);
  out += SERIALIZATION_NAME_END_XML;
}

void writeElement(const std::string& name, const std::string& value, std::string& out) {
  openTag(name, out);
  out += SERIALIZATION_SCALAR_BEG_XML;
  QFStruct::encode2xml(value, out);
  out += SERIALIZATION_SCALAR_BEG_XML;
  closeTag(name, out);
}

}  // namespace

void QFStruct::encode2xml(const std::string& in, std::string& out) {
  if (in.empty()) return;
  char* scratch = static_cast<char*>(std::malloc(in.size() * 4));
  if (scratch == nullptr) {
    ::syslog(0, "(FATAL) %s> Not enough memory @%s(%d)\n", "encode2xml", "QFSerializable", __LINE__);
    return;
  }
  size_t length = 0;
  for (char c : in) {
    if (c == '<' || c == '>') {
      scratch[length++] = '&';
      scratch[length++] = c == '<' ? 'l' : 'g';
      scratch[length++] = 't';
      scratch[length++] = ';';
    } else {
      scratch[length++] = c;
    }
  }
  out.append(scratch, length);
  std::free(scratch);
}

std::string QFStruct::serialize2xml(const QFStruct& s) {
  std::string out;
  openTag(s.name, out);
  for (const auto& scalar : s.scalars) writeElement(scalar.first, scalar.second, out);
  for (const auto& vector : s.vectors) {
    openTag(vector.first, out);
    out += SERIALIZATION_VECTOR_BEG_XML;
    for (const std::string& element : vector.second) encode2xml(element, out);
    out += SERIALIZATION_VECTOR_END_XML;
    closeTag(vector.first, out);
  }
  for (const auto& map : s.maps) {
    openTag(map.first, out);
    out += SERIALIZATION_MAP_BEG_XML;
    for (const auto& entry : map.second) writeElement(entry.first, entry.second, out);
    out += SERIALIZATION_MAP_END_XML;
    closeTag(map.first, out);
  }
  for (const auto& set : s.sets) {
    openTag(set.first, out);
    out += SERIALIZATION_SET_BEG_XML;
    for (const std::string& element : set.second) encode2xml(element, out);
    out += SERIALIZATION_SET_END_XML;
    closeTag(set.first, out);
  }
  for (const auto& nested : s.structs) {
    openTag(nested.first, out);
    out += SERIALIZATION_NESTED_BEG_XML;
    out += serialize2xml(nested.second);
    out += SERIALIZATION_NESTED_END_XML;
    closeTag(nested.first, out);
  }
  closeTag(s.name, out);
  return out;
}

QFStruct QFStruct::deserialize2Xml(const std::string&, size_t, size_t) {
  // The XML form is written for people and tools only; reading it is not
  // supported and gives an empty struct, never an error.
  return QFStruct();
}

}  // namespace qfbasic
