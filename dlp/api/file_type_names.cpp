// File class and general file type names (see file_type_names.h). The type
// table holds the codes the matching core names so far; the full table of
// the filtering library's types joins it with the XML policy interface.
#include "varnexapi/file_type_names.h"

const char* getGeneralFileClassName(int code) {
  static const char* const kNames[7] = {"QF_FILE_CLASS_NOCLASS",
                                        "QF_FILE_CLASS_SIMPLE",
                                        "QF_FILE_CLASS_CONTAINER",
                                        "QF_FILE_CLASS_ARCHIVE",
                                        "QF_FILE_CLASS_OBFUSCATED_ARCHIVE",
                                        "QF_FILE_CLASS_OBFUSCATED_CONTAINER",
                                        "QF_FILE_CLASS_BINARY"};
  return code >= 0 && code < 7 ? kNames[code] : "";
}

const char* getGeneralFileTypeName(int code) {
  switch (code) {
    case 0:
    case 128: return "QF_FILE_TYPE_UNKNOWN";
    case 1: return "QF_FILE_TYPE_ASCII_TEXT";
    default: return "";
  }
}
