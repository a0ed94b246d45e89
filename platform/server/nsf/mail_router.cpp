// mail_router.cpp - delivery from the mail boxes to the mail files.
#include "mail_router.h"

#include <algorithm>
#include <cstring>

#include "notes/idtable.h"
#include "notes/nif.h"
#include "notes/osenv.h"
#include "notes/timedate.h"

namespace domsim {
namespace {

const char kInboxFolder[] = "($Inbox)";

// Files stored copies into the folder.
STATUS AddToFolder(DBHANDLE target, NOTEID folder, const std::vector<NOTEID>& ids) {
  DHANDLE table = NULLHANDLE;
  STATUS status = IDCreateTable(sizeof(NOTEID), &table);
  if (status != NOERROR) return status;
  for (NOTEID id : ids) {
    if (status == NOERROR) status = IDInsert(table, id, nullptr);
  }
  if (status == NOERROR) status = FolderDocAdd(target, target, folder, table, 0);
  IDDestroyTable(table);
  return status;
}

// Stores a copy of the open mail in one mail file, stamped as delivered,
// with one update: the copy keeps the mail's UNID (oid, the OID the mail
// was read with). The open mail itself becomes each copy in turn (its
// stamp replaced, moved to the mail file, stored there as a new note): the
// same items in the same order as a copy made of it afresh, without one
// more copy of every value per mail file. *id is the stored copy's.
STATUS StoreCopy(NOTEHANDLE mail, const ORIGINATORID& oid, DBHANDLE target, NOTEID* id) {
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  STATUS status = NSFItemSetTime(mail, "DeliveredDate", &now);
  if (status != NOERROR) return status;
  NSFItemDelete(mail, "RoutingState", 12);
  NSFNoteSetInfo(mail, _NOTE_OID, &oid);
  NSFNoteSetInfo(mail, _NOTE_DB, &target);
  status = NSFNoteUpdate(mail, 0);
  if (status != NOERROR) return status;
  NSFNoteGetInfo(mail, _NOTE_ID, id);
  return NOERROR;
}

// Files the stored copies into the owner's inbox folder, as the router
// does; a mail file without one keeps the mail in its views only. *inbox
// is the mail file's inbox folder as found by an earlier delivery (0: not
// known yet); it is looked up again when filing into it fails.
STATUS FileIntoInbox(DBHANDLE target, NOTEID* inbox, const std::vector<NOTEID>& ids) {
  if (*inbox != 0 && AddToFolder(target, *inbox, ids) == NOERROR) return NOERROR;
  *inbox = 0;
  if (NIFFindDesignNote(target, kInboxFolder, NOTE_CLASS_VIEW, inbox) != NOERROR) {
    *inbox = 0;
    return NOERROR;
  }
  return AddToFolder(target, *inbox, ids);
}

// True when the mail file holds a note of that UNID already (also a
// deletion stub: the owner had it and removed it).
bool HoldsCopy(DBHANDLE target, const ORIGINATORID& oid) {
  UNID unid;
  std::memcpy(&unid, &oid, sizeof unid);
  NOTEID existing = 0;
  STATUS status = NSFDbGetNoteInfoByUNID(target, &unid, &existing, nullptr, nullptr, nullptr);
  return status == NOERROR || status == ERR_SA_NOTE_DELETED;
}

// A notes.ini read scope of this thread for as long as it lives.
class IniReadScope {
 public:
  IniReadScope() { NotesSAIniReadScopeBegin(); }
  ~IniReadScope() { NotesSAIniReadScopeEnd(); }
  IniReadScope(const IniReadScope&) = delete;
  IniReadScope& operator=(const IniReadScope&) = delete;
};

}  // namespace

// One recipient's mail file for one mail of a batch, and what came of it.
struct MailRouter::Attempt {
  enum Result {
    kUnknown,  // a recipient the directory does not know (no mail file)
    kSkipped,  // the mail had its copy there already, through another recipient
    kHeld,     // the mail file held the copy already (an earlier pass)
    kStored,
    kFailed,  // not stored: status
  };
  size_t mail;  // the mail's index in the batch
  std::string recipient;
  std::string file;
  Result result;
  STATUS status = NOERROR;
};

struct MailRouter::MailOutcome {
  NOTEID id = 0;
  RoutingEvent event;
  std::vector<std::string> undelivered;
  std::vector<std::string> reasons;
  std::vector<std::string> newCopies;  // mail files that got a copy in this pass
};

MailRouter::MailRouter(std::vector<std::string> mailBoxes) : mailBoxes_(std::move(mailBoxes)) {}

MailRouter::~MailRouter() = default;

std::string MailRouter::SummarizeReasons(const std::vector<std::string>& reasons) {
  std::string summary;
  size_t used = 0;
  for (const std::string& reason : reasons) {
    std::string next = (summary.empty() ? "" : "; ") + reason;
    if (summary.size() + next.size() > kMaxReasonBytes - 64) break;
    summary += next;
    ++used;
  }
  if (used == 0 && !reasons.empty()) {
    summary = reasons[0].substr(0, kMaxReasonBytes - 64);
    used = 1;
  }
  if (used < reasons.size()) {
    summary += "; and " + std::to_string(reasons.size() - used) + " more recipients not delivered";
  }
  return summary;
}

DBHANDLE MailRouter::OpenDatabase(const std::string& path, STATUS* status) {
  auto found = open_.find(path);
  if (found != open_.end()) {
    *status = NOERROR;
    return found->second->get();
  }
  std::unique_ptr<DbGuard> db(new DbGuard);
  *status = db->Open(path);
  if (*status != NOERROR) return NULLHANDLE;
  DBHANDLE handle = db->get();
  open_[path] = std::move(db);
  return handle;
}

void MailRouter::Report(const RoutingEvent& event, std::vector<RoutingEvent>* events) {
  if (listener_) listener_(event);
  if (events) events->push_back(event);
}

int MailRouter::RoutePass(std::vector<RoutingEvent>* events, std::string* error) {
  int handled = 0;
  bool failed = false;
  for (const std::string& mailBox : mailBoxes_) {
    if (stop_ && stop_()) break;
    std::string boxError;
    if (!trouble_.MayTry(mailBox, &boxError)) {
      // Still in its pause: the caller sees the same trouble again.
      if (!failed) *error = boxError;
      failed = true;
      continue;
    }
    int routed = RouteMailBox(mailBox, events, &boxError);
    if (routed < 0) {
      // One mail box that cannot be read does not stop the others.
      if (!failed) *error = boxError;
      failed = true;
      trouble_.Failed(mailBox, boxError);
      continue;
    }
    trouble_.Worked(mailBox);
    handled += routed;
  }
  return failed ? -1 : handled;
}

int MailRouter::RouteMailBox(const std::string& mailBox, std::vector<RoutingEvent>* events, std::string* error) {
  STATUS status = NOERROR;
  DBHANDLE box = OpenDatabase(mailBox, &status);
  if (box == NULLHANDLE) {
    *error = "Router: cannot open " + mailBox + ": " + StatusText(status);
    return -1;
  }
  // After a whole pass without trouble only the mails changed since are
  // looked at: a held mail is changed when it is released, a new one when
  // it is stored. Any trouble (or a pass cut short) makes the next pass
  // look at every mail again.
  TIMEDATE since = {{0, 0}};
  auto seen = changedSince_.find(mailBox);
  if (seen != changedSince_.end()) {
    // Nothing stored since: nothing to look at (and no write of the look).
    TIMEDATE modified;
    if (NSFDbModifiedTime(box, &modified, nullptr) == NOERROR && TimeDateCompare(&modified, &seen->second) <= 0)
      return 0;
    since = seen->second;
  }
  changedSince_.erase(mailBox);
  TIMEDATE until = {{0, 0}};
  std::vector<NOTEID> ids;
  status = ListDocumentsChangedSince(box, since, &until, &ids);
  if (status != NOERROR) {
    open_.erase(mailBox);  // opened again next pass
    *error = "Router: cannot read " + mailBox + ": " + StatusText(status);
    return -1;
  }
  bool directoryLoaded = false;
  bool unreadable = false;  // a mail could not be read: said once the others are routed
  int handled = 0;
  std::vector<NOTEID> batch;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (skipped_.count({mailBox, ids[i]})) continue;
    batch.push_back(ids[i]);
    if (batch.size() < kBatchSize && i + 1 < ids.size()) continue;
    int routed = RouteBatch(mailBox, box, batch, events, error, &unreadable, &directoryLoaded);
    if (routed < 0) return -1;
    handled += routed;
    batch.clear();
    if (stop_ && stop_()) return handled;
  }
  if (unreadable) return -1;
  if (error->empty()) changedSince_[mailBox] = until;
  return handled;
}

