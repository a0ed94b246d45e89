// KvMailPolicyFlow.h - what the real-time task does with one held mail: the
// record from the mail queue is opened, checked (delay return, re-sent mail,
// approver's reply, trusted hop, size skip), run through the pre-rule
// scanners and the rules of the effective policy, handed to the sandbox, and
// finally delivered, blocked, quarantined, redirected or delayed, with its
// statistics and notifications.
//
// The class has no data: every operation works on the caller's mail, result
// word, action handle and scan thread context, so every mail thread runs it
// at once. Each operation answers the code its caller looks at (see each).
#ifndef TASKS_REALSCAN_KVMAILPOLICYFLOW_H
#define TASKS_REALSCAN_KVMAILPOLICYFLOW_H

#include <stdint.h>

#include <string>
#include <vector>

#include "notes/global.h"
#include "notes/nsfnote.h"

class FlowRuleMark;
class KvActionHandle;
class KvMailMessage;
class KvMailRuleDigest;
class KvPolicyMailRule;
class KvPolicyRuleList;
class KvRegKey;
struct KvScanThreadContext;
class KvServerTaskContext;
struct ScanEventInfo;

// The result of one mail (or split copy) after its scanners and rules.
typedef uint32_t KVZRNScanResult;
enum : KVZRNScanResult {
  KV_SCAN_RESULT_BLOCKED = 1,   // the mail has left the mailbox already
  KV_SCAN_RESULT_CLEAN = 2,     // delivered unchanged
  KV_SCAN_RESULT_MODIFIED = 3,  // delivered after a change
  KV_SCAN_RESULT_DELAYED = 4,   // moved to the delay database
};

class KvMailPolicyFlow {
 public:
  // One record of the mail queue; always 0. The server context is unused.
  static int DoPostsift(KvServerTaskContext* server, KvScanThreadContext* context, ScanEventInfo* record,
                        uint32_t* counters);
  // The rules from firstRule on for one mail or copy, then its sandbox
  // step, statistics and final action; 0.
  static int DoPostsiftNoteWithRule(KvMailMessage* mail, KVZRNScanResult* result, KvPolicyRuleList* rules,
                                    unsigned firstRule, KvScanThreadContext* context, uint32_t* counters,
                                    KvActionHandle* handle);
  // Decides a message-size rule from the mail's stored size before anything
  // reads its bodies: when a rule that applies to every mail (and that the
  // rules before it let the mail reach) takes a mail of this size away
  // (block, quarantine, redirect), its message filter runs first and the
  // mail's scan ends there. True when it did (the mail's statistics and
  // final action are done); false, with nothing done, otherwise.
  static bool DecideSizeRuleFirst(KvMailMessage* mail, KvScanThreadContext* context, KVZRNScanResult* result,
                                  uint32_t* counters, KvActionHandle* handle);
  // One rule on one mail: basic actions, then the filters; 0. `between`:
  // the scanning mark as the rules before left it (see FlowRuleMark), null
  // for a rule on its own. `digest`: the rule's digest from its list, null
  // to take it from the rule here.
  static int ScanMessage(KvMailMessage* mail, KVZRNScanResult* result, KvPolicyMailRule* rule,
                         KvScanThreadContext* context, uint32_t* counters, KvActionHandle* handle, uint16_t* actionWord,
                         FlowRuleMark* between = nullptr, const KvMailRuleDigest* digest = nullptr);
  // The rule's basic actions (block always, low priority, hold for a send
  // window): 0, or 1 when a value could not be read or an action failed.
  static int ScanRuleBasicFilter(KvMailMessage* mail, KvRegKey* rule, uint16_t* actionWord, KvActionHandle* handle);

  // Pre-rule and post-rule scanners; each answers the scanner's return.
  static int DoQBXScan(KvMailMessage* mail, KvScanThreadContext& context, KVZRNScanResult* result, uint32_t* counters,
                       KvActionHandle* handle);
  static int DoCustomizedScan(KvMailMessage* mail, KvScanThreadContext& context, KVZRNScanResult* result,
                              uint32_t* counters, KvActionHandle* handle);
  static int DoSpamScan(KvMailMessage* mail, KvScanThreadContext& context, KVZRNScanResult* result, uint32_t* counters,
                        KvActionHandle* handle);
  static int DoUrlScan(KvMailMessage* mail, KvScanThreadContext& context, KVZRNScanResult* result, uint32_t* counters,
                       KvActionHandle* handle);
  static int DoPostZELKScan(KvMailMessage* mail, KvScanThreadContext& context, KVZRNScanResult* result,
                            uint32_t* counters, KvActionHandle* handle);

  // Tests: 1 true, 0 false.
  static int IsTrustServer(KvMailMessage* mail, KvScanThreadContext& context);
  // The same test against given lists (Domino names abbreviated; SMTP
  // entries as the context holds them, "*" + entry + "*").
  static int IsTrustServerIn(KvMailMessage* mail, const std::vector<std::string>& dominoServers,
                             const std::vector<std::string>& smtpServers);
  static int IsRequiredSkip(KvMailMessage* mail);
  static int IsResentMail(KvMailMessage& mail);
  static int ApprovedNotification(KvMailMessage* mail);
  static int IsAppointmentMail(KvMailMessage* mail);
  // 1 when the mail carries items that only an SMTP arrival writes.
  static int ArrivedBySMTP(NOTEHANDLE note);

  // The mail's last hop into out (size bytes): a Domino server name
  // (*isInternet 0) or the peer of the SMTP session this server received
  // the mail in (*isInternet 1); "" when there is none to believe.
  static void GetLatestRouterServer(NOTEHANDLE note, int* isInternet, char* out, int size);

  // The final action after the rules; closes the mail's note; 0.
  static int DoActionOnMailNote(KvMailMessage* mail, KVZRNScanResult* result, KvActionHandle* handle,
                                KvScanThreadContext* context);
  // Releases one mail: 1 done, 0 failure (the mail stays held).
  static int DeliverMessage(KvMailMessage* mail, KvActionHandle* handle, KvScanThreadContext* context);
  // The same with the mailbox kind given (1 or less: "mail.box").
  static int DeliverMessageTo(KvMailMessage* mail, KvActionHandle* handle, int mailBoxKind);
  // Removes the quarantine marks of a mail released again.
  static void RemoveQuarFields(NOTEHANDLE note);
  // A time window of a hold rule (SendTimeRange entry) with its day mask.
  struct HoldWindow {
    TIMEDATE start;
    TIMEDATE end;
  };
  // The window to delay a mail to, or null when now lies in one of them.
  static const HoldWindow* ChooseHoldWindow(const char* dayMask, const std::vector<HoldWindow>& windows);

 private:
  static void SendBasicNotification(KvMailMessage* mail, KvRegKey* rule, KvActionHandle* handle, int action);
};

#endif  // TASKS_REALSCAN_KVMAILPOLICYFLOW_H
