// notes_body_shapes.h - the shapes a Notes mail's "Body" takes that a
// client shows as one text: a text item, a text list, a text item beside the
// rich text, rich text split over items where the next one starts a new
// paragraph, a URL link record in a later rich-text item. For the tests of
// the readers that must read each as the client shows it.
#ifndef NOTES_TESTS_NOTES_BODY_SHAPES_H
#define NOTES_TESTS_NOTES_BODY_SHAPES_H

#include <string>

#include "notes/compound.h"
#include "notes/nsfitem.h"
#include "notes/ods.h"
#include "notes/osmem.h"

namespace notes_test {

enum class BodyShape { kText, kTextList, kTextBesideRich, kSplitParagraphs, kLinkInALaterItem };

// The records of one rich-text paragraph of the text (an item's value
// without its type word); empty when they cannot be made.
inline std::string RichTextRecords(const std::string& text) {
  HCOMPOUNDTEXT body = NULLHANDLE;
  if (CompoundTextCreate(NULLHANDLE, nullptr, &body) != NOERROR) return "";
  DHANDLE buffer = NULLHANDLE;
  DWORD size = 0;
  if (CompoundTextAddTextExt(body, 0, DEFAULT_FONT_ID, text.data(), static_cast<DWORD>(text.size()), "\r\n", 0,
                             nullptr) != NOERROR ||
      CompoundTextClose(body, &buffer, &size, nullptr, 0) != NOERROR) {
    CompoundTextDiscard(body);
    return "";
  }
  std::string value(static_cast<const char*>(OSLockObject(buffer)), size);
  OSUnlockObject(buffer);
  OSMemFree(buffer);
  return value.size() < sizeof(WORD) ? "" : value.substr(sizeof(WORD));
}

// A URL link record (the client shows the hotspot's text, not the URL).
inline std::string UrlLinkRecord(const std::string& url) {
  CDURLLINK record = {};
  record.Header.Signature = SIG_CD_URLLINK;
  record.Header.Length = static_cast<WORD>(ODSLength(_CDURLLINK) + url.size());
  record.Type = 1;
  record.Length = static_cast<WORD>(url.size());
  std::string bytes(ODSLength(_CDURLLINK), '\0');
  void* at = &bytes[0];
  ODSWriteMemory(&at, _CDURLLINK, &record, 1);
  bytes += url;
  if (bytes.size() & 1) bytes += '\0';
  return bytes;
}

// Adds the note's "Body" items in the shape: `first` is what comes first
// (the text list's first entry, the rich text before the rest; a text body
// has none), `text` what follows (for a link record, its URL). NOERROR or
// the first failing status.
inline STATUS AppendBody(NOTEHANDLE note, BodyShape shape, const std::string& first, const std::string& text) {
  auto append = [note](WORD type, const std::string& value) {
    return NSFItemAppend(note, 0, "Body", 4, type, value.data(), static_cast<DWORD>(value.size()));
  };
  STATUS status = NOERROR;
  switch (shape) {
    case BodyShape::kText:
      return NSFItemSetText(note, "Body", text.c_str(), MAXWORD);
    case BodyShape::kTextList:
      status = NSFItemCreateTextList(note, "Body", first.c_str(), MAXWORD);
      return status != NOERROR ? status : NSFItemAppendTextList(note, "Body", text.c_str(), MAXWORD, FALSE);
    case BodyShape::kTextBesideRich:
      status = append(TYPE_COMPOSITE, RichTextRecords(first));
      return status != NOERROR ? status : append(TYPE_TEXT, text);
    case BodyShape::kSplitParagraphs:
      status = append(TYPE_COMPOSITE, RichTextRecords(first));
      return status != NOERROR ? status : append(TYPE_COMPOSITE, RichTextRecords(text));
    case BodyShape::kLinkInALaterItem:
      status = append(TYPE_COMPOSITE, RichTextRecords(first));
      return status != NOERROR ? status : append(TYPE_COMPOSITE, UrlLinkRecord(text));
  }
  return status;
}

}  // namespace notes_test

#endif  // NOTES_TESTS_NOTES_BODY_SHAPES_H
