// mail_lister.cpp - listing the notes of a database with their main items.
#include "mail_lister.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "notes/nsfitem.h"
#include "notes/ods.h"
#include "notes/osmem.h"
#include "notes/timedate.h"
#include "notes_handles.h"

namespace domsim {
namespace {

// Turns the documents of a database into a readable text listing. List opens the database,
// collects the note IDs and appends a block for each note: main items, attachments, times, then
// the labelled items of detection and quarantine documents. Items without a value leave no line,
// and long values are cut with their full size in bytes added. A note that cannot be opened is
// skipped, while a database that cannot be opened or searched ends the listing with an error.
std::string Shorten(const std::string& text) {
  if (text.size() <= MailLister::kMaxShown) return text;
  return text.substr(0, MailLister::kMaxShown) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string Joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) text += (text.empty() ? "" : ", ") + value;
  // The number of entries is added only when a list of several values is cut, because the reader
  // can then no longer count them.
  if (values.size() > 1 && text.size() > MailLister::kMaxShown) {
    return Shorten(text) + " [" + std::to_string(values.size()) + " entries]";
  }
  return Shorten(text);
}

// Returns "" when the item holds no time, which callers take as "leave the line out". The time is
// cut to whole seconds and shown in UTC, so the output does not depend on the machine's time zone.
std::string TimeText(NOTEHANDLE note, const char* item) {
  TIMEDATE td;
  if (!NSFItemGetTime(note, item, &td)) return "";
  time_t seconds = static_cast<time_t>(notes_sa::UnixMicrosFromTimeDate(td) / 1000000);
  struct tm utc;
  if (!gmtime_r(&seconds, &utc)) return "";
  char text[64];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

// The main items of the product's own documents, shown under a label that
// says what they hold, with the item's name for whoever opens the document.
struct LabelledItem {
  const char* label;
  const char* item;
};

// A detection-log document (form "Events"): which filter found what, what
// it did, in which file of which mail.
const LabelledItem kDetectionItems[] = {
    {"Filter", "Events"},           {"Detection", "I_VirusName"},  {"Action", "I_Aktion"},
    {"File", "I_Infectfilename"},   {"Sender", "I_UserName"},      {"Recipients", "I_Empfaenger"},
    {"Database", "I_OrgDb"},
    {"Quarantine copy", "I_OrgNoteID"}, {"Date", "StartTime"},     {"Time", "I_Zeit"},
};

// A quarantined copy (any note that carries a quarantine time): why and by
// which task it was taken, and where it came from.
const LabelledItem kQuarantineItems[] = {
    {"Reason", "I_Blocktype"}, {"Task kind", "I_Scanner"}, {"Original note", "I_OrgNoteId"},
    {"Original database", "I_OrgDb"},
};

// The count is a parameter because the array arrives as a plain pointer, which no longer knows its
// length.
void AppendLabelled(NoteGuard& note, const LabelledItem* items, size_t count, std::string* listing) {
  for (size_t i = 0; i < count; ++i) {
    std::string value = Joined(note.TextList(items[i].item));
    if (!value.empty()) *listing += std::string("  ") + items[i].label + " (" + items[i].item + "): " + value + "\n";
  }
}

// The file names and sizes of the note's "$FILE" attachments.
std::vector<std::string> Attachments(NOTEHANDLE note) {
  std::vector<std::string> files;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  // Each attachment has its own "$FILE" item, so the search goes on from the last item found until
  // the status is no longer NOERROR. The 5 is the length of the name without its terminator.
  for (STATUS status = NSFItemInfo(note, "$FILE", 5, &item, &type, &value, &length); status == NOERROR;
       status = NSFItemInfoNext(note, item, "$FILE", 5, &item, &type, &value, &length)) {
    // The value begins with a type word, followed by the fixed record; anything shorter is skipped
    // before it is read.
    if (type != TYPE_OBJECT || length < sizeof(WORD) + ODSLength(_FILEOBJECT)) continue;
    char* start = OSLockBlock(char, value);
    void* cursor = start + sizeof(WORD);
    FILEOBJECT object;
    // Reading moves cursor past the record, so it then points at the file name, which has no
    // terminator.
    ODSReadMemory(&cursor, _FILEOBJECT, &object, 1);
    size_t used = static_cast<size_t>(static_cast<char*>(cursor) - start);
    // The stored name length is limited to the bytes that remain: with length 60, used 50 and a
    // stored 20, only 10 are taken.
    size_t nameLength = used + object.FileNameLength <= length ? object.FileNameLength : length - used;
    files.push_back(std::string(static_cast<char*>(cursor), nameLength) + " (" + std::to_string(object.FileSize) +
                    " bytes)");
    OSUnlockBlock(value);
  }
  return files;
}

// The file name a MIME part's headers give (Content-Disposition or
// Content-Type "filename=" / "name="), or "".
std::string PartFileName(const std::string& headers) {
  // "filename=" is tried first and wins over "name=" wherever the two stand in the headers.
  for (const char* key : {"filename=", "name="}) {
    size_t at = headers.find(key);
    // A match right after a letter is the tail of a longer word and is passed over: "hostname=x;
    // name=a.txt" gives "a.txt".
    while (at != std::string::npos && at > 0 && std::isalpha(static_cast<unsigned char>(headers[at - 1])))
      at = headers.find(key, at + 1);
    if (at == std::string::npos) continue;
    at += strlen(key);
    // A quoted name may contain semicolons and runs to the next quote, or to the end of the
    // headers if there is none.
    if (at < headers.size() && headers[at] == '"') {
      size_t close = headers.find('"', at + 1);
      return headers.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
    }
    size_t end = headers.find_first_of(";\r\n", at);
    return headers.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return "";
}

// The attachments of a native MIME mail: the parts of its "Body" items whose
// headers name a file.
std::vector<std::string> MimeAttachments(NOTEHANDLE note) {
  std::vector<std::string> files;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  for (STATUS status = NSFItemInfo(note, "Body", 4, &item, &type, &value, &length); status == NOERROR;
       status = NSFItemInfoNext(note, item, "Body", 4, &item, &type, &value, &length)) {
    if (type != TYPE_MIME_PART || length < sizeof(WORD) + ODSLength(_MIME_PART)) continue;
    char* start = OSLockBlock(char, value);
    void* cursor = start + sizeof(WORD);
    MIME_PART part;
    ODSReadMemory(&cursor, _MIME_PART, &part, 1);
    size_t used = static_cast<size_t>(static_cast<char*>(cursor) - start);
    // As with file names, the header length is limited to what the item really holds.
    size_t headers = used + part.wHeadersLen <= length ? part.wHeadersLen : length - used;
    std::string name = PartFileName(std::string(static_cast<char*>(cursor), headers));
    // The headers were copied into a string above, so the block can be released before name is
    // used.
    OSUnlockBlock(value);
    if (!name.empty()) files.push_back(name + " (MIME part)");
  }
  return files;
}

}  // namespace

bool MailLister::List(const std::string& database, std::string* listing, std::string* error) {
  DbGuard db;
  STATUS status = db.Open(database);
  if (status != NOERROR) {
    *error = "cannot open " + database + ": " + StatusText(status);
    return false;
  }
  std::vector<NOTEID> ids;
  status = ListDocuments(db.get(), &ids);
  if (status != NOERROR) {
    *error = "cannot read " + database + ": " + StatusText(status);
    return false;
  }
  // Cleared only now, so a failed call leaves the caller's text as it was.
  listing->clear();
  for (NOTEID id : ids) {
    NoteGuard note;
    if (note.Open(db.get(), id) != NOERROR) continue;
    // The longest line, with a ten-digit ID and eight hex digits, takes 31 characters and fits.
    char head[48];
    std::snprintf(head, sizeof head, "Note %u (hex %X)\n", id, id);
    *listing += head;
    for (const char* item : {"Form", "From", "SendTo", "CopyTo", "Recipients", "Subject", "RoutingState",
                             "FailureReason", "Mailbox_AppLock", "$MessageID"}) {
      std::string value = Joined(note.TextList(item));
      if (!value.empty()) *listing += std::string("  ") + item + ": " + value + "\n";
    }
    std::vector<std::string> files = Attachments(note.get());
    for (const std::string& file : MimeAttachments(note.get())) files.push_back(file);
    if (!files.empty()) *listing += "  Attachments ($FILE): " + Joined(files) + "\n";
    for (const char* item : {"PostedDate", "DeliveredDate"}) {
      std::string value = TimeText(note.get(), item);
      if (!value.empty()) *listing += std::string("  ") + item + ": " + value + "\n";
    }
    if (note.Text("Form") == "Events") {
      AppendLabelled(note, kDetectionItems, sizeof kDetectionItems / sizeof kDetectionItems[0], listing);
    }
    // The time item decides here, not the form, so a quarantined note of any form gets these
    // lines.
    std::string quarantined = TimeText(note.get(), "QuarantineTime");
    if (!quarantined.empty()) {
      *listing += "  Quarantined (QuarantineTime): " + quarantined + "\n";
      AppendLabelled(note, kQuarantineItems, sizeof kQuarantineItems / sizeof kQuarantineItems[0], listing);
    }
  }
  *listing += std::to_string(ids.size()) + (ids.size() == 1 ? " document in " : " documents in ") + database + "\n";
  return true;
}

}  // namespace domsim
