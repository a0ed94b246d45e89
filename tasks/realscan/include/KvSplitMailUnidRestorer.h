// KvSplitMailUnidRestorer - the UNID restoration thread of split mail: held
// copies of a split mail wait until their source mail has left the mailbox,
// then each is saved again under the source mail's UNID and released.
#ifndef REALSCAN_KVSPLITMAILUNIDRESTORER_H
#define REALSCAN_KVSPLITMAILUNIDRESTORER_H

#include <string>
#include <vector>

#include "notes/global.h"

class KvThreadinfoArray;

class KvSplitMailUnidRestorer {
 public:
  // The thread's loop on queue (KV_AdjustUNID_QUEUE) until its registry
  // record asks it to end or disappears.
  static void Run(KvThreadinfoArray* registry, MQHANDLE queue);
  // One walk over the pending records "%x %s"; finished ones are removed.
  static void CheckPending(std::vector<std::string>* pending);
  // One record: true when it is finished (restored, or it cannot ever be).
  static bool RestoreOne(const std::string& entry);
};

// Thread procedure of thread kind 8 (the argument is the
// KvServerTaskContext); returns null.
extern "C" void* AdjustUNIDProc(void* serverTaskContext);
// KvSplitMailUnidRestorer::CheckPending under the name the task uses.
void checkexistedUNID(std::vector<std::string>* pending);

#endif  // REALSCAN_KVSPLITMAILUNIDRESTORER_H
