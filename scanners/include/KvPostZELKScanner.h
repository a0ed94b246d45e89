// KvPostZELKScanner - the scanner that runs once per mail after all policy
// rules (and once per database document after the database scan's filters).
//
// Two jobs:
//  - Hand-off to the sandbox: a mail or document on which the virus scanner
//    marked suspicious files (a non-empty X_ZELK_SUSPICIOUSFILE list) is
//    copied into the sandbox queue database zrn/zrnzelk.nsf with the
//    hand-off items (X_ZELK_ORIG_DB ... X_ZELK_REPLACED_NUM), Form "ZELK".
//    A mail then leaves the mailbox (the sandbox task brings it back); a
//    document stays in its database. The original is removed only after the
//    copy is complete and saved: a copy that fails is taken away again and
//    the original stays, held, with its status returned.
//  - Sample packing: a re-sent mail that is a valid forward of a quarantined
//    mail gets its attachments packed into one password-protected zip,
//    attached as "KV_Sample_with_pwd[<password>].zip". The originals are
//    removed only once the archive is attached; a file that could not be
//    packed stays on the mail.
//
// The sample password comes from notes.ini ZRNSampleArchivePassword
// (default "kavlopix"). The zip password encryption is weak and the password
// is shown in the attachment's name: it keeps a sample from being opened by
// accident, it does not keep it secret.
//
// One instance per scan thread; LoadSettings before use.
#ifndef SCANNERS_KVPOSTZELKSCANNER_H
#define SCANNERS_KVPOSTZELKSCANNER_H

#include <stdint.h>

#include <string>

#include "KvScanner.h"
#include "notes/global.h"

class KvPostZELKScanner : public KvScanner {
 public:
  static const char* const kSandboxDbName;          // "zrn/zrnzelk.nsf"
  static const char* const kDefaultSamplePassword;  // "kavlopix"
  static const STATUS kNoMailStatus = 44004;

  KvPostZELKScanner();

  // The mail pass: packing of a forward out of quarantine, else the hand-off.
  // 0 when nothing was to be done or the hand-off was made, else the
  // status of the step that failed (the mail then stays where it was, held,
  // its outcome unchanged); 44004 without a mail.
  int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                   KvActionHandle* handle) override;
  void DumpAllSettings() const override {}
  // Reads VirusFoundLogChoice of the local settings into the console-log
  // switch; always 0.
  int LoadSettings(KvRegKey* localSettings, KvRegKey* ruleKey, KvRegKey* filterKey) override;

  // The document pass: copy into the queue, the document stays; outcome 3.
  int ScanDBItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                 KvActionHandle* handle);

  // 1 when the note has X_ZELK_SUSPICIOUSFILE with at least one entry.
  static int IsMailIncludeSuspiciousFile(KvMailMessage* mail);
  // Copies the mail into the queue database with the hand-off items. 0, or
  // the failing status; on failure no copy is left in the queue.
  int CopyMailToZELKDB(KvMailMessage* mail);
  // Sets the hand-off items on the copy (replacing any of those names it
  // already carries), Form "ZELK", and saves it: the save's status (0
  // without a note).
  int AddZELKXHeader(NOTEHANDLE copy, const char* originPath, const char* originNoteId, int replacedCount);

  // The sample password (notes.ini ZRNSampleArchivePassword, default
  // kDefaultSamplePassword) and the archive's attachment name.
  static std::string SampleArchivePassword();
  static std::string SampleArchiveAttachmentName(const std::string& password);

  const char* GetConsoleLogSwitch() const { return m_consoleLog; }

 protected:
  int _packNotesMessage(KvMailMessage* mail);
  int _packRFC822Message(KvMailMessage* mail);

 private:
  // zrntemp (found again when construction came before the runtime knew
  // it); null for the system's temporary folder when there is none.
  const char* WorkFolder();
  // Binds the handle and the tokens, then copies; a failure is logged and
  // said on the console, naming the queue database and the error.
  int HandOff(KvMailMessage* mail, KvActionHandle* handle);

  char m_consoleLog[2];         // "1" or "0"
  std::string m_zrnTempFolder;  // <data>/zrntemp, native
};

#endif  // SCANNERS_KVPOSTZELKSCANNER_H
