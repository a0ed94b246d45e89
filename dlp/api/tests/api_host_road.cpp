// The main road through the exported interface only, the way the filtering
// library drives it: load libvarnex.so, start with the shipped data files,
// compose an XML policy, convert it, create an engine, scan, stop.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "varnexapi/VarnexApi.h"
#include "varnexapi/varnex_log.h"

namespace {

using Engine = kvdlppe::KVDLPPolicyEngine;
using Names = std::set<std::string>;

// Exercises the library purely through function pointers that a lookup table fetches by name, so a
// renamed or missing export fails while loading. The HostRoad suite loads and starts the library
// once, converts one policy and shares the resulting engine among its tests; its last test stops
// and restarts the library. StoreRoad then goes through the store-based start, which needs the
// earlier variant to be stopped. Both install the same log callback, which gathers error lines in
// the globals below. Within each road the order is load, log callback, start, convert, engine,
// scan, release, stop.
std::atomic<int> g_errorLines{0};
// Overwritten by each error line, so a test must read them before it makes another call that may
// log.
std::string g_lastErrorFile, g_lastErrorLine;
std::vector<std::string> g_errorTexts;  // every error line, for the tests that look for one
// Gathers level 2 lines and ignores the rest. The arguments arrive as a va_list, so the text has
// to be formatted here, while the call is still running.
int countingLog(int level, const char* file, int, const char* format, va_list args) {
  if (level != 2) return 0;
  ++g_errorLines;
  char line[1024];
  // vsnprintf keeps at most 1023 characters and always ends them with a zero, so a longer message
  // is cut and searches see only the part that was kept.
  vsnprintf(line, sizeof line, format, args);
  // Building a std::string from a null pointer is undefined, so a missing file name becomes an
  // empty one.
  g_lastErrorFile = file ? file : "";
  g_lastErrorLine = line;
  g_errorTexts.push_back(line);
  return 0;
}
// Counts lines, not occurrences: each comparison adds 0 or 1, so a line that holds the text twice
// still counts once.
int errorLinesHolding(const std::string& text) {
  int count = 0;
  for (const std::string& line : g_errorTexts) count += line.find(text) != std::string::npos;
  return count;
}
int noDebug(const char*) { return 0; }

// Counts the entries of the process's descriptor directory. The result also includes "." and ".."
// and the descriptor that opendir itself holds, so it is three too high. The surplus is the same
// on each call, so only the comparison of two counts means something. If the directory cannot be
// opened the result is 0.
size_t openDescriptors() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    // Without this each count would itself leave a descriptor open and spoil the comparison at the
    // end of the suite.
    closedir(dir);
  }
  return count;
}

// The library's exports, looked up by name as the host does.
struct Varnex {
  // Set by load() and not closed by this struct, so the bound pointers stay usable until the
  // process ends.
  void* handle = nullptr;
  // decltype takes the signature from the header without evaluating the name, so the test needs no
  // link-time reference to the library for it.
  decltype(&setVarnexLogFunc) setLog = nullptr;
  decltype(&InitVarnex4SaaS) start = nullptr;
  decltype(&UnInitVarnex4SaaS) stop = nullptr;
  decltype(&ConvertFullXmlPolicyToPolColl4SaaS) convert = nullptr;
  decltype(&ConvertXmlPolicyToPolColl4SaaS) convertUnchecked = nullptr;
  decltype(&ConvertXMLPolicyToSerializedPolicy) serialize = nullptr;
  decltype(&UpdatePredefinedPolColl4SaaS) updatePredefined = nullptr;
  decltype(&InitPolicyEngineEx) engineFromCollection = nullptr;
  decltype(&InitPolicyEngine4SaaS) engineFromPredefined = nullptr;
  decltype(&UninitPolicyEngine) release = nullptr;
  decltype(&ScanMemory2) scan2 = nullptr;
  decltype(&ScanMemory3) scan3 = nullptr;
  decltype(&ScanFA) scanFA = nullptr;
  decltype(&IsExisFAPolicyForTemplates) hasFileAttributes = nullptr;
  decltype(&IsExistContentPolicyForTemplates) hasContent = nullptr;
  decltype(&GetEntityNumber) entityNumber = nullptr;
  decltype(&InitVarnex) startWithStore = nullptr;
  decltype(&UnInitVarnex) stopWithStore = nullptr;
  decltype(&ScanMemory) scanByIds = nullptr;
  decltype(&GetTemplateNumber) templateNumber = nullptr;
  decltype(&InitPolicyEngine) engineFromSerialized = nullptr;
  decltype(&ExportDefaultPolicy) exportDefault = nullptr;
  decltype(&ConvertFullXMLPolicyToSerializedPolicy) convertFull = nullptr;
  decltype(&MergePolicy) merge = nullptr;
  // These two signatures are written out by hand. If the library's declarations change, they must
  // be changed here too, as the cast in bind() hides a mismatch.
  const char* (*fileTypeName)(int) = nullptr;
  const char* (*fileClassName)(int) = nullptr;
  decltype(&initLbTimer) timerInit = nullptr;
  decltype(&lb_TimerReset) timerReset = nullptr;
  decltype(&lb_isTimeOut) timedOut = nullptr;
  decltype(&lb_TimerClear) timerClear = nullptr;

