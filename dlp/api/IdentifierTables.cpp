// The built-in identifier tables and their filling at library start.
#include "varnexapi/IdentifierTables.h"

#include <cstdio>

namespace {

// Links three ways of naming a built-in entity or keyword list: a display name, a small numeric id
// and a fixed-format identifier string. Constant arrays hold the data, and IdentifierTables::fill
// turns them into the global maps, so it has to run before a lookup through those maps can find a
// row. A row's position in its array carries meaning, because ids and display names are derived
// from indexes; inserting or moving a row renumbers others. The functions here take no lock
// although the maps are shared, so callers must order filling, clearing and lookup themselves.
#define ENTITY_ID(n) "00000000-0000-0000-0001-0000000000" #n
// The argument becomes text exactly as spelled, so it needs two digits to complete the twelve of
// the last group: KEYWORD_ID(08) ends in 000000000008. It is never evaluated as a number, so the
// leading zero does not make it octal.
#define KEYWORD_ID(n) "00000000-0000-0000-0002-0000000000" #n

// Display names of entity identifiers 1..47, identifier order.
const char* const kEntityDisplayNames[47] = {"SSN",
                                             "Full Date",
                                             "Credit Card Number",
                                             "Phone Number",
                                             "Email Address",
                                             "Home Address",
                                             "Partial Date",
                                             "Dollar Amount",
                                             "Taiwan ID Number",
                                             "ROK Registration Number",
                                             "Canadian Social Insurance Number",
                                             "Norwegian Birth Number",
                                             "American Name",
                                             "ABA Routing Number",
                                             "China National ID",
                                             "German eTIN",
                                             "Austria SSN",
                                             "UK National Insurance Number",
                                             "IBAN",
                                             "UK Date",
                                             "UK NHS Number",
                                             "Cal DL# /Cal ID#",
                                             "NPI",
                                             "HIC",
                                             "ISO DATE",
                                             "Swift BIC",
                                             "French NINO",
                                             "France INSEE Code",
                                             "Danish Personal ID",
                                             "Spanish NIF",
                                             "Spanish DNI",
                                             "Spanish SSN",
                                             "Irish PPSN",
                                             "Irish VAT",
                                             "Polish ID Number",
                                             "Finish ID",
                                             "RAMQ",
                                             "Dominican ID",
                                             "Mexico Federal Tax ID",
                                             "Polish Document ID",
                                             "South African ID",
                                             "TW SKH Medical ID",
                                             "TW VGH Medical ID",
                                             "Turkish ID",
                                             "JP Phone Number",
                                             "JP Date",
                                             "JP Address"};

// Display names of keyword lists 1..24, id order.
const char* const kKeywordDisplayNames[24] = {"American-Name-Keyword1",
                                              "American-Name-Keyword2",
                                              "US-Address-Keyword",
                                              "US-Birth-Date-Keyword",
                                              "US-Birth-Place-Keyword",
                                              "US-Expiry-Date-Keyword",
                                              "UB04 Form Keyword",
                                              "HCFA (CMS) 1500 Form",
                                              "Common Medical Terms",
                                              "C/C++ Source Code",
                                              "Java Source Code",
                                              "C# Source Code",
                                              "Perl Source Code",
                                              "COBOL-Source-Code",
                                              "VB-Source-Code",
                                              "Adult Keywords",
                                              "Racism Keywords",
                                              "Weapon Keywords",
                                              "Japan - Last Name in Chinese character (100)",
                                              "Japan - Last Name in Chinese character (50)",
                                              "Japan - Last Name in Chinese character (10)",
                                              "Japan - Last Name in hiragana (50)",
                                              "Japan - Last Name in one-byte katakana (50)",
                                              "Japan - Last Name in katakana (50)"};

// The index is the template id, counted from 0: id 0 belongs to the identifier ending in 1, and id
// 4 to the one ending in 5.
const char* const kTemplateIdentifiers[5] = {
    "00000000-0000-0000-0004-000000000001", "00000000-0000-0000-0004-000000000002",
    "00000000-0000-0000-0004-000000000003", "00000000-0000-0000-0004-000000000004",
    "00000000-0000-0000-0004-000000000005"};

// The identifier number (NN of ...0001-0000000000NN) of an identifier.
int identifierNumber(const char* identifier) {
  int number = 0;
  // %*4d reads the fourth group and drops it, and %d reads the last group as decimal despite its
  // leading zeros, so an identifier ending in 0001-000000000045 gives 45. The fourth group is not
  // compared, so a keyword list identifier would yield a number too; pass entity identifiers only.
  // Null or text that does not fit the pattern gives 0, which entityDisplayName treats as out of
  // range.
  if (identifier == nullptr || std::sscanf(identifier, "00000000-0000-0000-%*4d-%d", &number) != 1) return 0;
  return number;
}

}  // namespace

