// exported_field.h - the header-field list that travels with a scanned part.
//
// A chain of blocks of ten slots: field name, value and parameter list (a
// chain of ten-pair blocks). A host builds one from text: the field as
// name TAB value, its parameters as name TAB value TAB name TAB value...
// All texts are strdup'd copies owned by the list.
#ifndef LUMBRIN_DISPATCH_EXPORTED_FIELD_H
#define LUMBRIN_DISPATCH_EXPORTED_FIELD_H

#include <utility>
#include <vector>

#include "lumbrin/api/lb_data.h"
#include "lumbrin/common/lb_string.h"

typedef std::vector<std::pair<cString, cString>> LbNameValuePairs;

class CExportedField {
 public:
  static const char* const m_szNameValueSep;  // "\t"

  // A new empty block, null when memory runs out.
  static LbSAttachExportField* AllocExportedField();
  // Adds one field with its parameters: false when memory runs out (what was
  // added stays); a field text without TAB adds nothing and answers true.
  static bool AddHeaderField(LbSAttachExportField* list, const char* field, const char* parameters);
  // Splits text at TABs into lower-cased names with values ("charset"
  // values lower-cased, "unicode-1-1-utf-7" read as "utf-7"); firstOnly cuts
  // at the first TAB only.
  static void ParseNameValue(const char* text, LbNameValuePairs& out, bool firstOnly);
  static void FreeExportedField(LbSAttachExportField* list);
};

#endif
