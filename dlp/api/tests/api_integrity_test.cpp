// The integrity test that conversions run before they write rows: unique
// names, operators after the first block, and blocks naming assets that the
// policy holds. Fingerprint and file-attribute blocks are not looked up, but
// the blocks and templates after them still are.
#include <gtest/gtest.h>

#include <string>

#include "kvdlpxmlpolicy/KVSAPolicy.h"
#include "varnexapi/VarnexApi.h"

namespace {

// Feeds small policies to the integrity check and compares its verdict. All cases share these four
// assets, one of each kind, and differ only in their templates, which a helper wraps into a
// complete document and parses before the check runs. Any refusal therefore comes from the
// templates.
const char kAssets[] =
    "<digitalAssets><entity name='Card' type='RUN'><regularExpression>x</regularExpression></entity>"
    "<dictionary name='Words' type='Any'><keyword>w</keyword></dictionary>"
    "<fingerprint name='Print' sourceId='7'/><fileAttribute name='Pdf'/></digitalAssets>";

// Joins the shared assets and the given templates, parses them and returns the verdict of the
// check.
bool integrityOf(const std::string& templates) {
  kvdlpxmlpolicy::_KVSAPolicy policy;
  const std::string xml =
      std::string("<SAPolicy>") + kAssets + "<complianceTemplates>" + templates + "</complianceTemplates></SAPolicy>";
  // Reported separately, so that a typing error in a case's XML is not mistaken for a refusal by
  // the check.
  EXPECT_TRUE(policy.deserialize(xml)) << xml;
  return CheckIntegrity(policy);
}

TEST(PolicyIntegrity, CheckingGoesOnAfterFingerprintAndFileAttributeBlocks) {
  // Each refused case has exactly one defect, and it stands after a block or template that is not
  // looked up. A check that stopped at that point would answer true and be caught. In the
  // missing-operator case, for instance, the list Words exists and only the operation is absent.
  // The first case is the counterpart: the same layout without a defect passes.
  struct Case {
    const char* what;
    std::string templates;
    bool ok;
  } cases[] = {
      {"all assets known",
       "<template name='A'><matchRule><buildingBlock sourceType='META' sourceName='Pdf'/>"
       "<buildingBlock sourceType='ENTITY' sourceName='Card' operation='AND'/></matchRule></template>",
       true},
      {"unknown entity after a file-attribute block",
       "<template name='A'><matchRule><buildingBlock sourceType='META' sourceName='Pdf'/>"
       "<buildingBlock sourceType='ENTITY' sourceName='Nowhere' operation='AND'/></matchRule></template>",
       false},
      {"unknown keyword list after a fingerprint block",
       "<template name='A'><matchRule><buildingBlock sourceType='FINGERPRINT' sourceName='Print'/>"
       "<buildingBlock sourceType='KEYWORD' sourceName='Nowhere' operation='OR'/></matchRule></template>",
       false},
      {"missing operator after a fingerprint block",
       "<template name='A'><matchRule><buildingBlock sourceType='FINGERPRINT' sourceName='Print'/>"
       "<buildingBlock sourceType='KEYWORD' sourceName='Words'/></matchRule></template>",
       false},
      {"bad template after a template of file-attribute blocks only",
       "<template name='A'><matchRule><buildingBlock sourceType='META' sourceName='Pdf'/></matchRule></template>"
       "<template name='B'><matchRule><buildingBlock sourceType='ENTITY' sourceName='Nowhere'/></matchRule>"
       "</template>",
       false},
      {"repeated template name after a fingerprint template",
       "<template name='A'><matchRule><buildingBlock sourceType='FINGERPRINT' sourceName='Print'/></matchRule>"
       "</template><template name='A'><matchRule><buildingBlock sourceType='KEYWORD' sourceName='Words'/>"
       "</matchRule></template>",
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(integrityOf(c.templates), c.ok) << c.what;
}

}  // namespace
