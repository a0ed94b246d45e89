// KvActionHandle.h - the per-mail action service: release, block, move,
// delay, quarantine and hold for approval; approvers' replies; the
// quarantine and detection-log records; the notification queue.
//
// One handle per mail, owned by the task thread handling it; the
// configuration keys are borrowed from that thread's policy copies. Action
// results are masked with 0x3FFF: callers test the low 16 bits against 0.
#ifndef SERVERTASK_KVACTIONHANDLE_H
#define SERVERTASK_KVACTIONHANDLE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "notes/global.h"
#include "notes/nsfdb.h"
#include "notes/timedate.h"

class KvActionEffects;
class KvMailMessage;
class KvRegKey;
class KvString;
class KvTextList;
class KvTokenManager;

// The product's own action statuses (unmasked).
constexpr int KV_ACT_ERR_OPEN_DB = -17534;
constexpr int KV_ACT_ERR_OPEN_NOTE = -17533;
constexpr int KV_ACT_ERR_DELETE = -17532;
constexpr int KV_ACT_ERR_UPDATE = -17531;
constexpr int KV_ACT_ERR_ITEM = -17529;
constexpr int KV_ACT_ERR_NOT_RESPONSE = -17528;
constexpr int KV_ACT_ERR_INVALID_RESPONSE = -17527;
constexpr int KV_ACT_ERR_NOTIFY = -17524;
constexpr int KV_ACT_ERR_NO_MAIL = -17523;
constexpr int KV_ACT_ERR_QUEUE = -25535;

// Masks a status the way every action answers it.
inline int KvActionResult(int status) { return status == 0 ? 0 : (status & ~0xFFFF) | (status & 0x3FFF); }

// The notifications queued for one mail.
class KvNotification {
 public:
  struct NMail {
    std::string sender;
    std::string recipients;
    std::string subject;
    std::vector<std::string> lines;
    int noText = 0;
  };
  enum List {
    kAdmin = 0,
    kSender = 1,
    kRecipients = 2,
    kSametime = 3,
    kPendingAdmin = 4,
    kPendingSender = 5,
    kPendingSametime = 6,
    kListCount = 7
  };

  ~KvNotification() { CleanAll(); }
  int Add(const char* recipients, const char* text, const char* sender, const char* subject, int type, int noText);
  int AddToList(int commit);
  int SendMail(int list);
  int SendRecp(KvMailMessage* mail, int mode);
  void Clean(int list) { m_lists[list].clear(); }
  void CleanAll();
  const std::vector<NMail>& GetList(int list) const { return m_lists[list]; }

  static uint32_t m_boxs;  // the server's mail boxes, counted once
  static const char* MailBoxName();

 private:
  std::vector<NMail> m_lists[kListCount];
};

class KvActionHandle {
 public:
  enum TaskType { kRealTimeMail = 1, kRealTimeDatabase = 2, kManualScan = 3, kScheduledScan = 4 };
  enum FilterType {
    kVirus = 0,
    kScript = 1,
    kContent = 2,
    kAttachment = 3,
    kMessage = 4,
    kUnscannable = 5,
    kDLP = 6,
    kURL = 7
  };

  struct QuarantineLogInfoItem {
    char sourceDb[257];
    char noteId[40];
    double count;
    double archive;
    char blockType[3];
    char taskLetter[2];
    char activate[2];
    char serverName[257];
  };

  struct VirusLogInfoItem {
    VirusLogInfoItem();
    int32_t isCFLog;
    int32_t isDLPLog;
    char templateDisplay[512];
    char policyName[256];
    double ruleNumber;
    char ruleDescription[255];
    char event[255];
    char startDate[11];
    char finish[266];
    char firstAction[2];
    char actualAction[3];
    char actualSubFilter[2];
    char actionText[255];
    char recipients[2048];
    char program[255];
    char fileName[256];
    double day, month, year;
    char time[9];
    char quarantineId[40];
    NOTEID sourceNoteId;
    char serverName[260];
    UNID unid;
    char user[256];
    char detectionName[260];
    double spywareType;
    char description[255];
    char taskLetter[2];
    char server[255];
    char storedFormAction[20];
    char storedForm[255];
    char storedFormKeyword[255];
    char storedFormTitle[255];
    char rtfAction[20];
    char rtf[255];
    char rtfKeyword[255];
    char script[255];
    char subject[262];
    double score;
    char scanEngine[255];
    char riskLevel[255];
    int32_t categoryIds[4];
    double kqca;
    double mailDirection;
  };

