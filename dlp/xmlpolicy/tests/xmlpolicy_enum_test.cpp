// The policy-enum document: its object model, its exact written form, and
// its conversion into the enumeration tables of a policy collection.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kvdlpxmlpolicy/KVSAPolicyEnum.h"
#include "kvdlpxmlpolicy/KVXmlPolicyParseHelper.h"

using namespace kvdlpxmlpolicy;

namespace {

// Exercises the policy-enum document three ways: built in memory and written, read from literal
// XML, and converted into a collection. The write helper turns a document into one string, so
// layout is compared byte for byte, with byte order mark, tabs and CRLF line ends. The conversion
// tests deserialize first and then hand the same object to parseXmlPolicyEnum, which adds rows to
// the collection it is given. The last test runs both steps on the data file under
// VARNEX_DLP_DATA_DIR.
const std::string kHead = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// Uses EXPECT_TRUE because gtest's ASSERT macros return without a value and cannot stand in a
// function that returns a string. After a failed serialize the caller still compares whatever text
// was produced.
std::string write(_KVSAPolicyEnum& policyEnum) {
  std::string out;
  EXPECT_TRUE(policyEnum.serialize(out, kvxsdrdom::XSDR_INDENT_TAB));
  return out;
}

}  // namespace

// The fileTypeEnums element is written even with no rows, while an empty version and an empty
// table list leave no trace in the output.
TEST(PolicyEnumDocument, EmptyObjectWritesOneSelfClosingFileTypeTable) {
  _KVSAPolicyEnum empty;
  EXPECT_EQ(write(empty), kHead + "<SAPolicyEnum>\r\n\t<fileTypeEnums/>\r\n</SAPolicyEnum>\r\n");
}

TEST(PolicyEnumDocument, WritesAttributesInOrderAndDropsEmptyOnes) {
  _KVSAPolicyEnum doc;
  doc._version = "2";
  doc._eKVEnums.resize(1);
  doc._eKVEnums[0]._tableName = "qf_si_type_enum";
  // The second row stays at its defaults to show the rule for empty values: its empty name is
  // dropped, but its zero numbers are written, giving id="0" code="0" isActive="0".
  doc._eKVEnums[0]._eKVEnum.resize(2);
  doc._eKVEnums[0]._eKVEnum[0]._id = 7;
  doc._eKVEnums[0]._eKVEnum[0]._name = "ENTITY";
  doc._eKVEnums[0]._eKVEnum[0]._code = 1;
  doc._eKVEnums[0]._eKVEnum[0]._isActive = 1;
  doc._eKVFileTypeEnums._eKVFileType.resize(1);
  doc._eKVFileTypeEnums._eKVFileType[0]._id = 3;
  doc._eKVFileTypeEnums._eKVFileType[0]._name = "QF_FILE_TYPE_PDF";
  doc._eKVFileTypeEnums._eKVFileType[0]._code = 61;
  // Only file type rows carry type_code, and the expected text fixes its place between code and
  // isActive.
  doc._eKVFileTypeEnums._eKVFileType[0]._typeCode = 2;
  doc._eKVActivityEnums._eKVActivity.resize(1);  // never written
  EXPECT_EQ(write(doc),
            kHead +
                "<SAPolicyEnum version=\"2\">\r\n"
                "\t<enums tableName=\"qf_si_type_enum\">\r\n"
                "\t\t<enum id=\"7\" name=\"ENTITY\" code=\"1\" isActive=\"1\"/>\r\n"
                "\t\t<enum id=\"0\" code=\"0\" isActive=\"0\"/>\r\n"
                "\t</enums>\r\n"
                "\t<fileTypeEnums>\r\n"
                "\t\t<enum id=\"3\" name=\"QF_FILE_TYPE_PDF\" code=\"61\" type_code=\"2\" isActive=\"0\"/>\r\n"
                "\t</fileTypeEnums>\r\n"
                "</SAPolicyEnum>\r\n");
  // Reading the text back and writing it again must give the same bytes. The activity row set
  // above never reached the text, so the list read back is empty although doc holds one entry.
  _KVSAPolicyEnum back;
  ASSERT_TRUE(back.deserialize(write(doc)));
  EXPECT_EQ(write(back), write(doc));
  EXPECT_TRUE(back._eKVActivityEnums._eKVActivity.empty());
}

