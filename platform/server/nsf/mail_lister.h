// mail_lister.h - what a mail box or mail file holds, for "domsim list".
//
// One paragraph per document: its note id and the items an administrator
// looks at first (Form, From, SendTo, CopyTo, Recipients, Subject,
// PostedDate, DeliveredDate, RoutingState, FailureReason, $MessageID,
// Mailbox_AppLock). The product's documents show more: a detection-log
// document (form "Events") its filter, detection, action, file, sender,
// recipients, quarantine copy and time; a quarantined copy its quarantine
// time, reason, task kind and origin; each under a label with the item's
// name. Long values are cut, so a mail with thousands of recipients stays
// readable. The runtime must be started on the data directory.
#ifndef PLATFORM_SERVER_MAIL_LISTER_H
#define PLATFORM_SERVER_MAIL_LISTER_H

#include <string>

namespace domsim {

class MailLister {
 public:
  // Longest value shown per item.
  static constexpr size_t kMaxShown = 200;
  // The listing of `database` (path relative to the data directory), or
  // false with the reason.
  static bool List(const std::string& database, std::string* listing, std::string* error);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_MAIL_LISTER_H
