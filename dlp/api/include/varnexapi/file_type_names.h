// Names of the general file classes and file types that the file-attribute
// conditions compare. Constant texts, never null; an unknown code is "".
#ifndef VARNEXAPI_FILE_TYPE_NAMES_H
#define VARNEXAPI_FILE_TYPE_NAMES_H

const char* getGeneralFileClassName(int code);
const char* getGeneralFileTypeName(int code);

#endif  // VARNEXAPI_FILE_TYPE_NAMES_H