// Each case lists the expected number of enums tables, the number of file type rows and the id of
// the first row of the first table. The root's name does not matter, "5k" reads as 5 * 1024 =
// 5120, and "x12" reads as 0. With two fileTypeEnums elements holding one and two rows, the
// expected count is 1, so the first element is kept and the second adds nothing.
TEST(PolicyEnumDocument, ReaderIsLenient) {
  struct Case {
    const char* xml;
    size_t tables;
    size_t fileTypes;
    unsigned long long firstId;
  } cases[] = {
      {"<Other><enums tableName='a'><enum id='5k'/></enums></Other>", 1, 0, 5120},
      {"<SAPolicyEnum><enums/><enums/></SAPolicyEnum>", 2, 0, 0},
      {"<SAPolicyEnum><fileTypeEnums><enum id='4294967296'/></fileTypeEnums>"
       "<fileTypeEnums><enum/><enum/></fileTypeEnums></SAPolicyEnum>",
       0, 1, 0},
      {"<SAPolicyEnum><enums><enum id='x12' code='7z'/></enums></SAPolicyEnum>", 1, 0, 0},
  };
  for (const Case& c : cases) {
    _KVSAPolicyEnum doc;
    ASSERT_TRUE(doc.deserialize(c.xml)) << c.xml;
    EXPECT_EQ(doc._eKVEnums.size(), c.tables) << c.xml;
    EXPECT_EQ(doc._eKVFileTypeEnums._eKVFileType.size(), c.fileTypes) << c.xml;
    // A case without a table row has no id to look at, so its firstId of 0 is not compared.
    if (!doc._eKVEnums.empty() && !doc._eKVEnums[0]._eKVEnum.empty()) {
      EXPECT_EQ(doc._eKVEnums[0]._eKVEnum[0]._id, c.firstId) << c.xml;
    }
  }
  // 4294967296 is 2 to the power of 32, one more than 32 bits can hold, so a narrower read would
  // not return it.
  _KVSAPolicyEnum bigId;
  ASSERT_TRUE(bigId.deserialize("<a><fileTypeEnums><enum id='4294967296'/></fileTypeEnums></a>"));
  EXPECT_EQ(bigId._eKVFileTypeEnums._eKVFileType[0]._id, 4294967296ULL);  // read 64-bit, as written
  // Leniency covers names and numbers, not structure: an element left open and an empty text both
  // make deserialize fail.
  _KVSAPolicyEnum broken;
  EXPECT_FALSE(broken.deserialize("<SAPolicyEnum><enums>"));
  EXPECT_FALSE(broken.deserialize(""));
}

// The input mixes tables that are converted with two that must leave no rows in the category
// table: one named for it and one with an empty name. File type rows come from their own element
// and land in qf_file_meta_ext_enum_cllctn.
TEST(PolicyEnumConversion, FillsTheNamedTablesOnly) {
  _KVSAPolicyEnum doc;
  ASSERT_TRUE(doc.deserialize(
      "<SAPolicyEnum>"
      "<enums tableName='qf_sv_activity_enum'><enum id='1' name='SMTP' code='1' isActive='1'/>"
      "<enum id='2' name='FTP' code='2' isActive='0'/><enum id='3' name='IM' code='3' isActive='7'/></enums>"
      "<enums tableName='qf_sv_control_action_enum'><enum id='4' name='Blocking' code='4' isActive='-1'/></enums>"
      "<enums tableName='qf_file_meta_size_unit_enum'><enum id='5' name='KB' code='2' isActive='1'/></enums>"
      "<enums tableName='qf_file_meta_ext_category_enum'><enum id='6' name='x' code='1'/></enums>"
      "<enums tableName=''><enum id='7' name='y' code='1'/></enums>"
      "<fileTypeEnums><enum id='8' name='QF_FILE_TYPE_PDF' code='61' type_code='3' isActive='1'/></fileTypeEnums>"
      "</SAPolicyEnum>"));
  kvdlppd::KVDLPPDCollection collection;
  ASSERT_TRUE(KVXmlPolicyParseHelper::parseXmlPolicyEnum(doc, collection));
  ASSERT_EQ(collection.qf_sv_activity_enum_cllctn.size(), 3u);
  EXPECT_TRUE(collection.qf_sv_activity_enum_cllctn[0].is_active);
  EXPECT_FALSE(collection.qf_sv_activity_enum_cllctn[1].is_active);
  // An isActive of 7 counts as active, so the flag is not limited to 1.
  EXPECT_TRUE(collection.qf_sv_activity_enum_cllctn[2].is_active);
  EXPECT_EQ(collection.qf_sv_activity_enum_cllctn[1].name, "FTP");
  ASSERT_EQ(collection.qf_sv_control_action_enum_cllctn.size(), 1u);
  // The row with isActive='-1' comes out escapable and inactive at once, so a negative value must
  // not be treated like the 7 above.
  EXPECT_TRUE(collection.qf_sv_control_action_enum_cllctn[0].is_escapable);
  EXPECT_FALSE(collection.qf_sv_control_action_enum_cllctn[0].is_active);
  ASSERT_EQ(collection.qf_file_meta_size_unit_enum_cllctn.size(), 1u);
  EXPECT_EQ(collection.qf_file_meta_size_unit_enum_cllctn[0].code, 2);
  EXPECT_TRUE(collection.qf_file_meta_ext_category_enum_cllctn.empty());
  ASSERT_EQ(collection.qf_file_meta_ext_enum_cllctn.size(), 1u);
  EXPECT_EQ(collection.qf_file_meta_ext_enum_cllctn[0].id, 8);
  EXPECT_EQ(collection.qf_file_meta_ext_enum_cllctn[0].type_code, 3);
  // The XML row gives no category, and the converted row shows this as -1 rather than 0.
  EXPECT_EQ(collection.qf_file_meta_ext_enum_cllctn[0].category_code, -1);
  // A second conversion appends again: the first copy keeps winning lookups.
  KVXmlPolicyParseHelper::parseXmlPolicyEnum(doc, collection);
  EXPECT_EQ(collection.qf_sv_activity_enum_cllctn.size(), 6u);
}

