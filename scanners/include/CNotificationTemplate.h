// CNotificationTemplate.h - one numbered notification template of the
// customized rules (notes.ini "Customized_ZRKQ_Notification_*<n>"), held by
// value: subject and body with tokens still to fill, and the recipients.
#ifndef SCANNERS_CNOTIFICATIONTEMPLATE_H
#define SCANNERS_CNOTIFICATIONTEMPLATE_H

#include <string>

struct CNotificationTemplate {
  std::string subject;     // control characters resolved, tokens unfilled
  std::string body;        // the same, with the ADMIN text put in
  std::string recipients;  // the "To" of the notification
};

#endif  // SCANNERS_CNOTIFICATIONTEMPLATE_H
