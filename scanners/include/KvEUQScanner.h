// KvEUQScanner.h - what the anti-spam scanner and the graymail filter share:
// their quarantine action with end-user quarantine (EUQ).
//
// A quarantine action of either scanner, with EUQ settings:
//   - EUQ off, or EUQ for groups only with no group named: the mail is
//     quarantined (the whole mail, deleted from the mail box);
//   - EUQ for all users: the mail is tagged (a note item "1") and delivered;
//     the end-user-quarantine thread later moves it into the recipient's
//     junk folder;
//   - EUQ for groups: the recipients are split by group membership; all
//     inside: tagged; none inside: quarantined; both: a copy for the
//     recipients outside the groups is quarantined first, and only once
//     that copy is safely in quarantine does the mail itself lose those
//     recipients and get tagged. When the copy cannot be made or
//     quarantined, the whole mail is quarantined instead, so no recipient
//     silently loses the mail. A membership lookup failure leaves the mail
//     as it is (delivered untagged).
// A quarantine that fails leaves the mail held (outcome kOutcomeActionFailed)
// and logs catalogue 70027; it is never reported as quarantined.
//
// The derived scanner names its tag item, block type and whether recipient
// notifications go out before a quarantine, and writes its own log entries.
#ifndef SCANNERS_KVEUQSCANNER_H
#define SCANNERS_KVEUQSCANNER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "KvScanner.h"

struct KvEUQCache;

class KvEUQScanner : public KvScanner {
 public:
  struct EUQSettings {
    bool enabled = false;     // "EUQEnable" '1', 'Y' or 'y'
    bool groupsOnly = false;  // "EUQRange" other than '1'
    std::vector<std::string> groups;
  };

  void SetEUQCache(KvEUQCache* cache) { m_euqCache = cache; }
  KvEUQCache* GetEUQCache() const { return m_euqCache; }

  // Reads "EUQEnable", "EUQRange" and "EUQGroup" of a key.
  static void ReadEUQSettings(KvRegKey* key, EUQSettings* settings);
  // The Recipients entries joined with ',' ("" when the item is missing).
  static std::string RecipientText(KvMailMessage* mail);
  // KvEUQMatching: 0 lookup failure, 1 all inside, 2 none inside, 3 both;
  // the ','-joined directory names of the inside and outside recipients.
  static int _matchGroups(KvEUQCache* cache, const std::string& recipients, const std::vector<std::string>& groups,
                          std::string* inside, std::string* outside);

 protected:
  // Catalogue numbers of the actions logged.
  static constexpr int kMsgPassed = 70020;
  static constexpr int kMsgBlocked = 70023;
  static constexpr int kMsgQuarantined = 70024;
  static constexpr int kMsgActionFailed = 70027;

  // The quarantine action with EUQ (see the file comment); sets *outcome.
  void _doEUQAction(KvMailMessage* mail, const EUQSettings& settings, uint16_t* outcome);
  // Blocks (deletes) the mail: outcome 2 and a log entry, or the failure.
  void _doBlockAction(KvMailMessage* mail, bool notifyFirst, uint16_t* outcome);
  // Quarantines the mail (deleted from its database): outcome 3 and a log
  // entry with the quarantine id, or outcome kOutcomeActionFailed.
  bool _doEUQQuarantineAction(KvMailMessage* mail, uint16_t* outcome);
  // Tags the mail for EUQ and logs it as passed.
  void _doEUQPassAction(KvMailMessage* mail);

  // What the derived scanner says.
  virtual const char* _euqTagItem() const = 0;   // "ZRKQ_IS_SPAM_MAIL" ...
  virtual const char* _blockType() const = 0;    // "SP", "GM"
  virtual bool _notifyRecipients() const = 0;    // recipient notifications with block and quarantine
  // One detection-log entry of the action (qid: quarantine id or null).
  virtual void _writeLog(KvMailMessage* mail, int actionMessage, const char* qid) = 0;

  KvEUQCache* m_euqCache = nullptr;  // borrowed from the task

 private:
  // A copy of the mail for the outside recipients, quarantined: true when
  // the copy is in quarantine.
  bool _quarantineReplica(KvMailMessage* mail, const char* outside);
};

#endif  // SCANNERS_KVEUQSCANNER_H
