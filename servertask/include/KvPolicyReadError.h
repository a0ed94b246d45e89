// KvPolicyReadError.h - what a task says when a configuration load cannot
// read one of the product's databases: one console line naming the database
// and the error, and the statistic "ZRN Config.Unreadable" (1 while the last
// load failed to read, 0 after a load that read everything).
#ifndef SERVERTASK_KVPOLICYREADERROR_H
#define SERVERTASK_KVPOLICYREADERROR_H

#include <string>

#include "notes/global.h"

#define KV_CONFIG_UNREADABLE_STAT "Config.Unreadable"

class KvPolicyReadError {
 public:
  // The console line and the statistic for a failed read of database.
  static void Report(const char* database, STATUS status);
  // The statistic after a load that read everything.
  static void Clear();
  // The text of a Domino status ("status <n>" when it has none).
  static std::string ErrorText(STATUS status);
};

#endif  // SERVERTASK_KVPOLICYREADERROR_H
