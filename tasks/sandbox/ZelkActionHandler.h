// ZELKActionHandler - applies the verdicts to one parked mail at stage "3"
// and disposes of it (runs on the one REPROCESS worker).
//
// For each matched rule (X_ZELK_RULE_SETTING), in order: the rule's files
// that the analysis rated at or above the rule's risk level are condemned
// (all of them when the mail could not be analysed); the rule's action
// (pass, delete, quarantine then delete, block; for unanalysed mail the
// setting ActionOnUnanalyzed) is carried out with detection-log documents,
// an optional console line, the notifications the rule asks for and the
// rule's safe stamp. Then the sandbox items go and a mail is copied back
// into its mailbox; a database document was changed in place; a blocking
// rule deletes the mail.
//
// A mail is never lost: the parked copy is deleted only once its copy back
// is stored. When the copy back fails the mail stays parked at stage "R"
// (verdict applied, return pending) and every reprocess pass tries the copy
// again; a copy that was already made (the mail lies in its mailbox, or
// left it after this mail entered stage "R") is never made twice.
#ifndef TASKS_SANDBOX_ZELKACTIONHANDLER_H
#define TASKS_SANDBOX_ZELKACTIONHANDLER_H

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KvZELKHelper.h"
#include "ZelkSupport.h"
#include "notes/global.h"

class KvMailMessage;
class KvMsgEntity;
class KvMIMEbody;
class KvAttachment;

class ZELKActionHandler {
 public:
  static const char* const kReturnPendingStage;  // "R"
  static const char* const kUnratedFileMark;     // detection name of files marked by type

  enum Action { kPass = 0, kBlock = 1, kDelete = 2, kQuarantine = 3 };

  struct LOG_ITEM {
    std::string fileName;
    int32_t ruleIndex = 0;
    int32_t size = 0;
    int32_t riskLevel = 0;
    int32_t action = kPass;
    std::string actionCode;  // "E" + P, B, D or Q
    std::string actionText;
  };

  struct TOKEN_ENTRY {
    const char* token;  // null ends a table
    std::string value;
  };

  ZELKActionHandler(DBHANDLE db, NOTEID id);
  ~ZELKActionHandler();
  ZELKActionHandler(const ZELKActionHandler&) = delete;
  ZELKActionHandler& operator=(const ZELKActionHandler&) = delete;

  // Applies the verdicts and disposes of the parked mail: 0 when the rules
  // ran, else the pass road's status.
  STATUS DoAction();
  // The copy back of a mail at stage "R"; the parked copy goes once it is
  // stored.
  static STATUS RetryCopyBack(DBHANDLE db, NOTEID id);

  // ---- rules ----
  STATUS DoPassAction();
  STATUS RunRules(KvMailMessage* mail);
  bool RunOneRule(const KvZELKHelper::SCAN_INFO& rule, int ruleIndex);
  static void GetMailAction(int code, int* action, std::string* codeText, std::string* actionText);
  void GetZELKActionONUNANALYZED(int* action, std::string* codeText, std::string* actionText) const;
  std::string GetVirusName(const std::string& fileName, int32_t size, int ruleIndex) const;
  bool IsAttachemntNameExist(const std::vector<KvZELKHelper::TriggeredFileInfo>& list, const std::string& fileName,
                             int32_t size) const;
  // Removes the sandbox items (and the SHA-1 items of the parked mail) from
  // a note, restores its form and saves it.
  STATUS DeleteZELKXHeader(NOTEHANDLE note);

  // ---- removal, quarantine, stamp ----
  int DeleteAttachment(KvMailMessage* mail, const std::vector<KvZELKHelper::TriggeredFileInfo>& files);
  int DeleteRFC822Attachment(KvMailMessage* mail, const std::vector<KvZELKHelper::TriggeredFileInfo>& files);
  int DeletePureNoteAttachment(KvMailMessage* mail, const std::vector<KvZELKHelper::TriggeredFileInfo>& files);
  static bool DeleteMimeEntity(KvMsgEntity* entity);
  // Whether every file lies in a part's tree, where it can be taken out
  // alone; a file found only in another reading of a MIME mail (text after
  // a closing delimiter, a repeated boundary or transfer encoding, a file
  // encoded into a text body) cannot. True for Notes mail.
  bool AllInTheParts(KvMailMessage* mail, const std::vector<KvZELKHelper::TriggeredFileInfo>& files);
  // A condemned file that cannot be taken out alone: the whole mail is
  // quarantined and goes no further. A copy that cannot be stored leaves
  // the mail parked for the next pass (m_keepParked).
  void QuarantineWhole(KvMailMessage* mail);
  STATUS CopyToQuarDB(KvMailMessage* mail);
  int InsertSafeStamp(KvMailMessage* mail);
  std::string GetEffectiveSafeStamp() const;
  // The notice text that takes a removed file's place (UTF-8).
  static std::string NoticeText(const std::string& fileNameUtf8);

