// Helpers of the searcher tests: a capture of the engine's module logger and
// builders of keywords and entities.
#ifndef KVDLPPE_SEARCHER_TEST_SUPPORT_H
#define KVDLPPE_SEARCHER_TEST_SUPPORT_H

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "kvdlppe/KVDLPPESearchTypes.h"
#include "../../foundation/runtime/tests/module_log_capture.h"

// The engine's module logger, captured (shared with the policy engine tests).
using EngineLogCapture = qfbasictest::ModuleLogCapture;

inline kvdlppe::_KVDLPPEKeyword makeKeyword(long long id, const std::string& text, long long weight = 1,
                                            bool caseSensitive = false) {
  kvdlppe::_KVDLPPEKeyword keyword;
  keyword.keywordId = id;
  keyword.keyword = text;
  keyword.weight = weight;
  keyword.caseSensitive = caseSensitive;
  return keyword;
}

inline kvdlppe::_KVDLPPEEntity makeEntity(long long id, const std::string& pattern, uint32_t validator = 0) {
  kvdlppe::_KVDLPPEEntity entity;
  entity.entityId = id;
  entity.entityName = "entity" + std::to_string(id);
  entity.entityPattern = pattern;
  entity.validatorId = validator;
  return entity;
}

#endif  // KVDLPPE_SEARCHER_TEST_SUPPORT_H
