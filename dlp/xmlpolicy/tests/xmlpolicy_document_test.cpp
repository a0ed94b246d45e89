// The XML policy document: its classes' written form and lenient reading.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kvdlpxmlpolicy/KVSAPolicy.h"

using namespace kvdlpxmlpolicy;

namespace {

// The written form starts with the UTF-8 byte order mark and ends its lines with CR LF.
// Comparisons below are by byte, so both belong to the expected text.
const std::string kHead = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// The policy is taken by non-const reference because writing goes through serializeToDOM, which is
// not a const method.
std::string write(_KVSAPolicy& policy) {
  std::string out;
  EXPECT_TRUE(policy.serialize(out, kvxsdrdom::XSDR_INDENT_TAB));
  return out;
}

_KVSAPolicy read(const std::string& xml) {
  _KVSAPolicy policy;
  EXPECT_TRUE(policy.deserialize(xml)) << xml;
  return policy;
}

// A policy the way the configuration composes one: an entity template and a
// keyword template, with their assets.
_KVSAPolicy composedPolicy() {
  // Only some fields are set on purpose: the byte comparison below also shows what is written for
  // a field left alone. The lists are empty at first, so each is resized before it is indexed.
  _KVSAPolicy policy;
  policy._name = "mail";
  policy._eKVDigitalAssets.resize(1);
  // The reference points into the list just resized. Resizing _eKVDigitalAssets again while it is
  // in use would leave it dangling.
  _KVDigitalAssets& assets = policy._eKVDigitalAssets[0];
  assets._eKVEntity.resize(1);
  assets._eKVEntity[0]._name = "Card";
  assets._eKVEntity[0]._validator = "CREDIT_CARD";
  assets._eKVEntity[0]._type = "RUN";
  assets._eKVEntity[0]._minLength = 13;
  assets._eKVEntity[0]._maxLength = 19;
  // The "<" of the lookbehind has to be escaped when written, so this pattern also tests escaping
  // in element text.
  assets._eKVEntity[0]._regularExpression = "(?<!\\d)(\\d{13,19})(?!\\d)";
  assets._eKVEntity[0]._alphabetCharset = "0123456789";
  assets._eKVDictionary.resize(1);
  assets._eKVDictionary[0]._name = "Secret words";
  assets._eKVDictionary[0]._type = "Distance";
  assets._eKVDictionary[0]._threshold = 2;
  assets._eKVDictionary[0]._number = 10;
  assets._eKVDictionary[0]._eKVKeyword.resize(2);
  // This text holds "&", "<" and ">", which must go out as entities and come back as the same
  // characters.
  assets._eKVDictionary[0]._eKVKeyword[0]._keyword = "R&D <internal>";
  assets._eKVDictionary[0]._eKVKeyword[0]._score = 1;
  assets._eKVDictionary[0]._eKVKeyword[1]._keyword = "codename";
  // This keyword has no score and the first has no case flag, so the two show that both attributes
  // are written with their defaults, "0" and "false".
  assets._eKVDictionary[0]._eKVKeyword[1]._caseSensitive = true;
  policy._eKVComplianceTemplates.resize(1);
  _KVComplianceTemplates& templates = policy._eKVComplianceTemplates[0];
  templates._eKVTemplate.resize(2);
  templates._eKVTemplate[0]._name = "Cards";
  templates._eKVTemplate[0]._eKVMatchRule.resize(1);
  templates._eKVTemplate[0]._eKVMatchRule[0]._eKVBuildingBlock.resize(1);
  templates._eKVTemplate[0]._eKVMatchRule[0]._eKVBuildingBlock[0]._sourceType = "ENTITY";
  templates._eKVTemplate[0]._eKVMatchRule[0]._eKVBuildingBlock[0]._sourceName = "Card";
  templates._eKVTemplate[0]._eKVMatchRule[0]._eKVBuildingBlock[0]._entityHits = 3;
  templates._eKVTemplate[1]._name = "Words";
  templates._eKVTemplate[1]._eKVMatchRule.resize(1);
  templates._eKVTemplate[1]._eKVMatchRule[0]._eKVBuildingBlock.resize(1);
  templates._eKVTemplate[1]._eKVMatchRule[0]._eKVBuildingBlock[0]._sourceType = "KEYWORD";
  templates._eKVTemplate[1]._eKVMatchRule[0]._eKVBuildingBlock[0]._sourceName = "Secret words";
  return policy;
}

}  // namespace

