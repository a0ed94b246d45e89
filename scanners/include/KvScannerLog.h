// KvScannerLog.h - a scanner's per-mail list of detections and their
// detection-log documents (zrn/zrvlog.nsf).
//
// Every scanner holds one by value. Per mail: SetLogSection binds the mail,
// its action handle and its notification tokens; AddLog records one
// detection (what it was found in, what was found, the action's catalogue
// number); SetQID gives the quarantine id after a quarantine; WriteToDB
// writes one document per detection through KvActionHandle::WriteToVirusLog.
// The mail, handle and tokens are borrowed; one scan thread owns the log.
#ifndef SCANNERS_KVSCANNERLOG_H
#define SCANNERS_KVSCANNERLOG_H

#include <stdint.h>

#include <list>

#include "KvActionHandle.h"

class KvMailMessage;
class KvTokenManager;

class KvScannerLog {
 public:
  // Log kinds: which document flag every item carries.
  static constexpr int32_t kOrdinaryLog = 0;
  static constexpr int32_t kContentFilterLog = 1;
  static constexpr int32_t kDLPLog = 2;

  // One detection.
  struct ScannerLogItem {
    char name[255];            // where it was found (file or object name)
    char detail[255];          // what was found (virus name, rule text)
    uint32_t actionMessageId;  // catalogue number of the action taken
    char actionLetters[3];     // scanner kind + action; empty for letter N
    char subFilterLetter;      // given by the scanner
    uint32_t isDLPLog;         // 1 in a DLP log
    uint32_t isCFLog;          // 1 in a content-filter log
    char extraText[512];       // DLP template display (DLP log only)
  };

  KvScannerLog();
  ~KvScannerLog();
  KvScannerLog(const KvScannerLog&) = delete;
  KvScannerLog& operator=(const KvScannerLog&) = delete;

  // The scanner's event name (at most 254 bytes); null changes nothing.
  void SetEvents(const char* name);
  // Starts a mail: drops the items and the quarantine id, binds the three
  // borrowed pointers; the event name and log kind stay.
  void SetLogSection(KvActionHandle* handle, KvMailMessage* mail, KvTokenManager* tokens);
  // The quarantine id ("NT<hex note id>"), at most 39 bytes; null empties it.
  void SetQID(const char* qid);
  // Appends one detection; texts are cut to their fields, null leaves a
  // field empty. kindLetter names the scanner (B, D, G, H, I, L, M, O, P,
  // S, T, W; anything else logs as N).
  void AddLog(const char* name, const char* detail, unsigned actionMessageId, char kindLetter, const char* extraText,
              char subFilterLetter);
  // Writes one detection-log document per item (nothing for an empty list,
  // the action handle then untouched). Answers the number of documents
  // that could not be written (0 when all were); a failed write does not
  // stop the others.
  int WriteToDB(KvActionHandle::TaskType taskType);

  // Set once by the content-filter and DLP scanners' constructors.
  void SetLogKind(int32_t kind) { m_logKind = kind; }
  int32_t GetLogKind() const { return m_logKind; }
  const char* GetEvents() const { return m_eventName; }
  const char* GetQID() const { return m_qid; }
  const std::list<ScannerLogItem*>& GetItems() const { return m_items; }

  // The one-letter action of a catalogue number (P, D, C, B, Q, R or N).
  static char _generate_Action(unsigned actionMessageId);
  // The two action letters into out (3 bytes); empty when the action is N.
  static void _generate_I_Actual_Action(char kindLetter, unsigned actionMessageId, char* out);

 private:
  void Clear();

  char m_eventName[255];               // the scanner's log event name
  KvActionHandle* m_pActionHandle;     // borrowed, current mail
  KvMailMessage* m_pMail;              // borrowed, current mail
  KvTokenManager* m_pTokens;           // borrowed, current mail's tokens
  char m_qid[40];                      // quarantine id of the current mail
  std::list<ScannerLogItem*> m_items;  // owned, in the order added
  int32_t m_logKind;                   // kOrdinaryLog, kContentFilterLog or kDLPLog
};

#endif  // SCANNERS_KVSCANNERLOG_H