int MailRouter::RouteBatch(const std::string& mailBox, DBHANDLE box, const std::vector<NOTEID>& ids,
                           std::vector<RoutingEvent>* events, std::string* error,
                           bool* unreadable, bool* directoryLoaded) {
  // The Extension Manager handlers called for the batch's opens and saves
  // (most at each mail file's commit) look at notes.ini once, at the first
  // read, not at each of their reads. Every mail of the batch was stored
  // before the batch began, so a change made before a mail arrived still
  // counts for that mail.
  IniReadScope iniScope;
  std::vector<MailOutcome> outcomes;
  // The batch's mails stay open while the mail files take their copies
  // (each becomes its copies in turn: only the mail box's own note is read
  // again, to mark it dead).
  std::vector<std::unique_ptr<NoteGuard>> mails;
  std::vector<ORIGINATORID> oids;
  // Each recipient's mail files, in the mails' order and each mail's
  // recipients' order; a recipient the directory does not know has none.
  std::vector<Attempt> attempts;
  std::map<std::string, std::vector<size_t>> attemptsByFile;
  for (NOTEID id : ids) {
    if (stop_ && stop_()) break;
    std::unique_ptr<NoteGuard> mail(new NoteGuard);
    STATUS opened = mail->Open(box, id);
    if (opened == ERR_SA_NOTE_NOT_FOUND || opened == ERR_SA_NOTE_DELETED) continue;  // removed meanwhile
    if (opened != NOERROR) {
      // A mail that cannot be read is never passed over in silence: the
      // others are routed, then the pass ends as one that cannot read the
      // mail box (said, and tried again after the pause).
      if (!*unreadable) *error = "Router: cannot read " + mailBox + ": " + StatusText(opened);
      *unreadable = true;
      continue;
    }
    std::string state = mail->Text("RoutingState");
    if (state == "HOLD" || state == "DEAD" || !mail->Text("Mailbox_AppLock").empty()) continue;
    if (!*directoryLoaded) {
      // Read once per pass that has a mail to route (before its first copy),
      // so directory changes count at once; a pass that finds only held
      // mail does not read it.
      if (directory_.Refresh(error) != NOERROR) return -1;
      *directoryLoaded = true;
    }
    // The OID of the note just read (no second read of its row).
    ORIGINATORID oid;
    NSFNoteGetInfo(mail->get(), _NOTE_OID, &oid);
    MailOutcome outcome;
    outcome.id = id;
    outcome.event.mailBox = mailBox;
    outcome.event.messageId = mail->Text("$MessageID");
    std::vector<std::string> recipients = mail->TextList("Recipients");
    if (recipients.empty()) outcome.reasons.push_back("No recipients");
    for (const std::string& recipient : recipients) {
      std::vector<std::string> files = directory_.MailFilesFor(recipient);
      if (files.empty()) attempts.push_back({outcomes.size(), recipient, std::string(), Attempt::kUnknown});
      for (const std::string& file : files) {
        attemptsByFile[file].push_back(attempts.size());
        attempts.push_back({outcomes.size(), recipient, file, Attempt::kSkipped});
      }
    }
    outcomes.push_back(std::move(outcome));
    mails.push_back(std::move(mail));
    oids.push_back(oid);
  }

  // One mail file after the other, in the order of their names: its copies
  // of the batch's mails in their order, filed into the inbox, committed.
  // Only one mail file is written at a time, and the after-events kept for
  // its commit are those of its own copies alone.
  std::map<std::string, STATUS> unfiled;  // mail files whose copies could not be filed
  std::set<std::string> uncommitted;      // mail files whose copies could not be committed
  for (const auto& file : attemptsByFile) {
    DBHANDLE writing = NULLHANDLE;  // the mail file, with an open transaction
    std::vector<NOTEID> copies;
    std::set<size_t> done;  // mails that have their copy here (stored now or before)
    for (size_t index : file.second) {
      Attempt& attempt = attempts[index];
      if (done.count(attempt.mail)) continue;  // a second recipient of the same mail file
      STATUS status = NOERROR;
      DBHANDLE target = OpenDatabase(file.first, &status);
      if (target != NULLHANDLE && writing == NULLHANDLE) {
        status = NSFTransactionBegin(target, 0);
        if (status == NOERROR) writing = target;
      }
      if (status == NOERROR && HoldsCopy(target, oids[attempt.mail])) {
        attempt.result = Attempt::kHeld;  // stored by an earlier pass that ended early
        done.insert(attempt.mail);
        continue;
      }
      NOTEID copyId = 0;
      if (status == NOERROR) status = StoreCopy(mails[attempt.mail]->get(), oids[attempt.mail], target, &copyId);
      attempt.status = status;
      if (status != NOERROR) {
        attempt.result = Attempt::kFailed;
        continue;
      }
      attempt.result = Attempt::kStored;
      done.insert(attempt.mail);
      copies.push_back(copyId);
    }
    if (writing == NULLHANDLE) continue;
    // A copy that cannot be filed into the inbox counts as not delivered.
    if (!copies.empty()) {
      STATUS filed = FileIntoInbox(writing, &inboxes_[file.first], copies);
      if (filed != NOERROR) unfiled[file.first] = filed;
    }
    // The copies are stored first; a mail whose copy could not be committed
    // stays in the mail box for the next pass.
    STATUS status = NSFTransactionCommit(writing, 0);
    if (status != NOERROR) {
      NSFTransactionRollback(writing);
      uncommitted.insert(file.first);
      if (error->empty()) *error = "Router: cannot store mail in " + file.first + ": " + StatusText(status);
    }
  }
  mails.clear();

  // What each mail got, in its recipients' order.
  for (const Attempt& attempt : attempts) {
    MailOutcome& outcome = outcomes[attempt.mail];
    switch (attempt.result) {
      case Attempt::kUnknown:
        outcome.undelivered.push_back(attempt.recipient);
        outcome.reasons.push_back("User " + attempt.recipient + " not listed in Domino Directory");
        break;
      case Attempt::kSkipped:
        break;
      case Attempt::kHeld:
        outcome.event.mailFiles.push_back(attempt.file);
        break;
      case Attempt::kStored:
        outcome.event.mailFiles.push_back(attempt.file);
        outcome.newCopies.push_back(attempt.file);
        break;
      case Attempt::kFailed:
        outcome.undelivered.push_back(attempt.recipient);
        outcome.reasons.push_back("Unable to deliver to " + attempt.recipient + " (" + attempt.file +
                                  "): " + StatusText(attempt.status));
        break;
    }
  }
  for (const auto& file : unfiled) {
    for (size_t index : attemptsByFile[file.first]) {
      const Attempt& attempt = attempts[index];
      if (attempt.result != Attempt::kStored) continue;
      MailOutcome& outcome = outcomes[attempt.mail];
      for (std::vector<std::string>* files : {&outcome.event.mailFiles, &outcome.newCopies})
        files->erase(std::remove(files->begin(), files->end(), file.first), files->end());
      outcome.undelivered.push_back(attempt.recipient);
      outcome.reasons.push_back("Unable to deliver to " + attempt.recipient + " (" + file.first +
                                "): " + StatusText(file.second));
    }
  }

  std::vector<MailOutcome*> settled;
  for (MailOutcome& outcome : outcomes) {
    bool lost = false;
    for (const std::string& file : outcome.newCopies) lost = lost || uncommitted.count(file) > 0;
    if (lost) continue;
    settled.push_back(&outcome);
    if (outcome.reasons.empty()) {
      outcome.event.kind = RoutingEvent::kDelivered;
      outcome.event.recovered = outcome.newCopies.empty();
      Report(outcome.event, events);  // delivered now, whatever happens to the mail box
    }
  }

  // Then the mail box: delivered mails leave it, the others become dead.
  // A pass that settled nothing (every mail it looked at still held)
  // leaves the mail box as it is, without an empty write of it.
  if (settled.empty()) return 0;
  STATUS status = NSFTransactionBegin(box, 0);
  if (status != NOERROR) {
    *error = "Router: cannot write " + mailBox + ": " + StatusText(status);
    return -1;
  }
  std::vector<RoutingEvent> deadOrSkipped;
  for (MailOutcome* outcome : settled) {
    RoutingEvent& event = outcome->event;
    if (outcome->reasons.empty()) {
      status = NSFNoteHardDelete(box, outcome->id, 0);
      if (status != NOERROR) {
        // Delivered; the next pass finds every copy and removes it then.
        if (error->empty())
          *error = "Router: delivered mail " + event.messageId + " could not be removed from " + mailBox + ": " +
                   StatusText(status);
      }
      continue;
    }
    event.kind = RoutingEvent::kDead;
    event.reason = SummarizeReasons(outcome->reasons);
    NoteGuard mail;
    STATUS s = mail.Open(box, outcome->id);
    if (s == NOERROR) s = mail.SetText("RoutingState", "DEAD");
    if (s == NOERROR) s = mail.SetText("FailureReason", event.reason);
    if (s == NOERROR && !outcome->undelivered.empty()) s = mail.SetTextList("Recipients", outcome->undelivered);
    if (s == NOERROR) s = NSFNoteUpdate(mail.get(), 0);
    if (s != NOERROR) {
      // Dead without narrowing the recipients, or else left and skipped.
      NoteGuard again;
      STATUS fallback = again.Open(box, outcome->id);
      if (fallback == NOERROR) fallback = again.SetText("RoutingState", "DEAD");
      if (fallback == NOERROR) fallback = again.SetText("FailureReason", event.reason);
      if (fallback == NOERROR) fallback = NSFNoteUpdate(again.get(), 0);
      if (fallback != NOERROR) {
        event.kind = RoutingEvent::kSkipped;
        event.reason =
            "cannot be marked dead (" + StatusText(s) + "); left in " + mailBox + " and skipped: " + event.reason;
        skipped_.insert({mailBox, outcome->id});
      }
    }
    deadOrSkipped.push_back(event);
  }
  status = NSFTransactionCommit(box, 0);
  if (status != NOERROR) {
    NSFTransactionRollback(box);
    *error = "Router: cannot write " + mailBox + ": " + StatusText(status);
    return -1;
  }
  for (const RoutingEvent& event : deadOrSkipped) Report(event, events);
  return static_cast<int>(settled.size());
}

}  // namespace domsim
