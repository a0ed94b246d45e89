// mime_beside_rich.h - a mail kept both ways in one note, stored into
// mail.box by the test process as a client or gateway stores it: its MIME
// parts as "Body" items of MIME parts, and beside them a rich-text "Body"
// (what a client set to show Notes bodies shows instead), optionally with a
// file behind a hotspot that no MIME part holds. The hook in the test
// process holds the mail for the product like any other.
#ifndef TESTS_E2E_SUPPORT_MIME_BESIDE_RICH_H
#define TESTS_E2E_SUPPORT_MIME_BESIDE_RICH_H

#include <string>
#include <vector>

#include "mime_itemizer.h"
#include "notes/attach.h"
#include "notes/compound.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes_handles.h"

namespace e2e {

struct MimeBesideRich {
  std::string messageId, subject;
  std::string mimeText;           // the text of the MIME mail's only part
  std::vector<std::string> rich;  // the paragraphs of the rich text, each in an item of its own
  std::string fileName;           // a file of the rich text behind its hotspot ("": none)
  std::string fileBytes;

  // NOERROR or the first failing status.
  STATUS Store() const {
    domsim::DbGuard box;
    domsim::NoteGuard note;
    STATUS status = box.Open("mail.box");
    if (status == NOERROR) status = note.Create(box.get());
    if (status != NOERROR) return status;
    const std::string mail = "From: Partner <partner@outside.test>\r\nTo: alice@example.test\r\nSubject: " + subject +
                             "\r\nMessage-ID: " + messageId +
                             "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + mimeText +
                             "\r\n";
    const std::pair<const char*, std::string> texts[] = {{"Form", "Memo"},
                                                         {"From", "Partner <partner@outside.test>"},
                                                         {"Subject", subject},
                                                         {"$MessageID", messageId},
                                                         {"$NoteHasNativeMIME", "1"},
                                                         {"$SMTPNotFromNotes", "1"}};
    for (const auto& text : texts)
      if ((status = note.SetText(text.first, text.second)) != NOERROR) return status;
    if ((status = note.SetTextList("SendTo", {"alice@example.test"})) != NOERROR ||
        (status = note.SetTextList("Recipients", {"alice@example.test"})) != NOERROR)
      return status;
    for (const domsim::MimeSegment& segment : domsim::MimeItemizer::Split(mail)) {
      std::string value = domsim::MimeItemizer::Encode(segment);
      status = NSFItemAppend(note.get(), 0, "Body", 4, TYPE_MIME_PART, value.data(), static_cast<DWORD>(value.size()));
      if (status != NOERROR) return status;
    }
    char stored[64] = {0};
    if (!fileName.empty() &&
        (status = NSFNoteAttachMemorySA(note.get(), "$FILE", fileName.c_str(), fileBytes.data(),
                                        static_cast<DWORD>(fileBytes.size()), 0, stored, sizeof stored)) != NOERROR)
      return status;
    for (size_t i = 0; i < rich.size(); ++i) {
      HCOMPOUNDTEXT body = NULLHANDLE;
      if ((status = CompoundTextCreate(note.get(), "Body", &body)) != NOERROR) return status;
      status = CompoundTextAddParagraphExt(body, 0, DEFAULT_FONT_ID, rich[i].data(), static_cast<DWORD>(rich[i].size()),
                                           nullptr);
      if (status == NOERROR && i + 1 == rich.size() && !fileName.empty())
        status = CompoundTextAddFileHotspotSA(body, stored, fileName.c_str());
      if (status != NOERROR) {
        CompoundTextDiscard(body);
        return status;
      }
      if ((status = CompoundTextClose(body, nullptr, nullptr, nullptr, 0)) != NOERROR) return status;
    }
    return NSFNoteUpdate(note.get(), 0);
  }
};

}  // namespace e2e

#endif  // TESTS_E2E_SUPPORT_MIME_BESIDE_RICH_H
