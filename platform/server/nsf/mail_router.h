// mail_router.h - the router's work on the server mail boxes.
//
// One pass looks at every mail note in every mail box:
//   - a mail whose RoutingState is "HOLD" or whose Mailbox_AppLock is not
//     empty is left alone (another process holds it);
//   - a "DEAD" mail is left for the administrator;
//   - any other mail is copied into the mail file of each recipient
//     (recipients resolved through names.nsf, groups expanded, each mail
//     file served once) and then removed from the mail box;
//   - recipients the directory does not know (or whose mail file cannot
//     take the mail) stay on the mail: it becomes "DEAD" with the reason in
//     "FailureReason" (a summary of bounded length) and keeps only those
//     recipients in "Recipients".
// A mail leaves the mail box only after every copy is stored. A mail file
// that already holds a note of the mail's UNID has it (a pass that ended
// between the copy and the removal): that copy counts as delivered, so a
// crash never delivers twice and never loses a mail.
//
// Work is batched: up to kBatchSize mails of a mail box are copied under one
// transaction per mail file, then removed (or marked dead) under one
// transaction of the mail box; databases stay open between passes. The mail
// files of a batch are written one after the other (in the order of their
// names), each taking its copies of the batch's mails in their order and
// committing them before the next is written. A mail
// the router cannot finish (not even mark dead) is left where it is, said
// once, and skipped: it never holds up the others.
#ifndef PLATFORM_SERVER_MAIL_ROUTER_H
#define PLATFORM_SERVER_MAIL_ROUTER_H

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "domino_directory.h"
#include "mail_box_trouble.h"
#include "notes/global.h"
#include "notes_handles.h"

namespace domsim {

// What happened to one mail in a pass (for the log and for callers).
struct RoutingEvent {
  enum Kind {
    kDelivered,  // every copy stored; the mail left the mail box
    kDead,       // marked dead with `reason`
    kSkipped,    // could not be finished nor marked dead: left and skipped
  } kind = kDelivered;
  std::string mailBox;
  std::string messageId;
  std::vector<std::string> mailFiles;  // kDelivered (and kDead): where copies are
  std::string reason;                  // kDead, kSkipped
  bool recovered = false;              // kDelivered: every copy was there from an earlier pass
};

class MailRouter {
 public:
  static constexpr size_t kBatchSize = 200;
  // Longest "FailureReason" written: one item, whatever the recipients.
  static constexpr size_t kMaxReasonBytes = 2000;

  explicit MailRouter(std::vector<std::string> mailBoxes);
  ~MailRouter();
  MailRouter(const MailRouter&) = delete;
  MailRouter& operator=(const MailRouter&) = delete;

  // Called for each mail as soon as its outcome is stored (a delivery once
  // its copies are committed), before the mail box is cleaned up.
  void SetListener(std::function<void(const RoutingEvent&)> listener) { listener_ = std::move(listener); }
  // Asked between mails; true ends the pass early (what is done is kept).
  void SetStopCheck(std::function<bool()> stop) { stop_ = std::move(stop); }

  // Routes what can be routed now. Returns the number of mails handled, or
  // -1 with `error` when a mail box or the directory could not be read (the
  // other mail boxes are still routed); `events` (may be null) receives
  // what happened to each mail.
  int RoutePass(std::vector<RoutingEvent>* events, std::string* error);

  // Console lines about mail boxes in trouble that are due now: one that
  // still fails, once per interval, and one that can be read again.
  std::vector<std::string> TakeNotices() { return trouble_.TakeNotices(); }

  // The reason text for a dead mail, cut to kMaxReasonBytes with a count of
  // what was left out.
  static std::string SummarizeReasons(const std::vector<std::string>& reasons);

 private:
  struct Attempt;
  struct MailOutcome;
  int RouteMailBox(const std::string& mailBox, std::vector<RoutingEvent>* events, std::string* error);
  int RouteBatch(const std::string& mailBox, DBHANDLE box, const std::vector<NOTEID>& ids,
                 std::vector<RoutingEvent>* events, std::string* error,
                 bool* unreadable, bool* directoryLoaded);
  DBHANDLE OpenDatabase(const std::string& path, STATUS* status);
  void Report(const RoutingEvent& event, std::vector<RoutingEvent>* events);

  std::vector<std::string> mailBoxes_;
  DominoDirectory directory_;
  std::map<std::string, std::unique_ptr<DbGuard>> open_;  // kept open between passes
  std::set<std::pair<std::string, NOTEID>> skipped_;      // mails left for good
  std::map<std::string, TIMEDATE> changedSince_;          // by mail box: last whole pass without trouble
  std::map<std::string, NOTEID> inboxes_;                 // by mail file: its inbox folder, once found
  std::function<void(const RoutingEvent&)> listener_;
  std::function<bool()> stop_;
  MailBoxTrouble trouble_;  // mail boxes that failed: their pause before the next try
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_MAIL_ROUTER_H
