// DLP policy XML: the predefined policy file, composition for selected
// templates, and templates built from the configuration database's
// dictionaries and entities for the DLP filters of a rule.
#include <memory>
#include <set>

#include "CDLPXMLPolicyManager.h"
#include "KvPolicy.h"
#include "policy_fixture.h"

namespace {

// Checks how DLP templates become policy XML, first from a predefined file alone and then from
// documents in the configuration database. The manager is a singleton, so the fixture resets it
// around each test. The document tests build a chain from policy to mail rule to filter to active
// filter to templates, run a Refresh with the rebuild flag set, and then check the key tree, the
// composed XML and the debug log. The log matters because skipped or broken input is reported
// there while the load still succeeds.
const char kServer[] = "CN=Mail01/O=Acme";

// Both named templates use Shared, so it can show that an asset is written once. Missing is named
// by PII but defined nowhere, and one template has no name; both must be logged without making the
// file fail to load.
const char kPredefined[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SAPolicy>\n"
    " <complianceTemplates>\n"
    "  <template name=\"PCI\" display_name=\"Card data\"><matchRule><buildingBlock sourceName=\"CardNumber\"/>"
    "<buildingBlock sourceName=\"Shared\"/></matchRule></template>\n"
    "  <template display_name=\"nameless\"/>\n"
    "  <template name=\"PII\" display_name=\"Personal\"><matchRule><buildingBlock sourceName=\"Shared\"/>"
    "<buildingBlock sourceName=\"Missing\"/></matchRule></template>\n"
    " </complianceTemplates>\n"
    " <digitalAssets>\n"
    "  <entity name=\"CardNumber\"><regularExpression>\\d{16}</regularExpression></entity>\n"
    "  <dictionary name=\"Shared\" type=\"Any\"/>\n"
    " </digitalAssets>\n"
    "</SAPolicy>\n";

// The manager outlives each test's data directory, so its state is cleared before a test and again
// after it; otherwise templates of one test would be found by the next.
class DlpTest : public PolicyTest {
 protected:
  void SetUp() override {
    PolicyTest::SetUp();
    manager_.ResetForTest();
  }
  void TearDown() override {
    manager_.ResetForTest();
    PolicyTest::TearDown();
  }
  CDLPXMLPolicyManager& manager_ = CDLPXMLPolicyManager::getInstance();
};

// With no template selected the result is still a complete document with both sections present as
// empty elements, compared here byte for byte.
TEST_F(DlpTest, EmptySelectionComposesTheSkeleton) {
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
      "<SAPolicy template_version=\"2.0.1000\" localization_language=\"en_US\">\n"
      "    <digitalAssets />\n"
      "    <complianceTemplates />\n"
      "</SAPolicy>\n",
      manager_.ComposeDLPPolicyXML({}));
}

TEST_F(DlpTest, PredefinedTemplatesWinAndAssetsAreWrittenOnce) {
  std::string path = WriteFile("PredefinedDLPPolicy.dat", kPredefined);
  ASSERT_TRUE(manager_.LoadPredefinedDLPPolicy(path.c_str()));
  EXPECT_TRUE(Logged(" does not exist"));  // the template without a name
  EXPECT_TRUE(manager_.IsPredefinedTemplate("PCI"));
  EXPECT_TRUE(manager_.IsPredefinedDigitalAsset("CardNumber"));
  EXPECT_FALSE(manager_.IsPredefinedTemplate("CardNumber"));
  EXPECT_EQ("Card data", manager_.GetTemplateDisplayName("PCI"));
  EXPECT_EQ("", manager_.GetTemplateDisplayName("unknown"));
  // A customized template under a predefined name must not replace it: the text "custom" may not
  // turn up in the composed XML.
  manager_.AddCustomizedTemplate("PCI", "<template name=\"PCI\" display_name=\"custom\"/>");
  const std::string& xml = manager_.ComposeDLPPolicyXML({"PII", "PCI", "Nothing"});
  EXPECT_EQ(xml, manager_.ComposeDLPPolicyXML({"PII", "PCI", "Nothing"}));
  EXPECT_EQ(std::string::npos, xml.find("custom"));
  EXPECT_LT(xml.find("name=\"PII\""), xml.find("name=\"PCI\""));  // in the order given
  EXPECT_LT(xml.find("<digitalAssets>"), xml.find("<complianceTemplates>"));
  // Assets are sorted by name, not by first use: PII comes first and names Shared, yet CardNumber
  // from PCI is written ahead of it.
  EXPECT_LT(xml.find("name=\"CardNumber\""), xml.find("name=\"Shared\""));  // ascending
  // Equal first and last positions mean a single occurrence, although both selected templates
  // refer to Shared.
  EXPECT_EQ(xml.find("<dictionary name=\"Shared\""), xml.rfind("<dictionary name=\"Shared\""));
  EXPECT_TRUE(Logged("template Nothing does not exist"));
  EXPECT_TRUE(Logged("digitalAsset Missing does not exist"));
}

// The first file ends with its elements still open, the second does not exist. Both give the same
// log message, and template x from the broken file must not remain registered.
TEST_F(DlpTest, AMalformedOrMissingPredefinedFileIsReported) {
  std::string path = WriteFile("bad.dat", "<SAPolicy><complianceTemplates><template name=\"x\">");
  EXPECT_FALSE(manager_.LoadPredefinedDLPPolicy(path.c_str()));
  EXPECT_TRUE(Logged("Fail to parse file " + path));
  std::string missing = dir_ + "/none.dat";
  EXPECT_FALSE(manager_.LoadPredefinedDLPPolicy(missing.c_str()));
  EXPECT_TRUE(Logged("Fail to parse file " + missing));
  EXPECT_FALSE(manager_.IsPredefinedTemplate("x"));
}

class DlpConfigTest : public DlpTest {
 protected:
  // A building block; answers its DocID (the document's universal id).
  std::string Block(const char* form, const char* name) {
    NoteBuilder b(conf_);
    b.Text("Form", form).Text("name", name);
    if (strcmp(form, "entity") == 0) {
      b.Text("regularExpression", "\\b\\d{3}-\\d{2}-\\d{4}\\b").Text("validator", "SSN").Text("minLength", "11");
    } else {
      // The three lists run in parallel, so one position describes one keyword. Position 0 gives
      // "secret" with score 3 and "*", written as caseSensitive true; position 1 gives
      // "confidential" with score 1 and "-", written as false.
      b.Text("type", "Threshold")
          .Text("threshold", "2")
          .List("SubNameList", {"secret", "confidential"})
          .List("SubScoreList", {"3", "1"})
          .List("SubCaseList", {"*", "-"});
    }
    b.Save();
    return b.UnidText();
  }
  // Each entry of rules is one match rule, made of comma-separated triples: DocID of a building
  // block, operation, hit count. The entry of ops at the same position belongs to that rule, so
  // both lists need the same length for the template to be accepted.
  std::string Template(const char* name, const std::vector<std::string>& rules, const std::vector<std::string>& ops) {
    NoteBuilder b(conf_);
    b.Text("Form", "template")
        .Text("name", name)
        .Text("display_name", std::string(name) + " shown")
        .List("matchRule", rules)
        .List("matchRuleOperation", ops);
    b.Save();
    return b.UnidText();
  }
  // A policy with one mail rule whose DLP filter selects the templates.
  void Rule(const std::vector<std::string>& templates) {
    NoteBuilder(conf_).Text("Form", "Policy").Text("DocID", "P1").Text("Server", kServer).Save();
    // The documents are linked by id: the rule names policy P1 in RefPolicy, and the filter names
    // rule R1 in RefFilter. A wrong id at one link would leave the templates unread.
    NoteBuilder(conf_)
        .Text("Form", "MailConfiguration")
        .Text("DocID", "R1")
        .List("RefPolicy", {"P1"})
        .Text("EnableDLPFilter", "1")
        .Save();
    NoteBuilder active(conf_);
    active.Text("Form", "form_ActiveDLPFilter")
        .Text("DLPFilterName", "active")
        .List("SelectedTemplates", templates)
        .Text("fld_db_rule", "N")
        .Text("MailBodyYN", "1")
        .Text("fld_dbscan_scanAllTextField", "1");
    active.Save();
    // The active filter is listed twice to show that a repeat adds no second subkey, and the last
    // entry is no DocID at all. The ids carry a leading "x", which is also part of the subkey
    // name.
    NoteBuilder(conf_)
        .Text("Form", "form_ActiveAdvDLPFilter")
        .Text("DocID", "F1")
        .List("RefFilter", {"R1"})
        .List("fld_SelectedActiveDLPID", {"x" + active.UnidText(), "x" + active.UnidText(), "xNOTADOCID"})
        .Text("fld_ActiveDLPFilterName", "filter")
        .Save();
    activeKey_ = "policy/settingdocument/mailscan/ruleR1/DLPFilter/filterF1/x" + active.UnidText();
  }
  std::string activeKey_;
};

TEST_F(DlpConfigTest, SelectedTemplatesComposeThePolicyOfTheLoad) {
  std::string dictionary = Block("dictionary", "Words");
  std::string entity = Block("entity", "SSN");
  // The first rule holds two blocks, the second holds one followed by surplus text. The operation
  // "first" of the opening rule is not written, so it appears as a plain matchRule, while the
  // second gets operation="AND".
  std::string good =
      Template("Custom", {dictionary + ",AND,1," + entity + ",OR,2,", entity + ",AND,1,trailing"}, {"first", "AND"});
  // Blank has zero rules and zero operations, which match in size but leave nothing to write.
  // Uneven has one rule against no operation and is rejected. Lost has matching sizes, but its
  // block's DocID belongs to no document.
  std::string blank = Template("Blank", {}, {});
  std::string uneven = Template("Uneven", {dictionary + ",AND,1,"}, {});
  std::string lost = Template("Lost", {"0000000000000000000000000000000A,AND,1,"}, {"x"});
  // The first id has 31 characters instead of 32 and is dropped. Uneven fails, so the names that
  // remain are Custom, Blank, Lost and, from the repeated id, Custom again; the set of selected
  // templates holds each name once.
  Rule({"0123456789012345678901234567890", uneven, good, blank, lost, good});
  manager_.m_rebuild = 1;
  KvPolicy policy;
  policy.m_loadMask = 0x04;
  ASSERT_EQ(0, policy.Refresh(nullptr));
  KvRegKey* copy = nullptr;
  ASSERT_EQ(0, policy.QueryEffectivePolicy(&copy));
  KvRegKey* active = nullptr;
  // The copy is rooted at the policy key, so the 7 characters of "policy/" are cut from the path.
  ASSERT_EQ(0, copy->GetSubkey(activeKey_.substr(7).c_str(), &active));
  EXPECT_EQ("Custom,Blank,Lost,Custom", active->m_strDLPTemplateNames);
  EXPECT_EQ((std::set<std::string>{"Blank", "Custom", "Lost"}), policy.m_selectedTemplates);
  EXPECT_TRUE(Logged("Custom is a predefined template or has already been read out, do not inspect that template"));
  EXPECT_TRUE(Logged("Get an invalid DocID: 0123456789012345678901234567890, skip it"));
  EXPECT_TRUE(Logged("matchRule size is not equivalent with matchRuleOpearation size, abort inspect template Uneven"));
  EXPECT_TRUE(Logged("Fail to InspectTemplateWithDocumentDocID " + uneven));
  EXPECT_TRUE(Logged("Blank is a blank template, skip it"));
  EXPECT_TRUE(Logged("Failed to convert DocId NOTADOCID"));
  EXPECT_EQ(1u, copy->GetSubkey("settingdocument/mailscan/ruleR1/DLPFilter/filterF1", &active) == 0
                    ? active->SubkeyCount()
                    : 0u);  // the repeated entry is skipped
  const std::string& xml = manager_.GetDLPPolicyXML();
  EXPECT_NE(std::string::npos, xml.find("<template name=\"Custom\" display_name=\"Custom shown\">"));
  EXPECT_NE(std::string::npos, xml.find("<matchRule>\n"));
  EXPECT_NE(std::string::npos, xml.find("<matchRule operation=\"AND\">"));
  EXPECT_NE(std::string::npos, xml.find("<buildingBlock sourceName=\"Words\" sourceType=\"KEYWORD\" />"));
  EXPECT_NE(std::string::npos,
            xml.find("<buildingBlock operation=\"OR\" sourceName=\"SSN\" sourceType=\"ENTITY\" entityHits=\"2\" />"));
  EXPECT_NE(std::string::npos, xml.find("<dictionary name=\"Words\" type=\"Threshold\" threshold=\"2\">"));
  EXPECT_NE(std::string::npos, xml.find("<keyword caseSensitive=\"true\" score=\"3\">secret</keyword>"));
  EXPECT_NE(std::string::npos, xml.find("<keyword caseSensitive=\"false\" score=\"1\">confidential</keyword>"));
  EXPECT_NE(std::string::npos, xml.find("<entity name=\"SSN\" validator=\"SSN\" minLength=\"11\">"));
  // A template whose building block is missing keeps an empty match rule.
  EXPECT_NE(std::string::npos,
            xml.find("<template name=\"Lost\" display_name=\"Lost shown\">\n            <matchRule />"));
  EXPECT_EQ("Custom shown", manager_.GetTemplateDisplayName("Custom"));
  // The active filter's mail values, not its database-scan ones.
  char text[8];
  // The lookup starts from the filter key that the subkey count above left in active. The id is
  // hexadecimal in capitals, so the last "x" in the path is the prefix of the id.
  EXPECT_EQ(0, active->GetSubkey(("x" + activeKey_.substr(activeKey_.rfind('x') + 1)).c_str(), &active));
  EXPECT_EQ(0, active->GetValue("MailBodyEnabled", text, KV_REG_TEXT, sizeof(text), nullptr));
  EXPECT_NE(0, active->GetValue("fld_dbscan_scanAllTextField", text, KV_REG_TEXT, sizeof(text), nullptr));
  // The active pointer refers into this copy and must not be used after the release.
  policy.ReleaseKey(copy);

  // Without the rebuild flag the templates are not read again.
  manager_.m_rebuild = 0;
  ASSERT_EQ(0, policy.Refresh(nullptr));
  EXPECT_EQ(xml, manager_.GetDLPPolicyXML());
}

}  // namespace
