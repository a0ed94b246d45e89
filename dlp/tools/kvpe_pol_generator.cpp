// kvpe_pol_generator: builds the DLP engine's policy store (kvpe.pol) at
// build time.
//
//   kvpe_pol_generator <kvpeEnum.xml> <PredefinedDLPPolicy.dat> <kvpe-policy.xml> <out kvpe.pol>
//
// The predefined policy's assets and templates, joined by the templates of
// the readable source, become one rule per template; the serialized policy
// and its checksum are written into a fresh SQLite name-value store.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kvdlppd/PolicyRowSerdes.h"
#include "kvdlppd/SerializedPolicy.h"
#include "kvdlppe/KVDLPPEStorage.h"
#include "kvdlpxmlpolicy/KVSAPolicy.h"
#include "kvdlpxmlpolicy/KVXmlPolicyParseHelper.h"
#include "qfnvmap/QFNVMap.h"
#include "qfnvmap/QFNVMapFactory.h"

using namespace kvdlpxmlpolicy;

namespace {

// Runs the whole build in one pass and stops with a message and a non-zero exit code at the first
// failure. main loads the inputs into policy objects, merges their templates, adds the rules and
// converts the result into one collection, which is serialized as a single text. Enumerations must
// be converted before the policy, because the policy conversion looks names up in their tables.
// The old store is removed only after conversion has succeeded, so bad input leaves it in place.
bool readFile(const char* path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::stringstream content;
  // An empty file still counts as read: nothing is inserted, text becomes empty and the result is
  // true.
  content << file.rdbuf();
  text = content.str();
  return true;
}

// A new, empty store file: the store itself never creates one.
bool createStoreFile(const char* path) {
  // The result is ignored because the file may not exist yet. An old store has to go, since CREATE
  // TABLE fails when tab_nv_map is already there.
  unlink(path);
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "CREATE TABLE tab_nv_map(name BLOB, value BLOB);", nullptr, nullptr, nullptr) == SQLITE_OK;
  // Runs after a failed open too, because SQLite usually hands back a handle even then; closing a
  // null handle does nothing.
  sqlite3_close(db);
  return ok;
}

int fail(const char* what, const char* path) {
  fprintf(stderr, "kvpe_pol_generator: %s: %s\n", what, path);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool help = argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
  if (help || argc != 5) {
    fprintf(help ? stdout : stderr,
            "usage: kvpe_pol_generator <kvpeEnum.xml> <PredefinedDLPPolicy.dat> <kvpe-policy.xml> <out kvpe.pol>\n"
            "  Builds the DLP engine's policy store (kvpe.pol) from its enumeration, predefined\n"
            "  policy and policy source files (the build runs it).\n");
    return help ? 0 : 2;
  }
  std::string enumText, predefinedText, sourceText;
  if (!readFile(argv[1], enumText)) return fail("cannot read", argv[1]);
  if (!readFile(argv[2], predefinedText)) return fail("cannot read", argv[2]);
  if (!readFile(argv[3], sourceText)) return fail("cannot read", argv[3]);
  _KVSAPolicyEnum policyEnum;
  _KVSAPolicy policy, source;
  if (!policyEnum.deserialize(enumText)) return fail("not a policy-enum document", argv[1]);
  // Exactly one section is required because the source templates are appended to section 0, the
  // one the converter reads.
  if (!policy.deserialize(predefinedText) || policy._eKVComplianceTemplates.size() != 1) {
    return fail("not a policy with one template section", argv[2]);
  }
  if (!source.deserialize(sourceText) || source._eKVComplianceTemplates.empty()) {
    return fail("not a policy with templates", argv[3]);
  }
  auto& templates = policy._eKVComplianceTemplates[0]._eKVTemplate;
  for (const auto& t : source._eKVComplianceTemplates[0]._eKVTemplate) templates.push_back(t);
  // One rule per template, on any target, in template order.
  _KVCompanyPolicies rules;
  int order = 0;
  for (const auto& t : templates) {
    _KVPolicy rule;
    rule._name = t._name;
    // With three predefined and two source templates the orders run from 0 to 4, predefined ones
    // first.
    rule._order = order++;
    rule._applyAnyTarget = true;
    rule._condition.push_back(t._name);
    rules._eKVPolicy.push_back(rule);
  }
  policy._eKVCompanyPolicies.push_back(rules);
  kvdlppd::KVDLPPDCollection collection;
  KVXmlPolicyParseHelper::parseXmlPolicyEnum(policyEnum, collection);
  if (!KVXmlPolicyParseHelper::parseXmlPolicySAPolicy(policy, collection))
    return fail("conversion incomplete", argv[2]);
  // A template block that names an unknown asset does not make the conversion return false, so the
  // ids are checked here for -1. An id of 0 is fine: the block is of another kind.
  for (const auto& block : collection.qf_si_cond_template_building_block_cllctn) {
    if (block.qf_si_entity_id == -1 || block.qf_si_keyword_id == -1)
      return fail("a template names a missing asset", argv[3]);
  }
  // Must come before write, which gives just "<>" for a collection without registered serializers.
  kvdlppd::pluginSerdes();
  const std::string serialized = kvdlppd::SerializedPolicy::write(collection);
  if (!createStoreFile(argv[4])) return fail("cannot create the store file", argv[4]);
  qfbasic::QFNVMap& store = qfbasic::QFNVMapFactory::createDefaultNVMap(argv[4], true, true);
  if (!store.valid()) return fail("cannot create the store", argv[4]);
  kvdlppe::KVDLPPEStorage storage(store);
  const unsigned long long checksum = storage.storePolicy(serialized);
  // Released before the checksum is tested, so that success and failure both close the store;
  // storage refers to it and must not be used afterwards.
  qfbasic::QFNVMapFactory::destroy(store);
  if (checksum == 0) return fail("cannot store the policy", argv[4]);
  printf("kvpe.pol: %zu templates, %zu rules, checksum %llu\n", templates.size(), rules._eKVPolicy.size(), checksum);
  return 0;
}
