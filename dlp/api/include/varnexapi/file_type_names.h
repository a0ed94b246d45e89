// Names of the general file classes and file types that the file-attribute
// conditions compare, and the KV file-type numbering (10000..10046).
// Constant texts, never null; an unknown code is "".
#ifndef VARNEXAPI_FILE_TYPE_NAMES_H
#define VARNEXAPI_FILE_TYPE_NAMES_H

#include "varnexapi/varnex_export.h"

const char* getGeneralFileClassName(int code);
const char* getGeneralFileTypeName(int code);
const char* getKVGeneralFileTypeName(int code);
int mapKVFileTypeToGeneralFileType(int kvCode);

// Exported to the host.
extern "C" VARNEX_EXPORT const char* getFileTypeName(int code);
extern "C" VARNEX_EXPORT const char* getFileClassName(int code);

#endif  // VARNEXAPI_FILE_TYPE_NAMES_H