// Row i holds the identifier of entity id i + 1. The first 38 ids equal their identifier numbers,
// but later ones do not: id 41 leads to number 45 (JP Phone Number) and id 48 to number 39 (Mexico
// Federal Tax ID). An entity id and an identifier number must therefore not be used in place of
// each other.
const char* const DLP2CTLEntityNameMap[49] = {ENTITY_ID(01),
                                              ENTITY_ID(02),
                                              ENTITY_ID(03),
                                              ENTITY_ID(04),
                                              ENTITY_ID(05),
                                              ENTITY_ID(06),
                                              ENTITY_ID(07),
                                              ENTITY_ID(08),
                                              ENTITY_ID(09),
                                              ENTITY_ID(10),
                                              ENTITY_ID(11),
                                              ENTITY_ID(12),
                                              ENTITY_ID(13),
                                              ENTITY_ID(14),
                                              ENTITY_ID(15),
                                              ENTITY_ID(16),
                                              ENTITY_ID(17),
                                              ENTITY_ID(18),
                                              ENTITY_ID(19),
                                              ENTITY_ID(20),
                                              ENTITY_ID(21),
                                              ENTITY_ID(22),
                                              ENTITY_ID(23),
                                              ENTITY_ID(24),
                                              ENTITY_ID(25),
                                              ENTITY_ID(26),
                                              ENTITY_ID(27),
                                              ENTITY_ID(28),
                                              ENTITY_ID(29),
                                              ENTITY_ID(30),
                                              ENTITY_ID(31),
                                              ENTITY_ID(32),
                                              ENTITY_ID(33),
                                              ENTITY_ID(34),
                                              ENTITY_ID(35),
                                              ENTITY_ID(36),
                                              ENTITY_ID(37),
                                              ENTITY_ID(38),
                                              "",
                                              "",
                                              ENTITY_ID(45),
                                              ENTITY_ID(46),
                                              ENTITY_ID(47),
                                              ENTITY_ID(44),
                                              ENTITY_ID(42),
                                              ENTITY_ID(43),
                                              ENTITY_ID(40),
                                              ENTITY_ID(39),
                                              ENTITY_ID(41)};

// Row i holds the identifier of keyword list id i + 1 and runs parallel to kKeywordDisplayNames,
// so the two arrays have to change together. The identifier numbers follow another order: id 1,
// American-Name-Keyword1, has number 02, while id 16, Adult Keywords, has number 01.
const char* const DLP2CTLKeywordNameMap[24] = {
    KEYWORD_ID(02), KEYWORD_ID(03), KEYWORD_ID(13), KEYWORD_ID(14), KEYWORD_ID(15), KEYWORD_ID(16),
    KEYWORD_ID(12), KEYWORD_ID(08), KEYWORD_ID(07), KEYWORD_ID(04), KEYWORD_ID(09), KEYWORD_ID(05),
    KEYWORD_ID(10), KEYWORD_ID(06), KEYWORD_ID(17), KEYWORD_ID(01), KEYWORD_ID(11), KEYWORD_ID(18),
    KEYWORD_ID(20), KEYWORD_ID(21), KEYWORD_ID(19), KEYWORD_ID(22), KEYWORD_ID(24), KEYWORD_ID(23)};