  // Looks one export up and stores it under the member's own type. The cast checks nothing, so
  // name and member must be paired correctly in load(). The fatal assertion returns from bind()
  // only: load() goes on, and several missing exports are reported in one run.
  template <typename F>
  void bind(F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(handle, name));
    ASSERT_NE(function, nullptr) << name;
  }
  void load() {
    // RTLD_NOW resolves the library's undefined functions at once, so an unresolved one fails here
    // and not in the middle of a scan. A second dlopen of a library that is still loaded gives the
    // same instance, so its global state carries over from one Varnex object to the next.
    handle = dlopen(VARNEX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    // Stops before the lookups: with glibc a null handle means the default search scope, and dlsym
    // would search the wrong place.
    ASSERT_NE(handle, nullptr) << dlerror();
    bind(setLog, "setVarnexLogFunc");
    bind(start, "InitVarnex4SaaS");
    bind(stop, "UnInitVarnex4SaaS");
    bind(convert, "ConvertFullXmlPolicyToPolColl4SaaS");
    bind(convertUnchecked, "ConvertXmlPolicyToPolColl4SaaS");
    bind(serialize, "ConvertXMLPolicyToSerializedPolicy");
    bind(updatePredefined, "UpdatePredefinedPolColl4SaaS");
    bind(engineFromCollection, "InitPolicyEngineEx");
    bind(engineFromPredefined, "InitPolicyEngine4SaaS");
    bind(release, "UninitPolicyEngine");
    bind(scan2, "ScanMemory2");
    bind(scan3, "ScanMemory3");
    bind(scanFA, "ScanFA");
    bind(hasFileAttributes, "IsExisFAPolicyForTemplates");
    bind(hasContent, "IsExistContentPolicyForTemplates");
    bind(entityNumber, "GetEntityNumber");
    bind(startWithStore, "InitVarnex");
    bind(stopWithStore, "UnInitVarnex");
    bind(scanByIds, "ScanMemory");
    bind(templateNumber, "GetTemplateNumber");
    bind(engineFromSerialized, "InitPolicyEngine");
    bind(exportDefault, "ExportDefaultPolicy");
    bind(convertFull, "ConvertFullXMLPolicyToSerializedPolicy");
    bind(merge, "MergePolicy");
    bind(fileTypeName, "getFileTypeName");
    bind(fileClassName, "getFileClassName");
    bind(timerInit, "initLbTimer");
    bind(timerReset, "lb_TimerReset");
    bind(timedOut, "lb_isTimeOut");
    bind(timerClear, "lb_TimerClear");
  }
};

// The policy as the configuration composes one: entity templates, a keyword
// template with a distance condition, and a file-attribute template.
const char kPolicy[] = R"(<SAPolicy name="mail">
  <digitalAssets>
    <entity name="Card" validator="CREDIT_CARD" type="RUN" minLength="13" maxLength="19" caseSensitive="true">
      <regularExpression>(?&lt;![\d-])((?:4\d{3}|5[1-5]\d{2}|6011)([- ]?)\d{4}\2\d{4}\2\d{4}|4\d{12})(?![\d-])</regularExpression>
      <alphabetCharset>0123456789- </alphabetCharset>
    </entity>
    <entity name="SSN" validator="SSN" type="RUN" minLength="9" maxLength="11" caseSensitive="true">
      <regularExpression>(?&lt;![\d-])((?!000|666|9\d\d)\d{3}([- ]?)(?!00)\d{2}\2(?!0000)\d{4})(?![\d-])</regularExpression>
      <alphabetCharset>0123456789- </alphabetCharset>
    </entity>
    <entity name="IBAN" validator="IBAN" type="WINDOW" minLength="15" maxLength="42" caseSensitive="true">
      <regularExpression>(?&lt;![A-Za-z\d])([A-Z]{2}\d{2}(?: ?[A-Z\d]{4}){2,7}(?: ?[A-Z\d]{1,3})?)(?![A-Za-z\d])</regularExpression>
    </entity>
    <dictionary name="Project words" type="Distance" threshold="0" number="20">
      <keyword score="1" caseSensitive="false">bluebird</keyword>
      <keyword score="1" caseSensitive="false">launch</keyword>
    </dictionary>
    <fileAttribute name="Big PDF">
      <fileExtension exceptFlag="false"><fileType>QF_FILE_TYPE_PDF</fileType></fileExtension>
      <minFilesize unit="KB">1</minFilesize>
    </fileAttribute>
  </digitalAssets>
  <complianceTemplates>
    <template name="Cards"><matchRule><buildingBlock sourceType="ENTITY" sourceName="Card" entityHits="1"/></matchRule></template>
    <template name="SSNs"><matchRule><buildingBlock sourceType="ENTITY" sourceName="SSN" entityHits="1"/></matchRule></template>
    <template name="IBANs"><matchRule><buildingBlock sourceType="ENTITY" sourceName="IBAN" entityHits="1"/></matchRule></template>
    <template name="Projects"><matchRule><buildingBlock sourceType="KEYWORD" sourceName="Project words"/></matchRule></template>
    <template name="Big PDFs"><matchRule><buildingBlock sourceType="META" sourceName="Big PDF"/></matchRule></template>
  </complianceTemplates>
</SAPolicy>)";

// These must equal the template names in kPolicy, because a scan reports only names that it was
// asked for.
const Names kAllTemplates{"Cards", "SSNs", "IBANs", "Projects", "Big PDFs"};

// Library and engine are static, so all tests of the suite work on one started library. A test
// that replaces the engine or stops the library must leave a started library and a releasable
// engine for the tear-down.
class HostRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Taken before the library is loaded, so that whatever it opens later counts as a difference.
    descriptorsBefore = openDescriptors();
    varnex.load();
    // Installed before the start, so that errors during the start are gathered too.
    varnex.setLog(&noDebug, &countingLog);
    const VarnexArgs args{{"KVDLPPE_ENTITY_MATCH_MODE", "normal"}};
    // Success codes differ between the exports: start, stop, release and the scans answer 1, while
    // the conversions answer 0 and give -1 on failure.
    ASSERT_EQ(varnex.start(VARNEX_DLP_DATA_DIR "/kvpeEnum.xml", nullptr, VARNEX_DLP_DATA_DIR "/american-name.txt",
                           VARNEX_DLP_DATA_DIR "/etyv", VARNEX_DLP_DATA_DIR "/qxe.conf", args),
              1);
    // The collection ends with this function while the engine is used by all the tests, so they
    // rely on an engine that outlives its collection.
    kvdlppd::KVDLPPDCollection collection;
    ASSERT_EQ(varnex.convert(kPolicy, collection), 0);
    engine = varnex.engineFromCollection(collection);
    ASSERT_NE(engine, nullptr);
  }
  static void TearDownTestSuite() {
    // The engine goes before the library stops. It may be the one that the last test created, not
    // the one from the set-up.
    EXPECT_EQ(varnex.release(engine), 1);
    EXPECT_EQ(varnex.stop(), 1);
    EXPECT_EQ(varnex.stop(), 1);  // a second stop is harmless
  }

  // Scans with the shared engine for all templates of kPolicy and returns those that fired. The
  // expected 1 says that the scan ran, not that something matched: a harmless text also gives 1,
  // with an empty set.
  Names scan(const std::string& text, std::string* snippet = nullptr) {
    Names triggered;
    // One byte more than the length passed to the scan, and zeroed, so the text is terminated even
    // if all 40 characters are filled.
    char buffer[41] = {};
    EXPECT_EQ(
        varnex.scan2(*engine, text.data(), static_cast<unsigned>(text.size()), kAllTemplates, triggered, buffer, 40),
        1);
    if (snippet) *snippet = buffer;
    return triggered;
  }

  static Varnex varnex;
  // Null in the stretches of the last test where no engine exists; scan() must not be called then.
  static Engine* engine;
  static size_t descriptorsBefore;
};

Varnex HostRoad::varnex;
Engine* HostRoad::engine = nullptr;
size_t HostRoad::descriptorsBefore = 0;

// The second card differs only in its last digit. Luhn doubles every second digit from the right:
// 4111 1111 1111 1111 gives 8 + 7*2 + 8*1 = 30, a multiple of 10, while the ending 1112 gives 31
// and is rejected. In the keyword cases one character separates the two words in the first text
// and 51 in the second, against the 20 in the policy's dictionary.
TEST_F(HostRoad, TextsFireTheirTemplates) {
  struct Case {
    std::string text;
    Names fired;
  } cases[] = {
      {"Please charge 4111 1111 1111 1111 today.", {"Cards"}},
      {"A card 4111 1111 1111 1112 that fails Luhn.", {}},
      {"Employee SSN: 123-45-6789 on file.", {"SSNs"}},
      {"Wire to GB82 WEST 1234 5698 7654 32 please.", {"IBANs"}},
      {"The bluebird launch is next week.", {"Projects"}},
      {"The bluebird sang. Much later, after many unrelated words, the launch.", {}},
      {"Nothing sensitive here at all.", {}},
      {"Card 5500 0000 0000 0004 and SSN 123-45-6789.", {"Cards", "SSNs"}},
  };
  for (const Case& c : cases) EXPECT_EQ(scan(c.text), c.fired) << c.text;
}

TEST_F(HostRoad, SnippetStartsAtTheFirstMatchWithLineBreaksBlanked) {
  std::string snippet;
  scan("Header line\r\nPay 4111 1111 1111 1111\nthanks", &snippet);
  // 16 digits and 3 spaces make 19 characters. "Pay " and the header line are not part of the
  // snippet.
  EXPECT_EQ(snippet.substr(0, 19), "4111 1111 1111 1111");
  EXPECT_EQ(snippet.find('\n'), std::string::npos);
  // Only the names the caller asked for are reported.
  Names triggered;
  char buffer[11] = {};
  const std::string text = "Pay 4111 1111 1111 1111";
  // The text holds a card number and the engine has a rule for it, but only SSNs is asked for: the
  // scan succeeds and the set stays empty.
  EXPECT_EQ(
      varnex.scan2(*engine, text.data(), static_cast<unsigned>(text.size()), Names{"SSNs"}, triggered, buffer, 10), 1);
  EXPECT_TRUE(triggered.empty());
}