  KvActionHandle() = default;
  int SetTaskType(TaskType type) {
    m_taskType = type;
    return 0;
  }
  int SetEffectivePolicy(KvRegKey* key) {
    m_effectivePolicy = key;
    return 0;
  }
  int SetRulePolicy(KvRegKey* key) {
    m_rule = key;
    return 0;
  }
  int SetFilterPolicy(KvRegKey* key) {
    m_filter = key;
    return 0;
  }
  int SetNotificationType(uint32_t mask) {
    m_notificationMask = mask;
    return 0;
  }
  // Keys that make this handle's detection logs and quarantine copies happen
  // once (borrowed; null: every effect is written). With keys set, a
  // document also leaves its database (a block, the end of a move into
  // quarantine) only at FinishRemovals, once the task has written what was
  // done to it: a task stopped before that finds the document again, with
  // its effects recorded, and finishes what was left.
  void SetEffects(KvActionEffects* effects) { m_effects = effects; }
  // Carries out the removals held back; 0, or the first failure (a move
  // whose source cannot be deleted takes its copy away again).
  int FinishRemovals();
  ~KvActionHandle();
  TaskType GetTaskType() const { return m_taskType; }
  // The policy bound by SetEffectivePolicy (borrowed), or null.
  KvRegKey* GetEffectivePolicy() const { return m_effectivePolicy; }

  int DeliverMail(KvMailMessage* mail);
  int BlockMail(KvMailMessage* mail);
  int MoveMail(DBHANDLE source, NOTEID noteId, DBHANDLE target, NOTEID* newNoteId, int deleteSource);
  int DelayMail(KvMailMessage* mail, TIMEDATE start, TIMEDATE end, const char* weekDays);
  int QuarantineMail(KvMailMessage* mail, QuarantineLogInfoItem* record, int deleteSource);
  int RedirectMail(KvMailMessage* mail);
  int RedirectMailImpl(KvMailMessage* mail, const char* approvers, const char* approvedText, const char* rejectedText,
                       const char* sender);
  int CheckResponseMail(KvMailMessage* mail);
  // "Owner" of the mail database's CalendarProfile; the Manager person
  // entries of its ACL joined with ","; -17533 without a mail.
  int GetMailDatabaseOwner(KvMailMessage* mail, char* buffer, int size);
  int GetDatabaseAdmin(KvMailMessage* mail, char* buffer, int size);

  int WriteToQuarantineLog(NOTEHANDLE copy, QuarantineLogInfoItem* record);
  int SetReturnReceiptFlag(NOTEHANDLE note);
  int WriteToVirusLog(VirusLogInfoItem* record);

  // Notifications.
  int Notification(KvTokenManager* tokens, KvMailMessage* mail, FilterType type);
  int _AddNotification(const char* enableName, const char* subjectName, const char* bodyName, const char* recipients,
                       KvTokenManager* tokens, int type);
  int SendNotification(KvMailMessage* mail, int mode);
  void RemoveNotification();
  int SendNotificationAll();
  int MailNotification(const char* subject, const char* sender, const char* recipients, const char* body);
  int QuickplaceNotification(const char* subject, const char* sender, const char* recipients, const char* body) {
    return MailNotification(subject, sender, recipients, body);
  }
  static int InitMailBoxsNumber();
  KvNotification& GetNotifications() { return m_notifications; }

  static int GetPolicySetting(KvRegKey* key, const char* name, uint32_t type, void* buffer, uint32_t size,
                              const void* defaultValue, char separator);
  static int GetAllString(KvTextList* list, KvString* text, char separator);

 private:
  // Copy (and, on failure, take back) a mail into a product database; the
  // note is checked and saved there with its items, or the action fails
  // with the mail still in its source database.
  int SaveProductCopy(DBHANDLE target, NOTEHANDLE copy, NOTEID copyId);
  int MoveIntoProductDb(KvMailMessage* mail, DBHANDLE target, NOTEID* sourceId, NOTEID* copyId);
  // Deletes the source; when that fails the copy goes instead (-17532).
  int FinishMove(KvMailMessage* mail, NOTEID sourceId, DBHANDLE target, NOTEID copyId);

  KvNotification m_notifications;
  KvRegKey* m_effectivePolicy = nullptr;
  KvRegKey* m_rule = nullptr;
  KvRegKey* m_filter = nullptr;
  KvRegKey* m_notifyKey = nullptr;
  char m_ruleName[4096] = {0};
  char m_notificationSender[4096] = {0};
  int32_t m_rulePriority = 0;
  TaskType m_taskType = kRealTimeMail;
  KvActionEffects* m_effects = nullptr;  // borrowed
  // A removal held back: the note of db, and its quarantine copy (0: none).
  struct Removal {
    DBHANDLE db;
    NOTEID note;
    NOTEID copy;
  };
  std::vector<Removal> m_removals;
  uint32_t m_notificationMask = 0x1111;
};

#endif  // SERVERTASK_KVACTIONHANDLE_H
