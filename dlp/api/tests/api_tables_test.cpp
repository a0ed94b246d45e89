// The built-in identifier tables and the file type names.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "varnexapi/IdentifierTables.h"
#include "varnexapi/file_type_names.h"

using varnexapi::IdentifierTables;

// Checks the global tables that link display names, numeric ids and identifiers, and the functions
// that turn file type codes into names. The tables are process-wide and filled on demand, so each
// test that reads them calls fill() first and the first test puts back what it changes. Expected
// rows are spelled out here, and the shipped policy file serves as a second source to compare
// with.
TEST(IdentifierTables, FillGivesTheDocumentedRowsAndKeepsThemOnRefill) {
  IdentifierTables::fill();
  IdentifierTables::fill();
  EXPECT_EQ(DLP2_CTLEntityNameMap.size(), 47u);
  EXPECT_EQ(DLP2_CTLDictionaryNameMap.size(), 24u);
  EXPECT_EQ(DLP_CTLEntityIdNameMap.size(), 47u);
  EXPECT_EQ(DLP_CTLDictionaryIdNameMap.size(), 24u);
  EXPECT_EQ(g_mapTemplateIdName.size(), 5u);
  // The numeric id starts at 0 while the identifier's last part starts at 1, so the one ending in
  // 3 has id 2.
  EXPECT_EQ(g_mapTemplateNameId.at("00000000-0000-0000-0004-000000000003"), 2);
  struct Case {
    const char* displayName;
    const char* identifier;
  } entities[] = {{"SSN", "00000000-0000-0000-0001-000000000001"},
                  {"Credit Card Number", "00000000-0000-0000-0001-000000000003"},
                  {"IBAN", "00000000-0000-0000-0001-000000000019"},
                  {"Cal DL# /Cal ID#", "00000000-0000-0000-0001-000000000022"},
                  {"JP Address", "00000000-0000-0000-0001-000000000047"}};
  for (const Case& c : entities) EXPECT_EQ(DLP2_CTLEntityNameMap.at(c.displayName), c.identifier);
  EXPECT_EQ(DLP2_CTLDictionaryNameMap.at("Adult Keywords"), "00000000-0000-0000-0002-000000000001");
  // Ids and identifiers do not run in step: 48 leads to ...039 and 41 to ...045. An identifier
  // must be looked up and cannot be computed from the id.
  EXPECT_EQ(IdentifierTables::entityIdentifier(48), "00000000-0000-0000-0001-000000000039");
  EXPECT_EQ(IdentifierTables::entityIdentifier(41), "00000000-0000-0000-0001-000000000045");
  EXPECT_EQ(IdentifierTables::keywordListIdentifier(16), "00000000-0000-0000-0002-000000000001");
  EXPECT_EQ(IdentifierTables::entityIdentifier(39), "");
  EXPECT_EQ(DLP_CTLEntityIdNameMap.size(), 48u);  // the lookup added the empty entry
  // Removes the entry again, as later size checks would otherwise find 48 rows.
  DLP_CTLEntityIdNameMap.erase(39);
  // Clears the two template tables only; the entity table keeps its 47 rows.
  IdentifierTables::clearTemplates();
  EXPECT_TRUE(g_mapTemplateIdName.empty());
  EXPECT_TRUE(g_mapTemplateNameId.empty());
  EXPECT_EQ(DLP2_CTLEntityNameMap.size(), 47u);
  IdentifierTables::fill();
  EXPECT_EQ(g_mapTemplateIdName.size(), 5u);
}

// The shipped predefined policy names each built-in asset by its identifier
// with its display name in a comment just above: both must agree with the tables.
TEST(IdentifierTables, AgreeWithThePredefinedPolicy) {
  IdentifierTables::fill();
  std::ifstream file(VARNEX_ZRN_DATA_DIR "/PredefinedDLPPolicy.dat", std::ios::binary);
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  const std::string policy = text.str();
  // The groups are display name, kind and identifier. The dot does not match a line break, so a
  // display name stays within its own comment line, while \s* allows the element to follow on the
  // next one.
  const std::regex asset("<!-- (.+) -->\\s*<(entity|dictionary) name=\"([0-9-]+)\"");
  int entities = 0, dictionaries = 0;
  for (std::sregex_iterator it(policy.begin(), policy.end(), asset), end; it != end; ++it) {
    const std::string displayName = (*it)[1], kind = (*it)[2], identifier = (*it)[3];
    const auto& table = kind == "entity" ? DLP2_CTLEntityNameMap : DLP2_CTLDictionaryNameMap;
    // Checked fatally first, because at() throws for an unknown name and the message would not
    // show which one.
    ASSERT_TRUE(table.count(displayName)) << displayName;
    EXPECT_EQ(table.at(displayName), identifier) << displayName;
    (kind == "entity" ? entities : dictionaries)++;
  }
  // If the pattern stopped matching, the loop would run zero times and pass; these minimums
  // prevent that.
  EXPECT_GT(entities, 40);
  EXPECT_GT(dictionaries, 20);
  for (const auto& row : g_mapTemplateIdName) {
    EXPECT_NE(policy.find("name=\"" + row.second + "\""), std::string::npos) << row.second;
  }
}

TEST(FileTypeNames, GeneralKvAndClassTables) {
  // An unassigned code such as 116 gives an empty name, whereas 0 and 128 carry the explicit
  // UNKNOWN name.
  struct Case {
    int code;
    const char* name;
  } types[] = {{0, "QF_FILE_TYPE_UNKNOWN"},
               {128, "QF_FILE_TYPE_UNKNOWN"},
               {61, "QF_FILE_TYPE_PDF"},
               {105, "QF_FILE_TYPE_MS_DBX"},
               {135, "QF_FILE_TYPE_CDB"},
               {131, "QF_FILE_TYPE_OPENOFFICE"},
               {116, ""},
               {136, ""},
               {-1, ""}};
  for (const Case& c : types) EXPECT_STREQ(getFileTypeName(c.code), c.name) << c.code;
  EXPECT_STREQ(getFileClassName(6), "QF_FILE_CLASS_BINARY");
  EXPECT_STREQ(getFileClassName(7), "");
  EXPECT_STREQ(getFileClassName(-1), "");
  // The first mapped code here is 10000, which gives 0. 9999 lies below it and 10019 is a gap
  // further up; both give -1.
  EXPECT_EQ(mapKVFileTypeToGeneralFileType(10019), -1);
  EXPECT_EQ(mapKVFileTypeToGeneralFileType(9999), -1);
  EXPECT_EQ(mapKVFileTypeToGeneralFileType(10000), 0);
  EXPECT_EQ(mapKVFileTypeToGeneralFileType(10046), 135);
  EXPECT_STREQ(getKVGeneralFileTypeName(0), "");
  EXPECT_STREQ(getKVGeneralFileTypeName(1), "");
  EXPECT_STREQ(getKVGeneralFileTypeName(74), "QF_FILE_TYPE_PGP");
}
