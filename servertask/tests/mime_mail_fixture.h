// mime_mail_fixture.h - the mail action fixture with a helper that stores a
// MIME mail in the mail box as the router stores mail received over SMTP.
#ifndef SERVERTASK_TESTS_MIME_MAIL_FIXTURE_H
#define SERVERTASK_TESTS_MIME_MAIL_FIXTURE_H

#include <string>

#include "mail_action_fixture.h"
#include "mime_itemizer.h"
#include "notes/mime.h"

class MimeMailTest : public MailActionTest {
 protected:
  // Stores the mail's MIME parts as Body items of a new mail box note; its id.
  NOTEID StoreMime(const std::string& mail) {
    NOTEHANDLE note;
    EXPECT_EQ(NOERROR, NSFNoteCreate(mailBox_, &note));
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    NSFItemSetText(note, "$SMTPNotFromNotes", "1", 1);
    NSFItemSetText(note, "$NoteHasNativeMIME", "1", 1);
    for (const domsim::MimeSegment& segment : domsim::MimeItemizer::Split(mail)) {
      std::string value = domsim::MimeItemizer::Encode(segment);
      EXPECT_EQ(NOERROR,
                NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, value.data(), static_cast<DWORD>(value.size())));
    }
    NOTEID id = SaveNote(note);
    NSFNoteClose(note);
    return id;
  }
};

#endif  // SERVERTASK_TESTS_MIME_MAIL_FIXTURE_H
