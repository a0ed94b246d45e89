// mail_tracker.cpp - looking for mails in the mail boxes and mail files.
#include "mail_tracker.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>

#include "data_directory_setup.h"
#include "notes_handles.h"

namespace domsim {

// Finds a mail by opening the databases and comparing each note's $MessageID. Locate searches the
// mail files first, then the mail boxes, and gathers both results in one MailLocation, which
// Describe turns into a sentence. RouterIsIdle walks the same mail boxes but looks only for a mail
// that is neither dead, held nor locked. Nothing is cached, so each call reads the databases
// again.
std::string MailLocation::Describe() const {
  std::string text;
  if (!mailFiles.empty()) {
    text = "delivered to ";
    for (size_t i = 0; i < mailFiles.size(); ++i) text += (i ? ", " : "") + mailFiles[i];
  }
  if (inMailBox) {
    std::string here;
    if (routingState == "DEAD") {
      here = "dead in " + mailBox + ": " + failureReason;
    } else if (routingState == "HOLD" || !lock.empty()) {
      here = "held in " + mailBox + " (RoutingState \"" + routingState + "\", lock \"" + lock + "\")";
    } else {
      here = "waiting in " + mailBox;
    }
    // Both parts can apply, when some recipients got their copy and the rest stayed behind:
    // "delivered to mail/a.nsf; dead in mail.box: ...".
    text += (text.empty() ? "" : "; ") + here;
  }
  return text.empty() ? "not found" : text;
}

MailTracker::MailTracker(std::string dataDirectory) : dataDirectory_(std::move(dataDirectory)) {}

std::vector<std::string> MailTracker::MailBoxes() const {
  std::vector<std::string> boxes;
  // Tries the names for one mail box and for sixteen, so the caller need not know the configured
  // count; only files that exist are kept.
  for (int count : {1, 16}) {
    for (const std::string& box : DataDirectorySetup::MailBoxNames(count)) {
      if (access((dataDirectory_ + "/" + box).c_str(), F_OK) == 0) boxes.push_back(box);
    }
  }
  return boxes;
}

std::vector<std::string> MailTracker::MailFiles() const {
  std::vector<std::string> files;
  DIR* dir = opendir((dataDirectory_ + "/mail").c_str());
  if (!dir) return files;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // The size test keeps the subtraction from wrapping and drops a bare ".nsf"; "a.nsf" has 5
    // characters and is compared from position 1.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".nsf") == 0) files.push_back("mail/" + name);
  }
  closedir(dir);
  // readdir gives no fixed order; sorting keeps the order of the reported files stable.
  std::sort(files.begin(), files.end());
  return files;
}

MailLocation MailTracker::Locate(const std::string& messageId) const {
  MailLocation location;
  for (const std::string& file : MailFiles()) {
    DbGuard db;
    std::vector<NOTEID> ids;
    // A file that cannot be opened or listed is passed over, so "not found" does not prove that no
    // copy exists.
    if (db.Open(file) != NOERROR || ListDocuments(db.get(), &ids) != NOERROR) continue;
    for (NOTEID id : ids) {
      NoteGuard note;
      if (note.Open(db.get(), id) == NOERROR && note.Text("$MessageID") == messageId) {
        location.mailFiles.push_back(file);
        break;
      }
    }
  }
  for (const std::string& box : MailBoxes()) {
    DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open(box) != NOERROR || ListDocuments(db.get(), &ids) != NOERROR) continue;
    for (NOTEID id : ids) {
      NoteGuard note;
      if (note.Open(db.get(), id) != NOERROR || note.Text("$MessageID") != messageId) continue;
      location.inMailBox = true;
      location.mailBox = box;
      location.routingState = note.Text("RoutingState");
      location.lock = note.Text("Mailbox_AppLock");
      location.failureReason = note.Text("FailureReason");
    }
  }
  return location;
}

bool MailTracker::RouterIsIdle() const {
  for (const std::string& box : MailBoxes()) {
    DbGuard db;
    std::vector<NOTEID> ids;
    // A mail box that cannot be read counts as busy, since it may still hold a waiting mail.
    if (db.Open(box) != NOERROR || ListDocuments(db.get(), &ids) != NOERROR) return false;
    for (NOTEID id : ids) {
      NoteGuard note;
      if (note.Open(db.get(), id) != NOERROR) continue;
      std::string state = note.Text("RoutingState");
      if (state != "DEAD" && state != "HOLD" && note.Text("Mailbox_AppLock").empty()) return false;
    }
  }
  return true;
}

}  // namespace domsim
