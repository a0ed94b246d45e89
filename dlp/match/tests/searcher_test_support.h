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
#include "qfbasic/module_named_logger.h"

class EngineLogCapture {
 public:
  EngineLogCapture() {
    clear();
    qfbasic::setModuleNamedLogFuncSet(&debugOn, &sink, &sink, &sink, &sink, &sink);
  }
  ~EngineLogCapture() { qfbasic::setModuleNamedLogFuncSet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }
  static void clear() {
    std::lock_guard<std::mutex> guard(mutex());
    lines().clear();
  }
  static int count(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex());
    int n = 0;
    for (const std::string& line : lines())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }

 private:
  static std::vector<std::string>& lines() {
    static std::vector<std::string> captured;
    return captured;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static int debugOn(const char*) { return 0; }
  static int sink(const char*, int, const char* format, va_list args) {
    char buffer[4096];
    vsnprintf(buffer, sizeof buffer, format, args);
    std::lock_guard<std::mutex> guard(mutex());
    lines().push_back(buffer);
    return 0;
  }
};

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
