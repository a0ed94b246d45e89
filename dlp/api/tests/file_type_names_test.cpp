// File class and file type names: the general table, its fall-back to the
// KV name table and the KV mapping.
#include <gtest/gtest.h>

#include <string>

#include "varnexapi/file_type_names.h"

TEST(FileTypeNames, ClassNames) {
  EXPECT_STREQ("QF_FILE_CLASS_NOCLASS", getGeneralFileClassName(0));
  EXPECT_STREQ("QF_FILE_CLASS_OBFUSCATED_CONTAINER", getGeneralFileClassName(5));
  EXPECT_STREQ("QF_FILE_CLASS_BINARY", getGeneralFileClassName(6));
  // Codes outside the table must give an empty string rather than null: EXPECT_STREQ treats the
  // two as different.
  for (int code : {-1, 7, 1000}) EXPECT_STREQ("", getGeneralFileClassName(code)) << code;
}

TEST(FileTypeNames, GeneralTableWithFallBack) {
  // Gaps in the numbering are pinned next to their named neighbours, such as 116 between 115 and
  // 117. The last row passes a KV number, 10024, which has to be mapped to 37 before this lookup
  // finds the ZIP name.
  const struct {
    int code;
    const char* name;
  } cases[] = {{0, "QF_FILE_TYPE_UNKNOWN"},
               {1, "QF_FILE_TYPE_ASCII_TEXT"},
               {2, "QF_FILE_TYPE_MSDOS_BATCH"},
               {13, "QF_FILE_TYPE_MS_WORD"},
               {37, "QF_FILE_TYPE_ZIP"},
               {61, "QF_FILE_TYPE_PDF"},
               {87, "QF_FILE_TYPE_EXCEL"},
               {104, "QF_FILE_TYPE_MS_WRITE"},
               {105, "QF_FILE_TYPE_MS_DBX"},
               {106, "QF_FILE_TYPE_7Z"},
               {115, "QF_FILE_TYPE_DOCUWORKS"},
               {116, ""},
               {117, "QF_FILE_TYPE_KIRI"},
               {119, ""},
               {120, "QF_FILE_TYPE_SAS"},
               {121, ""},
               {124, ""},
               {125, "QF_FILE_TYPE_MS_OUTLOOK"},
               {128, "QF_FILE_TYPE_UNKNOWN"},
               {131, "QF_FILE_TYPE_OPENOFFICE"},
               {132, "QF_FILE_TYPE_ATTR"},
               {135, "QF_FILE_TYPE_CDB"},
               {136, ""},
               {-1, ""},
               {10024, ""}};
  for (const auto& c : cases) EXPECT_STREQ(c.name, getGeneralFileTypeName(c.code)) << c.code;
  int named = 0;
  for (int code = -5; code < 300; ++code) {
    const char* name = getGeneralFileTypeName(code);
    // ASSERT, not EXPECT, so that a null ends the test before it is dereferenced below.
    ASSERT_NE(nullptr, name);
    if (*name) {
      ++named;
      // With start position 0, rfind can match only at the beginning, so this is a prefix test.
      EXPECT_EQ(0u, std::string(name).rfind("QF_FILE_TYPE_", 0)) << code;
    }
  }
  // Counts codes, not distinct names: 0 and 128 share one name and both count.
  EXPECT_EQ(130, named);
}

TEST(FileTypeNames, KVNumbering) {
  // 10000 maps to 0, whereas 10019 and 10042, inside the range, give -1 just as 9999 and 10047 do
  // outside it.
  const struct {
    int kv, general;
    const char* name;
  } cases[] = {{10000, 0, ""},
               {10001, 74, "QF_FILE_TYPE_PGP"},
               {10011, 105, "QF_FILE_TYPE_MS_DBX"},
               {10019, -1, ""},
               {10024, 37, "QF_FILE_TYPE_ZIP"},
               {10042, -1, ""},
               {10046, 135, "QF_FILE_TYPE_CDB"},
               {9999, -1, ""},
               {10047, -1, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.general, mapKVFileTypeToGeneralFileType(c.kv)) << c.kv;
    EXPECT_STREQ(c.name, getKVGeneralFileTypeName(c.general)) << c.kv;
  }
  // Every code the mapping produces is named alike in both tables.
  int named = 0;
  for (int kv = 10000; kv <= 10046; ++kv) {
    const int general = mapKVFileTypeToGeneralFileType(kv);
    // General type 0 must be skipped as well as -1, because the general table names it and the KV
    // table gives an empty string.
    if (general <= 0) continue;
    ++named;
    EXPECT_STREQ(getGeneralFileTypeName(general), getKVGeneralFileTypeName(general)) << kv;
  }
  // The range holds 47 codes; 10000, 10019 and 10042 are skipped, which leaves 44.
  EXPECT_EQ(44, named);
  // General type 1 has a name in the general table only, so the KV lookup does not fall back the
  // other way.
  EXPECT_STREQ("", getKVGeneralFileTypeName(1));
}
