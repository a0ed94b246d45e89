// KvScanCrashRecord - which mails a real-time scan process had in scan when
// it crashed. Each scan enters its mail in a fixed table that a
// fatal-signal handler can read; on SIGSEGV, SIGBUS, SIGFPE, SIGILL or
// SIGABRT the handler writes the table to zrntemp/zrnreal_crash_<pid>.ids
// (one "<mailbox>\t<note id in hex>" line per mail) and lets the signal end
// the process. A kill (SIGKILL, SIGTERM) writes nothing: it says nothing
// about the mail.
//
// At its start the real-time task gathers those files per mailbox into
// zrntemp/zrnreal_crashed_<mailbox>.ids; the hand-over of a mailbox's held
// mail counts a mail's crash only when it is listed there, and drops the
// list once it has walked the mailbox.
#ifndef SERVERTASK_KVSCANCRASHRECORD_H
#define SERVERTASK_KVSCANCRASHRECORD_H

#include <stdint.h>

#include <string>

class KvScanCrashRecord {
 public:
  // Installs the handler; tempDir is the task's zrntemp folder.
  static void Install(const char* tempDir);
  // Gathers the crash files of earlier processes (see above).
  static void Gather(const char* tempDir);
  // True when the mailbox's gathering lists the mail (mailboxes compared by
  // file name).
  static bool Crashed(const char* tempDir, const char* mailbox, uint32_t noteId);
  // The mailbox's crashes are counted: its list goes.
  static void Consumed(const char* tempDir, const char* mailbox);
  // Appends one record line to a file (the handler's format).
  static bool Append(const char* path, const char* mailbox, uint32_t noteId);
  static std::string GatheredPath(const char* tempDir, const char* mailbox);

  // One mail in scan for as long as the guard lives.
  class InScan {
   public:
    InScan(const char* mailbox, uint32_t noteId);
    ~InScan();
    InScan(const InScan&) = delete;
    InScan& operator=(const InScan&) = delete;

   private:
    int m_slot = -1;
  };
};

#endif  // SERVERTASK_KVSCANCRASHRECORD_H
