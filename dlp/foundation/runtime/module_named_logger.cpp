// module_named_logger.cpp - the process-wide logger and its module-name cache.
//
// The module of a source path is its last directory, or the one above it when
// the last is a generic folder ("inc", "include", "src", "source"). Names are
// cached per exact path so that the pointer handed out stays valid and the
// host predicate can be asked cheaply on every debug line.
#include "qfbasic/module_named_logger.h"

#include <strings.h>

#include <cctype>
#include <map>

#include "qfbasic/mutex.h"

namespace qfbasic {

namespace {

const char* const SUBDIR_NAMES[] = {"inc", "include", "src", "source"};
const char EMPTY_CSTR[] = "";

QFModuleNamedLogger* pQFModuleNamedLogger = nullptr;

// Created on first use and never destroyed: logging may happen from static
// destructors of other files at unload.
QFMutex& mutexForQFMLogger() {
  static QFMutex* mutex = new QFMutex(true);
  return *mutex;
}
std::map<std::string, std::string>& mnamesForQFMLogger() {
  static std::map<std::string, std::string>* names = new std::map<std::string, std::string>();
  return *names;
}
// Make both exist while the library loads, before any thread can race on them.
const bool kLoggerStaticsReady = (mutexForQFMLogger(), mnamesForQFMLogger(), true);

std::string trimmed(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// Splits at every '/', keeping empty fields, each trimmed of whitespace.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) {
      fields.push_back(trimmed(path.substr(start)));
      return fields;
    }
    fields.push_back(trimmed(path.substr(start, slash - start)));
    start = slash + 1;
  }
}

bool isGenericSubdir(const std::string& field) {
  for (const char* name : SUBDIR_NAMES)
    if (strcasecmp(field.c_str(), name) == 0) return true;
  return false;
}

int invokeSink(QFLogSinkFunc sink, const char* file, int line, const char* format, va_list args) {
  return sink ? sink(file, line, format, args) : 0;
}

}  // namespace

QFModuleNamedLogger::QFModuleNamedLogger(RetrieveModuleNameFunc retrieve, DisposeFunc dispose)
    : retrieveModuleNameFunc(retrieve),
      disposeFunc(dispose),
      isDebugLogEffectiveFunc(nullptr),
      logDebugFunc(nullptr),
      logInfoFunc(nullptr),
      logWarnFunc(nullptr),
      logErrFunc(nullptr),
      logFatalFunc(nullptr) {}

QFModuleNamedLogger::~QFModuleNamedLogger() {
  if (disposeFunc) disposeFunc();
}

QFModuleNamedLogger* QFModuleNamedLogger::instance() {
  QFModuleNamedLogger* logger = __atomic_load_n(&pQFModuleNamedLogger, __ATOMIC_ACQUIRE);
  if (logger) return logger;
  QFAutoLockedMutex guard(mutexForQFMLogger());
  if (!pQFModuleNamedLogger) {
    logger = new QFModuleNamedLogger(&QFModuleNamedLogger::retrieveModuleName,
                                     &QFModuleNamedLogger::disposeRetrieveModuleNameFuncResource);
    __atomic_store_n(&pQFModuleNamedLogger, logger, __ATOMIC_RELEASE);
  }
  return pQFModuleNamedLogger;
}

void QFModuleNamedLogger::setLogFuncSet(QFLogPredicateFunc isDebugEffective, QFLogSinkFunc debug, QFLogSinkFunc info,
                                        QFLogSinkFunc warn, QFLogSinkFunc err, QFLogSinkFunc fatal) {
  isDebugLogEffectiveFunc = isDebugEffective;
  logDebugFunc = debug;
  logInfoFunc = info;
  logWarnFunc = warn;
  logErrFunc = err;
  logFatalFunc = fatal;
}

void setModuleNamedLogFuncSet(QFLogPredicateFunc isDebugEffective, QFLogSinkFunc debug, QFLogSinkFunc info,
                              QFLogSinkFunc warn, QFLogSinkFunc err, QFLogSinkFunc fatal) {
  QFModuleNamedLogger::instance()->setLogFuncSet(isDebugEffective, debug, info, warn, err, fatal);
}

bool QFModuleNamedLogger::isDebugLogEffective(const char* file) {
  QFLogPredicateFunc predicate = isDebugLogEffectiveFunc;
  if (!predicate) return false;
  const char* module = retrieveModuleNameFunc ? retrieveModuleNameFunc(file) : EMPTY_CSTR;
  return predicate(module ? module : EMPTY_CSTR) != 0;
}

#define QF_FORWARD_TO_SINK(sinkMember)              \
  va_list args;                                     \
  va_start(args, format);                           \
  invokeSink(sinkMember, file, line, format, args); \
  va_end(args)

void QFModuleNamedLogger::logDebug(const char* file, int line, const char* format, ...) {
  QF_FORWARD_TO_SINK(logDebugFunc);
}
void QFModuleNamedLogger::logInfo(const char* file, int line, const char* format, ...) {
  QF_FORWARD_TO_SINK(logInfoFunc);
}
void QFModuleNamedLogger::logWarn(const char* file, int line, const char* format, ...) {
  QF_FORWARD_TO_SINK(logWarnFunc);
}
void QFModuleNamedLogger::logErr(const char* file, int line, const char* format, ...) {
  QF_FORWARD_TO_SINK(logErrFunc);
}
void QFModuleNamedLogger::logFatal(const char* file, int line, const char* format, ...) {
  QF_FORWARD_TO_SINK(logFatalFunc);
}
#undef QF_FORWARD_TO_SINK

const char* QFModuleNamedLogger::retrieveModuleName(const char* file) {
  if (!file || !*file) return EMPTY_CSTR;
  QFAutoLockedMutex guard(mutexForQFMLogger());
  std::map<std::string, std::string>& cache = mnamesForQFMLogger();
  auto cached = cache.find(file);
  if (cached != cache.end()) return cached->second.c_str();
  std::vector<std::string> fields = splitPath(file);
  if (fields.size() < 2) return EMPTY_CSTR;
  fields.pop_back();  // the file itself
  if (isGenericSubdir(fields.back())) {
    fields.pop_back();
    if (fields.empty()) return EMPTY_CSTR;
  }
  return cache.insert(std::make_pair(std::string(file), fields.back())).first->second.c_str();
}

void QFModuleNamedLogger::disposeRetrieveModuleNameFuncResource() {
  QFAutoLockedMutex guard(mutexForQFMLogger());
  mnamesForQFMLogger().clear();
}

}  // namespace qfbasic
