// KvConfigSchema.h - which values each configuration key takes from its
// document: tables of {value name, kind, item name, variants} in storing
// order, named after the key they fill. The loader stores a table with
// Store; the tables also let tests check the string pool behind them.
#ifndef SERVERTASK_KVCONFIGSCHEMA_H
#define SERVERTASK_KVCONFIGSCHEMA_H

#include <stddef.h>
#include <stdint.h>

#include "notes/global.h"
#include "notes/nsfdb.h"

class KvRegKey;

// Variants of a key that a table row belongs to.
constexpr unsigned KV_VARIANT_MANUAL_DBSCAN = 0x1;  // action/dbscan
constexpr unsigned KV_VARIANT_RTDBSCAN = 0x2;       // real-time database rule
constexpr unsigned KV_VARIANT_SCHDBSCAN = 0x4;      // scheduled database scan rule
constexpr unsigned KV_VARIANT_MAIL = 0x8;           // mail rule
constexpr unsigned KV_VARIANT_DATABASE = 0x7;       // any database scan
constexpr unsigned KV_VARIANT_ALL = 0xF;

struct KvValueSpec {
  const char* value;  // string-pool PRK_ constant
  uint32_t kind;      // KvRegKey value kind
  const char* item;   // string-pool PDB_ constant
  unsigned variants;  // KV_VARIANT_ bits
};

struct KvSchemaTable {
  const char* name;
  const KvValueSpec* specs;
  size_t count;
};

class KvConfigSchema {
 public:
  // The table of that name, or null.
  static const KvSchemaTable* Find(const char* name);
  static const KvSchemaTable* Tables(size_t* count);
  // Stores the rows of the table that belong to the variant, in order;
  // an unreadable item leaves its value out. Stops after the row whose value
  // is stopAfter when given, and then answers the index of the next row.
  static size_t Store(KvRegKey* key, NOTEHANDLE note, const char* table, unsigned variant, size_t firstRow = 0,
                      const char* stopAfter = nullptr);
};

#endif  // SERVERTASK_KVCONFIGSCHEMA_H
