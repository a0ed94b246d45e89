// file_type_info.h - the library's file types in three numberings and the
// tables that connect them.
//
// The virus-scan engine reports a type and sub-type code; the file-type
// table turns them into a row index (0..112; 113 stands for a type not in
// the table) whose row gives the library's product file-type id (what
// attachment filters are configured with), a short name, and whether the
// content is an archive the engine decompresses, plain text, or a document
// with a text-extraction function. The extension table connects extensions
// and descriptions with product ids. All tables are constant; only
// isTextFile also reads the text-extension and ASCII-file lists of the
// library's start-up state.
#ifndef LUMBRIN_API_FILE_TYPE_INFO_H
#define LUMBRIN_API_FILE_TYPE_INFO_H

#include <cstdint>
#include <string>

#include "lumbrin/api/lb_error.h"
#include "lumbrin/common/lb_string.h"

class CMediaBase;
class CClassifyInfo;
struct SFileTypeInfo;

// The text-extraction function of a row: the content, its charset (may be
// null), the output media (out: UTF-8 text in memory or in a work file),
// the output charset (in and out), the row itself, the section (may be
// null), the cache key and the entity's name.
typedef KvlbErrorCode (*LbExtractTextFunc)(CMediaBase* media, const char* charset, CMediaBase** output,
                                           cString& outputCharset, const SFileTypeInfo* row, CClassifyInfo* session,
                                           const char* cacheKey, const char* name);

struct SFileTypeInfo {
  int16_t nType;               // the engine's type code; -1 in the catch-all row
  int16_t nSubType;            // the engine's sub-type; -1 = any
  int32_t id;                  // product file-type id
  const char* name;            // short type name
  uint8_t bCompressed;         // an archive or compressed stream the engine decompresses
  uint8_t bText;               // plain text
  LbExtractTextFunc pfExtract;  // text extraction, or null
  uint8_t bOle;                // may carry embedded OLE objects
};
typedef SFileTypeInfo LbFileTypeRow;

struct LbFileExtRow {
  int32_t id;               // product file-type id
  const char* ext;          // lower case, without the dot
  const char* description;  // shown in notifications
};

class CFileTypeInfo {
 public:
  static constexpr int kBoundary = 113;  // the row index of an unknown type

  static bool isOutOfRange(int index);
  static int getBoundary() { return kBoundary; }
  static int getTableSizeOf_FileTypeInfoTable() { return kBoundary; }
  static int getTableSizeOf_FileExtToId();
  static const SFileTypeInfo* getFileTypeInfoTable();
  static const LbFileExtRow* getFileExtTable();

  // The row's engine codes; the index must be in range.
  static int16_t getType(int index);
  static int16_t getSubType(int index);
  static bool isCompressFile(int index);
  static bool isOleFile(int index);
  // The text flag or an extraction function.
  static bool hasTextInside(int index);
  // The row (its extraction function is called by the extraction code), or null.
  static const SFileTypeInfo* getExtractTextFunc(int index);
  static bool isTreatAsTextFile(int index) { return (void)index, false; }
  // The row's product id; out of range 2007 for the extensions txt, log and
  // ini (any case), else -1.
  static int getLbType(int index, const char* extension);
  // Product id of the first extension row equal to the text ignoring case; -1.
  static int getFileTypeId(const char* extension);
  // The name a true-type filter keeps for a product id, unique to it: the
  // id's type-table name when it reads back as the id, else its extension,
  // else the id in decimal; empty for an id of no type-table row. Several
  // ids share a type-table name ("DOC" is Word and Word 2007), so the name
  // is never taken from that table alone.
  static std::string getSubformatName(int productId);
  // The product id of a kept name: an extension, a type-table name, or an
  // id in decimal; -1 when none. Names kept before ("DOC") read as before.
  static int getSubformatId(const char* name);
  // Description of the first extension row of the product id; "unknown type".
  static const char* getFileTypeDescript(int productId);
  // Plain text by the row and the extension, with the library's
  // text-extension list and its skipped or included ASCII-file lists.
  static bool isTextFile(int index, const char* extension);
  // The row index of an engine type and sub-type: the first row of that
  // type whose sub-type is -1 or equal; the boundary when none.
  static int findRow(int16_t type, int16_t subType);
};

#endif