// Keyed by display name, with the identifier as value; policy conversion uses it to rewrite the
// source names of building blocks.
std::map<std::string, std::string> DLP2_CTLEntityNameMap;
std::map<std::string, std::string> DLP2_CTLDictionaryNameMap;
// Keyed by entity id, counted from 1; a blank row of the array leaves a gap in the ids.
std::map<int64_t, std::string> DLP_CTLEntityIdNameMap;
std::map<int64_t, std::string> DLP_CTLDictionaryIdNameMap;
// This map and the next are the two directions of one relation, so they are filled and cleared
// together.
std::map<int, std::string> g_mapTemplateIdName;
std::map<std::string, int> g_mapTemplateNameId;
// Holds, per template name, bits for the kinds of building blocks the template uses. Neither fill
// nor clearTemplates touches it; policy conversion adds to it under tablesMutex.
std::map<std::string, uint32_t> g_mapTemplateMask;

namespace varnexapi {

// A second run leaves rows already present as they are, and after clearTemplates it brings the
// template rows back. The later loops have the array lengths 24, 49 and 5 written out, so a change
// of an array's size must be repeated there.
void IdentifierTables::fill() {
  // Display-name rows in entity-id order; emplace keeps an existing entry.
  for (const char* identifier : DLP2CTLEntityNameMap) {
    // The display name is found through the number inside the identifier, not through the row's
    // position: the row of id 41 ends in 45 and so pairs with the 45th name. A row without a
    // usable number gives null and is left out.
    const char* displayName = entityDisplayName(identifierNumber(identifier));
    if (displayName != nullptr) DLP2_CTLEntityNameMap.emplace(displayName, identifier);
  }
  for (int index = 0; index < 24; ++index) {
    DLP2_CTLDictionaryNameMap.emplace(kKeywordDisplayNames[index], DLP2CTLKeywordNameMap[index]);
  }
  for (int index = 0; index < 49; ++index) {
    // A blank row gets no entry, yet index still advances, so the ids after it do not shift.
    if (DLP2CTLEntityNameMap[index][0] != '\0') DLP_CTLEntityIdNameMap.emplace(index + 1, DLP2CTLEntityNameMap[index]);
  }
  for (int index = 0; index < 24; ++index) DLP_CTLDictionaryIdNameMap.emplace(index + 1, DLP2CTLKeywordNameMap[index]);
  // The index itself is the id here, without the + 1 used for entities and keyword lists.
  for (int id = 0; id < 5; ++id) {
    g_mapTemplateIdName.emplace(id, kTemplateIdentifiers[id]);
    g_mapTemplateNameId.emplace(kTemplateIdentifiers[id], id);
  }
}

// Empties only the template pair; the entity, keyword list and mask maps keep their rows.
void IdentifierTables::clearTemplates() {
  g_mapTemplateIdName.clear();
  g_mapTemplateNameId.clear();
}

// Indexing a map adds an empty string for a missing key, so an unknown id yields a reference to an
// empty string and the call may change the map. Do not treat it as a pure read. The reference
// stays valid while its row exists.
const std::string& IdentifierTables::entityIdentifier(int64_t entityId) { return DLP_CTLEntityIdNameMap[entityId]; }

// Behaves like entityIdentifier for an unknown id. Valid ids run from 1 to 24.
const std::string& IdentifierTables::keywordListIdentifier(int64_t keywordListId) {
  return DLP_CTLDictionaryIdNameMap[keywordListId];
}

// Takes the identifier number, not the entity id: 45 selects index 44, JP Phone Number. Outside 1
// to 47 the result is null, which fill relies on to skip rows.
const char* IdentifierTables::entityDisplayName(int number) {
  if (number < 1 || number > 47) return nullptr;
  return kEntityDisplayNames[number - 1];
}

}  // namespace varnexapi