TEST(PolicyEnumConversion, ShippedEnumFileHoldsEveryComparedName) {
  // Binary mode keeps the line ends as stored, which the byte comparison with the written form
  // relies on.
  std::ifstream file(VARNEX_DLP_DATA_DIR "/kvpeEnum.xml", std::ios::binary);
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  _KVSAPolicyEnum doc;
  ASSERT_TRUE(doc.deserialize(text.str()));
  EXPECT_EQ(write(doc), text.str());  // the shipped file is in the library's own form
  kvdlppd::KVDLPPDCollection c;
  KVXmlPolicyParseHelper::parseXmlPolicyEnum(doc, c);
  // Name, code and the active flag must match in the same row, so a right name with another code,
  // or an inactive row, does not count.
  auto has = [](const auto& table, const std::string& name, int code) {
    for (const auto& row : table) {
      if (row.name == name && row.code == code && row.is_active) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(c.qf_keyword_condition_enum_cllctn, "Any", 1));
  EXPECT_TRUE(has(c.qf_keyword_condition_enum_cllctn, "All", 2));
  EXPECT_TRUE(has(c.qf_keyword_condition_enum_cllctn, "Distance", 3));
  EXPECT_TRUE(has(c.qf_keyword_condition_enum_cllctn, "Threshold", 4));
  EXPECT_TRUE(has(c.qf_sp_target_type_enum_cllctn, "ENDPOINT", 1));
  EXPECT_TRUE(has(c.qf_sp_target_type_enum_cllctn, "ENDPOINTGROUP", 2));
  EXPECT_TRUE(has(c.qf_sp_target_type_enum_cllctn, "DOMAIN", 3));
  EXPECT_TRUE(has(c.qf_sp_target_type_enum_cllctn, "LDAP", 4));
  EXPECT_TRUE(has(c.qf_file_meta_size_unit_enum_cllctn, "NONE", -1));
  EXPECT_TRUE(has(c.qf_si_entity_type_enum_cllctn, "RUN", 2));
  EXPECT_TRUE(has(c.qf_si_entity_validator_enum_cllctn, "SSN", 3));
  EXPECT_TRUE(has(c.qf_si_entity_validator_enum_cllctn, "CREDIT_CARD", 4));
  EXPECT_TRUE(has(c.qf_sv_control_action_type_enum_cllctn, "Online", 1));
  EXPECT_TRUE(has(c.qf_file_meta_ext_enum_cllctn, "QF_FILE_TYPE_PDF", 61));
  // For these four names only presence is checked; their codes and active flags may change without
  // failing here.
  for (const char* name : {"ENTITY", "KEYWORD", "FINGERPRINT", "META"}) {
    bool found = false;
    for (const auto& row : c.qf_si_type_enum_cllctn) found = found || row.name == name;
    EXPECT_TRUE(found) << name;
  }
}
