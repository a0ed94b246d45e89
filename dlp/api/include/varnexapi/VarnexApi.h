// The engine interface that libvarnex exports to its host: library start and
// stop, per-policy engines, scanning and policy conversion.
//
// Plain, undecorated names that take library types by reference. Start,
// stop and scan functions answer 1 for success and 0 for failure; engine
// factories a pointer (null on failure) that the caller releases with
// UninitPolicyEngine; conversions 0 or -1. No exception leaves an export.
#ifndef VARNEXAPI_VARNEXAPI_H
#define VARNEXAPI_VARNEXAPI_H

#include <map>
#include <set>
#include <string>

#include "kvdlppd/KVDLPPDCollection.h"
#include "kvdlppe/KVDLPPEDataTypes.h"
#include "varnexapi/varnex_export.h"

namespace kvdlppe {
class KVDLPPolicyEngine;
typedef _KVDLPPEResult KVDLPPEResult;
}  // namespace kvdlppe

typedef std::map<std::string, std::string> VarnexArgs;
typedef std::set<std::string> VarnexNames;

// Input and output of the id-based scan (all fields 64 bits wide).
struct DLPScanParamInfo {
  long long* templates;
  long long templateCount;
  long long* entities;
  long long* entityThresholds;
  long long entityCount;
  long long* keywordLists;
  long long* keywordListThresholds;
  long long keywordListCount;
};
struct DLPScanParamResult {
  long long* templateResults;
  long long* entityResults;
  long long* keywordListResults;
};

extern "C" {

VARNEX_EXPORT int InitVarnex(const char* policyEnumPath, const char* policyStorePath, const char* nameFilePath,
                             const char* entityFilePath, const char* searchConfigPath, const VarnexArgs& args);
VARNEX_EXPORT int InitVarnex4SaaS(const char* policyEnumPath, const char* ignoredPath, const char* nameFilePath,
                                  const char* entityFilePath, const char* searchConfigPath, const VarnexArgs& args);
VARNEX_EXPORT int UnInitVarnex();
VARNEX_EXPORT int UnInitVarnex4SaaS();
VARNEX_EXPORT kvdlppe::KVDLPPolicyEngine* InitPolicyEngine(const std::string& serializedPolicy, bool storePolicy);
VARNEX_EXPORT kvdlppe::KVDLPPolicyEngine* InitPolicyEngineEx(kvdlppd::KVDLPPDCollection& collection);
VARNEX_EXPORT kvdlppe::KVDLPPolicyEngine* InitPolicyEngine4SaaS(kvdlppd::KVDLPPDCollection* collection);
VARNEX_EXPORT int UninitPolicyEngine(kvdlppe::KVDLPPolicyEngine* engine);
VARNEX_EXPORT long GetTemplateNumber();
VARNEX_EXPORT int GetEntityNumber();
VARNEX_EXPORT int MergePolicy();

VARNEX_EXPORT int ScanMemory(const char* buffer, unsigned int size, const DLPScanParamInfo* info,
                             DLPScanParamResult* result);
VARNEX_EXPORT int ScanMemory2(kvdlppe::KVDLPPolicyEngine& engine, const char* buffer, unsigned int size,
                              const VarnexNames& ruleNames, VarnexNames& triggered, char* snippet, long maxSnippet);
VARNEX_EXPORT int ScanMemory3(kvdlppe::KVDLPPolicyEngine& engine, const char* buffer, unsigned int size,
                              const VarnexNames& ruleNames, VarnexNames& triggered, kvdlppe::KVDLPPEResult& result,
                              long& snippetLength, char* snippet, long& snippetPosition, int utf8CutLimit,
                              int fileClass, int fileType, long long fileSize, const char* filePath);
VARNEX_EXPORT bool ScanFA(kvdlppe::KVDLPPolicyEngine& engine, const VarnexNames& ruleNames,
                          kvdlppe::KVDLPPEResult& result, VarnexNames& triggered, const std::string& filePath,
                          int fileClass, int fileType, long long fileSize);
VARNEX_EXPORT int IsExisFAPolicyForTemplates(const VarnexNames& templateNames);
VARNEX_EXPORT int IsExistContentPolicyForTemplates(const VarnexNames& templateNames);

VARNEX_EXPORT int ConvertXMLPolicyToSerializedPolicy(const char* defaultPolicyXML, const char* szXMLPolicyEnum,
                                                     const char* szXMLPolicy, std::string& serializedPolicy);
VARNEX_EXPORT int ConvertFullXMLPolicyToSerializedPolicy(const char* policy, kvdlppd::KVDLPPDCollection& collection);
VARNEX_EXPORT int ConvertFullXmlPolicyToPolColl4SaaS(const char* policy, kvdlppd::KVDLPPDCollection& collection);
VARNEX_EXPORT int ConvertXmlPolicyToPolColl4SaaS(const char* policy, kvdlppd::KVDLPPDCollection& collection);
VARNEX_EXPORT int UpdatePredefinedPolColl4SaaS(const char* policy);
// The policy of the global engine as XML text, appended to xml; 0 without one.
VARNEX_EXPORT int ExportDefaultPolicy(std::string& xml);
}

// Not exported.
int UninitPolicyEngine4SaaS(kvdlppe::KVDLPPolicyEngine* engine);
int ExportPolicy2(std::string& text);
namespace kvdlpxmlpolicy {
class _KVSAPolicy;
}
// True when the policy may be converted (one section of each kind, unique
// names, building blocks that name existing assets).
bool CheckIntegrity(kvdlpxmlpolicy::_KVSAPolicy& policy);
// Drops the bytes of an incomplete UTF-8 sequence at the end of text.
void RemoveExtraBytes(std::string& text, long& length);

#endif  // VARNEXAPI_VARNEXAPI_H
