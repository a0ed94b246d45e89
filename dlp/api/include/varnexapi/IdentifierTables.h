// Built-in DLP identifier tables: display names, numeric ids and the fixed
// identifiers 00000000-0000-0000-GGGG-NNNNNNNNNNNN of the built-in entities
// (group 0001), keyword lists (0002) and templates (0004).
//
// Process-wide and unguarded: the library's start and stop fill and empty
// them while no other call is in progress.
#ifndef VARNEXAPI_IDENTIFIERTABLES_H
#define VARNEXAPI_IDENTIFIERTABLES_H

#include <cstdint>
#include <map>
#include <string>

// Entity id (1..49) -> identifier, index id - 1; ids 39 and 40 are empty.
extern const char* const DLP2CTLEntityNameMap[49];
// Keyword-list id (1..24) -> identifier, index id - 1.
extern const char* const DLP2CTLKeywordNameMap[24];

extern std::map<std::string, std::string> DLP2_CTLEntityNameMap;      // display name -> identifier
extern std::map<std::string, std::string> DLP2_CTLDictionaryNameMap;  // display name -> identifier
extern std::map<int64_t, std::string> DLP_CTLEntityIdNameMap;         // entity id -> identifier
extern std::map<int64_t, std::string> DLP_CTLDictionaryIdNameMap;     // keyword-list id -> identifier
extern std::map<int, std::string> g_mapTemplateIdName;                // template id -> identifier
extern std::map<std::string, int> g_mapTemplateNameId;                // identifier -> template id
extern std::map<std::string, uint32_t> g_mapTemplateMask;             // template name -> block kinds

namespace varnexapi {

// Bits of g_mapTemplateMask.
const uint32_t kTemplateMaskEntity = 1;
const uint32_t kTemplateMaskKeyword = 2;
const uint32_t kTemplateMaskFileAttribute = 4;

class IdentifierTables {
 public:
  // Fills every table; an existing entry of the same key is kept.
  static void fill();
  // Empties the two template tables (the others live until the process ends).
  static void clearTemplates();
  // Identifier of a built-in entity / keyword list by numeric id; an id
  // without an entry gets one with the empty identifier.
  static const std::string& entityIdentifier(int64_t entityId);
  static const std::string& keywordListIdentifier(int64_t keywordListId);
  // Display name of built-in entity identifier number n (1..47), or null.
  static const char* entityDisplayName(int identifierNumber);
};

}  // namespace varnexapi

#endif  // VARNEXAPI_IDENTIFIERTABLES_H
