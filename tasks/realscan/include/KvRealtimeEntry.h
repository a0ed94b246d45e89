// The start-up chores of the real-time task's entry: the hook check, the
// removal of a stale list backup and of outdated files in the scan temp
// folders.
#ifndef REALSCAN_KVREALTIMEENTRY_H
#define REALSCAN_KVREALTIMEENTRY_H

#include <stdint.h>

class KvServerTaskContext;

// Answers of a temp-folder filter.
enum KvTempFilterResult { KV_TEMP_KEEP = 0, KV_TEMP_DELETE_FILE = 1, KV_TEMP_DELETE_TREE = 2 };

// 1 when notes.ini EXTMGR_ADDINS names the hook library.
int IsExtmgrHooked();
// Deletes zrn/zrlistsbak.nsf below the data directory.
void checkZrlistBak();
// Removes outdated entries from the context's scan temp folders, once per
// start, one instance at a time. A folder that is the data directory, one
// of its ancestors, the zrn folder or the installation folder is refused.
void cleanTempFolder(KvServerTaskContext& context);
// 1 when folder may be cleaned (see cleanTempFolder).
int IsCleanableTempFolder(const char* folder);
void RomoveOutdateTempFolder(const char* folder, int (*filter)(const char* path));
// The filter: KV_TEMP_KEEP, or for an outdated entry KV_TEMP_DELETE_TREE
// (folder) or KV_TEMP_DELETE_FILE.
int FileOutdate(const char* path);
// Age limit of temp entries in seconds (600 in test mode, else
// ZRN_OUTDATED_HOUR hours, default 10).
long OutdatedTempSeconds();

#endif  // REALSCAN_KVREALTIMEENTRY_H
