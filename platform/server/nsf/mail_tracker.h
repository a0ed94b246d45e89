// mail_tracker.h - where a deposited mail ended: mail files, dead or held.
//
// Reads the mail boxes and the mail files of a data directory (the runtime
// must be started on it) and finds a mail by its $MessageID. Used by the
// demo and by the end-to-end tests.
#ifndef PLATFORM_SERVER_MAIL_TRACKER_H
#define PLATFORM_SERVER_MAIL_TRACKER_H

#include <string>
#include <vector>

namespace domsim {

struct MailLocation {
  std::vector<std::string> mailFiles;  // delivered copies
  bool inMailBox = false;
  std::string mailBox;
  std::string routingState;  // of the copy in the mail box
  std::string lock;          // its Mailbox_AppLock
  std::string failureReason;
  // "delivered to mail/a.nsf", "dead in mail.box: ...", "held in mail.box
  // (lock ...)", "waiting in mail.box" or "not found".
  std::string Describe() const;
};

class MailTracker {
 public:
  explicit MailTracker(std::string dataDirectory);
  MailLocation Locate(const std::string& messageId) const;
  // True when no mail box holds a mail the router would still take
  // (everything is delivered, dead or held).
  bool RouterIsIdle() const;
  // The mail boxes of the data directory that exist.
  std::vector<std::string> MailBoxes() const;

 private:
  std::vector<std::string> MailFiles() const;
  std::string dataDirectory_;
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_MAIL_TRACKER_H
