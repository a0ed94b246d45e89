// Sink tables of the matching core's message channel (see qxeLog.h).
#include "qxe/qxeLog.h"

namespace {

// Passes printf-style messages to functions supplied by the host. The setters overwrite a whole
// table at once; LogMsg and LogInfo choose a sink by level, each from its own table, while PrtInfo
// and PrtMsg use fixed slots, and an empty slot drops the message. The tables are plain globals
// without locking, so they must be set before other threads start to log.
struct SinkSetVa {
  QFLogPredicateVa effective = nullptr;
  QFLogSinkVa sinks[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
};

struct SinkSetPlain {
  QFLogPredicateVa effective = nullptr;
  QFLogSinkPlain sinks[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
};

SinkSetVa logMsgFuncSetVa;
SinkSetVa logFuncSetVa;
SinkSetPlain logFuncSet;  // kept for other hosts; nothing reads it
QFPrtSinkVa prtFuncSetVa[3] = {nullptr, nullptr, nullptr};
QFPrtSinkPlain prtFuncSet[3] = {nullptr, nullptr, nullptr};

// Levels 1 to 5 map to slots 0 to 4, so level 4 reaches the sink stored as e. Returns -1 for
// another level, 0 without a sink, else the sink's own result.
int forward(const SinkSetVa& set, int level, const char* format, va_list args) {
  if (level < 1 || level > 5) return -1;
  QFLogSinkVa sink = set.sinks[level - 1];
  return sink ? sink(format, args) : 0;
}

// The parameter order fixes the levels, from d as 1 to f as 5. A null pointer silences its level.
void store(SinkSetVa& set, QFLogPredicateVa p, QFLogSinkVa d, QFLogSinkVa i, QFLogSinkVa w, QFLogSinkVa e,
           QFLogSinkVa f) {
  set.effective = p;
  set.sinks[0] = d;
  set.sinks[1] = i;
  set.sinks[2] = w;
  set.sinks[3] = e;
  set.sinks[4] = f;
}

}  // namespace

int LogMsg(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The result is held so that va_end runs before the return.
  const int result = forward(logMsgFuncSetVa, level, format, args);
  va_end(args);
  return result;
}

int LogInfo(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = forward(logFuncSetVa, level, format, args);
  va_end(args);
  return result;
}

void PrtInfo(const char* a, const char* b, ...) {
  // Tested before va_start, so that this early return owes no va_end.
  if (!prtFuncSetVa[1]) return;
  va_list args;
  va_start(args, b);
  prtFuncSetVa[1](a, b, args);
  va_end(args);
}

void PrtMsg(const char* a, const char* b, ...) {
  if (!prtFuncSetVa[2]) return;
  va_list args;
  va_start(args, b);
  prtFuncSetVa[2](a, b, args);
  va_end(args);
}

// True only when both tables have a predicate and both answer non-zero. It is a question for
// callers: forward does not consult the predicates.
bool IsQFLogEnabled() {
  if (!logFuncSetVa.effective || !logMsgFuncSetVa.effective) return false;
  return logFuncSetVa.effective() != 0 && logMsgFuncSetVa.effective() != 0;
}

void setQFLogMsgFuncSetVa(QFLogPredicateVa p, QFLogSinkVa d, QFLogSinkVa i, QFLogSinkVa w, QFLogSinkVa e,
                          QFLogSinkVa f) {
  store(logMsgFuncSetVa, p, d, i, w, e, f);
}

void setQFLogFuncSetVa(QFLogPredicateVa p, QFLogSinkVa d, QFLogSinkVa i, QFLogSinkVa w, QFLogSinkVa e, QFLogSinkVa f) {
  store(logFuncSetVa, p, d, i, w, e, f);
}

void setQFLogFuncSet(QFLogPredicateVa p, QFLogSinkPlain d, QFLogSinkPlain i, QFLogSinkPlain w, QFLogSinkPlain e,
                     QFLogSinkPlain f) {
  logFuncSet.effective = p;
  QFLogSinkPlain sinks[5] = {d, i, w, e, f};
  for (int k = 0; k < 5; ++k) logFuncSet.sinks[k] = sinks[k];
}

void setQFPrtFuncSet(QFPrtSinkPlain unused, QFPrtSinkPlain info, QFPrtSinkPlain msg) {
  prtFuncSet[0] = unused;
  prtFuncSet[1] = info;
  prtFuncSet[2] = msg;
}

void setQFPrtFuncSetVa(QFPrtSinkVa unused, QFPrtSinkVa info, QFPrtSinkVa msg) {
  prtFuncSetVa[0] = unused;
  prtFuncSetVa[1] = info;
  prtFuncSetVa[2] = msg;
}
