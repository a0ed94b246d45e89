// smtp_deposit.cpp - one received message becomes one mail note.
#include "smtp_deposit.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "mime_itemizer.h"
#include "notes_mail_composer.h"
#include "notes/attach.h"
#include "notes/nsfitem.h"
#include "notes/osenv.h"
#include "notes/timedate.h"
#include "notes/nsfdb.h"
#include "notes_handles.h"

namespace domsim {
namespace {

std::vector<std::string> Addresses(const Rfc822Message& message, const char* field) {
  std::vector<std::string> all;
  for (const HeaderField& f : message.fields()) {
    if (strcasecmp(f.name.c_str(), field) != 0) continue;
    for (const std::string& a : Rfc822Message::ParseAddressList(f.value)) all.push_back(a);
  }
  return all;
}

std::string ServerHostName() {
  char name[256] = {0};
  if (!OSGetEnvironmentString("ServerName", name, sizeof name) || !name[0]) return "localhost";
  std::string server = name;
  size_t slash = server.find('/');
  return server.substr(0, slash);
}

std::string Rfc822Now() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char text[64];
  strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
  return text;
}

// The name of the attachment that holds a mail kept as one file.
const char kMessageFileName[] = "mailmsg.eml";

// An RFC822-text item for a header field: the decoded value as native text,
// the field as received as raw value. A field longer than 30000 bytes (past
// the descriptor's 16-bit lengths with both texts) is kept as a plain text
// item of its first 30000 bytes, as before.
STATUS SetRfc822Text(NOTEHANDLE note, const char* item, const char* header, const std::string& raw) {
  std::string native = NativeToLmbcs(Rfc822Message::DecodeEncodedWords(raw));
  if (raw.size() > 30000) return NSFItemSetText(note, item, raw.substr(0, 30000).c_str(), MAXWORD);
  if (native.size() > 30000) native.resize(30000);
  return NSFItemSetRFC822TextSA(note, item, header, native.data(), static_cast<WORD>(native.size()), raw.data(),
                                static_cast<WORD>(raw.size()));
}

}  // namespace

SmtpDeposit::SmtpDeposit(std::vector<std::string> mailBoxes)
    : mailBoxes_(std::move(mailBoxes)), next_(static_cast<size_t>(getpid())) {}

SmtpDeposit::~SmtpDeposit() {
  for (const std::string& mailBox : writing_) NSFTransactionRollback(open_[mailBox]->get());
}

STATUS SmtpDeposit::OpenMailBox(const std::string& mailBox, DBHANDLE* db) {
  auto found = open_.find(mailBox);
  if (found == open_.end()) {
    std::unique_ptr<DbGuard> guard(new DbGuard);
    STATUS status = guard->Open(mailBox);
    if (status != NOERROR) return status;
    found = open_.emplace(mailBox, std::move(guard)).first;
  }
  *db = found->second->get();
  if (batch_ && !writing_.count(mailBox)) {
    STATUS status = NSFTransactionBegin(*db, 0);
    if (status != NOERROR) return status;
    writing_.insert(mailBox);
  }
  return NOERROR;
}

void SmtpDeposit::BeginBatch() { batch_ = true; }

bool SmtpDeposit::CommitBatch(std::set<std::string>* failed, std::string* error) {
  for (const std::string& mailBox : writing_) {
    DBHANDLE db = open_[mailBox]->get();
    STATUS status = NSFTransactionCommit(db, 0);
    if (status != NOERROR) {
      NSFTransactionRollback(db);
      failed->insert(mailBox);
      *error = "cannot store the mails in " + mailBox + ": " + StatusText(status);
    }
  }
  writing_.clear();
  batch_ = false;
  return failed->empty();
}

void SmtpDeposit::ReadBack(const std::string& mailBox, const std::vector<const DepositResult*>& stored,
                           std::set<NOTEID>* unreadable, std::string* error) {
  if (stored.empty()) return;
  DBHANDLE db = NULLHANDLE;
  STATUS status = OpenMailBox(mailBox, &db);
  std::set<NOTEID> listed;
  std::set<NOTEID> taken;
  // The mails to read back were all committed after the last read-back's
  // listing of this mail box: only what changed since is listed (a listing
  // from the start would walk every mail and deletion stub the box holds,
  // for every commit of a steady sender).
  const TIMEDATE since = readSince_.count(mailBox) ? readSince_[mailBox] : TIMEDATE{{0, 0}};
  TIMEDATE listedUntil = since;
  auto list = [&](TIMEDATE* until) {
    std::vector<NOTEID> ids, deleted;
    STATUS listing = ListDocumentsChangedSince(db, since, until, &ids, &deleted);
    listed.insert(ids.begin(), ids.end());
    taken.insert(deleted.begin(), deleted.end());
    return listing;
  };
  if (status == NOERROR) status = list(&listedUntil);
  for (const DepositResult* mail : stored) {
    STATUS readable = status;
    if (readable == NOERROR && !listed.count(mail->noteId)) readable = ERR_SA_NOTE_NOT_FOUND;
    if (readable == NOERROR) {
      NoteGuard note;
      readable = note.Open(db, mail->noteId);
      if (readable == NOERROR && note.Text("$MessageID") != mail->messageId) readable = ERR_SA_DATABASE_CORRUPT;
    }
    if (readable == NOERROR) continue;
    // The router or the scan may take a mail out of the mail box as soon as
    // it is committed (delivered, or blocked by a rule): its deletion stub
    // shows it was stored and read. Refusing it would have the sender send
    // it again.
    if (ERR(readable) == ERR_SA_NOTE_NOT_FOUND || ERR(readable) == ERR_SA_NOTE_DELETED) {
      TIMEDATE until;
      if (!taken.count(mail->noteId) && status == NOERROR) list(&until);
      if (taken.count(mail->noteId)) continue;
    }
    unreadable->insert(mail->noteId);
    *error = "stored in " + mailBox + " but cannot be read back: " + StatusText(readable);
    if (db != NULLHANDLE) NSFNoteHardDelete(db, mail->noteId, 0);
  }
  if (status == NOERROR) readSince_[mailBox] = listedUntil;
}

