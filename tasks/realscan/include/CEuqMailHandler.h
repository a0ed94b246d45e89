// CEuqMailHandler - end-user quarantine of delivered spam and graymail: the
// tag test of a delivered note, its sender, the user's choices in the mail
// database's calendar profile (approved senders, graymail kinds kept in the
// inbox) and the move from the inbox into the junk folder. Static functions
// only; each end-user-quarantine thread (EUQThreadProc) calls them for the
// records it takes from KV_EUQ_QUEUE.
#ifndef REALSCAN_CEUQMAILHANDLER_H
#define REALSCAN_CEUQMAILHANDLER_H

#include <string>
#include <vector>

#include "notes/global.h"
#include "notes/nsfdb.h"

// Open flags of a delivered note: the raw MIME, as the router stored it.
constexpr DWORD KV_EUQ_OPEN_RAW_MIME = 0x3000000;

extern const char* const KV_EUQ_SPAM_TAG;       // "ZRKQ_IS_SPAM_MAIL"
extern const char* const KV_EUQ_GRAY_TAG;       // "ZRKQ_IS_GRAY_MAIL"
extern const char* const KV_EUQ_GRAY_KIND;      // "X-KV-AS-GRAYMAIL_TYPE"
extern const char* const KV_EUQ_APPROVED_LIST;  // "$Filter_ApprovedSenderList"
extern const char* const KV_EUQ_JUNK_FOLDER;    // "($JunkMail)"
extern const char* const KV_EUQ_INBOX_FOLDER;   // "($inbox)"

class CEuqMailHandler {
 public:
  // 1 when the text of either tag item starts with "1"; the flags tell which
  // tag items have text.
  static int IsEUQMail(NOTEHANDLE note, bool& spamTagged, bool& grayTagged);
  // The sender's address: the first "From" entry (with "@FromDomain" when
  // given), the part inside the last "<...>" when there is one.
  static std::string GetMailSender(NOTEHANDLE note);
  // 1 when the calendar profile was read (its entries appended), else 0.
  static int GetApprovedSenderList(DBHANDLE db, const char* itemName, std::vector<std::string>& out);
  // True when an entry matches the sender ("@domain" entries match the
  // sender's domain part); wildcards allowed, case ignored.
  static bool IsSenderInApprovedList(const std::string& sender, const std::vector<std::string>& approved);
  static void LoadGrayMailType(NOTEHANDLE note, std::string& kind);
  // True when the user keeps graymail of that kind in the inbox.
  static bool IsGrayMailSubTypeEnabled(DBHANDLE db, std::string& kind);
  // 1 when the calendar profile's item was read into value, else 0.
  static int GetProfileItemValue(DBHANDLE db, const char* itemName, std::string& value);
  static bool MoveMailToJunkFolder(DBHANDLE db, NOTEID noteId);
  static bool RemoveNoteFromInBox(DBHANDLE db, NOTEID noteId);
  static bool AddNoteToFolder(DBHANDLE db, NOTEID noteId, const char* folder);
  static bool RemoveNoteFromFolder(DBHANDLE db, NOTEID noteId, const char* folder);
  // Deletes the spam tag item from the open note or, without one, the
  // graymail tag item; true when an item was deleted. The note is not saved.
  static bool RemoveEUQTagItem(NOTEHANDLE note);
};

// What one end-user-quarantine record led to.
enum KvEuqOutcome {
  KV_EUQ_DROPPED = 0,      // not a usable record, or the database or note could not be opened
  KV_EUQ_NOT_TAGGED = 1,   // the note is not an end-user-quarantine mail
  KV_EUQ_APPROVED = 2,     // the sender is approved: left in the inbox
  KV_EUQ_GRAY_KEPT = 3,    // the user keeps this graymail kind: left in the inbox
  KV_EUQ_MOVED = 4,        // moved into the junk folder
  KV_EUQ_MOVE_FAILED = 5   // the junk folder refused it: left in the inbox
};

// The work of one end-user-quarantine thread on one queue record.
class KvEuqRecordHandler {
 public:
  // message: the record as taken from KV_EUQ_QUEUE (a ScanEventInfo).
  static KvEuqOutcome Handle(const char* message, WORD length);
};

// Thread procedure of the end-user-quarantine threads (the argument is the
// KvServerTaskContext); returns null.
extern "C" void* EUQThreadProc(void* serverTaskContext);

#endif  // REALSCAN_CEUQMAILHANDLER_H
