// XML policy to policy collection: ids, codes, templates and rules.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../../foundation/runtime/tests/module_log_capture.h"
#include "kvdlpxmlpolicy/KVXmlPolicyParseHelper.h"

using namespace kvdlpxmlpolicy;
using kvdlppd::KVDLPPDCollection;

namespace {

// The shipped enumeration rows, as every conversion has them first.
KVDLPPDCollection withEnums() {
  // A missing file leaves the text empty, and the EXPECT on the reader then reports it. The path
  // comes from the build through VARNEX_DLP_DATA_DIR, and binary mode keeps the bytes as they are
  // on disk.
  std::ifstream file(VARNEX_DLP_DATA_DIR "/kvpeEnum.xml", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  _KVSAPolicyEnum policyEnum;
  EXPECT_TRUE(policyEnum.deserialize(text.str()));
  KVDLPPDCollection c;
  // The rows must be in the collection before a policy is converted, since the tests below expect
  // names such as "Distance" or "SSN" to come out as numeric codes. The collection is returned by
  // value, so each test changes its own copy.
  KVXmlPolicyParseHelper::parseXmlPolicyEnum(policyEnum, c);
  return c;
}

// A refused document is reported with its text, but the test goes on with whatever the policy then
// holds, so a later index into an empty list can follow from a failure here.
_KVSAPolicy read(const std::string& xml) {
  _KVSAPolicy policy;
  EXPECT_TRUE(policy.deserialize(xml)) << xml;
  return policy;
}

// Each element stands for one case of the conversion. The three dictionaries share number 5 and
// threshold 9, so the stored value shows which one was taken. G repeats the source id of F, and H
// follows to show that conversion goes on. Attribute A has an unknown file type and two minimum
// sizes, B has no size, and C has a maximum only. Tests count rows and ids from this order, so
// adding or moving an element shifts their numbers.
const char kAssets[] =
    "<digitalAssets>"
    "<dictionary name='D' type='Distance' number='5' threshold='9'><keyword score='-3'>a</keyword>"
    "<keyword score='2' caseSensitive='true'>b</keyword></dictionary>"
    "<dictionary name='T' type='Threshold' number='5' threshold='9'/>"
    "<dictionary name='O' type='Other' number='5' threshold='9'/>"
    "<entity name='E' type='RUN' validator='SSN' minLength='9'><regularExpression>x</regularExpression></entity>"
    "<fingerprint name='F' sourceId='7'/><fingerprint name='G' sourceId='7'/><fingerprint name='H' sourceId='8'/>"
    "<fileAttribute name='A'><fileExtension><fileType>QF_FILE_TYPE_PDF</fileType><fileType>nope</fileType>"
    "</fileExtension><minFilesize unit='KB'>10</minFilesize><minFilesize unit='MB'>20</minFilesize></fileAttribute>"
    "<fileAttribute name='B'/><fileAttribute name='C'><maxFilesize unit='GB'>1</maxFilesize></fileAttribute>"
    "</digitalAssets>";

}  // namespace

TEST(PolicyConversion, DigitalAssetsBecomeRows) {
  KVDLPPDCollection c = withEnums();
  _KVSAPolicy policy = read(std::string("<SAPolicy>") + kAssets + "</SAPolicy>");
  // The result is false as soon as one item is skipped, but the rows of the other items are still
  // there, so false does not mean that the collection is empty.
  EXPECT_FALSE(KVXmlPolicyParseHelper::parseXmlPolicyDigitalAssets(policy._eKVDigitalAssets[0], c));  // fingerprint G
  ASSERT_EQ(c.qf_si_content_cat_cllctn.size(), 3u);
  // The dictionary type picks the source of restriction_value: "Distance" takes number (5),
  // "Threshold" takes threshold (9), and a type that is neither gives 0.
  EXPECT_EQ(c.qf_si_content_cat_cllctn[0].restriction_value, 5);
  EXPECT_EQ(c.qf_si_content_cat_cllctn[1].restriction_value, 9);
  EXPECT_EQ(c.qf_si_content_cat_cllctn[2].restriction_value, 0);
  EXPECT_EQ(c.qf_si_content_cat_cllctn[0].key_condition, 3);  // "Distance"
  // "Other" has no code, which is stored as -1. The dictionary row itself is kept.
  EXPECT_EQ(c.qf_si_content_cat_cllctn[2].key_condition, -1);
  ASSERT_EQ(c.qf_si_content_cat_keyword_cllctn.size(), 2u);
  // The score of -3 in the input is stored as 0.
  EXPECT_EQ(c.qf_si_content_cat_keyword_cllctn[0].score, 0);
  EXPECT_EQ(c.qf_si_content_cat_keyword_cllctn[1].is_case_sensitive, 1);
  // Both keywords belong to D, the first dictionary, so they point to id 1. Ids start at 1 while
  // the vector index starts at 0.
  EXPECT_EQ(c.qf_si_content_cat_keyword_cllctn[1].qf_si_content_cat_id, 1);
  ASSERT_EQ(c.qf_si_entity_cllctn.size(), 1u);
  EXPECT_EQ(c.qf_si_entity_cllctn[0].entity_type, 2);
  EXPECT_EQ(c.qf_si_entity_cllctn[0].validator, 3);
  EXPECT_EQ(c.qf_si_entity_type_param_cllctn[0].min_length, 9);
  // The repeated source id is skipped alone; the one after it stays.
  ASSERT_EQ(c.qf_si_source_def_cllctn.size(), 2u);
  // With F, G and H read in order, G is dropped because 7 is taken, so index 1 holds H.
  EXPECT_EQ(c.qf_si_source_def_cllctn[1].name, "H");
  EXPECT_EQ(c.qf_si_source_def_cllctn[0].filter, std::string(1, '\xFF'));
  ASSERT_EQ(c.qf_file_meta_ext_li_cllctn.size(), 2u);
  // The known type name becomes its code, while "nope" still gets a row, with -1. An unknown file
  // type is therefore kept, unlike a repeated source id.
  EXPECT_EQ(c.qf_file_meta_ext_li_cllctn[0].ext_code, 61);
  EXPECT_EQ(c.qf_file_meta_ext_li_cllctn[1].ext_code, -1);
  ASSERT_EQ(c.qf_file_meta_size_cllctn.size(), 2u);  // B has no size row
  // A has the minimum sizes 10 KB and 20 MB, and the row holds 10 with the unit code of KB, so the
  // first element counts. The maximum, which A does not give, is -1 and not 0.
  EXPECT_EQ(c.qf_file_meta_size_cllctn[0].min_size, 10);
  EXPECT_EQ(c.qf_file_meta_size_cllctn[0].min_unit, 2);
  EXPECT_EQ(c.qf_file_meta_size_cllctn[0].max_size, -1);
  EXPECT_EQ(c.qf_file_meta_size_cllctn[1].id, 2);  // the counter did not skip
  // The size row has its own id and a link to its file attribute: C is the third attribute (3) but
  // has the second size row (2). The two numbers part at B, so one can't stand in for the other.
  EXPECT_EQ(c.qf_file_meta_size_cllctn[1].file_meta_id, 3);
  EXPECT_EQ(c.qf_file_meta_size_cllctn[1].max_unit, 4);
}

TEST(PolicyConversion, TemplatesGetRootAndChildRowsWithOperationCodes) {
  KVDLPPDCollection c = withEnums();
  // The first rule has a lower-case operation, and the second names an entity that does not exist.
  // "Empty" has no match rule at all.
  _KVSAPolicy policy =
      read(std::string("<SAPolicy>") + kAssets +
           "<complianceTemplates><template name='T1'>"
           "<matchRule operation='and'><buildingBlock sourceType='ENTITY' sourceName='E' entityHits='2'/>"
           "<buildingBlock sourceType='KEYWORD' sourceName='D' operation='OR'/></matchRule>"
           "<matchRule operation='EXCEPT'><buildingBlock sourceType='ENTITY' sourceName='missing'/>"
           "<buildingBlock sourceType='META' sourceName='A' operation='NONE'/></matchRule>"
           "</template><template name='Empty'/></complianceTemplates></SAPolicy>");
  // The result is not checked here, since kAssets carries the repeated source id of G. This test
  // looks at the template rows alone.
  KVXmlPolicyParseHelper::parseXmlPolicySAPolicy(policy, c);
  // T1 gives one root row and one row for each of its two match rules, so three in all. "Empty"
  // adds none.
  ASSERT_EQ(c.qf_si_cond_template_cllctn.size(), 3u);
  const auto& t = c.qf_si_cond_template_cllctn;
  EXPECT_EQ(t[0].op_type, -1);
  // A parent of 0 marks a root row, which works because row ids start at 1.
  EXPECT_EQ(t[0].parent_qf_si_template_id, 0);
  EXPECT_EQ(t[1].op_type, -1);  // "and" in lower case
  // Operation names are matched with their case, so "and" finds no code and becomes -1, while
  // "EXCEPT" becomes 3.
  EXPECT_EQ(t[2].op_type, 3);
  EXPECT_EQ(t[1].parent_qf_si_template_id, t[0].id);
  // A child row repeats the name of its template, so a name alone does not tell a root row from
  // its rules.
  EXPECT_EQ(t[2].name, "T1");
  const auto& b = c.qf_si_cond_template_building_block_cllctn;
  // This has to be an ASSERT: the loop below indexes expected, which has four entries, by the size
  // of b.
  ASSERT_EQ(b.size(), 4u);
  // The id columns follow the source type: the matching one is filled and the other two stay 0.
  // The ENTITY block named "missing" gets -1 there and is kept. The hit count is -1 for KEYWORD
  // and META blocks, and 0 for an ENTITY block without entityHits. A block without an operation
  // has code 0, not -1. Template ids 2 and 3 are the two rule rows, as 1 is the root.
  struct Row {
    int opType;
    long long keyword, entity, meta, templateId;
    int hits;
  } expected[] = {{0, 0, 1, 0, 2, 2}, {2, 1, 0, 0, 2, -1}, {0, 0, -1, 0, 3, 0}, {4, 0, 0, 1, 3, -1}};
  for (size_t i = 0; i < b.size(); ++i) {
    EXPECT_EQ(b[i].op_type, expected[i].opType) << i;
    EXPECT_EQ(b[i].qf_si_keyword_id, expected[i].keyword) << i;
    EXPECT_EQ(b[i].qf_si_entity_id, expected[i].entity) << i;
    EXPECT_EQ(b[i].qf_si_meta_data_id, expected[i].meta) << i;
    EXPECT_EQ(b[i].qf_si_template_id, expected[i].templateId) << i;
    EXPECT_EQ(b[i].hit_no, expected[i].hits) << i;
  }
}

TEST(PolicyConversion, CompanyPoliciesTargetsAndAppendMode) {
  KVDLPPDCollection c = withEnums();
  // P1 and P2 both name host in d1 and group g, so that shared rows can be told from new ones. The
  // condition "none" and the boundary "bogus" are names that match nothing.
  const std::string policies =
      "<companyPolicies><policy name='P1' order='4'><condition>T1</condition><condition>none</condition>"
      "<target type='ENDPOINT' domainName='d1' groupName='g'>host</target>"
      "<target type='ENDPOINT'>nodomain</target><target type='LDAP'>cn=x</target>"
      "<onlineBoundary>Online</onlineBoundary><offlineBoundary>bogus</offlineBoundary></policy>"
      "<policy name='P2'><target type='ENDPOINT' domainName='d1' groupName='g'>host</target>"
      "<target type='ENDPOINT' domainName='d2'>host</target><excludeTarget type='DOMAIN'>d1</excludeTarget></policy>"
      "</companyPolicies>";
  _KVSAPolicy policy = read(std::string("<SAPolicy>") + kAssets +
                            "<complianceTemplates><template name='T1'><matchRule>"
                            "<buildingBlock sourceType='ENTITY' sourceName='E'/></matchRule></template>"
                            "</complianceTemplates>" +
                            policies + "</SAPolicy>");
  EXPECT_FALSE(KVXmlPolicyParseHelper::parseXmlPolicySAPolicy(policy, c));  // the endpoint without a domain
  // Skipping one target does not drop the rule that holds it.
  ASSERT_EQ(c.qf_sp_policy_his_cllctn.size(), 2u);                          // both rules kept
  EXPECT_EQ(c.qf_sp_policy_his_cllctn[0].order_no, 4);
  // A rule from companyPolicies has type 1. The data discovery test below expects 2 for a scan
  // rule in the same table.
  EXPECT_EQ(c.qf_sp_policy_his_cllctn[0].type, 1);
  ASSERT_EQ(c.qf_sp_condition_his_cllctn.size(), 2u);
  // "T1" resolves to the id of the template's root row, which is 1. The unknown "none" still gets
  // a condition row, with -1.
  EXPECT_EQ(c.qf_sp_condition_his_cllctn[0].qf_si_template_id, 1);
  EXPECT_EQ(c.qf_sp_condition_his_cllctn[1].qf_si_template_id, -1);
  EXPECT_EQ(c.qf_st_endpoint_cllctn.size(), 2u);  // host@d1 shared, host@d2 new
  // An endpoint is told apart by its name and its domain together, so host in d1 and host in d2
  // are two rows, while the domain d1 is stored once however often it is named.
  EXPECT_EQ(c.qf_st_domain_cllctn.size(), 2u);
  // Both rules put host of d1 into group g, yet the link between group and endpoint is stored
  // once.
  EXPECT_EQ(c.qf_st_ep_grp_endpoint_cllctn.size(), 1u);
  // P1 gives the endpoint and the LDAP target, and P2 gives two endpoints: four rows. The endpoint
  // without a domain adds none, so the LDAP target is at index 1.
  ASSERT_EQ(c.qf_sp_target_his_cllctn.size(), 4u);
  EXPECT_EQ(c.qf_sp_target_his_cllctn[1].node, "cn=x");
  // The excluded domain d1 reuses the row that the endpoint targets made, hence id 1.
  EXPECT_EQ(c.qf_sp_target_ex_his_cllctn[0].qf_st_domain_id, 1);
  EXPECT_EQ(c.qf_sp_boundary_his_cllctn[0].online_boundary_type, 1);
  EXPECT_EQ(c.qf_sp_boundary_his_cllctn[0].offline_boundary_type, -1);
  // Append mode keeps the rows and numbers after the largest ids.
  _KVSAPolicy more = read(
      "<SAPolicy command='append'><companyPolicies command='append'><policy name='P3'/>"
      "</companyPolicies></SAPolicy>");
  // Both the policy and the section carry command='append'. P1 and P2 hold ids 1 and 2, so P3 gets
  // 3, and the entity of the first policy is still there.
  KVXmlPolicyParseHelper::parseXmlPolicySAPolicy(more, c);
  ASSERT_EQ(c.qf_sp_policy_his_cllctn.size(), 3u);
  EXPECT_EQ(c.qf_sp_policy_his_cllctn[2].id, 3);
  EXPECT_EQ(c.qf_si_entity_cllctn.size(), 1u);
}

TEST(PolicyConversion, DataDiscoveriesSkipATakenScanDefinition) {
  KVDLPPDCollection c = withEnums();
  // Two scanParameters use the id 5, and only the first has a root path, so root_path shows which
  // of them was kept.
  _KVSAPolicy policy = read(
      "<SAPolicy><dataDiscoveries><scanPolicy name='S'><scanAction>Logging</scanAction>"
      "<scanTarget type='LDAP'>cn=x</scanTarget>"
      "<scanParameters><scanDefId>5</scanDefId><scanRoot>/r</scanRoot></scanParameters>"
      "<scanParameters><scanDefId>5</scanDefId></scanParameters></scanPolicy></dataDiscoveries></SAPolicy>");
  // The second definition is skipped, which makes the result false, but the scan rule and its
  // first definition are converted.
  EXPECT_FALSE(KVXmlPolicyParseHelper::parseXmlPolicySAPolicy(policy, c));
  ASSERT_EQ(c.qf_sp_policy_his_cllctn.size(), 1u);
  EXPECT_EQ(c.qf_sp_policy_his_cllctn[0].type, 2);
  ASSERT_EQ(c.qf_ss_def_his_cllctn.size(), 1u);
  EXPECT_EQ(c.qf_ss_def_his_cllctn[0].root_path, "/r");
  // The action name "Logging" is split into two codes, 1 for the action and 2 for its type.
  EXPECT_EQ(c.qf_sp_sysaction_his_cllctn[0].sv_control_action, 1);
  EXPECT_EQ(c.qf_sp_sysaction_his_cllctn[0].sv_control_action_type, 2);
  // In a scan rule the LDAP text is not stored in node, whereas the company policy test above
  // finds "cn=x" there.
  EXPECT_EQ(c.qf_sp_target_his_cllctn[0].node, "");
  // The insert returns the id of the named group and adds a row only for a new name: "a" gets 1,
  // "b" gets 2, and asking for "a" again gives 1. Callers can use it as a lookup without checking
  // first.
  EXPECT_EQ(KVXmlPolicyParseHelper::pdInsertGroupTable("a", c.qf_st_ep_grp_cllctn), 1);
  EXPECT_EQ(KVXmlPolicyParseHelper::pdInsertGroupTable("b", c.qf_st_ep_grp_cllctn), 2);
  EXPECT_EQ(KVXmlPolicyParseHelper::pdInsertGroupTable("a", c.qf_st_ep_grp_cllctn), 1);
}

TEST(PolicyConversion, CollectionBackToXmlKeepsAssetsTemplatesAndScanRules) {
  KVDLPPDCollection c = withEnums();
  // The policy has one rule of each kind, because the way back treats them differently.
  _KVSAPolicy policy =
      read(std::string("<SAPolicy name='n'>") + kAssets +
           "<complianceTemplates><template name='T1'>"
           "<matchRule operation='AND'><buildingBlock sourceType='ENTITY' sourceName='E' entityHits='2'/>"
           "<buildingBlock sourceType='KEYWORD' sourceName='D' operation='OR'/></matchRule>"
           "</template></complianceTemplates>"
           "<companyPolicies><policy name='P'><condition>T1</condition></policy></companyPolicies>"
           "<dataDiscoveries><scanPolicy name='S'><condition>T1</condition><scanAction>Logging</scanAction>"
           "<scanParameters><scanDefId>9</scanDefId><scanRoot>/r</scanRoot></scanParameters>"
           "</scanPolicy></dataDiscoveries></SAPolicy>");
  KVXmlPolicyParseHelper::parseXmlPolicySAPolicy(policy, c);
  _KVSAPolicy back;
  ASSERT_TRUE(KVXmlPolicyParseHelper::reverseXmlPolicySAPolicy(back, c));
  // The source policy had no command, but an exported one says "overwrite".
  EXPECT_EQ(back._command, "overwrite");
  const _KVDigitalAssets& a = back._eKVDigitalAssets.at(0);
  EXPECT_EQ(a._eKVDictionary.size(), 3u);
  // The table keeps a single restriction_value, so the type decides on the way back as well: for
  // "Distance" it returns to _number.
  EXPECT_EQ(a._eKVDictionary[0]._number, 5);
  EXPECT_EQ(a._eKVDictionary[0]._eKVKeyword.size(), 2u);
  EXPECT_EQ(a._eKVEntity.at(0)._validator, "SSN");
  EXPECT_EQ(a._eKVEntity.at(0)._minLength, 9);
  EXPECT_EQ(a._eKVFingerprint.size(), 2u);
  // The code -1 of the unknown type "nope" has no name to return to, so the entry stays in the
  // list as an empty string.
  EXPECT_EQ(a._eKVFileAttribute.at(0)._eKVFileExtension._fileType, (std::vector<std::string>{"QF_FILE_TYPE_PDF", ""}));
  EXPECT_EQ(a._eKVFileAttribute.at(0)._eKVMinFilesize.at(0)._unit, "KB");
  // B had no size row, and its lists come back empty instead of with a made-up size.
  EXPECT_TRUE(a._eKVFileAttribute.at(1)._eKVMinFilesize.empty());
  const _KVTemplate& t = back._eKVComplianceTemplates.at(0)._eKVTemplate.at(0);
  ASSERT_EQ(t._eKVMatchRule.size(), 1u);  // the root row holds no block
  EXPECT_EQ(t._eKVMatchRule[0]._operation, "AND");
  EXPECT_EQ(t._eKVMatchRule[0]._eKVBuildingBlock[0]._sourceName, "E");
  EXPECT_EQ(t._eKVMatchRule[0]._eKVBuildingBlock[0]._entityHits, 2);
  EXPECT_EQ(t._eKVMatchRule[0]._eKVBuildingBlock[1]._operation, "OR");
  // The companyPolicies section is present in the export but holds no rule, although P was
  // converted. Only the scan rule below comes back.
  EXPECT_TRUE(back._eKVCompanyPolicies.at(0)._eKVPolicy.empty());
  const _KVScanPolicy& s = back._eKVDataDiscoveries.at(0)._eKVScanPolicy.at(0);
  EXPECT_EQ(s._condition, (std::vector<std::string>{"T1"}));
  EXPECT_EQ(s._scanAction, (std::vector<std::string>{"Logging"}));
  EXPECT_EQ(s._eKVScanParameters.at(0)._scanDefId, 9);
  // The input gave no scan type, and the export names it "All".
  EXPECT_EQ(s._eKVScanParameters.at(0)._scanType, "All");
  // Converting the exported policy again gives the same assets and templates.
  KVDLPPDCollection again = withEnums();
  // The second pass starts from a fresh collection with the enumeration rows, so its counts come
  // from the exported policy alone. Sizes are compared, not contents.
  KVXmlPolicyParseHelper::parseXmlPolicySAPolicy(back, again);
  EXPECT_EQ(again.qf_si_entity_cllctn.size(), c.qf_si_entity_cllctn.size());
  EXPECT_EQ(again.qf_si_content_cat_keyword_cllctn.size(), c.qf_si_content_cat_keyword_cllctn.size());
  EXPECT_EQ(again.qf_si_cond_template_building_block_cllctn.size(), c.qf_si_cond_template_building_block_cllctn.size());
  // A loop of parent links ends.
  std::vector<kvdlppd::QF_SI_COND_TEMPLATE> loop(2);
  // Row 1 names 2 as its parent and row 2 names 1. Row 2 is the child of 1, and going on from it
  // leads back to row 1, so a search that follows the links has to stop there. One row is the
  // whole answer.
  loop[0].id = 1;
  loop[0].parent_qf_si_template_id = 2;
  loop[1].id = 2;
  loop[1].parent_qf_si_template_id = 1;
  EXPECT_EQ(pdFindTemplatesWithParentId(loop, 1).size(), 1u);
}

// Each bad item is skipped with one error line of its own, naming it; the
// items around it are converted.
TEST(PolicyConversion, EachSkippedItemGetsItsOwnLine) {
  // This has to exist before the conversion whose lines are counted. It is not named again,
  // because count and clear are static calls, but it is not an unused variable.
  qfbasictest::ModuleLogCapture log;
  KVDLPPDCollection c = withEnums();
  // Six items are bad: fingerprints G and I, the endpoint without a domain, the excluded endpoint
  // without a name, the scan target without a name, and the second definition 5. Each has a good
  // neighbour, which shows that the skip does not spread.
  _KVSAPolicy policy = read(
      "<SAPolicy><digitalAssets><fingerprint name='F' sourceId='7'/><fingerprint name='G' sourceId='7'/>"
      "<fingerprint name='H' sourceId='8'/><fingerprint name='I' sourceId='8'/></digitalAssets>"
      "<companyPolicies><policy name='P1'><target type='ENDPOINT' domainName='d1'>host</target>"
      "<target type='ENDPOINT'>nodomain</target><excludeTarget type='ENDPOINT' domainName='d2'/></policy>"
      "<policy name='P2'><target type='DOMAIN'>d3</target></policy></companyPolicies>"
      "<dataDiscoveries><scanPolicy name='S'><scanTarget type='ENDPOINT' domainName='d4'/>"
      "<scanParameters><scanDefId>5</scanDefId></scanParameters>"
      "<scanParameters><scanDefId>5</scanDefId></scanParameters>"
      "<scanParameters><scanDefId>6</scanDefId></scanParameters></scanPolicy></dataDiscoveries></SAPolicy>");
  EXPECT_FALSE(KVXmlPolicyParseHelper::parseXmlPolicySAPolicy(policy, c));
  // Lines are counted by a piece of their text. The last entry, "skipped" with 6, matches the six
  // lines above it and so shows that no further item was skipped or reported twice.
  struct Line {
    std::string text;
    int count;
  } lines[] = {
      {"skipped the fingerprint(G): its source id(7) is taken", 1},
      {"skipped the fingerprint(I): its source id(8) is taken", 1},
      {"skipped an endpoint target of rule(P1): it has no name or no domain (name(nodomain) domain())", 1},
      {"skipped an endpoint target of rule(P1): it has no name or no domain (name() domain(d2))", 1},
      {"skipped an endpoint target of rule(S): it has no name or no domain (name() domain(d4))", 1},
      {"skipped the scan definition(5) of rule(S): the id is taken", 1},
      {"skipped", 6},
  };
  for (const Line& line : lines) EXPECT_EQ(qfbasictest::ModuleLogCapture::count(line.text), line.count) << line.text;
  // What was not bad is all there.
  ASSERT_EQ(c.qf_si_source_def_cllctn.size(), 2u);
  // A fingerprint row takes its source id as its own id, so H has 8 and not 2. This is why a
  // repeated source id can't be stored.
  EXPECT_EQ(c.qf_si_source_def_cllctn[1].id, 8);
  ASSERT_EQ(c.qf_sp_policy_his_cllctn.size(), 3u);
  // Company rules and scan rules go into one table, company rules first, so S comes after P1 and
  // P2.
  EXPECT_EQ(c.qf_sp_policy_his_cllctn[1].name, "P2");
  EXPECT_EQ(c.qf_sp_policy_his_cllctn[2].name, "S");
  EXPECT_EQ(c.qf_sp_target_his_cllctn.size(), 2u);  // host@d1 and d3
  ASSERT_EQ(c.qf_ss_def_his_cllctn.size(), 2u);
  // The definition 6 after the repeated 5 is kept, under the id the document gave it.
  EXPECT_EQ(c.qf_ss_def_his_cllctn[1].id, 6);
  // A clean policy writes no such line.
  qfbasictest::ModuleLogCapture::clear();
  KVDLPPDCollection clean = withEnums();
  // A new collection is used, so the source id 7 already stored in c plays no part.
  EXPECT_TRUE(KVXmlPolicyParseHelper::parseXmlPolicySAPolicy(
      read("<SAPolicy><digitalAssets><fingerprint name='F' sourceId='7'/></digitalAssets></SAPolicy>"), clean));
  EXPECT_EQ(qfbasictest::ModuleLogCapture::count("skipped"), 0);
}
