// mail_lister.cpp - listing the notes of a database with their main items.
#include "mail_lister.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "notes/timedate.h"
#include "notes_handles.h"

namespace domsim {
namespace {

std::string Shorten(const std::string& text) {
  if (text.size() <= MailLister::kMaxShown) return text;
  return text.substr(0, MailLister::kMaxShown) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string Joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) text += (text.empty() ? "" : ", ") + value;
  if (values.size() > 1 && text.size() > MailLister::kMaxShown) {
    return Shorten(text) + " [" + std::to_string(values.size()) + " entries]";
  }
  return Shorten(text);
}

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
    {"Quarantine copy", "I_OrgNoteID"}, {"Date", "StartTime"},     {"Time", "I_Zeit"},
};

// A quarantined copy (any note that carries a quarantine time): why and by
// which task it was taken, and where it came from.
const LabelledItem kQuarantineItems[] = {
    {"Reason", "I_Blocktype"}, {"Task kind", "I_Scanner"}, {"Original note", "I_OrgNoteId"},
    {"Original database", "I_OrgDb"},
};

void AppendLabelled(NoteGuard& note, const LabelledItem* items, size_t count, std::string* listing) {
  for (size_t i = 0; i < count; ++i) {
    std::string value = Joined(note.TextList(items[i].item));
    if (!value.empty()) *listing += std::string("  ") + items[i].label + " (" + items[i].item + "): " + value + "\n";
  }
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
  listing->clear();
  for (NOTEID id : ids) {
    NoteGuard note;
    if (note.Open(db.get(), id) != NOERROR) continue;
    char head[48];
    std::snprintf(head, sizeof head, "Note %u (hex %X)\n", id, id);
    *listing += head;
    for (const char* item : {"Form", "From", "SendTo", "CopyTo", "Recipients", "Subject", "RoutingState",
                             "FailureReason", "Mailbox_AppLock", "$MessageID"}) {
      std::string value = Joined(note.TextList(item));
      if (!value.empty()) *listing += std::string("  ") + item + ": " + value + "\n";
    }
    for (const char* item : {"PostedDate", "DeliveredDate"}) {
      std::string value = TimeText(note.get(), item);
      if (!value.empty()) *listing += std::string("  ") + item + ": " + value + "\n";
    }
    if (note.Text("Form") == "Events") {
      AppendLabelled(note, kDetectionItems, sizeof kDetectionItems / sizeof kDetectionItems[0], listing);
    }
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
