// notes_mail_composer.h - a mail composed as Notes mail, from a small text form.
//
// Builds what a Notes client submits: a "Memo" whose "Body" is rich text
// (compound text), with file attachments as "$FILE" objects and their file
// hotspots in the text, and document links kept in "$Links" with CDLINK
// records. The source is one statement per line, a keyword and
// double-quoted texts (\" and \\ escape; # starts a comment):
//
//   From     "CN=Pat Lee/O=Acme"
//   To       "alice@example.test" "bob@example.test"
//   Cc       "carol@example.test"
//   Subject  "Quarterly report"
//   Text     "A paragraph of the body"
//   Attach   "report.doc" "Report Q3.doc"   file (relative to the source's folder), shown name
//   Link     "names.nsf" "the directory"    a link to that database's first document, comment
//
// Text, Attach and Link lines make up the body in their order.
#ifndef PLATFORM_SERVER_NOTES_MAIL_COMPOSER_H
#define PLATFORM_SERVER_NOTES_MAIL_COMPOSER_H

#include <string>
#include <vector>

#include "notes/nsfdb.h"

namespace domsim {

struct NotesMailSource {
  struct BodyElement {
    enum Kind { kText, kAttach, kLink } kind = kText;
    std::string value;  // the text, the file path, the database path
    std::string extra;  // shown name of an attachment, comment of a link
  };
  std::string from;
  std::vector<std::string> to, cc;
  std::string subject;
  std::vector<BodyElement> body;
};

class NotesMailComposer {
 public:
  // False with the line and reason when the text is not a mail source.
  // Relative attachment paths are taken from baseFolder.
  static bool Parse(const std::string& text, const std::string& baseFolder, NotesMailSource* source,
                    std::string* error);
  // Fills the new (unsaved) note: Form, From, SendTo, CopyTo, Subject, the
  // rich-text Body with its attachments and links. Every file and linked
  // database is read before the note changes; on failure `error` names it.
  static STATUS Compose(const NotesMailSource& source, NOTEHANDLE note, std::string* error);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_NOTES_MAIL_COMPOSER_H