TEST(PolicyDocument, ComposedPolicyIsWrittenByteForByte) {
  _KVSAPolicy policy = composedPolicy();
  // Numbers and flags of an entity are written even when they are 0 or false, as suffixLength="0"
  // shows, while an empty string leaves its attribute or element out: the match rules have no
  // operation. The KEYWORD block, whose entityHits was not set, has no such attribute. Element
  // order is fixed by the writer, with entity before dictionary. Any change to order or defaults
  // has to be made here too.
  EXPECT_EQ(
      write(policy),
      kHead +
          "<SAPolicy name=\"mail\">\r\n"
          "\t<digitalAssets>\r\n"
          "\t\t<entity name=\"Card\" validator=\"CREDIT_CARD\" type=\"RUN\" minLength=\"13\" maxLength=\"19\" "
          "suffixLength=\"0\" minLeftRadius=\"0\" maxLeftRadius=\"0\" maxRightRadius=\"0\" caseSensitive=\"false\">\r\n"
          "\t\t\t<regularExpression>(?&lt;!\\d)(\\d{13,19})(?!\\d)</regularExpression>\r\n"
          "\t\t\t<alphabetCharset>0123456789</alphabetCharset>\r\n"
          "\t\t</entity>\r\n"
          "\t\t<dictionary name=\"Secret words\" type=\"Distance\" threshold=\"2\" number=\"10\">\r\n"
          "\t\t\t<keyword score=\"1\" caseSensitive=\"false\">R&amp;D &lt;internal&gt;</keyword>\r\n"
          "\t\t\t<keyword score=\"0\" caseSensitive=\"true\">codename</keyword>\r\n"
          "\t\t</dictionary>\r\n"
          "\t</digitalAssets>\r\n"
          "\t<complianceTemplates>\r\n"
          "\t\t<template name=\"Cards\">\r\n"
          "\t\t\t<matchRule>\r\n"
          "\t\t\t\t<buildingBlock sourceType=\"ENTITY\" sourceName=\"Card\" entityHits=\"3\"/>\r\n"
          "\t\t\t</matchRule>\r\n"
          "\t\t</template>\r\n"
          "\t\t<template name=\"Words\">\r\n"
          "\t\t\t<matchRule>\r\n"
          "\t\t\t\t<buildingBlock sourceType=\"KEYWORD\" sourceName=\"Secret words\"/>\r\n"
          "\t\t\t</matchRule>\r\n"
          "\t\t</template>\r\n"
          "\t</complianceTemplates>\r\n"
          "</SAPolicy>\r\n");
  // Reading the written text and writing it again must change nothing. This checks the reader
  // against the writer, which the literal above does not do.
  _KVSAPolicy back = read(write(policy));
  EXPECT_EQ(write(back), write(policy));
  EXPECT_EQ(back._eKVDigitalAssets[0]._eKVDictionary[0]._eKVKeyword[0]._keyword, "R&D <internal>");
}

