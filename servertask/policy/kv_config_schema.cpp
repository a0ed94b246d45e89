// kv_config_schema.cpp - the tables of kv_config_schema.inc and the one
// routine that stores a table's values from a document into a key.
#include "KvConfigSchema.h"

#include <string.h>

#include "KvRegKey.h"
#include "StringPool.h"

#include "kv_config_schema.inc"

const KvSchemaTable* KvConfigSchema::Tables(size_t* count) {
  if (count != nullptr) *count = sizeof(kSchemaTables) / sizeof(kSchemaTables[0]);
  return kSchemaTables;
}

const KvSchemaTable* KvConfigSchema::Find(const char* name) {
  for (const KvSchemaTable& table : kSchemaTables) {
    if (strcmp(table.name, name) == 0) return &table;
  }
  return nullptr;
}

size_t KvConfigSchema::Store(KvRegKey* key, NOTEHANDLE note, const char* tableName, unsigned variant, size_t firstRow,
                             const char* stopAfter) {
  const KvSchemaTable* table = Find(tableName);
  if (table == nullptr || key == nullptr) return 0;
  for (size_t i = firstRow; i < table->count; ++i) {
    const KvValueSpec& spec = table->specs[i];
    if ((spec.variants & variant) == 0) continue;
    key->SetValue(spec.value, spec.kind, note, spec.item);  // a missing item leaves the value out
    if (stopAfter != nullptr && strcmp(spec.value, stopAfter) == 0) return i + 1;
  }
  return table->count;
}
