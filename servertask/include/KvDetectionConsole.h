// KvDetectionConsole.h - the console line of one detection.
//
// When a rule's "show on the console" switch is on, each detection goes to
// the Domino console as catalogue message 20500 (mail), 20501 (database
// event) or 20502 (database scan): a text with two "%s", the detection and
// the action. The line then names the mail it was found in (its
// Message-ID, else its subject), so an administrator can find that mail in
// the mailbox, the quarantine or the detection log; the action given is the
// one the detection-log document shows.
#ifndef SERVERTASK_KVDETECTIONCONSOLE_H
#define SERVERTASK_KVDETECTIONCONSOLE_H

#include <string>

#include "notes/nsfnote.h"

class KvDetectionConsole {
 public:
  // The catalogue text with its "%s" filled by the detection, then the
  // action ("%%" shows one '%'); a text without two "%s" gets the missing
  // values appended, and any other conversion is shown as it is (the text
  // is never used as a format). Then " (<label> <name>)" when a name is
  // given: "mail" for a mail, "document" for a database scan's document.
  // Control characters of the values (a line end decoded from a subject)
  // are shown as blanks: the line stays one line.
  static std::string Line(const std::string& catalogueText, const std::string& detection, const std::string& action,
                          const std::string& mailName, const char* label = "mail");
  // The mail's $MessageID; else its Subject in double quotes; else empty.
  static std::string MailName(NOTEHANDLE note);
  // A database document: its Subject in double quotes, else its note id,
  // then " in <database path>".
  static std::string DocumentName(NOTEHANDLE note, const std::string& database);
  // Line() of catalogue message `number` to the console.
  static void Show(int number, const std::string& detection, const std::string& action, const std::string& mailName,
                   const char* label = "mail");
};

#endif  // SERVERTASK_KVDETECTIONCONSOLE_H
