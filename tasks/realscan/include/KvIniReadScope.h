// KvIniReadScope.h - one look at notes.ini for all the settings read while
// one record (a held mail, a database event) is handled.
#ifndef KV_INI_READ_SCOPE_H
#define KV_INI_READ_SCOPE_H

#include "notes/osenv.h"

// The settings of one record come from one version of notes.ini: the file is
// looked at by the record's first read, not by every read of its filters,
// hook calls and actions. The next record looks again.
class KvIniReadScope {
 public:
  KvIniReadScope() { NotesSAIniReadScopeBegin(); }
  ~KvIniReadScope() { NotesSAIniReadScopeEnd(); }
  KvIniReadScope(const KvIniReadScope&) = delete;
  KvIniReadScope& operator=(const KvIniReadScope&) = delete;
};

#endif  // KV_INI_READ_SCOPE_H
