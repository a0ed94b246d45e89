// flow_internal.cpp - the delay-database test the mail flow shares: by the
// canonical path of an open database, however the record spelled it.
#include "flow_internal.h"

#include <string.h>
#include <strings.h>

#include <string>

#include "StringPool.h"

bool FlowIsDelayDatabase(DBHANDLE db) {
  char canonical[MAXPATH] = {0};
  if (db == NULLHANDLE || NSFDbPathGet(db, canonical, nullptr) != NOERROR) return false;
  std::string path = canonical;
  for (char& c : path)
    if (c == '\\') c = '/';
  size_t length = strlen(ZRNDELAYEDDBNAME);
  if (path.size() < length || strcasecmp(path.c_str() + path.size() - length, ZRNDELAYEDDBNAME) != 0) return false;
  return path.size() == length || path[path.size() - length - 1] == '/';
}
