// The names the policy engine is configured by: plug-in argument names, the
// default-implementation marker and default argument map, the keys of the
// engine's name-value store, the one-time init argument names and the rule
// ids of the two internal match rules. Stored and compared spellings: keep
// them byte for byte (the marker lacks a P, the repository key lacks SIG).
#ifndef KVDLPPE_KVDLPPECONSTANTS_H
#define KVDLPPE_KVDLPPECONSTANTS_H

#include <map>
#include <string>

namespace kvdlppe {

extern const std::string KVDLPPE_DEBUG_DUMPOUT_FILEPAT_ARG_NAME;
extern const std::string KVDLPPE_POLICY_PARSER_ARG_NAME;
extern const std::string KVDLPPE_UTIL_ARGS_UPDATER_ARG_NAME;
extern const std::string KVDLPPE_POLICY_OPTIMIZER_ARG_NAME;
extern const std::string KVDLPPE_SIGNATURE_SEARCHER_ARG_NAME;
extern const std::string KVDLPPE_SIGNATURE_SEARCHER_TYPE_ARG_NAME;
extern const std::string KVDLPPE_SIGNATURE_GENERATOR_SIDE_ARG_NAME;
extern const std::string KVDLPPE_SIGNATURE_GENERATOR_LEVEL_ARG_NAME;
extern const std::string KVDLPPE_RULE_COND_EXECUTOR_ARG_NAME;
extern const std::string KVDLPPE_RULE_ENGINE_ARG_NAME;
extern const std::string KVDLPPE_QXE_HELPER_ARG_NAME;
extern const std::string KVDLPPE_KEYWORD_SEARCHER_FACTORY_ARG_NAME;
extern const std::string KVDLPPE_ENTITY_SEARCHER_FACTORY_ARG_NAME;
extern const std::string KVDLPPE_SEKSEARCHER_FACTORY_ARG_NAME;
extern const std::string KVDLPPE_POLICY_PARSER_FACTORY_ARG_NAME;
extern const std::string KVDLPPE_POLICY_OPTIMIZER_FACTORY_ARG_NAME;
extern const std::string KVDLPPE_RULE_COND_EXECUTOR_FACTORY_ARG_NAME;
extern const std::string KVDLPPE_RULE_ENGINE_FACTORY_ARG_NAME;
extern const std::string KVDLPPE_UTIL_ARGS_UPDATER_FACTORY_ARG_NAME;

extern const std::string KVDLPPE_DEFAULT_IMLEMENTATION;  // "DEFAULT_IMLEMENTATION"

// 19 names plus the ("", "") end pair.
extern const std::pair<const std::string, const std::string> KVDLPPE_DFT_PLUGGER_ARG_PAIRS[20];
// Every argument name mapped to the default marker; every engine of the
// library's exported interface is built with it.
extern const std::map<std::string, std::string> KVDLPPE_DFT_PLUGGER_ARGS;

extern const std::string KVDLPPE_NVMAP_POLICY_KEY;
extern const std::string KVDLPPE_NVMAP_POLICY_CHECKSUM_KEY;
extern const std::string KVDLPPE_NVMAP_SIG_REPO_DIRPATH_KEY;  // "KVDLPPE_NVMAP_REPO_DIRPATH"
extern const std::string KVDLPPE_NVMAP_SIG_REPO_CHECKSUM_KEY;
extern const std::string KVDLPPE_NVMAP_REMOTE_SIG_REPO_READY_KEY;

extern const std::string KVDLPPE_EV_AMERICA_NAME_FILEPATH_ARG_NAME;
extern const std::string KVDLPPE_EV_DEF_FILEPATH_ARG_NAME;
extern const std::string KVDLPPE_SIG_SEARCHER_CFG_FILEPATH_ARG_NAME;
extern const std::string KVDLPPE_ENTITY_MATCH_MODE;

const int KVDLPPE_ENTITY_MATCH_TEMPLATE_ID = -2;      // rule "Entity Match Rule"
const int KVDLPPE_DICTIONARY_MATCH_TEMPLATE_ID = -3;  // rule "Keyword Match Rule"

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPECONSTANTS_H