TEST_F(HostRoad, ScanWithResultCarriesCountsAndForensicData) {
  const std::string text = "\xEF\xBB\xBFNumbers 4111 1111 1111 1111 and 5500 0000 0000 0004.";
  Names triggered;
  kvdlppe::KVDLPPEResult result;
  long snippetLength = 0;  // 0 means 100
  // A value that no match can have, so the check below fails if the scan leaves the position
  // unset.
  long position = -5;
  char buffer[101] = {};
  // Fatal on failure, because the lines below index into the result. The snippet length is passed
  // as a variable and read again afterwards: it goes in as 0 and comes back as the length of the
  // snippet.
  ASSERT_EQ(varnex.scan3(*engine, text.data(), static_cast<unsigned>(text.size()), kAllTemplates, triggered, result,
                         snippetLength, buffer, position, 100, -1, -1, -1, ""),
            1);
  EXPECT_EQ(triggered, Names{"Cards"});
  ASSERT_FALSE(result.rules.empty());
  const auto& item = result.rules[0].tmplMatchedItems.at(0);
  // Checked fatally before element 0 is used. The two card numbers share one item with a count of
  // 2 and do not make two items.
  ASSERT_EQ(item.emItems.size(), 1u);
  EXPECT_EQ(item.emItems[0].entityOccurence, 2u);
  EXPECT_EQ(item.forensicData.substr(0, 19), "4111 1111 1111 1111");
  // "Numbers " is 8 characters long. Counted with the 3 bytes of the mark the position would be
  // 11.
  EXPECT_EQ(position, 8);  // after the byte-order mark was dropped
  EXPECT_GT(snippetLength, 19);
}

// Big PDF asks for type 61 and at least 1 KB. 4096 bytes of type 61 fire, 100 bytes are too small,
// and type 13 fails in spite of its size. The name is report.pdf each time, so the third case also
// shows that the type code decides and not the extension.
TEST_F(HostRoad, FileAttributesFireOnTypeAndSize) {
  struct Case {
    int fileClass, fileType;
    long long size;
    bool fired;
  } cases[] = {{1, 61, 4096, true}, {1, 61, 100, false}, {1, 13, 4096, false}};
  for (const Case& c : cases) {
    Names triggered;
    kvdlppe::KVDLPPEResult result;
    EXPECT_TRUE(
        varnex.scanFA(*engine, kAllTemplates, result, triggered, "report.pdf", c.fileClass, c.fileType, c.size));
    EXPECT_EQ(triggered.count("Big PDFs") == 1, c.fired) << c.fileType << " " << c.size;
  }
  // These questions take no engine. Their answers come from what the conversion in the set-up
  // recorded about each template name.
  EXPECT_EQ(varnex.hasFileAttributes(Names{"Big PDFs"}), 1);
  EXPECT_EQ(varnex.hasFileAttributes(Names{"Cards"}), 0);
  // One template with content is enough: Cards makes the answer 1 although Big PDFs looks at file
  // attributes only.
  EXPECT_EQ(varnex.hasContent(Names{"Cards", "Big PDFs"}), 1);
  EXPECT_EQ(varnex.entityNumber(), 36);
}

TEST_F(HostRoad, BadPoliciesAreRefusedAndTheOldOneStays) {
  const std::string missingEntity =
      "<SAPolicy><digitalAssets/><complianceTemplates><template name='t'><matchRule>"
      "<buildingBlock sourceType='ENTITY' "
      "sourceName='nowhere'/></matchRule></template></complianceTemplates></SAPolicy>";
  // In order: empty text, broken XML, a wrong root element, a policy without usable templates, and
  // a template that names an entity which the policy does not define.
  for (const char* bad :
       {"", "<SAPolicy", "<Other/>", "<SAPolicy><complianceTemplates/></SAPolicy>", missingEntity.c_str()}) {
    kvdlppd::KVDLPPDCollection collection;
    // The counter runs on through the whole program, so only its growth during this conversion
    // says anything.
    const int before = g_errorLines;
    EXPECT_EQ(varnex.convert(bad, collection), -1) << bad;
    EXPECT_GT(g_errorLines, before) << bad;
    EXPECT_EQ(varnex.updatePredefined(bad), -1) << bad;
  }
  // Errors reach the host with level 2, the unit's file and the signature.
  EXPECT_EQ(g_lastErrorFile, "VarnexConvertApi.cpp");
  // rfind with position 0 can match only at the start, so this is a "starts with" test. The line
  // comes from the last refused policy of the loop.
  EXPECT_EQ(g_lastErrorLine.rfind("Load DLP policy xml failed! #<int ", 0), 0u) << g_lastErrorLine;
  EXPECT_EQ(g_lastErrorLine.substr(g_lastErrorLine.size() - 3), ")>#") << g_lastErrorLine;
  // Null asks for the stored predefined policy. This must run before the first successful update,
  // and it also shows that the refused updates above stored nothing.
  EXPECT_EQ(varnex.engineFromPredefined(nullptr), nullptr);  // none yet
  ASSERT_EQ(varnex.updatePredefined(kPolicy), 0);
  // The refused policy has a single template, "t". That the engine built next still fires SSNs
  // shows that the earlier policy was kept.
  EXPECT_EQ(varnex.updatePredefined(missingEntity.c_str()), -1);
  Engine* predefined = varnex.engineFromPredefined(nullptr);
  ASSERT_NE(predefined, nullptr);
  Names triggered;
  char buffer[41] = {};
  const std::string text = "SSN 123-45-6789";
  EXPECT_EQ(
      varnex.scan2(*predefined, text.data(), static_cast<unsigned>(text.size()), kAllTemplates, triggered, buffer, 40),
      1);
  EXPECT_EQ(triggered, Names{"SSNs"});
  EXPECT_EQ(varnex.release(predefined), 1);
  // Releasing null counts as success, so a tear-down without an engine passes as well.
  EXPECT_EQ(varnex.release(nullptr), 1);
  // A collection the engine cannot parse gives no engine.
  kvdlppd::KVDLPPDCollection broken;
  // The unchecked conversion accepts the very policy that the checked one refused above. Emptying
  // the template table afterwards is what makes the collection unusable for an engine.
  ASSERT_EQ(varnex.convertUnchecked(missingEntity.c_str(), broken), 0);
  broken.qf_si_cond_template_cllctn.clear();
  EXPECT_EQ(varnex.engineFromCollection(broken), nullptr);
}

