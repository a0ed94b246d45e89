// product_outcome.h - what the product did with a deposited mail.
//
// Adds to the mail tracker's answer (mail files, mail box) the product's
// own places: the quarantine (zrn/zrquar.nsf), the delayed mail
// (zrn/zrtime.nsf), the mail waiting for approval (zrn/zrnapproved.nsf) and
// the detection-log documents (zrn/zrvlog.nsf). A mail is known there by
// its $MessageID or, where a copy or a log keeps only the subject, by its
// subject. The runtime must be started on the data directory.
#ifndef PLATFORM_SERVER_PRODUCT_OUTCOME_H
#define PLATFORM_SERVER_PRODUCT_OUTCOME_H

#include <map>
#include <string>
#include <vector>

#include "mail_tracker.h"

namespace domsim {

struct ProductOutcome {
  MailLocation location;
  bool quarantined = false;
  bool delayed = false;
  bool awaitingApproval = false;
  // Per mail file of a delivered copy, the disclaimers the product put on
  // that copy (its "KvZRNDisclaimerName" item); files without any are absent.
  std::map<std::string, std::string> disclaimers;
  // Per mail file of a delivered copy, the folder the product moved it to
  // ("($JunkMail)"); files whose copy is still in the inbox are absent.
  std::map<std::string, std::string> folders;
  // The anti-spam header items of the first delivered copy, as
  // "X-KV-AS-...: value".
  std::vector<std::string> spamHeaders;
  // The block type of the quarantine copy ("SP", "UR", ...), when any.
  std::string quarantineBlockType;
  // One "<detection> (<action>) in <file>" per detection-log document.
  std::vector<std::string> detections;
  // "delivered", "cleaned and delivered", "quarantined", "blocked",
  // "delayed", "waiting for approval", "held", "dead" or "not found",
  // with the mail files after a delivery.
  std::string Summary() const;
  // True once the mail has reached a place it stays in for now (not held
  // or waiting in a mail box).
  bool Settled() const;
};

class ProductOutcomeReader {
 public:
  explicit ProductOutcomeReader(const std::string& dataDirectory);
  ProductOutcome Read(const std::string& messageId, const std::string& subject) const;
  // How many documents of a product database carry this $MessageID (or
  // this subject): the exactly-once checks of the tests.
  int CopiesIn(const std::string& database, const std::string& messageId, const std::string& subject) const;
  // Documents per value of `item` ("$MessageID", "Subject") in one
  // database, read in one pass (for many mails at once).
  static std::map<std::string, int> CountByItem(const std::string& database, const char* item);
  // Documents of the mail boxes that the router or the product still has
  // to move (neither dead nor gone).
  int PendingInMailBoxes() const;

 private:
  MailTracker tracker_;
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_PRODUCT_OUTCOME_H
