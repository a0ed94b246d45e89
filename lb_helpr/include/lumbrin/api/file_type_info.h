// file_type_info.h - the file-extension and true-file-type tables.
#ifndef LUMBRIN_API_FILE_TYPE_INFO_H
#define LUMBRIN_API_FILE_TYPE_INFO_H

#include <cstdint>

struct LbFileExtRow {
  int32_t id;       // product file-type id
  const char* ext;  // lower case
};
struct LbFileTypeRow {
  int16_t id;
  const char* name;
};

class CFileTypeInfo {
 public:
  // Id of the first extension row equal to name without regard to case, or -1.
  static int getFileTypeId(const char* name);
  static int getTableSizeOf_FileExtToId();
  static int getTableSizeOf_FileTypeInfoTable();
  static const LbFileExtRow* getFileExtTable();
  static const LbFileTypeRow* getFileTypeInfoTable();
  static const char* getFileTypeDescript(int typeId);
};

#endif
