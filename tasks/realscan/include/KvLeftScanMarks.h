// KvLeftScanMarks - the held mails whose scan ended in this process while
// the scan's mark ("ZRN_Skip_Mail" "Crash_Sample") stayed on the stored
// note, because the save that takes it off failed (a full disk).
//
// The mark stands for "a scan of this mail was running when a task ended",
// and the held-mail sweep leaves such mail to the hand-over of the task's
// next start. A mark left by a scan that ended here without a crash is no
// such thing: no start follows, and the mail would stay held for good. The
// sweep hands the mails listed here to the scan again; the next scan of a
// mail takes it off the list and puts it back when it ends with the mark
// still on the stored note (its own, or the one it found there while none
// of its saves went through), and mail that left its mailbox is dropped
// from it by the sweep.
#ifndef REALSCAN_KVLEFTSCANMARKS_H
#define REALSCAN_KVLEFTSCANMARKS_H

#include <string>
#include <vector>

#include "notes/global.h"

class KvLeftScanMarks {
 public:
  // mailBox: the mailbox as the scan record names it (a path whose last
  // part is the mailbox's file name).
  static void Left(const char* mailBox, NOTEID noteId);
  static void ScanBegins(const char* mailBox, NOTEID noteId);
  static bool IsLeft(const char* mailBox, NOTEID noteId);
  // Drops the mails of mailBox that are not among its documents.
  static void KeepOnly(const char* mailBox, const std::vector<NOTEID>& documents);
  static size_t Count();
};

#endif  // REALSCAN_KVLEFTSCANMARKS_H