TEST_F(HostRoad, SerializedPolicyCarriesTheCollection) {
  std::string serialized;
  std::string enumText;
  FILE* file = fopen(VARNEX_DLP_DATA_DIR "/kvpeEnum.xml", "rb");
  ASSERT_NE(file, nullptr);
  char chunk[4096];
  size_t got = 0;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) enumText.append(chunk, got);
  fclose(file);
  // The arguments are the policy that supplies the assets, the text of the enum file (not its
  // path), and the policy to convert. Here one policy plays both parts.
  ASSERT_EQ(varnex.serialize(kPolicy, enumText.c_str(), kPolicy, serialized), 0);
  EXPECT_NE(serialized.find("TheDefaultInstanceName"), std::string::npos);
  EXPECT_NE(serialized.find("Project words"), std::string::npos);
  // A marker value: a failed conversion must leave the caller's string as it was.
  std::string untouched = "x";
  EXPECT_EQ(varnex.serialize(kPolicy, enumText.c_str(), nullptr, untouched), -1);
  EXPECT_EQ(untouched, "x");
}

// The exports the filtering library calls less often, each on its main path.
TEST_F(HostRoad, FileNamesMergeAndFullConversion) {
  EXPECT_STREQ(varnex.fileTypeName(61), "QF_FILE_TYPE_PDF");
  // A code without a name gives an empty string and not a null pointer, so callers can use the
  // result directly.
  EXPECT_STREQ(varnex.fileTypeName(-1), "");
  EXPECT_STREQ(varnex.fileClassName(0), "QF_FILE_CLASS_NOCLASS");
  EXPECT_STREQ(varnex.fileClassName(7), "");
  EXPECT_EQ(varnex.merge(), 1);
  kvdlppd::KVDLPPDCollection collection;
  ASSERT_EQ(varnex.convertFull(kPolicy, collection), 0);
  // A second engine that lives beside the shared one; releasing it must not disturb the tests that
  // follow.
  Engine* converted = varnex.engineFromCollection(collection);
  ASSERT_NE(converted, nullptr);
  Names triggered;
  char buffer[41] = {};
  const std::string text = "IBAN GB82 WEST 1234 5698 7654 32";
  EXPECT_EQ(
      varnex.scan2(*converted, text.data(), static_cast<unsigned>(text.size()), kAllTemplates, triggered, buffer, 40),
      1);
  EXPECT_EQ(triggered, Names{"IBANs"});
  EXPECT_EQ(varnex.release(converted), 1);
  EXPECT_EQ(varnex.hasFileAttributes(Names{"Big PDFs"}), 1);  // the conversion recorded the masks
  kvdlppd::KVDLPPDCollection none;
  EXPECT_EQ(varnex.convertFull("<SAPolicy", none), -1);
}