bool SmtpDeposit::Deposit(std::string bytes, const Envelope& envelope, DepositResult* result, std::string* error) {
  Rfc822Message message;
  std::string reason;
  bool parsed = message.Parse(bytes, &reason);
  std::string().swap(bytes);  // the message holds its normalised text now
  if (!parsed) {
    *error = "not an RFC 822 message: " + reason;
    return false;
  }
  std::vector<std::string> recipients = envelope.recipients;
  if (recipients.empty()) {
    for (const char* field : {"To", "Cc", "Bcc"}) {
      for (const std::string& a : Addresses(message, field)) recipients.push_back(a);
    }
  }
  if (recipients.empty()) {
    *error = "no recipients (give --to or To/Cc/Bcc fields)";
    return false;
  }
  if (mailBoxes_.empty()) {
    *error = "the server has no mail box";
    return false;
  }
  std::vector<std::string> fromList = Addresses(message, "From");
  std::string sender = !envelope.sender.empty() ? envelope.sender : fromList.empty() ? "" : fromList[0];
  std::string host = ServerHostName();
  std::string messageId = message.Field("Message-ID");
  if (messageId.empty()) {
    char generated[128];
    std::snprintf(generated, sizeof generated, "<%ld.%d.%zu@%s>", static_cast<long>(time(nullptr)),
                  static_cast<int>(getpid()), next_, host.c_str());
    messageId = generated;
  }
  message.PrependField("Received", "from " + envelope.peer + " by " + host + " (SMTP deposit) for <" + recipients[0] +
                                       ">; " + Rfc822Now());

  TIMEDATE posted;
  time_t postedUtc = 0;
  if (Rfc822Message::ParseDate(message.Field("Date"), &postedUtc)) {
    posted = notes_sa::TimeDateFromUnixMicros(static_cast<int64_t>(postedUtc) * 1000000);
  } else {
    OSCurrentTIMEDATE(&posted);
  }

  // Every part must fit its item before anything is written. A body too
  // large for its item goes into a "$FILE" object (named when attached).
  std::vector<MimeSegment> segments;
  // Objects are attached straight from the normalised mail: it is held once.
  if (!envelope.keepAsFile) segments = MimeItemizer::Split(message.normalized(), true, true);
  for (MimeSegment& segment : segments) {
    if (segment.bodyInObject) segment.objectName = "ATT00000";  // the length of the names given
    if (!MimeItemizer::Fits(segment)) {
      *error = "a MIME part does not fit one item (a boundary line longer than 64 KB)";
      return false;
    }
  }

  std::string mailBox = mailBoxes_[next_++ % mailBoxes_.size()];
  DBHANDLE db = NULLHANDLE;
  STATUS status = OpenMailBox(mailBox, &db);
  if (status != NOERROR) {
    *error = "cannot open " + mailBox + ": " + StatusText(status);
    return false;
  }
  NoteGuard note;
  status = note.Create(db);
  std::string failedItem;
  auto set = [&status, &failedItem](const char* item, STATUS next) {
    if (status == NOERROR && next != NOERROR) {
      status = next;
      failedItem = item;
    }
  };
  std::string fromField = message.Field("From");
  set("Form", note.SetText("Form", "Memo"));
  set("From",
      note.SetText("From", NativeToLmbcs(Rfc822Message::DecodeEncodedWords(fromField.empty() ? sender : fromField))));
  set("SMTPOriginator", note.SetText("SMTPOriginator", sender));
  set("SendTo", note.SetTextList("SendTo", Addresses(message, "To")));
  std::vector<std::string> copyTo = Addresses(message, "Cc");
  if (!copyTo.empty()) set("CopyTo", note.SetTextList("CopyTo", copyTo));
  std::vector<std::string> blindCopyTo = Addresses(message, "Bcc");
  if (!blindCopyTo.empty()) set("BlindCopyTo", note.SetTextList("BlindCopyTo", blindCopyTo));
  set("Recipients", note.SetTextList("Recipients", recipients));
  set("Subject", note.SetText("Subject", NativeToLmbcs(Rfc822Message::DecodeEncodedWords(message.Field("Subject")))));
  set("PostedDate", note.SetTime("PostedDate", posted));
  set("$MessageID", note.SetText("$MessageID", messageId));
  set("MIME_Version",
      note.SetText("MIME_Version", message.HasField("MIME-Version") ? message.Field("MIME-Version") : "1.0"));
  set("$NoteHasNativeMIME", note.SetText("$NoteHasNativeMIME", "1"));
  set("$SMTPNotFromNotes", note.SetText("$SMTPNotFromNotes", "1"));
  // Header items kept as the listener keeps them: RFC822 text.
  set("Received", SetRfc822Text(note.get(), "Received", "Received", message.Field("Received")));
  if (message.HasField("X-Mailer")) {
    set("$Mailer", SetRfc822Text(note.get(), "$Mailer", "X-Mailer", message.Field("X-Mailer")));
  }
  if (envelope.keepAsFile) {
    // The whole mail as one attachment, named by "$IntMailMsgFileName".
    const std::string& mail = message.normalized();
    set("$FILE", NSFNoteAttachMemorySA(note.get(), "$FILE", kMessageFileName, mail.data(),
                                       static_cast<DWORD>(mail.size()), 0, nullptr, 0));
    set("$IntMailMsgFileName", note.SetText("$IntMailMsgFileName", kMessageFileName));
  }
  for (MimeSegment& segment : segments) {
    if (status != NOERROR) break;
    if (segment.bodyInObject) {
      // The object holds the body, or a header section too large for the
      // item followed by the body; its bytes are attached where they lie.
      char name[64] = {0};
      const char* object = message.normalized().data() + segment.objectOffset;
      set("$FILE", NSFNoteAttachMemorySA(note.get(), "$FILE", "", object, static_cast<DWORD>(segment.objectLength), 0,
                                         name, sizeof name));
      segment.objectName = name;
      if (status != NOERROR) break;
    }
    std::string value = MimeItemizer::Encode(segment);
    set("Body",
        NSFItemAppend(note.get(), 0, "Body", 4, TYPE_MIME_PART, value.data(), static_cast<DWORD>(value.size())));
  }
  // The note holds the mail now: its text is not needed while it is stored.
  message.ReleaseText();
  if (status != NOERROR) {
    // Refused before the note is stored: nothing of it is left anywhere.
    *error = "cannot store the " + failedItem + " item (" + StatusText(status) + ")";
    return false;
  }
  // One update stores the whole note; a failure leaves nothing.
  status = NSFNoteUpdate(note.get(), 0);
  if (status != NOERROR) {
    *error = "cannot store the mail in " + mailBox + ": " + StatusText(status);
    return false;
  }
  NSFNoteGetInfo(note.get(), _NOTE_ID, &result->noteId);
  result->mailBox = mailBox;
  result->messageId = messageId;
  result->recipients = recipients;
  return true;
}

