// mail_router.cpp - delivery from the mail boxes to the mail files.
#include "mail_router.h"

#include <algorithm>

#include "notes/timedate.h"
#include "notes_handles.h"

namespace domsim {
namespace {

// Copies the mail into one mail file and stamps the copy as delivered.
STATUS DeliverCopy(DBHANDLE mailBox, NOTEID noteId, const std::string& mailFile) {
  DbGuard target;
  STATUS status = target.Open(mailFile);
  if (status != NOERROR) return status;
  NOTEID copyId = 0;
  WORD noteClass = 0;
  status = NSFDbCopyNote(mailBox, nullptr, nullptr, noteId, target.get(), nullptr, nullptr, &copyId, &noteClass);
  if (status != NOERROR) return status;
  NoteGuard copy;
  status = copy.Open(target.get(), copyId);
  if (status != NOERROR) return status;
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  status = copy.SetTime("DeliveredDate", now);
  if (status == NOERROR) NSFItemDelete(copy.get(), "RoutingState", 12);
  if (status == NOERROR) status = NSFNoteUpdate(copy.get(), 0);
  return status;
}

}  // namespace

MailRouter::MailRouter(std::vector<std::string> mailBoxes) : mailBoxes_(std::move(mailBoxes)) {}

int MailRouter::RoutePass(std::vector<RoutingEvent>* events, std::string* error) {
  int handled = 0;
  for (const std::string& mailBox : mailBoxes_) {
    int routed = RouteMailBox(mailBox, events, error);
    if (routed < 0) return -1;
    handled += routed;
  }
  return handled;
}

int MailRouter::RouteMailBox(const std::string& mailBox, std::vector<RoutingEvent>* events, std::string* error) {
  DbGuard db;
  STATUS status = db.Open(mailBox);
  if (status != NOERROR) {
    *error = "Router: cannot open " + mailBox + ": " + StatusText(status);
    return -1;
  }
  std::vector<NOTEID> ids;
  status = ListDocuments(db.get(), &ids);
  if (status != NOERROR) {
    *error = "Router: cannot read " + mailBox + ": " + StatusText(status);
    return -1;
  }
  bool directoryLoaded = false;
  int handled = 0;
  for (NOTEID id : ids) {
    NoteGuard mail;
    if (mail.Open(db.get(), id) != NOERROR) continue;  // removed meanwhile
    std::string state = mail.Text("RoutingState");
    if (state == "HOLD" || state == "DEAD" || !mail.Text("Mailbox_AppLock").empty()) continue;
    if (!directoryLoaded) {
      // Read once per pass that has work, so directory changes count at once.
      if (directory_.Load(error) != NOERROR) return -1;
      directoryLoaded = true;
    }
    RoutingEvent event;
    event.mailBox = mailBox;
    event.messageId = mail.Text("$MessageID");
    std::vector<std::string> undelivered;
    std::vector<std::string> reasons;
    std::vector<std::string> recipients = mail.TextList("Recipients");
    if (recipients.empty()) reasons.push_back("No recipients");
    for (const std::string& recipient : recipients) {
      std::vector<std::string> files = directory_.MailFilesFor(recipient);
      if (files.empty()) {
        undelivered.push_back(recipient);
        reasons.push_back("User " + recipient + " not listed in Domino Directory");
        continue;
      }
      for (const std::string& file : files) {
        if (std::find(event.mailFiles.begin(), event.mailFiles.end(), file) != event.mailFiles.end()) continue;
        STATUS delivered = DeliverCopy(db.get(), id, file);
        if (delivered == NOERROR) {
          event.mailFiles.push_back(file);
        } else {
          undelivered.push_back(recipient);
          reasons.push_back("Unable to deliver to " + recipient + " (" + file + "): " + StatusText(delivered));
        }
      }
    }
    if (reasons.empty()) {
      // Every copy is stored: only now may the mail leave the mail box.
      status = NSFNoteHardDelete(db.get(), id, 0);
      if (status != NOERROR) {
        *error = "Router: delivered mail " + event.messageId + " could not be removed from " + mailBox + ": " +
                 StatusText(status);
        return -1;
      }
      event.kind = RoutingEvent::kDelivered;
    } else {
      std::string reason;
      for (const std::string& r : reasons) reason += (reason.empty() ? "" : "; ") + r;
      STATUS s = mail.SetText("RoutingState", "DEAD");
      if (s == NOERROR) s = mail.SetText("FailureReason", reason);
      if (s == NOERROR && !undelivered.empty()) s = mail.SetTextList("Recipients", undelivered);
      if (s == NOERROR) s = NSFNoteUpdate(mail.get(), 0);
      if (s != NOERROR) {
        *error = "Router: cannot mark mail " + event.messageId + " dead: " + StatusText(s);
        return -1;
      }
      event.kind = RoutingEvent::kDead;
      event.reason = reason;
    }
    if (events) events->push_back(event);
    ++handled;
  }
  return handled;
}

}  // namespace domsim
