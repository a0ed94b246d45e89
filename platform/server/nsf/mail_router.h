// mail_router.h - the router's work on the server mail boxes.
//
// One pass looks at every mail note in every mail box:
//   - a mail whose RoutingState is "HOLD" or whose Mailbox_AppLock is not
//     empty is left alone (another process holds it);
//   - a "DEAD" mail is left for the administrator;
//   - any other mail is copied into the mail file of each recipient
//     (recipients resolved through names.nsf, groups expanded, each mail
//     file served once) and then removed from the mail box;
//   - recipients the directory does not know (or whose mail file cannot
//     take the mail) stay on the mail: it becomes "DEAD" with the reason in
//     "FailureReason" and keeps only those recipients in "Recipients".
// A mail leaves the mail box only after every copy is stored, so a crash
// between the steps delivers twice at worst, never loses a mail.
#ifndef PLATFORM_SERVER_MAIL_ROUTER_H
#define PLATFORM_SERVER_MAIL_ROUTER_H

#include <functional>
#include <string>
#include <vector>

#include "domino_directory.h"
#include "notes/global.h"

namespace domsim {

// What happened to one mail in a pass (for the log and for callers).
struct RoutingEvent {
  enum Kind { kDelivered, kDead } kind = kDelivered;
  std::string mailBox;
  std::string messageId;
  std::vector<std::string> mailFiles;  // kDelivered: where copies went
  std::string reason;                  // kDead
};

class MailRouter {
 public:
  explicit MailRouter(std::vector<std::string> mailBoxes);
  // Routes what can be routed now. Returns the number of mails handled;
  // `events` (may be null) receives what happened to each.
  int RoutePass(std::vector<RoutingEvent>* events, std::string* error);

 private:
  int RouteMailBox(const std::string& mailBox, std::vector<RoutingEvent>* events, std::string* error);
  std::vector<std::string> mailBoxes_;
  DominoDirectory directory_;
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_MAIL_ROUTER_H
