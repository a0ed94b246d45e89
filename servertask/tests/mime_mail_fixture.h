// mime_mail_fixture.h - the mail action fixture with a helper that stores a
// MIME mail in the mail box as the router stores mail received over SMTP.
#ifndef SERVERTASK_TESTS_MIME_MAIL_FIXTURE_H
#define SERVERTASK_TESTS_MIME_MAIL_FIXTURE_H

#include <string>
#include <vector>

#include "mail_action_fixture.h"
#include "mime_itemizer.h"
#include "notes/attach.h"
#include "notes/mime.h"

class MimeMailTest : public MailActionTest {
 protected:
  // Stores the mail's MIME parts as Body items of a new mail box note; its id.
  // With inObjects, the bodies the router keeps in "$FILE" objects (large
  // ones, attachments) are stored so.
  NOTEID StoreMime(const std::string& mail, bool inObjects = false) {
    NOTEHANDLE note;
    EXPECT_EQ(NOERROR, NSFNoteCreate(mailBox_, &note));
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    NSFItemSetText(note, "$SMTPNotFromNotes", "1", 1);
    NSFItemSetText(note, "$NoteHasNativeMIME", "1", 1);
    std::vector<domsim::MimeSegment> segments =
        inObjects ? domsim::MimeItemizer::Split(mail, true, true) : domsim::MimeItemizer::Split(mail);
    for (domsim::MimeSegment& segment : segments) {
      if (segment.bodyInObject) {
        std::string object = segment.ObjectBytes();
        char name[64] = {0};
        EXPECT_EQ(NOERROR, NSFNoteAttachMemorySA(note, "$FILE", "", object.data(), static_cast<DWORD>(object.size()), 0,
                                                 name, sizeof name));
        segment.objectName = name;
      }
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