  // ---- log and notifications ----
  int GenerateZELKLog(KvMailMessage* mail);
  std::string RiskLevelText(const LOG_ITEM& item) const;
  int SendNotification(KvMailMessage* mail, int ruleIndex);
  int SendNotification(KvMailMessage* mail, const KvZELKHelper::SCAN_INFO& rule, const TOKEN_ENTRY* tokens);
  static int SendNotificationByMail(const std::string& subject, const std::string& sender,
                                    const std::string& recipients, const std::string& body, const TOKEN_ENTRY* tokens,
                                    KvMailMessage* mail);
  // Each token replaced left to right; an inserted value is never searched
  // again for the same token.
  static std::string TokenReplace(const std::string& text, const TOKEN_ENTRY* tokens);
  // A filter information text collected over the log items holds at most
  // this many bytes: later tokens search the values inserted before them,
  // so a file name that repeats a filter information token would otherwise
  // multiply that text with every file.
  static constexpr size_t kMaxFilterInformation = 4096;
  // Appends line and a line end to text, cut at kMaxFilterInformation (not
  // inside a UTF-8 character).
  static void AppendFilterInformation(std::string* text, const std::string& line);
  static std::string GetCurrentTime();
  static std::string GetDBOwner(DBHANDLE db);
  static std::string GetMailRcpt(KvMailMessage* mail);
  static void GroupByRecipients(KvMailMessage* mail, std::string* internal, std::string* external);
  static bool IsInternalSender(const std::string& address);

  // Read-only views for tests.
  bool IsErrorReprocess() const { return m_errorReprocess; }
  int ScanType() const { return m_scanType; }
  const std::vector<KvZELKHelper::SCAN_INFO>& Rules() const { return m_rules; }
  const std::vector<LOG_ITEM>& LogItems() const { return m_logItems; }
  const std::string& QuarantineId() const { return m_quarantineId; }

 private:
  void ReadAnalysedResults();
  // The copy back with the return-pending marks: stage "R" first (saved),
  // then the copy without them, then the parked copy goes.
  STATUS ReturnToOrigin();
  static STATUS CopyDocToOriginDB(DBHANDLE db, NOTEID id, const std::string& originPath);
  // Keeps on the return's companion which note of the mail's UNID the
  // origin held before the first copy.
  static STATUS RecordHolder(DBHANDLE db, NOTEID companionId, NOTEID holder);
  void ReplaceNotesAttachment(KvMailMessage* mail, KvAttachment& attachment, int index);
  void AddReplacedTxtAttachment(KvMailMessage* mail, const std::string& fileNameUtf8);
  int RewriteMIMEbody(KvMIMEbody& part, bool wholePart);

  DBHANDLE m_db;
  NOTEID m_id;
  std::unique_ptr<CNotesDocument> m_document;
  int m_scanType = 3;
  std::string m_originDb;
  std::string m_originForm;
  NOTEID m_originNoteId = 0;
  std::map<std::string, std::vector<KvZELKHelper::TriggeredFileInfo>> m_analysed;
  std::set<std::string> m_analysedNames;
  std::vector<KvZELKHelper::TriggeredFileInfo> m_removed;
  std::string m_policyName;
  std::string m_adminAddress;
  std::string m_quarantineId;
  bool m_consoleLog = false;
  std::vector<KvZELKHelper::SCAN_INFO> m_rules;
  std::vector<LOG_ITEM> m_logItems;
  int m_replacedNumber = 0;
  bool m_replaceWithText = true;
  bool m_errorReprocess = false;
  bool m_keepParked = false;  // the mail can neither go on nor be quarantined now
  std::vector<std::string> m_sha1List;
};

#endif  // TASKS_SANDBOX_ZELKACTIONHANDLER_H
