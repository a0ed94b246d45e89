// The process-wide start of the matching core for the engine tests and a
// sample policy exercising every kind of building block.
#ifndef KVDLPPE_ENGINE_FIXTURE_H
#define KVDLPPE_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "kvdlppe/KVDLPPEConstants.h"
#include "kvdlppe/KVDLPPolicyEngine.h"

namespace enginetest {

// init once per test program, deinit at its end.
class CoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::map<std::string, std::string> args;
    args[kvdlppe::KVDLPPE_EV_AMERICA_NAME_FILEPATH_ARG_NAME] = QXE_DATA_DIR "/american-name.txt";
    args[kvdlppe::KVDLPPE_EV_DEF_FILEPATH_ARG_NAME] = QXE_DATA_DIR "/etyv";
    args[kvdlppe::KVDLPPE_SIG_SEARCHER_CFG_FILEPATH_ARG_NAME] = QXE_DATA_DIR "/qxe.conf";
    args[kvdlppe::KVDLPPE_ENTITY_MATCH_MODE] = "normal";
    ASSERT_TRUE(kvdlppe::KVDLPPolicyEngine::init(args));
  }
  void TearDown() override { EXPECT_TRUE(kvdlppe::KVDLPPolicyEngine::deinit()); }
};

// Rules: 1 SSN entity, 2 keyword list "Any", 3 two keywords within 20
// bytes, 4 attachment names, 5 the internal entity-match rule.
inline PolicyBuilder samplePolicy() {
  PolicyBuilder p;
  p.entity(10, "US SSN", "\\D(\\d{3}-\\d{2}-\\d{4})\\D")
      .entity(11, "Employee Id", "\\W(E\\d{6})\\W")
      .keywordList(20, "Secret words", {"confidential", "project x"})
      .keywordList(21, "Pair words", {"alpha", "omega"}, KW_DISTANCE, 20)
      .fileAttr(40, "Office files", " *.doc ; ;*.xls ")
      .templ(100, "Patterns", {{101, "SSN block", 0, {{0, ENTITY, 10, 1}}}})
      .templ(200, "Keywords", {{201, "Words block", 0, {{0, KEYWORDS, 20}}}})
      .templ(300, "Pairs", {{301, "Pair block", 0, {{0, KEYWORDS, 21}}}})
      .templ(400, "Attachments", {{401, "Name block", 0, {{0, FILE_ATTR, 40}}}})
      .templ(500, "Entities", {{501, "Any entity", 0, {{0, ENTITY, 10, 3}, {2, ENTITY, 11, 5}}}})
      .rule(4, "Attachment rule", 1, {400})
      .rule(1, "Lumbrin Internal All Patterns", 9, {100})
      .rule(2, "Lumbrin Internal All Keywords", 8, {200})
      .rule(3, "Distance rule", 7, {300})
      .rule(5, "Entity Match Rule", 6, {500});
  return p;
}

inline kvdlppe::_KVDLPPEEnvironment envFor(std::initializer_list<const char*> rules) {
  kvdlppe::_KVDLPPEEnvironment env;
  for (const char* r : rules) env.ruleNames.insert(r);
  return env;
}

}  // namespace enginetest

#endif  // KVDLPPE_ENGINE_FIXTURE_H
