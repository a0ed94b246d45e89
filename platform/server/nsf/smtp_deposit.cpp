// smtp_deposit.cpp - one received message becomes one mail note.
#include "smtp_deposit.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "mime_itemizer.h"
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

bool SmtpDeposit::Deposit(const std::string& bytes, const Envelope& envelope, DepositResult* result,
                          std::string* error) {
  Rfc822Message message;
  std::string reason;
  if (!message.Parse(bytes, &reason)) {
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
  message.PrependField("Received", "from " + envelope.peer + " by " + host + " (SMTP deposit) for <" +
                                       recipients[0] + ">; " + Rfc822Now());

  TIMEDATE posted;
  time_t postedUtc = 0;
  if (Rfc822Message::ParseDate(message.Field("Date"), &postedUtc)) {
    posted = notes_sa::TimeDateFromUnixMicros(static_cast<int64_t>(postedUtc) * 1000000);
  } else {
    OSCurrentTIMEDATE(&posted);
  }

  // Every part must fit its item before anything is written.
  std::vector<std::string> bodyParts;
  for (const MimeSegment& segment : MimeItemizer::Split(message.normalized())) {
    if (!MimeItemizer::Fits(segment)) {
      *error = "a MIME part does not fit one item (a boundary or header line longer than 64 KB)";
      return false;
    }
    bodyParts.push_back(MimeItemizer::Encode(segment));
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
  set("From", note.SetText("From", NativeToLmbcs(Rfc822Message::DecodeEncodedWords(fromField.empty() ? sender : fromField))));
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
  set("MIME_Version", note.SetText("MIME_Version", message.HasField("MIME-Version") ? message.Field("MIME-Version") : "1.0"));
  set("$NoteHasNativeMIME", note.SetText("$NoteHasNativeMIME", "1"));
  set("Received", note.SetText("Received", message.Field("Received")));
  if (message.HasField("X-Mailer")) set("$Mailer", note.SetText("$Mailer", message.Field("X-Mailer")));
  for (const std::string& value : bodyParts) {
    if (status != NOERROR) break;
    set("Body", NSFItemAppend(note.get(), 0, "Body", 4, TYPE_MIME_PART, value.data(), static_cast<DWORD>(value.size())));
  }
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

}  // namespace domsim
