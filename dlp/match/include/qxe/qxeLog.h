// qxeLog.h - message channel of the DLP matching core.
//
// The core never formats a line itself: it hands a format and its arguments
// to the host sink of a level (1 debug .. 5 fatal). The sink tables are
// filled once by the library's log set-up before any scan thread logs, and
// only read afterwards. Lines logged before the set-up are dropped.
#ifndef QXE_QXELOG_H
#define QXE_QXELOG_H

#include <cstdarg>

#include "qfbasic/syslog_shim.h"

typedef int LogLevel_e;
typedef int (*QFLogPredicateVa)();
typedef int (*QFLogSinkVa)(const char* format, va_list args);
typedef int (*QFLogSinkPlain)(const char* format, ...);
typedef void (*QFPrtSinkVa)(const char* a, const char* b, va_list args);
typedef void (*QFPrtSinkPlain)(const char* a, const char* b, ...);

// Levels 1..5 go to the sink of logMsgFuncSetVa (0 when unset); other levels -1.
int LogMsg(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same over logFuncSetVa.
int LogInfo(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PrtInfo(const char* a, const char* b, ...);
void PrtMsg(const char* a, const char* b, ...);
// Both predicates set and both answering non-zero.
bool IsQFLogEnabled();

void setQFLogMsgFuncSetVa(QFLogPredicateVa p, QFLogSinkVa d, QFLogSinkVa i, QFLogSinkVa w, QFLogSinkVa e,
                          QFLogSinkVa f);
void setQFLogFuncSetVa(QFLogPredicateVa p, QFLogSinkVa d, QFLogSinkVa i, QFLogSinkVa w, QFLogSinkVa e, QFLogSinkVa f);
void setQFLogFuncSet(QFLogPredicateVa p, QFLogSinkPlain d, QFLogSinkPlain i, QFLogSinkPlain w, QFLogSinkPlain e,
                     QFLogSinkPlain f);
void setQFPrtFuncSet(QFPrtSinkPlain unused, QFPrtSinkPlain info, QFPrtSinkPlain msg);
void setQFPrtFuncSetVa(QFPrtSinkVa unused, QFPrtSinkVa info, QFPrtSinkVa msg);

// Core message lines: "Error [tag] - (file:line):: #<function>#text", all at
// the warning level (the severity word is part of the text).
#define QXE_LOG_ERROR(tag, fmt, ...) \
  LogMsg(3, "Error [" tag "] - (%s:%d):: #<%s>#" fmt, ::qfbasic::filename(__FILE__), __LINE__, __func__, ##__VA_ARGS__)
#define QXE_LOG_INFO(tag, fmt, ...) \
  LogMsg(3, "Info [" tag "] - (%s:%d):: #<%s>#" fmt, ::qfbasic::filename(__FILE__), __LINE__, __func__, ##__VA_ARGS__)

#endif  // QXE_QXELOG_H
