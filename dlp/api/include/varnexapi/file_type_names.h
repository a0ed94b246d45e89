// Names of the general file classes and file types that the file-attribute
// conditions compare, and the KV file-type numbering (10000 upwards) with
// its mapping into the general one. Constant texts, never null; an unknown
// code is "". Pure functions, callable from any thread.
#ifndef VARNEXAPI_FILE_TYPE_NAMES_H
#define VARNEXAPI_FILE_TYPE_NAMES_H

#include "varnexapi/varnex_export.h"

const char* getGeneralFileClassName(int code);
// General table first, then the KV name table for codes it does not name.
const char* getGeneralFileTypeName(int code);
// Names of the general codes the KV mapping produces (0 excluded).
const char* getKVGeneralFileTypeName(int code);
// General code of a KV code, or -1.
int mapKVFileTypeToGeneralFileType(int kvCode);

// Exported to the host: the general type and the class names.
extern "C" VARNEX_EXPORT const char* getFileTypeName(int code);
extern "C" VARNEX_EXPORT const char* getFileClassName(int code);

#endif  // VARNEXAPI_FILE_TYPE_NAMES_H
