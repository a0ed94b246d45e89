// product_outcome.cpp - reading the product's databases for one mail.
#include "product_outcome.h"

#include <string.h>

#include "notes/nif.h"
#include "notes/osmem.h"
#include "notes_handles.h"

namespace domsim {
namespace {

// Gathers what became of one mail by searching the product's databases and the recipients' mail
// files, and puts it into words. Read starts from the tracker's location, looks for copies in the
// quarantine, delayed and approval databases, then inspects the delivered copies and the detection
// log. SameMail decides in these searches whether a document belongs to the mail. Summary and
// Settled work on the filled ProductOutcome alone and open no database.
constexpr const char* kJunkFolder = "($JunkMail)";
// The anti-spam header items a delivered copy may carry, and their names.
const char* const kSpamHeaders[][2] = {{"X_KV_AS_User_Approved_Sender", "X-KV-AS-User-Approved-Sender"},
                                       {"X-KV-AS-IS_GRAYMAIL", "X-KV-AS-IS_GRAYMAIL"},
                                       {"X-KV-AS-GRAYMAIL_TYPE", "X-KV-AS-GRAYMAIL_TYPE"}};

// The documents of a folder of a mail file.
std::vector<NOTEID> FolderDocuments(DBHANDLE db, const char* name) {
  // A missing folder or a collection that does not open gives an empty list; a read that fails
  // midway keeps the ids gathered so far.
  std::vector<NOTEID> ids;
  NOTEID folder = 0;
  if (NIFFindDesignNote(db, name, NOTE_CLASS_VIEW, &folder) != NOERROR) return ids;
  HCOLLECTION collection = NULLHANDLE;
  if (NIFOpenCollection(db, db, folder, 0, NULLHANDLE, &collection, nullptr, nullptr, nullptr, nullptr) != NOERROR)
    return ids;
  COLLECTIONPOSITION position;
  // The zeroed position stands before the first entry, so the first read, which moves on by one,
  // begins at entry 1. NIFReadEntries updates the position, and the next round continues from
  // there.
  memset(&position, 0, sizeof position);
  WORD signal = SIGNAL_MORE_TO_DO;
  while (signal & SIGNAL_MORE_TO_DO) {
    DHANDLE buffer = NULLHANDLE;
    WORD bufferLength = 0, flags = 0;
    DWORD skipped = 0, returned = 0;
    if (NIFReadEntries(collection, &position, NAVIGATE_CURRENT, 1, NAVIGATE_NEXT, 1000, READ_MASK_NOTEID, &buffer,
                       &bufferLength, &skipped, &returned, &flags) != NOERROR)
      break;
    signal = flags;
    if (buffer == NULLHANDLE) continue;
    // With READ_MASK_NOTEID as the sole mask the buffer is a plain array of note ids. Another mask
    // flag would change the entry layout and break this cast. The ids are copied out before the
    // buffer is unlocked and freed.
    const NOTEID* entries = static_cast<const NOTEID*>(OSLockObject(buffer));
    ids.insert(ids.end(), entries, entries + returned);
    OSUnlockObject(buffer);
    OSMemFree(buffer);
  }
  NIFCloseCollection(collection);
  return ids;
}

constexpr const char* kQuarantine = "zrn/zrquar.nsf";
constexpr const char* kDelayed = "zrn/zrtime.nsf";
constexpr const char* kApproval = "zrn/zrnapproved.nsf";
constexpr const char* kDetectionLog = "zrn/zrvlog.nsf";

// A product copy keeps the subject, perhaps with a stamp added before it.
bool SameMail(const NoteGuard& note, const std::string& messageId, const std::string& subject) {
  std::string id = note.Text("$MessageID");
  // When both sides have a message id, it alone decides, even if the subjects agree.
  if (!id.empty() && !messageId.empty()) return id == messageId;
  std::string stored = note.Text("Subject");
  // Compares the end of the stored subject: for "[SPAM] Report" and "Report" the comparison starts
  // at 13 - 6 = 7. An empty subject is refused because it would match any document.
  return !subject.empty() && stored.size() >= subject.size() &&
         stored.compare(stored.size() - subject.size(), subject.size(), subject) == 0;
}

}  // namespace

std::string ProductOutcome::Summary() const {
  std::string where;
  // Later lines overwrite earlier ones, so quarantined wins over delayed, and delayed over waiting
  // for approval.
  if (awaitingApproval) where = "waiting for approval";
  if (delayed) where = "delayed";
  if (quarantined) where = quarantineBlockType.empty() ? "quarantined" : "quarantined (" + quarantineBlockType + ")";
  if (!location.mailFiles.empty()) {
    // The detection log's action texts tell what became of the mail's parts.
    bool cleaned = false, deleted = false;
    for (const std::string& d : detections) {
      cleaned = cleaned || d.find("(Clean") != std::string::npos;
      deleted = deleted || d.find("(Delete") != std::string::npos;
    }
    // The wording grows from the back, so the order of these lines matters. A mail quarantined
    // with block type "UR" that also reached one file reads "quarantined (UR); the rest delivered
    // to mail/pat.nsf".
    std::string delivered = cleaned ? "cleaned and delivered to " : "delivered to ";
    if (deleted) delivered = "attachment deleted, " + delivered;
    if (quarantined) delivered = "the rest " + delivered;
    for (size_t i = 0; i < location.mailFiles.size(); ++i) {
      const std::string& file = location.mailFiles[i];
      delivered += (i ? ", " : "") + file;
      auto disclaimer = disclaimers.find(file);
      if (disclaimer != disclaimers.end()) delivered += " (disclaimer \"" + disclaimer->second + "\")";
      auto folder = folders.find(file);
      if (folder != folders.end()) delivered += " (moved to " + folder->second + ")";
    }
    for (const std::string& header : spamHeaders) delivered += "; " + header;
    where += (where.empty() ? "" : "; ") + delivered;
  }
  if (location.inMailBox) {
    // The delivered copies are listed above already: only the mail box's copy.
    MailLocation box = location;
    box.mailFiles.clear();
    where += (where.empty() ? "" : "; ") + box.Describe();
  }
  // Without a copy in any place, a detection-log entry is what tells a blocked mail from one that
  // was not found.
  if (where.empty()) where = detections.empty() ? "not found" : "blocked (removed from the mail box)";
  return where;
}

bool ProductOutcome::Settled() const {
  // A mail box copy in a state other than DEAD keeps the mail unsettled, even when other copies
  // have been delivered or quarantined. Below this line `inMailBox` therefore means a dead mail.
  if (location.inMailBox && location.routingState != "DEAD") return false;
  return quarantined || delayed || awaitingApproval || !location.mailFiles.empty() || location.inMailBox ||
         !detections.empty();
}

ProductOutcomeReader::ProductOutcomeReader(const std::string& dataDirectory) : tracker_(dataDirectory) {}

// A database that cannot be read gives an empty map, just like one without documents.
std::map<std::string, int> ProductOutcomeReader::CountByItem(const std::string& database, const char* item) {
  std::map<std::string, int> counts;
  DbGuard db;
  std::vector<NOTEID> ids;
  if (db.Open(database) != NOERROR || ListDocuments(db.get(), &ids) != NOERROR) return counts;
  for (NOTEID id : ids) {
    NoteGuard note;
    if (note.Open(db.get(), id) == NOERROR) ++counts[note.Text(item)];
  }
  return counts;
}

int ProductOutcomeReader::PendingInMailBoxes() const {
  int pending = 0;
  for (const std::string& box : tracker_.MailBoxes()) {
    DbGuard db;
    std::vector<NOTEID> ids;
    // A mail box that cannot be read is skipped and adds nothing, so a result of 0 does not prove
    // that the boxes were readable.
    if (db.Open(box) != NOERROR || ListDocuments(db.get(), &ids) != NOERROR) continue;
    for (NOTEID id : ids) {
      NoteGuard note;
      if (note.Open(db.get(), id) == NOERROR && note.Text("RoutingState") != "DEAD") ++pending;
    }
  }
  return pending;
}

int ProductOutcomeReader::CopiesIn(const std::string& database, const std::string& messageId,
                                   const std::string& subject) const {
  DbGuard db;
  std::vector<NOTEID> ids;
  // Here too 0 stands both for no copy and for a database that could not be read.
  if (db.Open(database) != NOERROR || ListDocuments(db.get(), &ids) != NOERROR) return 0;
  int copies = 0;
  for (NOTEID id : ids) {
    NoteGuard note;
    if (note.Open(db.get(), id) == NOERROR && SameMail(note, messageId, subject)) ++copies;
  }
  return copies;
}

ProductOutcome ProductOutcomeReader::Read(const std::string& messageId, const std::string& subject) const {
  ProductOutcome outcome;
  outcome.location = tracker_.Locate(messageId);
  outcome.quarantined = CopiesIn(kQuarantine, messageId, subject) > 0;
  if (outcome.quarantined) {
    DbGuard quarantine;
    std::vector<NOTEID> copies;
    if (quarantine.Open(kQuarantine) == NOERROR && ListDocuments(quarantine.get(), &copies) == NOERROR) {
      // With several matching copies, the block type of the last one listed remains.
      for (NOTEID id : copies) {
        NoteGuard note;
        if (note.Open(quarantine.get(), id) == NOERROR && SameMail(note, messageId, subject))
          outcome.quarantineBlockType = note.Text("I_Blocktype");
      }
    }
  }
  outcome.delayed = CopiesIn(kDelayed, messageId, subject) > 0;
  outcome.awaitingApproval = CopiesIn(kApproval, messageId, subject) > 0;
  for (const std::string& file : outcome.location.mailFiles) {
    DbGuard copy;
    std::vector<NOTEID> ids;
    if (copy.Open(file) != NOERROR || ListDocuments(copy.get(), &ids) != NOERROR) continue;
    for (NOTEID id : ids) {
      NoteGuard note;
      // The first matching document of a mail file speaks for that file: the break at the end of
      // this loop body skips later copies.
      if (note.Open(copy.get(), id) != NOERROR || !SameMail(note, messageId, subject)) continue;
      std::string names = note.Text("KvZRNDisclaimerName");
      if (!names.empty()) outcome.disclaimers[file] = names;
      // Note ids are valid within one database, so the folder is read from the same mail file as
      // the copy it is compared with.
      std::vector<NOTEID> junk = FolderDocuments(copy.get(), kJunkFolder);
      for (NOTEID entry : junk)
        if (entry == id) outcome.folders[file] = kJunkFolder;
      // Headers come from the first copy that has any; a copy without them leaves the list empty
      // for the next mail file to fill.
      if (outcome.spamHeaders.empty()) {
        for (const auto& header : kSpamHeaders) {
          std::string value = note.Text(header[0]);
          if (!value.empty()) outcome.spamHeaders.push_back(std::string(header[1]) + ": " + value);
        }
      }
      break;
    }
  }
  DbGuard log;
  std::vector<NOTEID> ids;
  if (log.Open(kDetectionLog) == NOERROR && ListDocuments(log.get(), &ids) == NOERROR) {
    for (NOTEID id : ids) {
      NoteGuard note;
      // The detection log keeps the subject only.
      if (note.Open(log.get(), id) != NOERROR || !SameMail(note, "", subject)) continue;
      // Summary searches these texts for "(Clean" and "(Delete", so the action must directly
      // follow the opening bracket.
      std::string entry = note.Text("I_VirusName") + " (" + note.Text("I_Aktion") + ")";
      std::string file = note.Text("I_Infectfilename");
      if (!file.empty()) entry += " in " + file;
      outcome.detections.push_back(entry);
    }
  }
  return outcome;
}

}  // namespace domsim
