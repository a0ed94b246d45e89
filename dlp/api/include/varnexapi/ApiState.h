// Process-wide state of the engine interface, shared by its units. Written
// only by start, stop and the conversions, which the host never runs at the
// same time as other calls.
#ifndef VARNEXAPI_APISTATE_H
#define VARNEXAPI_APISTATE_H

#include <mutex>
#include <shared_mutex>
#include <string>

#include "kvdlppd/KVDLPPDCollection.h"
#include "kvdlpxmlpolicy/KVSAPolicyEnum.h"
#include "qfbasic/module_named_logger.h"

namespace qfbasic {
class QFNVMap;
}
namespace kvdlppe {
class KVDLPPolicyEngine;
}

extern qfbasic::QFNVMap* g_pPolicyNVMap;
extern kvdlppe::KVDLPPolicyEngine* g_pDlpPolicyEngine;
extern std::string g_strPolicyEnum;
extern kvdlpxmlpolicy::_KVSAPolicyEnum* g_pSAPolicyEnum;
extern kvdlppd::KVDLPPDCollection* g_pPredefinedPolicyColl;
extern bool g_bVarnexInitialized;

namespace varnexapi {
// Guards the identifier, template and mask tables, which scans extend and
// conversions write while other threads scan.
std::shared_mutex& tablesMutex();
}  // namespace varnexapi

// Log lines of the exports: the message, then " #<signature>#".
#define VARNEX_LOG_(level, file, format, ...) \
  qfbasic::QFModuleNamedLogger::instance()->level(file, __LINE__, format " #<%s>#", ##__VA_ARGS__, __PRETTY_FUNCTION__)
#define VARNEX_DEBUG(file, format, ...) VARNEX_LOG_(logDebug, file, format, ##__VA_ARGS__)
#define VARNEX_WARN(file, format, ...) VARNEX_LOG_(logWarn, file, format, ##__VA_ARGS__)
#define VARNEX_ERROR(file, format, ...) VARNEX_LOG_(logErr, file, format, ##__VA_ARGS__)

#endif  // VARNEXAPI_APISTATE_H
