// file_type_info.cpp - the file-extension and true-file-type tables (least
// form: the common types; the dispatch layer completes the full tables).
#include "lumbrin/api/file_type_info.h"

#include <strings.h>

namespace {
const LbFileExtRow kExtTable[] = {
    {1, "exe"},   {1, "com"},   {2, "dll"},  {3, "doc"},  {4, "xls"},  {5, "ppt"},  {6, "pdf"},
    {7, "zip"},   {8, "rar"},   {9, "gz"},   {10, "tar"}, {11, "txt"}, {12, "htm"}, {12, "html"},
    {13, "jpg"},  {13, "jpeg"}, {14, "gif"}, {15, "png"}, {16, "bmp"}, {17, "rtf"}, {18, "docx"},
    {19, "xlsx"}, {20, "pptx"}, {21, "js"},  {22, "vbs"}, {23, "bat"}, {24, "eml"}, {25, "xml"},
};
const LbFileTypeRow kTypeTable[] = {
    {1, "EXE"},         {2, "DLL"},       {3, "WORD"},   {4, "EXCEL"},  {5, "POWERPOINT"},
    {6, "PDF"},         {7, "ZIP"},       {8, "RAR"},    {9, "GZIP"},   {10, "TAR"},
    {11, "TEXT"},       {12, "HTML"},     {13, "JPEG"},  {14, "GIF"},   {15, "PNG"},
    {16, "BMP"},        {17, "RTF"},      {18, "WORD"},  {19, "EXCEL"}, {20, "POWERPOINT"},
    {21, "JAVASCRIPT"}, {22, "VBSCRIPT"}, {23, "BATCH"}, {24, "MAIL"},  {25, "XML"},
};
}  // namespace

int CFileTypeInfo::getFileTypeId(const char* name) {
  if (!name) return -1;
  for (const LbFileExtRow& row : kExtTable)
    if (strcasecmp(row.ext, name) == 0) return row.id;
  return -1;
}

int CFileTypeInfo::getTableSizeOf_FileExtToId() { return sizeof kExtTable / sizeof kExtTable[0]; }
int CFileTypeInfo::getTableSizeOf_FileTypeInfoTable() { return sizeof kTypeTable / sizeof kTypeTable[0]; }
const LbFileExtRow* CFileTypeInfo::getFileExtTable() { return kExtTable; }
const LbFileTypeRow* CFileTypeInfo::getFileTypeInfoTable() { return kTypeTable; }

const char* CFileTypeInfo::getFileTypeDescript(int typeId) {
  for (const LbFileTypeRow& row : kTypeTable)
    if (row.id == typeId) return row.name;
  return "unknown type";
}
