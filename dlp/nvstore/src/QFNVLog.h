// Log helpers of the name-value store: lines in the engine's shape
// "<signature>> text @<file>(<line>)" attributed to an explicit site, so that
// shared machinery reports under the name of the operation that called it.
#ifndef QFNVMAP_SRC_QFNVLOG_H
#define QFNVMAP_SRC_QFNVLOG_H

#include "qfbasic/module_named_logger.h"
#include "qfnvmap/QFSqlite3Connection.h"

#define QFNV_LOG_AT(method, site, fmt, ...)                                                                        \
  ::qfbasic::QFModuleNamedLogger::instance()->method((site).file, (site).line, "%s> " fmt " @%s(%d)", (site).func, \
                                                     ##__VA_ARGS__, ::qfbasic::filename((site).file), (site).line)
#define QFNV_INFO(site, fmt, ...) QFNV_LOG_AT(logInfo, site, fmt, ##__VA_ARGS__)
#define QFNV_WARN(site, fmt, ...) QFNV_LOG_AT(logWarn, site, fmt, ##__VA_ARGS__)
#define QFNV_ERR(site, fmt, ...) QFNV_LOG_AT(logErr, site, fmt, ##__VA_ARGS__)

#endif