TEST(PolicyDocument, RootIsCheckedAndTheRestIsLenient) {
  _KVSAPolicy policy;
  // The root name is checked as a whole: "SAPolicyEnum" is refused although it begins with
  // "SAPolicy". The second text is refused because its root is never closed.
  EXPECT_FALSE(policy.deserialize("<SAPolicyEnum/>"));
  EXPECT_FALSE(policy.deserialize("<SAPolicy>"));
  _KVSAPolicy bare = read("<SAPolicy template_version='2' localization_language='en'/>");
  // Attributes that the classes do not know are accepted and then lost, so a read and a write is
  // not a way to copy a document with such attributes. Sections with no entry are not written at
  // all.
  EXPECT_EQ(write(bare), kHead + "<SAPolicy/>\r\n");
  // None of these odd values makes the reader fail. Each falls back to a value that the checks
  // below spell out.
  _KVSAPolicy odd = read(
      "<SAPolicy><digitalAssets>"
      "<dictionary name='d' threshold=' 25abc'><keyword>k</keyword></dictionary>"
      "<entity caseSensitive='YeS'/><fingerprint name='f' sourceId='-1'/><fingerprint/>"
      "<fileAttribute name='fa'><minFilesize unit='KB'>10</minFilesize><minFilesize>20</minFilesize></fileAttribute>"
      "</digitalAssets></SAPolicy>");
  const _KVDigitalAssets& a = odd._eKVDigitalAssets[0];
  // For ' 25abc' the leading space is skipped and reading stops at the first character that is no
  // digit, which leaves 25.
  EXPECT_EQ(a._eKVDictionary[0]._threshold, 25);
  EXPECT_EQ(a._eKVDictionary[0]._eKVKeyword[0]._score, 0);
  EXPECT_FALSE(a._eKVDictionary[0]._eKVKeyword[0]._caseSensitive);
  // The flag is true for "YeS", so "yes" counts as true in any mix of case. A missing flag is
  // false.
  EXPECT_TRUE(a._eKVEntity[0]._caseSensitive);
  EXPECT_EQ(a._eKVFingerprint[0]._sourceId, -1);
  // A missing sourceId reads as 0, while a negative one is kept as it is.
  EXPECT_EQ(a._eKVFingerprint[1]._sourceId, 0);
  // The document keeps both minimum sizes in order. Taking just the first is left to the
  // conversion into a collection.
  ASSERT_EQ(a._eKVFileAttribute[0]._eKVMinFilesize.size(), 2u);
  EXPECT_EQ(a._eKVFileAttribute[0]._eKVMinFilesize[0]._unit, "KB");
  EXPECT_EQ(a._eKVFileAttribute[0]._eKVMinFilesize[1]._size, 20);
  EXPECT_FALSE(a._eKVFileAttribute[0]._eKVFileExtension._exceptFlag);
  const std::string written = write(odd);
  EXPECT_NE(written.find("<fingerprint name=\"f\" sourceId=\"-1\"/>"), std::string::npos);
  // The input had no fileExtension, but it is a single member and not a list, so it is written
  // with its default flag.
  EXPECT_NE(written.find("<fileExtension exceptFlag=\"false\"/>"), std::string::npos);
  EXPECT_NE(written.find("<minFilesize unit=\"KB\">10</minFilesize>"), std::string::npos);
  // The entity has no name, validator or type. Those empty strings are left out, which makes
  // minLength its first attribute.
  EXPECT_NE(written.find("<entity minLength=\"0\""), std::string::npos);
}