// The timer's answers are int 1 or 0 as the host reads them; no answer
// depends on time passing (the limit is far away).
TEST_F(HostRoad, TimerExportsAnswerOneOrZero) {
  // A timer is set up only for a positive limit and a granularity that is neither too small nor
  // too large: 1 and 30 are accepted, 0 and 31 refused. The refused limits are 0 and -5.
  struct Case {
    long limit;
    int granularity;
    int configured;
  } cases[] = {{0, 10, 0}, {1000, 0, 0}, {1000, 31, 0}, {-5, 10, 0}, {600000, 1, 1}, {600000, 30, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(varnex.timerInit(c.limit, c.granularity), c.configured) << c.limit << "/" << c.granularity;
    EXPECT_EQ(varnex.timerReset(), c.configured) << c.limit << "/" << c.granularity;
    // 0 is expected in both situations: no timer exists, or one exists and its limit is not
    // reached.
    EXPECT_EQ(varnex.timedOut(10), 0);
    // Cleared on each turn, so that a refused case cannot find the timer of the case before it.
    varnex.timerClear();
  }
  EXPECT_EQ(varnex.timerInit(0, 0), 0);  // no timer left for the other tests
  EXPECT_EQ(varnex.timerReset(), 0);
}

// A bad item in an otherwise good policy is skipped with an error line that
// reaches the host; the other rules are converted and scan.
TEST_F(HostRoad, SkippedItemsAreReportedAndTheRestConverts) {
  std::string policy(kPolicy);
  // Puts a rule section before the closing tag. The excluded endpoint of the Cards rule has a name
  // but no domain, which makes that one target unusable while the rule around it stays good.
  policy.insert(policy.rfind("</SAPolicy>"),
                "<companyPolicies>"
                "<policy name=\"Cards\" applyAnyTarget=\"true\"><condition>Cards</condition>"
                "<excludeTarget type=\"ENDPOINT\">laptop-without-domain</excludeTarget></policy>"
                "<policy name=\"SSNs\" applyAnyTarget=\"true\"><condition>SSNs</condition></policy>"
                "</companyPolicies>");
  // Lines from earlier tests would otherwise be counted, and the exact counts below would depend
  // on which tests ran before.
  g_errorTexts.clear();
  kvdlppd::KVDLPPDCollection collection;
  ASSERT_EQ(varnex.convert(policy.c_str(), collection), 0);
  EXPECT_EQ(errorLinesHolding("skipped an endpoint target of rule(Cards): it has no name or no domain "
                              "(name(laptop-without-domain) domain())"),
            1);
  // No other item was dropped: the line checked above is the only one that speaks of skipping.
  EXPECT_EQ(errorLinesHolding("skipped"), 1);
  Engine* withRules = varnex.engineFromCollection(collection);
  ASSERT_NE(withRules, nullptr);
  Names triggered;
  char buffer[41] = {};
  const std::string text = "Card 4111 1111 1111 1111, SSN 123-45-6789";
  EXPECT_EQ(varnex.scan2(*withRules, text.data(), static_cast<unsigned>(text.size()), Names{"Cards", "SSNs"},
                         triggered, buffer, 40),
            1);
  // Cards still fires, so losing its excluded target did not remove the rule.
  EXPECT_EQ(triggered, (Names{"Cards", "SSNs"}));
  EXPECT_EQ(varnex.release(withRules), 1);
}

// A policy that converts but has no rules (an empty rule section) is a valid
// policy: both collection factories give an engine, whose scans find that
// no rule applies. Only a collection that does not parse gives none.
TEST_F(HostRoad, PolicyWithoutRulesGivesAnEngine) {
  std::string policy(kPolicy);
  // An empty section differs from a missing one. kPolicy has no such section and its templates
  // fire; with an empty one the templates remain but no rule uses them.
  policy.insert(policy.rfind("</SAPolicy>"), "<companyPolicies/>");
  kvdlppd::KVDLPPDCollection collection;
  ASSERT_EQ(varnex.convert(policy.c_str(), collection), 0);
  EXPECT_TRUE(collection.qf_sp_policy_his_cllctn.empty());
  EXPECT_FALSE(collection.qf_si_cond_template_cllctn.empty());
  // Both engines are built before the first turn, so they exist side by side. The second factory
  // is given a collection here and does not fall back to the stored policy.
  for (Engine* empty : {varnex.engineFromCollection(collection), varnex.engineFromPredefined(&collection)}) {
    ASSERT_NE(empty, nullptr);
    Names triggered;
    char buffer[41] = {};
    const std::string text = "Card 4111 1111 1111 1111";
    // 0 means that no rule applied. A scan whose rules ran without a match gives 1, also with an
    // empty set.
    EXPECT_EQ(varnex.scan2(*empty, text.data(), static_cast<unsigned>(text.size()), kAllTemplates, triggered, buffer,
                           40),
              0);
    EXPECT_TRUE(triggered.empty());
    EXPECT_EQ(varnex.release(empty), 1);
  }
  kvdlppd::KVDLPPDCollection broken = collection;
  broken.qf_si_cond_template_cllctn.clear();
  EXPECT_EQ(varnex.engineFromPredefined(&broken), nullptr);
}

// Runs last (gtest keeps file order): a stop and a fresh start work, and
// leave no descriptor open.
TEST_F(HostRoad, StopAndRestartLeaveNothingBehind) {
  // The shared engine has to go before the library stops; the pointer is cleared so that the
  // tear-down does not release it twice if an assertion ends this test early.
  EXPECT_EQ(varnex.release(engine), 1);
  engine = nullptr;
  EXPECT_EQ(varnex.stop(), 1);
  const VarnexArgs args;
  ASSERT_EQ(varnex.start(VARNEX_DLP_DATA_DIR "/kvpeEnum.xml", "ignored", VARNEX_DLP_DATA_DIR "/american-name.txt",
                         VARNEX_DLP_DATA_DIR "/etyv", VARNEX_DLP_DATA_DIR "/qxe.conf", args),
            1);
  EXPECT_EQ(varnex.start(VARNEX_DLP_DATA_DIR "/kvpeEnum.xml", nullptr, VARNEX_DLP_DATA_DIR "/american-name.txt",
                         VARNEX_DLP_DATA_DIR "/etyv", VARNEX_DLP_DATA_DIR "/qxe.conf", args),
            0);  // already started
  // Converting right after the refused second start shows that the refusal left the running
  // library usable.
  kvdlppd::KVDLPPDCollection collection;
  ASSERT_EQ(varnex.convert(kPolicy, collection), 0);
  engine = varnex.engineFromCollection(collection);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(scan("Pay 4111 1111 1111 1111"), Names{"Cards"});
  EXPECT_EQ(varnex.release(engine), 1);
  engine = nullptr;
  EXPECT_EQ(varnex.stop(), 1);
  // Both counts carry the same surplus, so equality means that the load, two starts and two stops
  // left the number of descriptors unchanged.
  EXPECT_EQ(openDescriptors(), descriptorsBefore + 0) << "descriptors left open after stop";
  // Started once more because the tear-down expects a running library and an engine to release.
  ASSERT_EQ(varnex.start(VARNEX_DLP_DATA_DIR "/kvpeEnum.xml", nullptr, VARNEX_DLP_DATA_DIR "/american-name.txt",
                         VARNEX_DLP_DATA_DIR "/etyv", VARNEX_DLP_DATA_DIR "/qxe.conf", args),
            1);
  // The collection was converted before the stop. It belongs to the caller and serves the
  // restarted library without a new conversion.
  engine = varnex.engineFromCollection(collection);  // released by the suite's tear-down
  ASSERT_NE(engine, nullptr);
}

// The store variant with the generated policy store: the older id-based
// scan through the global engine. Runs after the collection variant stopped.
TEST(StoreRoad, IdScanThroughTheGeneratedStore) {
  Varnex varnex;
  varnex.load();
  varnex.setLog(&noDebug, &countingLog);
  const VarnexArgs args{{"KVDLPPE_ENTITY_MATCH_MODE", "normal"}};
  // The library may still be loaded from the other suite, so this also expects that no templates
  // are left over.
  EXPECT_EQ(varnex.templateNumber(), 0);
  // Before any start there is no serializer for the collection: a conversion
  // fails instead of yielding an empty text.
  std::string notConverted = "kept";
  EXPECT_EQ(varnex.serialize(kPolicy, "<SAPolicyEnum/>", kPolicy, notConverted), -1);
  EXPECT_EQ(notConverted, "kept");
  // Only the store path is wrong here. The successful start further down shows that a failed one
  // does not count as started.
  EXPECT_EQ(varnex.startWithStore(VARNEX_DLP_DATA_DIR "/kvpeEnum.xml", "/nonexistent/kvpe.pol",
                                  VARNEX_DLP_DATA_DIR "/american-name.txt", VARNEX_DLP_DATA_DIR "/etyv",
                                  VARNEX_DLP_DATA_DIR "/qxe.conf", args),
            0);
  // An enum file that does not parse fails the start and is not kept: the
  // next start with a good file parses afresh.
  char folder[] = "/tmp/varnex_store_road_XXXXXX";
  // mkdtemp replaces the six X in place, which is why the path is a writable array and not a
  // string constant.
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string badEnum = std::string(folder) + "/kvpeEnum.xml";
  FILE* bad = fopen(badEnum.c_str(), "wb");
  ASSERT_NE(bad, nullptr);
  // Well begun but never closed, so the parser meets the end of the text inside two open elements.
  fputs("<SAPolicyEnum><enums>", bad);
  fclose(bad);
  const std::string emptyEnum = std::string(folder) + "/empty.xml";
  // Opening for writing and closing at once leaves a file of zero bytes, the second kind of
  // unusable enum file.
  fclose(fopen(emptyEnum.c_str(), "wb"));
  for (const std::string& enumPath : {badEnum, emptyEnum}) {
    EXPECT_EQ(varnex.startWithStore(enumPath.c_str(), VARNEX_KVPE_POL, VARNEX_DLP_DATA_DIR "/american-name.txt",
                                    VARNEX_DLP_DATA_DIR "/etyv", VARNEX_DLP_DATA_DIR "/qxe.conf", args),
              0)
        << enumPath;
  }
  // Both files go first, since rmdir removes only an empty directory.
  unlink(badEnum.c_str());
  unlink(emptyEnum.c_str());
  rmdir(folder);
  ASSERT_EQ(varnex.startWithStore(VARNEX_DLP_DATA_DIR "/kvpeEnum.xml", VARNEX_KVPE_POL,
                                  VARNEX_DLP_DATA_DIR "/american-name.txt", VARNEX_DLP_DATA_DIR "/etyv",
                                  VARNEX_DLP_DATA_DIR "/qxe.conf", args),
            1);
  EXPECT_EQ(varnex.startWithStore(VARNEX_DLP_DATA_DIR "/kvpeEnum.xml", VARNEX_KVPE_POL,
                                  VARNEX_DLP_DATA_DIR "/american-name.txt", VARNEX_DLP_DATA_DIR "/etyv",
                                  VARNEX_DLP_DATA_DIR "/qxe.conf", args),
            0);  // already started
  EXPECT_EQ(varnex.templateNumber(), 5);
  // Templates 0 (PII) and 1 (PCI-DSS); entity 3 (card) and 1 (SSN); keyword list 10 (C/C++ source).
  long long templates[] = {0, 1};
  // The ids are deliberately not in rising order: results come back by position in the request, so
  // entityResults[0] belongs to id 3.
  long long entities[] = {3, 1, 39};
  long long entityThresholds[] = {0, 0, 0};
  long long lists[] = {10};
  long long listThresholds[] = {0};
  // Each array needs as many elements as the matching count in the request: 2 templates, 3
  // entities and 1 list.
  long long templateResults[2], entityResults[3], listResults[1];
  DLPScanParamInfo info{templates, 2, entities, entityThresholds, 3, lists, listThresholds, 1};
  DLPScanParamResult result{templateResults, entityResults, listResults};
  const std::string text = "Card 4111 1111 1111 1111 and 5500 0000 0000 0004, SSN 123-45-6789.";
  ASSERT_EQ(varnex.scanByIds(text.data(), static_cast<unsigned>(text.size()), &info, &result), 1);
  // The text has two card numbers and one SSN, and the results hold these counts, not mere flags.
  EXPECT_EQ(entityResults[0], 2);
  EXPECT_EQ(entityResults[1], 1);
  EXPECT_EQ(entityResults[2], -1);  // id 39 names no entity
  EXPECT_EQ(listResults[0], -1);    // no source code in the text
  EXPECT_EQ(templateResults[1], 1) << "PCI-DSS fires on the card numbers";
  // A missing threshold array is refused, not read.
  DLPScanParamInfo broken{templates, 2, entities, nullptr, 3, lists, listThresholds, 1};
  EXPECT_EQ(varnex.scanByIds(text.data(), static_cast<unsigned>(text.size()), &broken, &result), 0);
  // An engine over a serialized policy that does not parse is refused.
  EXPECT_EQ(varnex.engineFromSerialized("not a policy", false), nullptr);
  // The filtering library's road: the default policy's assets serve a policy
  // that names built-in assets by display name.
  std::string defaults;
  ASSERT_EQ(varnex.exportDefault(defaults), 1);
  // compare gives 0 for equality: the exported text starts with the three bytes of the UTF-8
  // byte-order mark.
  EXPECT_EQ(defaults.compare(0, 3, "\xEF\xBB\xBF"), 0);
  EXPECT_NE(defaults.find("<entity name=\"00000000-0000-0000-0001-000000000003\" validator=\"CREDIT_CARD\""),
            std::string::npos);
  EXPECT_NE(defaults.find("<template name=\"Lumbrin Internal All Patterns\">"), std::string::npos);
  // The defaults have an empty rule section, yet the engine built below fires. The rules therefore
  // follow from the converted policy, and the defaults contribute the assets.
  EXPECT_NE(defaults.find("<companyPolicies/>"), std::string::npos);
  std::string enumText;
  FILE* file = fopen(VARNEX_DLP_DATA_DIR "/kvpeEnum.xml", "rb");
  ASSERT_NE(file, nullptr);
  char chunk[4096];
  size_t got = 0;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) enumText.append(chunk, got);
  fclose(file);
  // Has no assets of its own. "Credit Card Number" must be translated to the identifier under
  // which the defaults define that entity. An array and not a pointer, because sizeof is used on
  // it below.
  const char byDisplayName[] =
      "<SAPolicy><complianceTemplates><template name='Card numbers'><matchRule>"
      "<buildingBlock sourceType='ENTITY' sourceName='Credit Card Number' entityHits='1'/>"
      "</matchRule></template></complianceTemplates></SAPolicy>";
  std::string serialized;
  ASSERT_EQ(varnex.serialize(defaults.c_str(), enumText.c_str(), byDisplayName, serialized), 0);
  Engine* perPolicy = varnex.engineFromSerialized(serialized, false);
  ASSERT_NE(perPolicy, nullptr);
  Names triggered;
  char snippet[21] = {};
  ASSERT_EQ(varnex.scan2(*perPolicy, text.data(), static_cast<unsigned>(text.size()), Names{"Card numbers"}, triggered,
                         snippet, 20),
            1);
  EXPECT_EQ(triggered, Names{"Card numbers"});
  // 19 characters of card number and the space after it fill the 20 that were asked for; the 21st
  // byte is the terminator.
  EXPECT_STREQ(snippet, "4111 1111 1111 1111 ");
  EXPECT_EQ(varnex.release(perPolicy), 1);
  // A serialized policy without rules also gives an engine, like the
  // collection factories; its scans find no rule.
  const std::string withoutRules = std::string(byDisplayName).insert(sizeof byDisplayName - 12, "<companyPolicies/>");
  std::string serializedWithoutRules;
  ASSERT_EQ(varnex.serialize(defaults.c_str(), enumText.c_str(), withoutRules.c_str(), serializedWithoutRules), 0);
  Engine* ruleless = varnex.engineFromSerialized(serializedWithoutRules, false);
  ASSERT_NE(ruleless, nullptr);
  // Emptied by hand, so the check below does not depend on whether a scan clears the caller's set.
  triggered.clear();
  EXPECT_EQ(varnex.scan2(*ruleless, text.data(), static_cast<unsigned>(text.size()), Names{"Card numbers"}, triggered,
                         snippet, 20),
            0);
  EXPECT_TRUE(triggered.empty());
  EXPECT_EQ(varnex.release(ruleless), 1);
  EXPECT_EQ(varnex.stopWithStore(), 1);
  EXPECT_EQ(varnex.templateNumber(), 0);
  EXPECT_EQ(varnex.stopWithStore(), 1);
  std::string none = "kept";
  // The export works only between start and stop; once stopped it fails and leaves the caller's
  // string alone.
  EXPECT_EQ(varnex.exportDefault(none), 0);
  EXPECT_EQ(none, "kept");
}

}  // namespace
