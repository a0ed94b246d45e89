// smtp_deposit.h - storing Internet mail into a server mail box.
//
// Does what Domino's SMTP listener does with a received message: one mail
// note per message in a server mail box, with the message in native MIME
// ("Body" items of type TYPE_MIME_PART) and the items the router and the
// mail code read: Form, From, SMTPOriginator, SendTo, CopyTo, BlindCopyTo,
// Recipients (the envelope recipients), Subject, PostedDate, $MessageID,
// MIME_Version, $NoteHasNativeMIME, $SMTPNotFromNotes ("1"), and as
// RFC822-text items Received and $Mailer (from X-Mailer). A body too large
// for its item lives in a "$FILE" object named by the part's body text, and
// so does a header section too large for its item, in front of the body; a
// mail kept as one file (Envelope::keepAsFile) is the attachment that
// "$IntMailMsgFileName" names, without "Body" parts. The
// note is stored with one NSFNoteUpdate, so the Extension Manager hooks of
// this process see the update, and a mail is either stored whole or not at
// all: a mail with a field no item can hold (a Subject, From or Message-ID
// past 64 KB, a MIME boundary line past 64 KB) is refused and stored nowhere.
//
// Mails deposited between BeginBatch and CommitBatch are stored under one
// transaction per mail box and become durable together at the commit; the
// mail boxes stay open for the life of the object.
#ifndef PLATFORM_SERVER_SMTP_DEPOSIT_H
#define PLATFORM_SERVER_SMTP_DEPOSIT_H

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "notes/global.h"
#include "notes_handles.h"
#include "rfc822_message.h"

namespace domsim {

struct Envelope {
  std::string sender;                          // MAIL FROM; empty: take From
  std::vector<std::string> recipients;         // RCPT TO; empty: To, Cc and Bcc
  std::string peer = "localhost [127.0.0.1]";  // the client in Received
  bool keepAsFile = false;                     // store the mail whole as one attachment (no "Body" parts)
};

struct DepositResult {
  std::string mailBox;  // "mail.box"
  NOTEID noteId = 0;
  std::string messageId;
  std::vector<std::string> recipients;
};

class SmtpDeposit {
 public:
  // `mailBoxes`: the server's mail box files; mails are spread over them.
  explicit SmtpDeposit(std::vector<std::string> mailBoxes);
  ~SmtpDeposit();  // an uncommitted batch is rolled back
  SmtpDeposit(const SmtpDeposit&) = delete;
  SmtpDeposit& operator=(const SmtpDeposit&) = delete;

  // Deposits one message. False with a reason when the bytes are not an
  // RFC 822 mail, there is no recipient, a field cannot be stored, or the
  // store fails; then nothing is left in the mail box. Outside a batch the
  // mail is committed before this returns; inside one, at CommitBatch.
  // The bytes are taken by value and freed once read, and the mail's text
  // once its items are made, so that a mail of tens of megabytes moved in
  // is held about once while it is stored.
  bool Deposit(std::string bytes, const Envelope& envelope, DepositResult* result, std::string* error);

  // Deposits a mail composed as Notes mail (notes_mail_composer.h) from its
  // source text; relative attachment paths are taken from baseFolder. The
  // recipients are the envelope's or the source's To and Cc. The same
  // guarantees as Deposit: stored whole or nowhere.
  bool DepositNotesMail(const std::string& source, const std::string& baseFolder, const Envelope& envelope,
                        DepositResult* result, std::string* error);

  void BeginBatch();
  // Commits every mail box written since BeginBatch. The mail boxes whose
  // commit failed (their mails of the batch are not stored) go into
  // `failed` with the reason in `error`; true when there are none.
  bool CommitBatch(std::set<std::string>* failed, std::string* error);

  // Reads committed mails back as the router will read them: the mail
  // box's list of documents must hold them, and each must open with its
  // Message-ID. A mail box with a damaged page takes new mail that nothing
  // can read afterwards; such mails are not acknowledged. The mails that
  // fail go into `unreadable` (by note id), the reason in `error`; what was
  // stored of them is removed where the mail box still lets it.
  void ReadBack(const std::string& mailBox, const std::vector<const DepositResult*>& stored,
                std::set<NOTEID>* unreadable, std::string* error);

 private:
  STATUS OpenMailBox(const std::string& mailBox, DBHANDLE* db);
  std::vector<std::string> mailBoxes_;
  size_t next_;  // the mail box of the next deposit
  std::map<std::string, std::unique_ptr<DbGuard>> open_;
  bool batch_ = false;
  std::set<std::string> writing_;  // mail boxes with an open transaction
  // Per mail box: when its last read-back listed it (later commits changed
  // it after that).
  std::map<std::string, TIMEDATE> readSince_;
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_SMTP_DEPOSIT_H