TEST(PolicyDocument, PoliciesTargetsActionsAndScanParameters) {
  // The three targets differ in the type alone, each with a domainName, to show for which type
  // that attribute is read. The scan id is 2 to the power of 33, too large for 32 bits.
  _KVSAPolicy policy = read(
      "<SAPolicy><companyPolicies>"
      "<policy name='p' order='2' applyAnyTarget='true'>"
      "<action agentStatus='on' CustomizeURL='http://a'>Blocking</action><condition>Cards</condition>"
      "<target type='ENDPOINT' domainName='dom' groupName='g'>host</target>"
      "<target type='DOMAIN' domainName='x'>example</target><target type='endpoint' domainName='x'>h</target>"
      "<channel><channelname>SMTP</channelname><blacklist>b</blacklist></channel>"
      "</policy></companyPolicies>"
      "<dataDiscoveries><scanPolicy name='s'><scanAction>a1</scanAction><scanAction>a2</scanAction>"
      "<scanParameters><scanDefId>8589934592</scanDefId><interval>5</interval></scanParameters>"
      "</scanPolicy></dataDiscoveries></SAPolicy>");
  const _KVPolicy& p = policy._eKVCompanyPolicies[0]._eKVPolicy[0];
  EXPECT_EQ(p._order, 2);
  EXPECT_TRUE(p._applyAnyTarget);
  EXPECT_EQ(p._eKVAction[0]._customizeURL, "http://a");
  EXPECT_EQ(p._eKVAction[0]._action, "Blocking");
  EXPECT_EQ(p._condition, (std::vector<std::string>{"Cards"}));
  ASSERT_EQ(p._eKVTarget.size(), 3u);
  EXPECT_EQ(p._eKVTarget[0]._domainName, "dom");
  // domainName is taken only where the type is exactly "ENDPOINT". With "DOMAIN" and with the
  // lower-case "endpoint" it is ignored, though the target itself is kept.
  EXPECT_EQ(p._eKVTarget[1]._domainName, "");
  EXPECT_EQ(p._eKVTarget[2]._domainName, "");
  EXPECT_EQ(p._eKVChannel[0]._whitelist, "");
  const _KVScanPolicy& s = policy._eKVDataDiscoveries[0]._eKVScanPolicy[0];
  EXPECT_EQ(s._scanAction, (std::vector<std::string>{"a1", "a2"}));
  // An id cut to 32 bits would read as 0 here, so the field and its parsing both have to be 64
  // bits wide.
  EXPECT_EQ(s._eKVScanParameters[0]._scanDefId, 8589934592LL);
  const std::string written = write(policy);
  // The targets follow the policy tag directly, although action and condition came first in the
  // input: the writer uses its own order, not the order read. The DOMAIN target has lost its
  // domainName for good.
  EXPECT_NE(written.find("\t\t<policy name=\"p\" order=\"2\" applyAnyTarget=\"true\">\r\n"
                         "\t\t\t<target type=\"ENDPOINT\" domainName=\"dom\" groupName=\"g\">host</target>\r\n"
                         "\t\t\t<target type=\"DOMAIN\">example</target>\r\n"),
            std::string::npos);
  EXPECT_NE(written.find(
                "\t\t\t<channel>\r\n\t\t\t\t<channelname>SMTP</channelname>\r\n\t\t\t\t<blacklist>b</blacklist>\r\n"),
            std::string::npos);
  // An unset boundary is still written, as an empty element, unlike the empty sections and
  // attributes that are left out.
  EXPECT_NE(written.find("<onlineBoundary/>\r\n"), std::string::npos);
  // The URL goes out as a child and still reads back.
  _KVSAPolicy back = read(written);
  // The reader therefore has to take the URL in both forms, as the attribute CustomizeURL and as
  // the child the writer makes.
  EXPECT_EQ(back._eKVCompanyPolicies[0]._eKVPolicy[0]._eKVAction[0]._customizeURL, "http://a");
  EXPECT_EQ(back._eKVCompanyPolicies[0]._eKVPolicy[0]._eKVAction[0]._action, "Blocking");
  EXPECT_EQ(back._eKVDataDiscoveries[0]._eKVScanPolicy[0]._eKVScanParameters[0]._scanDefId, 8589934592LL);
  EXPECT_EQ(write(back), written);
}

TEST(PolicyDocument, ShippedPredefinedPolicyReadsWhole) {
  std::ifstream file(VARNEX_ZRN_DATA_DIR "/PredefinedDLPPolicy.dat", std::ios::binary);
  // Stops here when the data file is missing, so that the failure is not mistaken for a policy
  // that can't be read.
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  _KVSAPolicy policy = read(text.str());
  // The counts belong to the shipped data file and have to be changed along with it. They would
  // reveal a reader that silently drops entries, since a lenient reader reports nothing.
  ASSERT_EQ(policy._eKVDigitalAssets.size(), 1u);
  EXPECT_EQ(policy._eKVDigitalAssets[0]._eKVEntity.size(), 45u);
  EXPECT_EQ(policy._eKVDigitalAssets[0]._eKVDictionary.size(), 22u);
  ASSERT_EQ(policy._eKVComplianceTemplates.size(), 1u);
  EXPECT_EQ(policy._eKVComplianceTemplates[0]._eKVTemplate.size(), 5u);
  _KVSAPolicy again = read(write(policy));
  // The two written forms are compared with each other and not with the file, whose own layout
  // need not match the writer's.
  EXPECT_EQ(write(again), write(policy));
}
