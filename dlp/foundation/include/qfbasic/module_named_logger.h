// module_named_logger.h - the DLP engine's main log channel.
//
// One process-wide logger holds a host predicate (is debug logging on for a
// module?) and five host sinks. The module is derived from the caller's source
// path (its last directory, skipping "inc", "include", "src", "source"). The
// logger adds nothing to a message: shape and location are the caller's, see
// the QFLOG_* macros below. Also holds the parser of compiler function
// signatures used to print qualified function names in reports.
#ifndef QFBASIC_MODULE_NAMED_LOGGER_H
#define QFBASIC_MODULE_NAMED_LOGGER_H

#include <cstdarg>
#include <string>
#include <vector>

#include "qfbasic/syslog_shim.h"

namespace qfbasic {

typedef int (*QFLogPredicateFunc)(const char* module);
typedef int (*QFLogSinkFunc)(const char* file, int line, const char* format, va_list args);

class QFModuleNamedLogger {
 public:
  typedef const char* (*RetrieveModuleNameFunc)(const char* file);
  typedef void (*DisposeFunc)();

  QFModuleNamedLogger(RetrieveModuleNameFunc retrieve, DisposeFunc dispose);
  ~QFModuleNamedLogger();
  QFModuleNamedLogger(const QFModuleNamedLogger&) = delete;
  QFModuleNamedLogger& operator=(const QFModuleNamedLogger&) = delete;

  // The one logger, created on first call and never destroyed.
  static QFModuleNamedLogger* instance();

  // Stores the host functions; a null pointer switches that kind off. The
  // host installs them once, before its threads log.
  void setLogFuncSet(QFLogPredicateFunc isDebugEffective, QFLogSinkFunc debug, QFLogSinkFunc info, QFLogSinkFunc warn,
                     QFLogSinkFunc err, QFLogSinkFunc fatal);

  // False without predicate; else the predicate's answer for file's module.
  bool isDebugLogEffective(const char* file);
  // Whether an info sink is installed: a caller may skip working out the
  // values of an info line that nothing would write.
  bool isInfoLogEffective() const { return logInfoFunc != nullptr; }

  void logDebug(const char* file, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));
  void logInfo(const char* file, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));
  void logWarn(const char* file, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));
  void logErr(const char* file, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));
  void logFatal(const char* file, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));

  // Module name of a source path; never null. The text stays valid until
  // disposeRetrieveModuleNameFuncResource empties the cache.
  static const char* retrieveModuleName(const char* file);
  static void disposeRetrieveModuleNameFuncResource();

 private:
  RetrieveModuleNameFunc retrieveModuleNameFunc;
  DisposeFunc disposeFunc;
  QFLogPredicateFunc isDebugLogEffectiveFunc;
  QFLogSinkFunc logDebugFunc;
  QFLogSinkFunc logInfoFunc;
  QFLogSinkFunc logWarnFunc;
  QFLogSinkFunc logErrFunc;
  QFLogSinkFunc logFatalFunc;
};

// instance()->setLogFuncSet(...)
void setModuleNamedLogFuncSet(QFLogPredicateFunc isDebugEffective, QFLogSinkFunc debug, QFLogSinkFunc info,
                              QFLogSinkFunc warn, QFLogSinkFunc err, QFLogSinkFunc fatal);

struct _GCPP_PTETTY_FUNCTION_FIELDS {
  std::string returnType;
  std::vector<std::string> funcNameFields;  // outermost first
  std::vector<std::string> paramTypes;
};

// Cuts a compiler-supplied signature ("bool qfbasic::QFMutex::lock(long int)")
// into return type, name fields and parameter types.
class GcppPrettyFunctionParser {
 public:
  static bool parse(const std::string& signature, _GCPP_PTETTY_FUNCTION_FIELDS& out);
  static int parseReturnTypeAndFuncName(const std::string& signature, std::string& returnType, std::string& funcName);
  static void parseFuncName(const std::string& funcName, std::vector<std::string>& fields);
  static void normalizeFieldName(std::string& field);
  static void parseParamTypes(const std::string& signature, int openParen, std::vector<std::string>& types);
  static std::vector<std::string> parseFuncNameFields(const std::string& signature);
  static std::string parseFuncNameFieldsToStr(const std::string& signature);
  static std::string combineFuncNameFieldsToStr(const std::vector<std::string>& fields);
};

}  // namespace qfbasic

// Engine log lines in the shape "<signature>> text @<file>(<line>)". Debug
// lines are formatted only when the host switched debug on for the module.
#define QFLOG_DEBUG(fmt, ...)                                                                            \
  do {                                                                                                   \
    ::qfbasic::QFModuleNamedLogger* qfLogger_ = ::qfbasic::QFModuleNamedLogger::instance();              \
    if (qfLogger_->isDebugLogEffective(__FILE__))                                                        \
      qfLogger_->logDebug(__FILE__, __LINE__, "%s> " fmt " @%s(%d)", __PRETTY_FUNCTION__, ##__VA_ARGS__, \
                          ::qfbasic::filename(__FILE__), __LINE__);                                      \
  } while (0)
#define QFLOG_AT_(method, fmt, ...)                                                                                  \
  ::qfbasic::QFModuleNamedLogger::instance()->method(__FILE__, __LINE__, "%s> " fmt " @%s(%d)", __PRETTY_FUNCTION__, \
                                                     ##__VA_ARGS__, ::qfbasic::filename(__FILE__), __LINE__)
#define QFLOG_INFO(fmt, ...) QFLOG_AT_(logInfo, fmt, ##__VA_ARGS__)
#define QFLOG_WARN(fmt, ...) QFLOG_AT_(logWarn, fmt, ##__VA_ARGS__)
#define QFLOG_ERR(fmt, ...) QFLOG_AT_(logErr, fmt, ##__VA_ARGS__)
#define QFLOG_FATAL(fmt, ...) QFLOG_AT_(logFatal, fmt, ##__VA_ARGS__)

#endif  // QFBASIC_MODULE_NAMED_LOGGER_H