bool SmtpDeposit::DepositNotesMail(const std::string& text, const std::string& baseFolder, const Envelope& envelope,
                                   DepositResult* result, std::string* error) {
  NotesMailSource source;
  if (!NotesMailComposer::Parse(text, baseFolder, &source, error)) {
    *error = "not a Notes mail source: " + *error;
    return false;
  }
  if (source.from.empty()) source.from = envelope.sender;
  std::vector<std::string> recipients = envelope.recipients;
  if (recipients.empty()) {
    recipients = source.to;
    recipients.insert(recipients.end(), source.cc.begin(), source.cc.end());
  }
  if (recipients.empty()) {
    *error = "no recipients (give --to or To/Cc lines)";
    return false;
  }
  if (mailBoxes_.empty()) {
    *error = "the server has no mail box";
    return false;
  }
  std::string mailBox = mailBoxes_[next_++ % mailBoxes_.size()];
  DBHANDLE db = NULLHANDLE;
  STATUS status = OpenMailBox(mailBox, &db);
  if (status != NOERROR) {
    *error = "cannot open " + mailBox + ": " + StatusText(status);
    return false;
  }
  NoteGuard note;
  status = note.Create(db);
  if (status == NOERROR) status = NotesMailComposer::Compose(source, note.get(), error);
  if (status != NOERROR) {
    if (error->empty()) *error = StatusText(status);
    return false;
  }
  char generated[128];
  std::snprintf(generated, sizeof generated, "<%ld.%d.%zu@%s>", static_cast<long>(time(nullptr)),
                static_cast<int>(getpid()), next_, ServerHostName().c_str());
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  status = note.SetTextList("Recipients", recipients);
  if (status == NOERROR) status = note.SetTime("PostedDate", now);
  if (status == NOERROR) status = note.SetText("$MessageID", generated);
  if (status == NOERROR) status = NSFNoteUpdate(note.get(), 0);
  if (status != NOERROR) {
    *error = "cannot store the mail in " + mailBox + ": " + StatusText(status);
    return false;
  }
  NSFNoteGetInfo(note.get(), _NOTE_ID, &result->noteId);
  result->mailBox = mailBox;
  result->messageId = generated;
  result->recipients = recipients;
  return true;
}

}  // namespace domsim
