// Tests of the syslog shim, the text helpers, the module-named logger, the
// signature parser and the host log set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qfbasic/module_named_logger.h"
#include "qfbasic/syslog_shim.h"
#include "runtime_test_support.h"
#include "varnexapi/varnex_log.h"

namespace {

// The return value tells the two states apart: 0 with no function installed, otherwise what the
// installed function returned, here the 1 of SyslogCapture::record().
TEST(DlpRuntimeSyslogShim, DropsReportsUntilAFunctionIsInstalled) {
  SetSyslogFunction(nullptr);
  EXPECT_EQ(0, syslog(3, "(ERR) %s", "dropped"));
  {
    SyslogCapture capture;
    EXPECT_EQ(1, syslog(4, "(WARN) %s> x @%s(%d)", "f", "a.cpp", 7));
    ASSERT_EQ(1u, capture.size());
    EXPECT_EQ(4, capture.all()[0].first);
    EXPECT_EQ("(WARN) f> x @a.cpp(7)", capture.all()[0].second);
  }
  // The capture's destructor has put null back, so this report is dropped like the first.
  EXPECT_EQ(0, syslog(3, "again"));
  EXPECT_EQ(1, openlog("x", 0, 0));
  EXPECT_EQ(1, closelog());
  EXPECT_EQ(1, setlogmask(0));
  EXPECT_STREQ("", syslog_loghost());
}

TEST(DlpRuntimeSyslogShim, FilenameCases) {
  // The text after the last slash is returned, except that a lone leading slash does not count:
  // "/abc" stays whole, while in "//x" the last slash is at index 1 and "x" is left.
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {{"a/b/c.cpp", "c.cpp"}, {"c.cpp", "c.cpp"}, {"", ""}, {"/abc", "/abc"}, {"a/", ""}, {"//x", "x"}};
  for (const Case& c : cases) EXPECT_STREQ(c.expected, qfbasic::filename(c.path)) << c.path;
  // Null comes back as null, not as "", so a caller has to test the result before appending it.
  EXPECT_EQ(nullptr, qfbasic::filename(nullptr));
}

TEST(DlpRuntimeSyslogShim, QfvprintfLimitsAndWarnings) {
  EXPECT_EQ("(WARN) qfbasic::qfvprintf> format is null", qfbasic::qfvprintf(nullptr));
  EXPECT_EQ("n=5 s=x", qfbasic::qfvprintf("n=%d s=%s", 5, "x"));
  // 4095 characters is the longest result let through; one more and the text is replaced by a
  // warning.
  std::string exact(4095, 'a');
  EXPECT_EQ(exact, qfbasic::qfvprintf("%s", exact.c_str()));
  std::string tooLong(4096, 'a');
  std::string warned = qfbasic::qfvprintf("%s", tooLong.c_str());
  // Position 0 means the result starts with this text; the file and line after the @ are left
  // unchecked.
  EXPECT_EQ(0u, warned.find(
                    "(WARN) std::string qfbasic::qfvprintf(const char*, ...)> parameter for qfvprintf is too long @"));
}

std::vector<std::string> g_askedModules;
// A plain function pointer cannot carry state, so the names asked for go to a global that the test
// clears first.
int recordPredicate(const char* module) {
  g_askedModules.push_back(module);
  return std::strcmp(module, "a") == 0;
}

TEST(DlpRuntimeLogger, ModuleNameOfSourcePaths) {
  // The module is the directory that holds the file, or the one above it when that directory is
  // "src" or "include". The case of those two names and blanks around a part are ignored; with no
  // directory left, as in "src/y.cpp", the module is "".
  struct Case {
    const char* file;
    const char* module;
  } cases[] = {
      {"zed/ivarir/src/policy.cpp", "ivarir"},
      {"foundation/INCLUDE/a.h", "foundation"},
      {"x/y.cpp", "x"},
      {"src/y.cpp", ""},
      {"y.cpp", ""},
      {"a/b/", "b"},
      {"a/ src /b.cpp", "a"},
      {" m /b.cpp", "m"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(c.module, qfbasic::QFModuleNamedLogger::retrieveModuleName(c.file)) << c.file;
  EXPECT_STREQ("", qfbasic::QFModuleNamedLogger::retrieveModuleName(nullptr));
  const char* first = qfbasic::QFModuleNamedLogger::retrieveModuleName("p/q/r.cpp");
  // Two const char* are compared by address here, so this asks for the very same pointer on a
  // second call, not just equal text.
  EXPECT_EQ(first, qfbasic::QFModuleNamedLogger::retrieveModuleName("p/q/r.cpp"));
}

TEST(DlpRuntimeLogger, DebugPredicateIsAskedWithTheModule) {
  qfbasic::QFModuleNamedLogger* logger = qfbasic::QFModuleNamedLogger::instance();
  ASSERT_EQ(logger, qfbasic::QFModuleNamedLogger::instance());
  qfbasic::setModuleNamedLogFuncSet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(logger->isDebugLogEffective("a/src/b.cpp"));
  logger->logErr("f.cpp", 1, "nothing installed: %d", 1);  // must not crash

  g_askedModules.clear();
  qfbasic::setModuleNamedLogFuncSet(&recordPredicate, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(logger->isDebugLogEffective("engine.cpp"));
  EXPECT_TRUE(logger->isDebugLogEffective("a/src/b.cpp"));
  EXPECT_FALSE(logger->isDebugLogEffective("SRC/b.cpp"));
  // The predicate is asked even when the module is empty: "engine.cpp" and "SRC/b.cpp" both reach
  // it as "".
  EXPECT_EQ((std::vector<std::string>{"", "a", ""}), g_askedModules);
  qfbasic::setModuleNamedLogFuncSet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(DlpRuntimeLogger, InfoIsEffectiveWithItsSinkOnly) {
  qfbasic::QFModuleNamedLogger* logger = qfbasic::QFModuleNamedLogger::instance();
  auto sink = [](const char*, int, const char*, va_list) { return 0; };
  // All sinks but the info one, the third argument, are installed, which shows that no other sink
  // switches info on.
  qfbasic::setModuleNamedLogFuncSet(nullptr, sink, nullptr, sink, sink, sink);
  EXPECT_FALSE(logger->isInfoLogEffective());
  qfbasic::setModuleNamedLogFuncSet(nullptr, nullptr, sink, nullptr, nullptr, nullptr);
  EXPECT_TRUE(logger->isInfoLogEffective());
  qfbasic::setModuleNamedLogFuncSet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(logger->isInfoLogEffective());
}

TEST(DlpRuntimeSignatureParser, QualifiedNames) {
  using P = qfbasic::GcppPrettyFunctionParser;
  // The return type, the parameter list, template arguments and the "[with ...]" tail are all cut.
  // A constructor has no return type to cut, and a name without parentheses is kept whole.
  struct Case {
    const char* signature;
    const char* qualified;
  } cases[] = {
      {"static void qfbasic::QFThread::stopByStopper(pthread_t, time_t, bool)", "qfbasic::QFThread::stopByStopper"},
      {"qfbasic::QFMutex::QFMutex(bool)", "qfbasic::QFMutex::QFMutex"},
      {"void qfbasic::X<T>::f() [with T = int]", "qfbasic::X::f"},
      {"std::basic_string<char, std::char_traits<char> > ns::g(int)", "ns::g"},
      {"bool qfbasic::QFMutex::lock(long int)", "qfbasic::QFMutex::lock"},
      {"main", "main"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.qualified, P::parseFuncNameFieldsToStr(c.signature)) << c.signature;

  qfbasic::_GCPP_PTETTY_FUNCTION_FIELDS fields;
  EXPECT_FALSE(P::parse("", fields));
  ASSERT_TRUE(P::parse("static void qfbasic::QFThread::stopByStopper(pthread_t, time_t, bool)", fields));
  EXPECT_EQ("static void", fields.returnType);
  EXPECT_EQ((std::vector<std::string>{"pthread_t", "time_t", "bool"}), fields.paramTypes);

  std::string field = "  basic_string<char, std::char_traits<char> >  ";
  P::normalizeFieldName(field);
  EXPECT_EQ("basic_string", field);
  // With no closing bracket to match, nothing is cut and the blanks alone are trimmed.
  std::string unbalanced = " a<b ";
  P::normalizeFieldName(unbalanced);
  EXPECT_EQ("a<b", unbalanced);
}

struct HostLine {
  int level;
  std::string file;
  int line;
  std::string text;
};
std::vector<HostLine> g_hostLines;
// The odd result 42 lets the test see that the host's return value travels back through syslog().
int hostLog(int level, const char* file, int line, const char* format, va_list args) {
  char buffer[1024];
  vsnprintf(buffer, sizeof buffer, format, args);
  g_hostLines.push_back({level, file, line, buffer});
  return 42;
}
int debugEverywhere(const char*) { return 1; }

TEST(DlpRuntimeHostLog, SetVarnexLogFuncRoutesBothChannels) {
  g_hostLines.clear();
  setVarnexLogFunc(&debugEverywhere, &hostLog);
  QFLOG_DEBUG("debug %d", 1);
  QFLOG_INFO("info");
  QFLOG_WARN("warn");
  QFLOG_ERR("err %s", "x");
  QFLOG_FATAL("fatal");
  EXPECT_EQ(42, syslog(3, "(ERR) %s> shim @%s(%d)", "f", "g.cpp", 9));
  ASSERT_EQ(6u, g_hostLines.size());
  // Five logger lines and one shim report: debug, info and warn arrive as 1, err and fatal as 2,
  // and the shim report as 3.
  const int levels[] = {1, 1, 1, 2, 2, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(levels[i], g_hostLines[i].level) << i;
  EXPECT_NE(std::string::npos, g_hostLines[3].text.find("> err x @dlp_runtime_log_test.cpp("));
  EXPECT_NE(std::string::npos, g_hostLines[0].file.find("dlp_runtime_log_test.cpp"));
  EXPECT_EQ("dlp_sys_log", g_hostLines[5].file);
  EXPECT_EQ(0, g_hostLines[5].line);
  EXPECT_EQ("(ERR) f> shim @g.cpp(9)", g_hostLines[5].text);

  // A null host function never leaves the sinks calling through null.
  setVarnexLogFunc(nullptr, nullptr);
  QFLOG_ERR("after null");
  EXPECT_EQ(0, syslog(3, "after null"));
  EXPECT_EQ(6u, g_hostLines.size());
  // Both channels are process-wide, so they are emptied here for the tests that follow.
  SetSyslogFunction(nullptr);
  qfbasic::setModuleNamedLogFuncSet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
