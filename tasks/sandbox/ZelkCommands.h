// The sandbox task's commands: every piece of work travels as one of these
// through the task's work queues (ZelkQueues.h) and is executed by the
// worker of that queue (ZelkThreads.h). The stage machine of a parked mail
// in zrn/zrnzelk.nsf lives in their Execute:
//
//   "0" parked ---Dispatch/Upload---> "1" samples sent ---reports---> "3"
//   "0" ---nothing extracted, SHA-1 or upload failed---------------> "3"
//   "0","1","2" ---Checkup (MaxWaittime), ForceReprocessAll---------> "3" + error
//   "3" ---Reprocess: verdict action handler--------------------------> gone
//   "R" ---Reprocess: the copy back is tried again--------------------> gone
//
// "R" is this task's own stage of a mail whose verdict was applied but whose
// copy back into its mailbox failed: the mail stays parked until the copy
// succeeds (never lost, never acted on twice).
#ifndef TASKS_SANDBOX_ZELKCOMMANDS_H
#define TASKS_SANDBOX_ZELKCOMMANDS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "notes/global.h"
#include "notes/nsfsearch.h"

class CNotesDocument;

enum ZelkCommandType {
  kCmdReprocess = 1,
  kCmdDispatch = 2,
  kCmdRegister = 3,
  kCmdUnRegister = 4,
  kCmdUpload = 5,
  kCmdQueryAllReport = 6,
  kCmdQueryReportBySHA1 = 7,
  kCmdNotification = 8,
  kCmdTestConnection = 9,
  kCmdCheckup = 10,
  kCmdForceReprocessAll = 11,
  kCmdDummy = 12
};

class ZELKCommand {
 public:
  ZELKCommand(int type, const std::string& argument) : m_type(type), m_argument(argument) {}
  virtual ~ZELKCommand() = default;
  virtual int Execute() { return 0; }
  // The queue message: the type byte, then the argument.
  virtual std::string ToString() const;
  virtual std::string GetQueueName() const { return std::string(); }

  int Type() const { return m_type; }
  const std::string& Argument() const { return m_argument; }

  // Sends an open parked mail to the action handler as unanalysed.
  static void ForceReprocessDoc(CNotesDocument& document);

 protected:
  int m_type;
  std::string m_argument;
};

#define ZELK_COMMAND_CLASS(Name, TypeNumber)                                      \
  class Name : public ZELKCommand {                                               \
   public:                                                                        \
    explicit Name(const std::string& argument = std::string())                    \
        : ZELKCommand(TypeNumber, argument) {}                                     \
    int Execute() override;                                                       \
    std::string GetQueueName() const override;                                    \
  }

ZELK_COMMAND_CLASS(ZELKReprocessCommand, kCmdReprocess);
ZELK_COMMAND_CLASS(ZELKDispatchCommand, kCmdDispatch);
ZELK_COMMAND_CLASS(ZELKRegisterCommand, kCmdRegister);
ZELK_COMMAND_CLASS(ZELKUnRegisterCommand, kCmdUnRegister);
ZELK_COMMAND_CLASS(ZELKQueryAllReportCommand, kCmdQueryAllReport);
ZELK_COMMAND_CLASS(ZELKQueryReportBySHA1Command, kCmdQueryReportBySHA1);
ZELK_COMMAND_CLASS(ZELKTestConnectionCommand, kCmdTestConnection);
ZELK_COMMAND_CLASS(ZELKCheckupCommand, kCmdCheckup);
ZELK_COMMAND_CLASS(ZELKForceReprocessAllCommand, kCmdForceReprocessAll);
ZELK_COMMAND_CLASS(ZELKDummyCommand, kCmdDummy);
#undef ZELK_COMMAND_CLASS

class ZELKNotificationCommand : public ZELKCommand {
 public:
  explicit ZELKNotificationCommand(const std::string& state) : ZELKCommand(kCmdNotification, state) {}
  int Execute() override;
  std::string GetQueueName() const override;
  // Whether the settings ask for a mail on this change ("D" unavailable).
  static bool IsNeedSendNotification(const std::string& state);
};

// What the upload gathers about one parked mail.
struct AttachmentInfo {
  std::string fileName;     // LMBCS, as the mail carries it
  std::string dumpPath;     // the extracted file
  std::string archiveName;  // date-time "_" archive SHA-1 ".zip"
  std::string archivePath;  // dumpPath + ".zip"
  std::string fileSHA1;     // 40 upper-case hex digits
  std::string archiveSHA1;
  std::string logName;   // fileSHA1 + ".log"
  std::string metaName;  // fileSHA1 + ".meta"
  std::string dataName;  // fileSHA1 + ".dat"
  uint32_t size = 0;     // the number that matched the suspicious-file entry
};

struct MailInfo {
  std::string notePrefix;
  std::vector<AttachmentInfo> attachments;
  std::string subject;  // UTF-8
  std::string from;     // UTF-8
  std::vector<std::string> recipients;
  std::string messageId;
};

class ZELKUploadCommand : public ZELKCommand {
 public:
  explicit ZELKUploadCommand(const std::string& noteId) : ZELKCommand(kCmdUpload, noteId) {}
  int Execute() override;
  std::string GetQueueName() const override;
  static std::string GenerateMetaContent(const AttachmentInfo& attachment);
  static std::string GenerateLogContent(const MailInfo& mail);
};

// Sets every stage "1" and "2" mail back to "0" and forgets it in the
// registry, so the next dispatch takes it up again; 1.
int RevertInprogressDocument();
// Stage search callback of the dispatch: keeps a match only when it was
// not claimed yet, and claims it.
STATUS SearchInitStageDocProc(void* list, SEARCH_MATCH* match, ITEM_TABLE* summary);
// Reads the sample archive's mail data (Subject, From, SendTo, CopyTo,
// $MessageID).
void GetMailInfo(NOTEHANDLE note, MailInfo* info);
// UTC "%Y%m%d-%H%M%S" and "%m/%d/%Y %H%M%S".
std::string GetCurrentDateTime();
std::string GetCurrentDateTime2();
// LMBCS to UTF-8.
std::string LMBC2UTF8(const std::string& text);

// Whether the analysis server has accepted this server. Until it has, the
// server state stays "D" (the scanning tasks park no mail), whatever the
// answers of the registration requests were.
void SetZelkRegistered(bool registered);
bool IsZelkRegistered();

#endif  // TASKS_SANDBOX_ZELKCOMMANDS_H
