// The null objects of the searcher interfaces and their factories: code that
// must refer to some implementation binds to these instead of a null
// pointer. Every operation logs "FIX CALLER" and fails; a null factory hands
// out the null searcher of its kind. They live from library load to unload.
#ifndef KVDLPPE_KVDLPPEINTERFACESINVALIDIMPL_H
#define KVDLPPE_KVDLPPEINTERFACESINVALIDIMPL_H

#include "kvdlppe/KVDLPPEPluginInterfaces.h"
#include "kvdlppe/KVDLPPEQxeHelperImpl.h"
#include "kvdlppe/KVDLPPESearcherInterfaces.h"

namespace kvdlppe {

extern KVDLPPEKeywordSearcher& theKVDLPPEInvalidKeywordSearcher;
extern KVDLPPEEntitySearcher& theKVDLPPEInvalidEntitySearcher;
extern KVDLPPESEKSearcher& theKVDLPPEInvalidSEKSearcher;
extern KVDLPPESignatureSearcher& theKVDLPPEInvalidSignatureSearcher;
extern KVDLPPEKeywordSearcherFactory& theKVDLPPEInvalidKeywordSearcherFactory;
extern KVDLPPEEntitySearcherFactory& theKVDLPPEInvalidEntitySearcherFactory;
extern KVDLPPESEKSearcherFactory& theKVDLPPEInvalidSEKSearcherFactory;
extern KVDLPPEPolicyParser& theKVDLPPEInvalidPolicyParser;
extern KVDLPPEUtilArgsUpdater& theKVDLPPEInvalidUtilArgsUpdater;
extern KVDLPPEPolicyOptimizer& theKVDLPPEInvalidPolicyOptimizer;
extern KVDLPPERuleCondExecutor& theKVDLPPEInvalidRuleCondExecutor;
extern KVDLPPERuleEngine& theKVDLPPEInvalidRuleEngine;
extern KVDLPPEQxeHelper& theKVDLPPEInvalidQxeHelper;
extern KVDLPPEPolicyParserFactory& theKVDLPPEInvalidPolicyParserFactory;
extern KVDLPPEUtilArgsUpdaterFactory& theKVDLPPEInvalidUtilArgsUpdaterFactory;
extern KVDLPPEPolicyOptimizerFactory& theKVDLPPEInvalidPolicyOptimizerFactory;
extern KVDLPPERuleCondExecutorFactory& theKVDLPPEInvalidRuleCondExecutorFactory;
extern KVDLPPERuleEngineFactory& theKVDLPPEInvalidRuleEngineFactory;

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPEINTERFACESINVALIDIMPL_H
